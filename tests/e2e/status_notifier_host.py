"""A stand-in tray host of the StatusNotifierItem protocol: it owns org.kde.StatusNotifierWatcher
on the session bus of DBUS_SESSION_BUS_ADDRESS, says that a host is registered, and prints one line
"registered <service>" for each item that registers and "new icon <service>" each time such an
item says that its picture changed. It speaks only the standard interfaces
(org.kde.StatusNotifierWatcher here; the test calls the item's org.kde.StatusNotifierItem and
com.canonical.dbusmenu). Prints "watching" once it owns the name. With the argument
"--without-host" it is a watcher alone, which says that no host is registered. Run with
/usr/bin/python3 (python3-gi)."""

import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
INTERFACE = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""

items = []


def say(line):
    print(line, flush=True)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        service = parameters.unpack()[0]
        # A service may be a bus name or an object path of the caller.
        name = service if not service.startswith("/") else sender
        if name not in items:
            items.append(name)
        invocation.return_value(None)
        connection.emit_signal(None, PATH, WATCHER, "StatusNotifierItemRegistered",
                               GLib.Variant("(s)", (name,)))
        connection.signal_subscribe(name, "org.kde.StatusNotifierItem", "NewIcon", None, None,
                                    Gio.DBusSignalFlags.NONE,
                                    lambda *_: say(f"new icon {name}"))
        say(f"registered {name}")
    else:
        invocation.return_value(None)


def on_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", "--without-host" not in sys.argv)
    return GLib.Variant("i", 0)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object(PATH, node.interfaces[0], on_call, on_property, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: say("watching"), lambda *_: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
