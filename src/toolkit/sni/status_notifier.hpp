// The tray icon as a StatusNotifierItem on the D-Bus session bus, with its menu through the
// com.canonical.dbusmenu interface: what KDE Plasma, GNOME's AppIndicator extension, XFCE, Cinnamon
// and most Wayland bars show. GIO only.
//
// The item owns the name "org.kde.StatusNotifierItem-<pid>-<n>" and serves the object
// "/StatusNotifierItem" (interface org.kde.StatusNotifierItem, ItemIsMenu false: a host calls
// Activate on a left click and shows the menu itself) and the menu "/MenuBar". It registers with
// the org.kde.StatusNotifierWatcher whenever one appears on the bus, also one that appears later
// or again after it went away.
//
// Threads: create, use and destroy it on one thread whose thread-default GLib main context runs
// (the toolkit's main thread); every callback runs there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GVariant GVariant;

namespace trelmora::toolkit::sni {

struct MenuEntry {
  std::string id;  // handed back when the entry is chosen
  std::string text;
  bool enabled = true;
};

struct ItemSpec {
  std::string id;  // the item's Id property: names the application
  std::vector<MenuEntry> menu;
  std::function<void()> on_activate;            // the host's primary action (a left click)
  std::function<void()> on_secondary_activate;  // its secondary action (a middle click)
  // An entry was chosen; runs once the host has its answer, so it may end the process.
  std::function<void(const std::string& entry_id)> on_menu;
  // Whether a tray host now shows the item (see `shown`).
  std::function<void(bool shown)> on_shown_change;
};

class StatusNotifierItem {
 public:
  // Connects to the bus at `bus_address` (empty: the session bus) and registers as soon as a
  // watcher is there. Without a bus the item simply never shows.
  explicit StatusNotifierItem(ItemSpec spec, std::string bus_address = {});
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // The picture, as uncompressed RGBA rows from the top; hosts are told of the change.
  void set_picture(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

  // True while the item is registered with a watcher that reports a registered host.
  bool shown() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The protocol's data, on their own.

// One IconPixmap entry's bytes: ARGB32 pixels in network byte order, from RGBA.
std::vector<std::uint8_t> argb_from_rgba(std::span<const std::uint8_t> rgba);

// A menu label: a dbusmenu label marks its mnemonic with "_", so every "_" of `text` is doubled.
std::string menu_label(std::string_view text);

// The answer to com.canonical.dbusmenu GetLayout: (u revision, (ia{sv}av) layout). Entry i of
// `menu` has the id i + 1 under the root 0. `depth` -1 means all levels, 0 no children;
// `properties` empty means all. A floating reference; nullptr when `parent` names no entry.
GVariant* menu_layout(const std::vector<MenuEntry>& menu, std::uint32_t revision, int parent,
                      int depth, const std::vector<std::string>& properties);

}  // namespace trelmora::toolkit::sni
