// The tray icon: a StatusNotifierItem over D-Bus, and a wxTaskBarIcon (a GtkStatusIcon in an
// XEmbed tray on GTK) while no status-notifier host shows the item.

#include <cstring>

#include <glib.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/mstream.h>

#include "base/result.hpp"
#include "toolkit/rim/rim.hpp"
#include "toolkit/wx/backend.hpp"

namespace trelmora::toolkit::wx {

// The fallback icon: turns wxWidgets tray events into calls of the spec's callbacks. It reads the
// spec through a reference to the owner's member, so it must not outlive the TrayIcon that made
// it.
class TrayIcon::Icon final : public wxTaskBarIcon {
 public:
  explicit Icon(const seam::TraySpec& spec) : spec_(spec) {
    using Event = seam::TrayIconEvent;
    // GTK reports a click of the left button once, as a press; it stands for the whole click.
    Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) {
      report({Event::Kind::Click, Event::Button::Left, Event::State::Released});
    });
    Bind(wxEVT_TASKBAR_LEFT_DCLICK, [this](wxTaskBarIconEvent&) {
      report({Event::Kind::DoubleClick, Event::Button::Left, Event::State::Released});
    });
    Bind(wxEVT_TASKBAR_RIGHT_DOWN, [this](wxTaskBarIconEvent& event) {
      report({Event::Kind::Click, Event::Button::Right, Event::State::Pressed});
      event.Skip();  // the menu opens from here
    });
    // Left and Released are fixed values that fill the event; they say nothing about the real
    // state of the mouse.
    Bind(wxEVT_TASKBAR_MOVE, [this](wxTaskBarIconEvent& event) {
      report({Event::Kind::Move, Event::Button::Left, Event::State::Released});
      event.Skip();
    });
    Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
      // Menu ids count up from kFirstItemId, so id kFirstItemId + 2 gives index 2 and the third
      // entry. The negative check comes before the cast, which would turn -1 into a huge index.
      const int index = event.GetId() - kFirstItemId;
      if (index >= 0 && static_cast<std::size_t>(index) < spec_.menu.size() && spec_.on_menu) {
        spec_.on_menu(spec_.menu[static_cast<std::size_t>(index)].id);
      }
    });
  }

 protected:
  // Builds a new menu for each opening, because wxTaskBarIcon deletes the returned menu after
  // showing it. The ids must follow the order of spec_.menu, which the wxEVT_MENU handler uses to
  // find the entry again.
  wxMenu* CreatePopupMenu() override {
    auto* menu = new wxMenu;
    for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
      const auto& item = spec_.menu[i];
      menu->Append(kFirstItemId + static_cast<int>(i), wxString::FromUTF8(item.text));
      menu->Enable(kFirstItemId + static_cast<int>(i), item.enabled);
    }
    return menu;
  }

 private:
  // Starting above wxID_HIGHEST keeps the entries clear of wxWidgets' stock ids.
  static constexpr int kFirstItemId = wxID_HIGHEST + 1;

  void report(const seam::TrayIconEvent& event) {
    if (spec_.on_icon) spec_.on_icon(event);
  }

  const seam::TraySpec& spec_;
};

TrayIcon::TrayIcon(seam::TraySpec spec) : spec_(std::move(spec)) {}

// The timer holds a bare pointer to this object, so it goes first. The item goes before the icon
// because its on_shown_change callback reaches icon_ through show_xembed.
TrayIcon::~TrayIcon() {
  if (host_poll_ != 0) g_source_remove(host_poll_);
  item_.reset();
  if (icon_) icon_->RemoveIcon();
}

// The order matters: icon_ must exist before item_, whose callbacks use it, and both before
// set_picture, which feeds them and shows the icon for the first time. If the picture fails, no
// host state is reported and no timer starts.
Result<void> TrayIcon::create() {
  icon_ = std::make_unique<Icon>(spec_);
  sni::ItemSpec item;
  item.id = wxTheApp->GetAppName().utf8_string();
  for (const auto& entry : spec_.menu) item.menu.push_back({entry.id, entry.text, entry.enabled});
  // A host's primary action is the whole left click, its secondary one the middle click.
  using Event = seam::TrayIconEvent;
  item.on_activate = [this] {
    if (spec_.on_icon)
      spec_.on_icon({Event::Kind::Click, Event::Button::Left, Event::State::Released});
  };
  item.on_secondary_activate = [this] {
    if (spec_.on_icon) {
      spec_.on_icon({Event::Kind::Click, Event::Button::Middle, Event::State::Released});
    }
  };
  item.on_menu = [this](const std::string& entry_id) {
    if (spec_.on_menu) spec_.on_menu(entry_id);
  };
  // The flag is ignored because show_xembed asks the item itself. Its result is dropped, as nobody
  // is waiting for an answer here.
  item.on_shown_change = [this](bool) {
    (void)show_xembed();
    report_host();
  };
  item_ = std::make_unique<sni::StatusNotifierItem>(std::move(item));
  if (auto shown = set_picture(spec_.png); !shown) {
    return std::unexpected("Failed to load icon: " + shown.error().text);
  }
  // Set directly rather than through report_host, so the program hears the starting state even
  // when it equals the member's earlier value.
  reported_host_ = has_host();
  if (spec_.on_host_change) spec_.on_host_change(reported_host_);
  host_poll_ = g_timeout_add_seconds(1, look_for_host, this);
  return {};
}

// Both the item's callback and the one-second timer end here, so comparing with the last reported
// state keeps one change from being told twice.
void TrayIcon::report_host() {
  const bool now = has_host();
  if (now == reported_host_) return;
  reported_host_ = now;
  if (spec_.on_host_change) spec_.on_host_change(now);
}

int TrayIcon::look_for_host(void* tray) {
  static_cast<TrayIcon*>(tray)->report_host();
  return G_SOURCE_CONTINUE;
}

bool TrayIcon::has_host() const {
  return (item_ && item_->shown()) || wxTaskBarIcon::IsAvailable();
}

// Keeps a single icon visible: a shown item wins and the fallback is removed, otherwise the
// fallback is installed or refreshed with picture_. False means that the tray did not take it.
bool TrayIcon::show_xembed() {
  if (item_ && item_->shown()) {
    if (icon_->IsIconInstalled()) icon_->RemoveIcon();
    return true;
  }
  return icon_->SetIcon(wxBitmapBundle(picture_), wxString());
}

// Nothing is replaced until the PNG has decoded, so a bad file leaves the current picture alone.
// The flag in PictureError tells the two failures apart: true for bad picture data, false when the
// tray refuses a good one.
std::expected<void, seam::Tray::PictureError> TrayIcon::set_picture(
    std::span<const std::uint8_t> png) {
  wxMemoryInputStream stream(png.data(), png.size());
  wxImage image;
  {
    wxLogNull quiet;  // the decoder's complaint becomes our error text instead of a message box
    if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG) || !image.IsOk()) {
      return std::unexpected(PictureError{true, "the picture is not a valid PNG image"});
    }
  }
  if (!image.HasAlpha()) image.InitAlpha();
  const auto width = static_cast<std::uint32_t>(image.GetWidth());
  const auto height = static_cast<std::uint32_t>(image.GetHeight());
  // Widening first avoids 32-bit overflow: 65536 by 65536 would otherwise come out as 0.
  const std::size_t pixels = std::size_t{width} * height;
  std::vector<std::uint8_t> rgba(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    // wxImage keeps colour and alpha in separate arrays. Pixel 2 takes colour bytes 6 to 8 into
    // rgba bytes 8 to 10, and its alpha into byte 11.
    std::memcpy(&rgba[i * 4], image.GetData() + i * 3, 3);
    rgba[i * 4 + 3] = image.GetAlpha()[i];
  }
  // The panel's colour is unknown: the rim keeps the glyph visible on a panel of its own tone.
  rgba = rim::with_rim(width, height, rgba);
  for (std::size_t i = 0; i < pixels; ++i) {
    std::memcpy(image.GetData() + i * 3, &rgba[i * 4], 3);
    image.GetAlpha()[i] = rgba[i * 4 + 3];
  }
  item_->set_picture(width, height, rgba);
  picture_.CopyFromBitmap(wxBitmap(image));
  if (!show_xembed()) {
    return std::unexpected(PictureError{false, "the notification area refused the picture"});
  }
  return {};
}

}  // namespace trelmora::toolkit::wx
