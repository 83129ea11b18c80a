"""Another program's drag source: a window titled "Drag source" filled by one button that offers
a drag of the types given, each with the same text (as a URI list for text/uri-list and
_NETSCAPE_URL style types, as plain bytes otherwise).

    drag_source.py TEXT TYPE...

Prints "ready" once the window is shown, "begin" when a drag starts, "asked TYPE" for each type
the target asks the data of, and "end dropped" or "end refused" when the drag ends. Run with
Debian's /usr/bin/python3 (python3-gi)."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    print(line, flush=True)


def main():
    text, types = sys.argv[1], sys.argv[2:]
    window = Gtk.Window(title="Drag source")
    window.set_default_size(240, 160)
    window.move(0, 0)
    button = Gtk.Button(label="drag me")
    window.add(button)
    targets = [Gtk.TargetEntry.new(name, 0, index) for index, name in enumerate(types)]
    button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets,
                           Gdk.DragAction.COPY | Gdk.DragAction.LINK | Gdk.DragAction.MOVE)
    outcome = {"failed": False}

    def data_get(_widget, _context, selection, info, _time):
        name = types[info]
        say(f"asked {name}")
        if name == "text/uri-list":
            selection.set_uris([text])
        else:
            selection.set(selection.get_target(), 8, text.encode())

    def failed(_widget, _context, _result):
        outcome["failed"] = True
        return False

    button.connect("drag-begin", lambda *_: say("begin"))
    button.connect("drag-data-get", data_get)
    button.connect("drag-failed", failed)
    button.connect("drag-end", lambda *_: say("end refused" if outcome["failed"]
                                              else "end dropped"))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    GLib.idle_add(lambda: say("ready") and False)
    Gtk.main()


if __name__ == "__main__":
    main()
