/*
 * Puts an icon and its menu on the desktop's tray over D-Bus, with GIO as the transport.
 * Constructing an item starts an asynchronous chain: connect to a bus, export the item and menu
 * objects, own a bus name, register with the watcher, then ask whether a host is present. The item
 * counts as shown only while the last two both hold, and a change of that is reported through a
 * callback. Hosts read the picture and the menu by calling back into the exported objects, whose
 * handlers share one state object. GIO delivers its callbacks through the GLib main context and
 * the state has no lock, so that context has to run and the item has to be used from its thread.
 */
#include "toolkit/sni/status_notifier.hpp"

#include <algorithm>
#include <atomic>

#include <gio/gio.h>
#include <unistd.h>

namespace trelmora::toolkit::sni {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// Hosts learn this path from the item's "Menu" property, so the exported object and that property
// both have to use this constant.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// GIO checks incoming calls against this description before a handler sees them, and the handlers
// unpack arguments with format strings that assume these types. A changed signature here therefore
// needs the same change in the matching g_variant_get or g_variant_new call. Every property is
// read-only, which is why the call tables carry no setter.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/><arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

// The menu never changes after it is made: one layout revision.
constexpr std::uint32_t kMenuRevision = 1;

// Entry ids are positions counted from 1, and 0 is the root that holds them. With three entries, 0
// to 3 are valid and 4 and -1 are not; an empty menu still has its root.
bool valid_entry(const std::vector<MenuEntry>& menu, int id) {
  return id >= 0 && static_cast<std::size_t>(id) <= menu.size();
}

// The properties of entry `id` (0: the root), limited to `wanted` unless that is empty.
GVariant* entry_properties(const std::vector<MenuEntry>& menu, int id,
                           const std::vector<std::string>& wanted) {
  // An empty list means that the host wants everything. With {"label"} only the label is added,
  // and a name that no branch below knows simply adds nothing.
  auto want = [&wanted](std::string_view name) {
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
  };
  // The builder returns a floating reference, which the container or the reply it is put into
  // takes over. A caller that does neither has to sink and release it.
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    if (want("children-display")) {
      g_variant_builder_add(&properties, "{sv}", "children-display",
                            g_variant_new_string("submenu"));
    }
  } else {
    // There is no range check here: callers test the id with valid_entry first. Id 1 is menu[0],
    // hence the subtraction.
    const MenuEntry& entry = menu[static_cast<std::size_t>(id) - 1];
    if (want("label")) {
      g_variant_builder_add(&properties, "{sv}", "label",
                            g_variant_new_string(menu_label(entry.text).c_str()));
    }
    if (want("enabled")) {
      g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(entry.enabled));
    }
    if (want("visible")) {
      g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
  }
  return g_variant_builder_end(&properties);
}

// Builds the (id, properties, children) node of one entry. The menu is flat, so only the root gets
// children and the recursion goes one level down. For two entries, depth 0 gives the root alone,
// while depth 1 or -1 gives the root with nodes 1 and 2, whose child lists are empty.
GVariant* entry_layout(const std::vector<MenuEntry>& menu, int id, int depth,
                       const std::vector<std::string>& wanted) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    for (std::size_t i = 0; i < menu.size(); ++i) {
      // A negative depth means no limit and is passed on as it is; a positive one shrinks by one
      // per level. Each child is boxed as a variant because the child list has type "av".
      g_variant_builder_add(
          &children, "v",
          entry_layout(menu, static_cast<int>(i) + 1, depth > 0 ? depth - 1 : depth, wanted));
    }
  }
  // The "@" parts insert values that are already built and take over their floating references, so
  // nothing has to be released here.
  return g_variant_new("(i@a{sv}@av)", id, entry_properties(menu, id, wanted),
                       g_variant_builder_end(&children));
}

// Copies the strings out: "&s" only lends a pointer into the array, and callers release the array
// while they still use the result.
std::vector<std::string> strings_of(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const char* text = nullptr;
  while (g_variant_iter_next(&iter, "&s", &text)) out.emplace_back(text);
  return out;
}

// An empty array has no element to infer a type from, so the type is given explicitly.
GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

// Reorders each pixel from R,G,B,A to A,R,G,B, so 10,20,30,255 becomes 255,10,20,30. It works byte
// by byte, which gives the same order on machines of either endianness.
std::vector<std::uint8_t> argb_from_rgba(std::span<const std::uint8_t> rgba) {
  // Rounds down to whole pixels: of 10 input bytes 8 are converted, and the loop condition leaves
  // out the same 2 trailing bytes.
  std::vector<std::uint8_t> argb(rgba.size() / 4 * 4);
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return argb;
}

// In a dbusmenu label a single underscore marks the access key and a double one stands for a
// literal underscore, so "my_file" is sent as "my__file". Going by bytes is fine for UTF-8, since
// an underscore byte never occurs inside a multi-byte character.
std::string menu_label(std::string_view text) {
  std::string label;
  for (char c : text) {
    label.push_back(c);
    if (c == '_') label.push_back('_');
  }
  return label;
}

// Gives null for a parent that the menu does not have, which the GetLayout handler turns into a
// D-Bus error. Otherwise the result is floating and the reply consumes it.
GVariant* menu_layout(const std::vector<MenuEntry>& menu, std::uint32_t revision, int parent,
                      int depth, const std::vector<std::string>& properties) {
  if (!valid_entry(menu, parent)) return nullptr;
  return g_variant_new("(u@(ia{sv}av))", revision, entry_layout(menu, parent, depth, properties));
}

// Everything the GIO callbacks need, kept in a shared object so that it can be told apart from a
// destroyed one. One-shot calls carry a weak pointer to it, because their answers may arrive after
// it is gone. Lasting registrations carry the bare address and are removed by the destructor.
struct StatusNotifierItem::State {
  ItemSpec spec;
  // Weak, since a strong reference to itself would keep the state alive for good. It has to be set
  // before the first asynchronous call, because later() copies it.
  std::weak_ptr<State> self;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  // For this and the four ids below, 0 means that nothing was registered, and the destructor
  // relies on that to undo only what was reached.
  guint item_object = 0;
  guint menu_object = 0;
  guint name_owner = 0;
  guint watcher_watch = 0;
  guint watcher_signals = 0;
  std::string bus_name;
  bool name_owned = false;
  bool watcher_present = false;
  bool registered = false;
  bool host = false;
  // The value last given to on_shown_change. It starts as false, so an item that never shows
  // causes no call.
  bool reported_shown = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> argb;

  // Cancelling ends the pending calls early; their callbacks still run, find the weak pointer
  // expired and only free their data. The watch, the name, the subscription and the objects all go
  // before the connection is released, because they are removed through it.
  ~State() {
    g_cancellable_cancel(cancellable);
    if (watcher_watch != 0) g_bus_unwatch_name(watcher_watch);
    if (name_owner != 0) g_bus_unown_name(name_owner);
    if (connection != nullptr) {
      if (watcher_signals != 0) g_dbus_connection_signal_unsubscribe(connection, watcher_signals);
      if (item_object != 0) g_dbus_connection_unregister_object(connection, item_object);
      if (menu_object != 0) g_dbus_connection_unregister_object(connection, menu_object);
      g_object_unref(connection);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_object_unref(cancellable);
  }

  bool shown() const { return registered && host; }

  // Callers report after any change of the two flags, and this turns that into one callback per
  // real change. The new value is stored before the callback runs, so a nested report of the same
  // value ends at once.
  void report() {
    const bool now = shown();
    if (now == reported_shown) return;
    reported_shown = now;
    if (spec.on_shown_change) spec.on_shown_change(now);
  }

  // The user data of an asynchronous call: the state, if it still exists when the answer comes.
  gpointer later() { return new std::weak_ptr<State>(self); }
  // Takes ownership of what later() allocated and frees it, so each completion callback has to
  // call this exactly once, also when its call failed or was cancelled. The result is null once
  // the state is gone; otherwise it keeps the state alive until the callback returns.
  static std::shared_ptr<State> from_later(gpointer data) {
    std::unique_ptr<std::weak_ptr<State>> held(static_cast<std::weak_ptr<State>*>(data));
    return held->lock();
  }

  // Starts the connection and returns at once. An empty address selects the session bus, anything
  // else is taken as the address of a bus. The two sources need different finish functions but
  // then share finish_connect.
  void connect(const std::string& address) {
    auto on_bus = [](GObject*, GAsyncResult* result, gpointer data) {
      GError* error = nullptr;
      GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
      finish_connect(data, connection, error);
    };
    auto on_session_bus = [](GObject*, GAsyncResult* result, gpointer data) {
      GError* error = nullptr;
      GDBusConnection* connection = g_bus_get_finish(result, &error);
      finish_connect(data, connection, error);
    };
    if (address.empty()) {
      g_bus_get(G_BUS_TYPE_SESSION, cancellable, on_session_bus, later());
    } else {
      // A connection made from an address is plain peer-to-peer by default. The message-bus flag
      // makes GIO say hello to the bus and obtain a unique name, without which no name could be
      // owned later.
      g_dbus_connection_new_for_address(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, cancellable, on_bus, later());
    }
  }

  // Without a bus there is nothing to register with: the item never shows.
  static void finish_connect(gpointer data, GDBusConnection* connection, GError* error) {
    // Comes before the early returns so that the user data is freed on each path.
    auto state = from_later(data);
    if (error != nullptr) g_error_free(error);
    if (connection == nullptr) return;
    // The connection may have been made just before the state went away. The reference then
    // belongs to nobody else and is dropped here.
    if (!state) {
      g_object_unref(connection);
      return;
    }
    state->connection = connection;
    state->serve();
  }

  // Runs once, when the connection is there. The objects are exported before the name is
  // requested, so that whoever reacts to the registration finds them answering. The order in which
  // the name and the watcher turn up does not matter, as both callbacks try to register.
  void serve() {
    node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable item_calls{item_method, item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_calls{menu_method, menu_property, nullptr, {}};
    item_object = g_dbus_connection_register_object(
        connection, kItemPath, g_dbus_node_info_lookup_interface(node, kItemInterface), &item_calls,
        this, nullptr, nullptr);
    menu_object = g_dbus_connection_register_object(
        connection, kMenuPath, g_dbus_node_info_lookup_interface(node, kMenuInterface), &menu_calls,
        this, nullptr, nullptr);
    // An item without its menu, or the reverse, is not announced: no name is requested and no
    // watcher is watched, so it stays hidden.
    if (item_object == 0 || menu_object == 0) return;

    static std::atomic<int> items{0};
    // The process id separates programs and the counter separates the items of one program. The
    // first item of process 4321 is called "org.kde.StatusNotifierItem-4321-1".
    bus_name =
        "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++items);
    name_owner = g_bus_own_name_on_connection(
        connection, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer data) {
          auto* state = static_cast<State*>(data);
          state->name_owned = true;
          state->register_item();
        },
        [](GDBusConnection*, const char*, gpointer data) {
          static_cast<State*>(data)->name_owned = false;
        },
        this, nullptr);
    // No member name is given, so all signals of the watcher arrive and the callback picks the two
    // about hosts. Before registration they are ignored, because a successful registration asks
    // for the host anyway.
    watcher_signals = g_dbus_connection_signal_subscribe(
        connection, kWatcherName, kWatcherInterface, nullptr, kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char* member, GVariant*,
           gpointer data) {
          auto* state = static_cast<State*>(data);
          const std::string_view signal = member;
          if (state->registered && (signal == "StatusNotifierHostRegistered" ||
                                    signal == "StatusNotifierHostUnregistered")) {
            state->read_host();
          }
        },
        this, nullptr);
    // GIO also reports the situation at the start, so a watcher that is already running takes the
    // same path as one that appears later. The flags do not ask for a watcher to be started.
    watcher_watch = g_bus_watch_name_on_connection(
        connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, gpointer data) {
          auto* state = static_cast<State*>(data);
          state->watcher_present = true;
          state->register_item();
        },
        [](GDBusConnection*, const char*, gpointer data) {
          auto* state = static_cast<State*>(data);
          state->watcher_present = false;
          // A new watcher knows nothing of this item, so both results of the old one are dropped.
          // When it appears, register_item runs again and the item can return without a restart of
          // the program.
          state->registered = false;
          state->host = false;
          state->report();
        },
        this, nullptr);
  }

  // Registers with the watcher once both the item's name and a watcher exist; again for every
  // watcher that appears.
  void register_item() {
    // Whichever of the two callbacks comes first stops here, and the second one gets through.
    if (!name_owned || !watcher_present) return;
    g_dbus_connection_call(
        connection, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          auto state = from_later(data);
          if (reply != nullptr) g_variant_unref(reply);
          if (error != nullptr) g_error_free(error);
          if (!state) return;
          // The watcher may have vanished while the call was under way, and a late success must
          // not bring the flag back. The reply has been released by now; only whether there was
          // one is used.
          state->registered = reply != nullptr && state->watcher_present;
          if (state->registered) {
            state->read_host();
          } else {
            // A failed registration can follow a successful one, so the change to hidden may still
            // have to be told.
            state->report();
          }
        },
        later());
  }

  // Whether the watcher knows a host that shows items. A watcher that cannot say is taken to
  // have one: watchers come with their hosts.
  void read_host() {
    g_dbus_connection_call(
        connection, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          auto state = from_later(data);
          // This value stays when the call fails or the property is not a boolean; only a clear
          // "false" hides the item.
          bool host = true;
          if (reply != nullptr) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
              host = g_variant_get_boolean(value);
            }
            g_variant_unref(value);
            g_variant_unref(reply);
          }
          // Has to be read before the error is freed. A cancelled call says nothing about the
          // watcher, so it must not fall back to the assumed true.
          const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          if (error != nullptr) g_error_free(error);
          if (!state || cancelled) return;
          state->host = host;
          state->report();
        },
        later());
  }

  // Receives the calls to the item object. The empty answer goes out before the callback is run,
  // so the host's call does not depend on what the callback does or how long it takes.
  static void item_method(GDBusConnection*, const char*, const char*, const char*,
                          const char* method, GVariant*, GDBusMethodInvocation* invocation,
                          gpointer data) {
    auto* state = static_cast<State*>(data);
    const std::string_view name = method;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate" && state->spec.on_activate) {
      state->spec.on_activate();
    } else if (name == "SecondaryActivate" && state->spec.on_secondary_activate) {
      state->spec.on_secondary_activate();
    }
    // ContextMenu: hosts show the menu of "Menu" themselves; Scroll means nothing here.
  }

  // Returns a new value that GIO takes over, or null together with an error. Icon names are left
  // empty so that hosts use the pixel data, and ItemIsMenu is false so that a primary click
  // arrives as Activate rather than opening the menu.
  static GVariant* item_property(GDBusConnection*, const char*, const char*, const char*,
                                 const char* property, GError** error, gpointer data) {
    auto* state = static_cast<State*>(data);
    const std::string_view name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(state->spec.id.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "Title" || name == "IconThemePath" || name == "IconName" ||
        name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (name == "IconPixmap") return state->pixmaps();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), "", "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // Offers the picture in its one size, or an empty list before set_picture has supplied one. The
  // bytes are copied into the variant, so a later picture can replace the vector while a reply is
  // still being sent.
  GVariant* pixmaps() const {
    if (argb.empty()) return no_pixmaps();
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), sizeof(guint8));
    GVariant* one =
        g_variant_new("(ii@ay)", static_cast<gint32>(width), static_cast<gint32>(height), bytes);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
  }

  // Hands the chosen entry on once the answer to the host has left: choosing may end the process.
  void choose(int id) {
    // The entry's id is copied along with a weak pointer, so the callback depends on neither the
    // menu nor the state still existing.
    auto* chosen = new std::pair<std::weak_ptr<State>, std::string>(
        self, spec.menu[static_cast<std::size_t>(id) - 1].id);
    // No cancellable is passed, so destroying the item does not cut the flush short. The callback
    // runs whether or not the flush succeeded, and the choice is handed on in both cases.
    g_dbus_connection_flush(
        connection, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::pair<std::weak_ptr<State>, std::string>> held(
              static_cast<std::pair<std::weak_ptr<State>, std::string>*>(data));
          g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
          // Holds the state for the length of the callback, which may itself destroy the item.
          auto state = held->first.lock();
          if (state && state->spec.on_menu) state->spec.on_menu(held->second);
        },
        chosen);
  }

  // An event of the host's menu; true when `id` names something of the menu.
  bool menu_event(int id, std::string_view event) {
    if (!valid_entry(spec.menu, id)) return false;
    // Other events, clicks on the root and clicks on a disabled entry are accepted without effect.
    // The check of `enabled` is needed here because a host may send a click whatever it displays.
    if (id > 0 && event == "clicked" && spec.menu[static_cast<std::size_t>(id) - 1].enabled) {
      choose(id);
    }
    return true;
  }

  // Serves the menu object. Each branch has to answer the invocation exactly once, since answering
  // gives it up; the early returns after an error keep to that.
  static void menu_method(GDBusConnection*, const char*, const char*, const char*,
                          const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data) {
    auto* state = static_cast<State*>(data);
    const std::vector<MenuEntry>& menu = state->spec.menu;
    const std::string_view name = method;
    auto unknown = [invocation](int id) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no menu entry %d", id);
    };
    if (name == "GetLayout") {
      gint32 parent = 0;
      gint32 depth = 0;
      GVariant* names = nullptr;
      g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
      const std::vector<std::string> wanted = strings_of(names);
      g_variant_unref(names);
      GVariant* layout = menu_layout(menu, kMenuRevision, parent, depth, wanted);
      if (layout == nullptr) return unknown(parent);
      g_dbus_method_invocation_return_value(invocation, layout);
    } else if (name == "GetGroupProperties") {
      GVariant* ids = nullptr;
      GVariant* names = nullptr;
      g_variant_get(parameters, "(@ai@as)", &ids, &names);
      const std::vector<std::string> wanted = strings_of(names);
      gsize count = 0;
      const gint32* asked =
          static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
      // Copied because the array only lends its memory and is released before the reply is sent.
      std::vector<int> which(asked, asked + count);
      // An empty request means the whole menu. The loop includes menu.size() because ids run from
      // 0, the root, to the number of entries.
      if (which.empty()) {
        for (std::size_t i = 0; i <= menu.size(); ++i) which.push_back(static_cast<int>(i));
      }
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      for (int id : which) {
        // Unknown ids are left out and the rest is still answered, unlike GetProperty, where a
        // single unknown id is an error.
        if (!valid_entry(menu, id)) continue;
        g_variant_builder_add(&out, "(i@a{sv})", id, entry_properties(menu, id, wanted));
      }
      g_variant_unref(ids);
      g_variant_unref(names);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (name == "GetProperty") {
      gint32 id = 0;
      const char* property = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &property);
      if (!valid_entry(menu, id)) return unknown(id);
      GVariant* properties = entry_properties(menu, id, {property});
      GVariant* value = g_variant_lookup_value(properties, property, nullptr);
      // The dictionary is still floating, so it is sunk first and then released. The value found
      // in it has its own reference and outlives it.
      g_variant_unref(g_variant_ref_sink(properties));
      if (value == nullptr) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no property %s", property);
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (name == "Event") {
      gint32 id = 0;
      const char* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      if (!valid_entry(menu, id)) return unknown(id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      state->menu_event(id, event);
    } else if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      std::vector<std::pair<int, std::string>> chosen;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id = 0;
      const char* event = nullptr;
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
        if (valid_entry(menu, id)) {
          // The event name is copied, because the borrowed pointer is only good for the current
          // round of the loop.
          chosen.emplace_back(id, event);
        } else {
          g_variant_builder_add(&errors, "i", id);
        }
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      // Handled after the answer, which lists just the unknown ids: for events on 1 and 9 in a
      // menu of two entries, the host is told [9] and entry 1 is still processed.
      for (const auto& [entry, what] : chosen) state->menu_event(entry, what);
    } else if (name == "AboutToShow") {
      // The menu is fixed, so a host never has to fetch it again before opening it. The group form
      // answers likewise with two empty lists.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "no method %s", method);
    }
  }

  static GVariant* menu_property(GDBusConnection*, const char*, const char*, const char*,
                                 const char* property, GError** error, gpointer) {
    const std::string_view name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }
};

// The weak self pointer can only be set once the shared pointer exists, so the setup happens here
// and not in the state's constructor. The spec and that pointer have to be in place before
// connect. The constructor returns before there is a connection, and a failure to get one is not
// reported.
StatusNotifierItem::StatusNotifierItem(ItemSpec spec, std::string bus_address)
    : state_(std::make_shared<State>()) {
  state_->spec = std::move(spec);
  state_->self = state_;
  state_->connect(bus_address);
}

StatusNotifierItem::~StatusNotifierItem() = default;

// May be called at any stage. The picture is stored first, so without a connection it simply waits
// for a host to read it. Otherwise NewIcon is broadcast; the signal carries no pixels and only
// prompts hosts to read IconPixmap again.
void StatusNotifierItem::set_picture(std::uint32_t width, std::uint32_t height,
                                     std::span<const std::uint8_t> rgba) {
  state_->width = width;
  state_->height = height;
  state_->argb = argb_from_rgba(rgba);
  if (state_->connection != nullptr && state_->item_object != 0) {
    g_dbus_connection_emit_signal(state_->connection, nullptr, kItemPath, kItemInterface, "NewIcon",
                                  nullptr, nullptr);
  }
}

bool StatusNotifierItem::shown() const {
  return state_->shown();
}

}  // namespace trelmora::toolkit::sni
