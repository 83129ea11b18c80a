"""The real program on a virtual desktop: its window, the tray icon (in an XEmbed tray and as a
StatusNotifierItem), second launches, quitting."""

import os
import re
import shutil
import socket
import subprocess
import sys
import time
import unittest

from desktop import FIXTURE, PROGRAM, Desktop, Fixture, Program, SwayDesktop, wait_for
from process_lines import ProcessLines
from gi.repository import Gio, GLib

HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "status_notifier_host.py")
ITEM_PATH = "/StatusNotifierItem"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


class ProgramTest(unittest.TestCase):
    xembed_tray = True
    window_manager = "openbox"

    def setUp(self):
        self.desktop = Desktop(xembed_tray=self.xembed_tray, window_manager=self.window_manager)
        self.addCleanup(self.desktop.close)

    def start(self, *args):
        program = Program(self.desktop, args=args)
        wait_for(lambda: self.desktop.window(), what="the window")
        return program

    def visible(self):
        return self.desktop.window() is not None


class WindowTest(ProgramTest):
    def test_opens_the_fixed_window_on_top_and_the_tray_icon(self):
        program = self.start("--autostarted", "--silent")
        _, _, _, width, height = self.desktop.window()
        self.assertEqual((width, height), (800, 480))
        window_id = self.desktop.window()[0]
        self.assertIn("_NET_WM_STATE_ABOVE", self.desktop.window_state(window_id))
        self.desktop.tray_icon()
        hints = self.desktop.run(["xprop", "-id", window_id, "WM_NORMAL_HINTS"]).stdout
        self.assertIn("minimum size: 800 by 480", hints)
        self.assertIn("maximum size: 800 by 480", hints)
        # The window manager is told that the frame has neither a minimise nor a maximise
        # function or button (xfwm4 then draws neither; openbox draws its buttons whatever the
        # hints say). Closing without a tray host minimises all the same: WithoutTrayHostTest.
        motif = self.desktop.run(["xprop", "-id", window_id, "_MOTIF_WM_HINTS"]).stdout
        flags, functions, decorations = (int(v, 16) for v in motif.split("=")[1].split(",")[:3])
        self.assertEqual(flags & 0x3, 0x3, motif)  # functions and decorations given
        self.assertEqual(functions & (0x1 | 0x8 | 0x10), 0, motif)  # not "all", minimise, maximise
        self.assertEqual(decorations & (0x1 | 0x20 | 0x40), 0, motif)
        self.assertTrue(program.alive())

    def test_closing_hides_and_the_tray_brings_it_back(self):
        program = self.start()
        self.desktop.close_window()
        wait_for(lambda: not self.visible(), what="the window to hide")
        time.sleep(0.5)
        self.assertTrue(program.alive())
        x, y = self.desktop.tray_icon()
        self.desktop.click(x, y)
        wait_for(self.visible, what="the window to come back")
        program.wait_line("out", "left click pressed and released")
        self.desktop.click(x, y)
        wait_for(lambda: not self.visible(), what="the window to hide on the next click")
        # The second line may be folded into a count of its template, written when its second ends.
        self.assertEqual(program.wait_count("out", "left click pressed and released", 2), 2)


    def test_three_quick_clicks_from_shown_end_hidden_and_the_next_click_shows(self):
        program = self.start()
        x, y = self.desktop.tray_icon()
        self.desktop.run(["xdotool", "mousemove", str(x), str(y),
                          "click", "--repeat", "3", "--delay", "1", "1"])
        wait_for(lambda: program.count("out", "left click pressed and released") == 3,
                 what="three clicks")
        wait_for(lambda: not self.visible(), what="the window hidden after three toggles")
        self.desktop.click(x, y)
        wait_for(self.visible, what="the window shown by the fourth click")


class SecondLaunchTest(ProgramTest):
    def test_a_second_launch_ends_with_zero_and_opens_nothing(self):
        self.start()
        started = time.monotonic()
        second = Program(self.desktop, args=["--autostarted"])
        self.assertEqual(second.wait_exit(10), 0)
        self.assertLess(time.monotonic() - started, 5)
        titles = [t for t in self.desktop.windows() if t == "Trelmora"]
        self.assertEqual(titles, ["Trelmora"])

    def test_a_visible_window_gets_the_focus(self):
        self.start()
        window_id = self.desktop.window()[0]
        self.desktop.other_window()
        self.assertEqual(Program(self.desktop).wait_exit(10), 0)
        wait_for(lambda: self.desktop.active_window() == window_id, what="the focus")

    def test_a_minimised_window_stays_minimised(self):
        program = self.start()
        window_id = self.desktop.window()[0]
        self.desktop.run(["xdotool", "windowminimize", "--sync", window_id])
        wait_for(lambda: self.desktop.minimised(window_id), what="the window to be minimised")
        self.assertEqual(Program(self.desktop).wait_exit(10), 0)
        time.sleep(1)
        self.assertTrue(self.desktop.minimised(window_id))
        self.assertTrue(program.alive())

    def test_a_hidden_window_stays_hidden(self):
        program = self.start()
        self.desktop.close_window()
        wait_for(lambda: not self.visible(), what="the window to hide")
        second = Program(self.desktop)
        self.assertEqual(second.wait_exit(10), 0)
        time.sleep(1)
        self.assertFalse(self.visible())
        self.assertTrue(program.alive())


class StatusNotifierHost:
    """The stand-in host (status_notifier_host.py) as a process on the desktop's session bus, and
    the test's own connection to that bus for calling the item as a host does."""

    def __init__(self, desktop, *args):
        self.desktop = desktop
        self.args = args
        self.bus = Gio.DBusConnection.new_for_address_sync(
            desktop.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.start()

    def start(self):
        self.proc = subprocess.Popen([sys.executable, HOST, *self.args], env=self.desktop.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.desktop.procs.append(self.proc)
        self.output = ProcessLines(self.proc)
        self.output.wait_line("out", "watching")

    def restart(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.start()

    def registered(self):
        """The bus name of the item that registered with this run of the host."""
        line = self.output.wait_line("out", lambda l: l.startswith("registered "))
        return line.split(" ", 1)[1]

    def call(self, name, path, interface, method, args):
        return self.bus.call_sync(name, path, interface, method, args, None,
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def property(self, name, path, interface, key):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (interface, key)))[0]


class StatusNotifierTest(ProgramTest):
    """A desktop whose tray host speaks the StatusNotifierItem protocol and has no XEmbed tray."""
    xembed_tray = False

    def test_the_item_registers_toggles_the_window_and_quits_from_its_menu(self):
        host = StatusNotifierHost(self.desktop)
        program = self.start()
        item = host.registered()
        self.assertFalse(host.property(item, ITEM_PATH, ITEM, "ItemIsMenu"))
        pixmaps = host.property(item, ITEM_PATH, ITEM, "IconPixmap")
        self.assertEqual([(w, h, len(argb)) for w, h, argb in pixmaps], [(128, 128, 128 * 128 * 4)])

        for shown in (False, True):
            host.call(item, ITEM_PATH, ITEM, "Activate", GLib.Variant("(ii)", (0, 0)))
            wait_for(lambda: self.visible() == shown, what=f"the window shown: {shown}")
        self.assertEqual(program.wait_count("out", "left click pressed and released", 2), 2)

        # Three activations at once, as a bar sends them for a double click, toggle three times:
        # each burst turns the window over, and the single activation after them too.
        activations = 2
        for burst, shown in enumerate((False, True, False, True)):
            for _ in range(3):
                host.bus.call(item, ITEM_PATH, ITEM, "Activate", GLib.Variant("(ii)", (0, 0)),
                              None, Gio.DBusCallFlags.NONE, -1, None, None, None)
            activations += 3
            wait_for(lambda: program.count("out", "left click pressed and released")
                     == activations, what=f"the activations of burst {burst}")
            wait_for(lambda: self.visible() == shown, what=f"burst {burst} to end shown: {shown}")
        host.call(item, ITEM_PATH, ITEM, "Activate", GLib.Variant("(ii)", (0, 0)))
        wait_for(lambda: not self.visible(), what="the window hidden by the next activation")
        host.call(item, ITEM_PATH, ITEM, "Activate", GLib.Variant("(ii)", (0, 0)))
        wait_for(self.visible, what="the window shown again")

        # The host brings the window back, so closing hides it.
        self.desktop.close_window()
        wait_for(lambda: not self.visible(), what="the window to hide")

        host.restart()
        self.assertEqual(host.registered(), item)

        menu = host.property(item, ITEM_PATH, ITEM, "Menu")
        _, (_, _, entries) = host.call(item, menu, MENU, "GetLayout",
                                          GLib.Variant("(iias)", (0, -1, [])))
        labels = {props.get("label"): entry for entry, props, _ in entries}
        self.assertEqual(list(labels), ["Quit Trelmora"])
        host.call(item, menu, MENU, "Event", GLib.Variant(
            "(isvu)", (labels["Quit Trelmora"], "clicked", GLib.Variant("i", 0), 0)))
        self.assertEqual(program.wait_exit(10), 0)


class WaylandSessionTest(ProgramTest):
    def test_the_window_goes_through_x_and_what_it_opens_does_not(self):
        # A compositor that accepts and never answers: a program that used it would stall.
        compositor = socket.socket(socket.AF_UNIX)
        compositor.bind(os.path.join(self.desktop.env["XDG_RUNTIME_DIR"], "wayland-stall"))
        compositor.listen(8)
        self.addCleanup(compositor.close)
        self.desktop.env.update(WAYLAND_DISPLAY="wayland-stall", XDG_SESSION_TYPE="wayland")
        opened = self.desktop.record_default_handler(record="${GDK_BACKEND-none} $1")
        program = Program(self.desktop, program=FIXTURE)
        window_id = wait_for(lambda: self.desktop.window(), what="the window")[0]
        self.assertIn("_NET_WM_STATE_ABOVE", self.desktop.window_state(window_id))
        self.desktop.tray_icon()
        # The page runs (it joins the relay) and opens a link with the default handler.
        fixture = Fixture()
        self.addCleanup(fixture.close)
        self.assertEqual(fixture.calls(("plugin:opener|open_url", {"url": "https://example.com/"})),
                         [{"ok": None}])
        self.assertEqual(wait_for(opened, what="the default handler"), ["none https://example.com/"])
        self.assertTrue(program.alive())


class StatusNotifierPictureTest(ProgramTest):
    xembed_tray = False

    def amber_pixels(self, host, item):
        """Pixels of the item's picture in the notification dot's amber (#EAB308)."""
        (_, _, argb), = host.property(item, ITEM_PATH, ITEM, "IconPixmap")
        return sum(1 for i in range(0, len(argb), 4)
                   if argb[i] > 0x80 and argb[i + 1] > 0xD0 and 0x90 < argb[i + 2] < 0xD0
                   and argb[i + 3] < 0x40)

    def test_the_page_switches_the_items_picture_and_the_host_hears_of_it(self):
        host = StatusNotifierHost(self.desktop)
        Program(self.desktop, program=FIXTURE)
        item = host.registered()
        fixture = Fixture()
        self.addCleanup(fixture.close)
        self.assertEqual(self.amber_pixels(host, item), 0)
        news = lambda: host.output.count("out", f"new icon {item}")  # noqa: E731
        for name, dot in (("notify-dark", True), ("default-dark", False), ("notify-light", True)):
            before = news()
            self.assertEqual(fixture.calls(("switch_tray_icon", {"iconName": name})), [{"ok": None}])
            wait_for(lambda: news() > before, what=f"the host to hear of {name}")
            self.assertEqual(self.amber_pixels(host, item) > 100, dot, name)


class WithoutTrayHostTest(ProgramTest):
    """A desktop where no tray host shows the icon: the task switcher is the way back."""
    xembed_tray = False

    def test_a_watcher_without_a_host_shows_nothing_so_closing_minimises(self):
        host = StatusNotifierHost(self.desktop, "--without-host")
        program = self.start()
        host.registered()
        window_id = self.desktop.window()[0]
        self.desktop.close_window()
        wait_for(lambda: self.desktop.minimised(window_id), what="the window to be minimised")
        self.assertTrue(program.alive())

    def test_closing_minimises_and_a_second_launch_brings_the_window_back(self):
        program = self.start()
        window_id = self.desktop.window()[0]
        self.desktop.close_window()
        wait_for(lambda: self.desktop.minimised(window_id), what="the window to be minimised")
        self.assertIsNotNone(self.desktop.window(), "the task switcher no longer lists it")
        self.assertTrue(program.alive())
        self.assertEqual(Program(self.desktop).wait_exit(10), 0)
        wait_for(lambda: not self.desktop.minimised(window_id)
                 and self.desktop.active_window() == window_id, what="the window to come back")


class GnomeWithoutTrayHostTest(ProgramTest):
    """GNOME without the AppIndicator extension: mutter as the X11 window manager, which
    follows the window's hints, and no tray host of either kind."""
    xembed_tray = False
    window_manager = "mutter"

    def motif_hints(self, window_id):
        motif = self.desktop.run(["xprop", "-id", window_id, "_MOTIF_WM_HINTS"]).stdout
        functions, decorations = (int(v, 16) for v in motif.split("=")[1].split(",")[1:3])
        return functions, decorations

    def test_closing_puts_the_window_away_and_a_second_launch_brings_it_back(self):
        program = self.start()
        window_id = self.desktop.window()[0]
        # Minimising allowed, still without a minimise button.
        wait_for(lambda: self.motif_hints(window_id)[0] & 0x8, what="minimising allowed")
        self.assertEqual(self.motif_hints(window_id)[1] & (0x1 | 0x20), 0)
        wait_for(lambda: self.desktop.viewable(window_id), what="the window on the screen")
        closed = time.monotonic()
        self.desktop.close_window()
        # Minimised as a rule; hidden where mutter has not minimised it within a second (a
        # loaded machine).
        wait_for(lambda: not self.desktop.viewable(window_id), what="the window off the screen")
        print(f"{self.desktop.wm_state(window_id) or 'hidden'} "
              f"{time.monotonic() - closed:.2f} s after the close", file=sys.stderr)
        self.assertTrue(program.alive())
        self.assertEqual(Program(self.desktop).wait_exit(10), 0)
        wait_for(lambda: self.desktop.viewable(window_id)
                 and self.desktop.active_window() == window_id,
                 what="the window back with the focus")


class NoWindowManagerTest(ProgramTest):
    """An X server whose window manager minimises nothing (here: none at all), no tray host."""
    xembed_tray = False
    window_manager = None

    def window_id(self):
        """The frame's id, found by its title among all windows (no window manager lists it)."""
        found = re.search(r'(0x[0-9a-f]+) "Trelmora": \("trelmora"', self.desktop.tree())
        return found.group(1) if found else None

    def test_closing_hides_the_window_it_cannot_minimise_and_a_second_launch_shows_it(self):
        program = Program(self.desktop)
        window_id = wait_for(self.window_id, what="the window")
        wait_for(lambda: self.desktop.viewable(window_id), what="the window on the screen")
        closed = time.monotonic()
        self.desktop.delete_window(window_id)
        wait_for(lambda: not self.desktop.viewable(window_id), what="the window off the screen")
        print(f"off the screen {time.monotonic() - closed:.2f} s after the close", file=sys.stderr)
        self.assertIsNone(self.desktop.wm_state(window_id))
        self.assertTrue(program.alive())
        self.assertEqual(Program(self.desktop).wait_exit(10), 0)
        wait_for(lambda: self.desktop.viewable(window_id), what="the window back on the screen")


@unittest.skipUnless(shutil.which("sway"), "sway is not installed")
class SwayWithoutBarTest(unittest.TestCase):
    """sway without a bar: no tray host, and a window manager without minimising."""

    def setUp(self):
        # sway and the program run as "nobody", who may not reach a build in a private folder.
        if subprocess.run(SwayDesktop.USER + ["test", "-x", PROGRAM]).returncode != 0:
            self.skipTest(f"the user nobody cannot run {PROGRAM}")

    def test_closing_hides_the_window_and_a_second_launch_brings_it_back(self):
        desktop = SwayDesktop()
        self.addCleanup(desktop.close)
        program = desktop.start()
        wait_for(lambda: desktop.view(), what="the window", timeout=30)
        closed = time.monotonic()
        desktop.swaymsg('[title="^Trelmora$"] kill')
        wait_for(lambda: desktop.view() is None, what="the window off the screen")
        print(f"hidden {time.monotonic() - closed:.2f} s after the close", file=sys.stderr)
        self.assertIsNone(program.poll())
        self.assertEqual(desktop.start().wait(15), 0)
        wait_for(lambda: (desktop.view() or {}).get("focused"), what="the window back, focused")


class QuitTest(ProgramTest):
    def test_quit_from_the_tray_menu_ends_with_zero_while_hidden(self):
        program = self.start()
        self.desktop.close_window()
        wait_for(lambda: not self.visible(), what="the window to hide")
        x, y = self.desktop.tray_icon()
        self.desktop.click(x, y, button=3)
        item_x, item_y = self.desktop.menu_item()
        self.desktop.click(item_x, item_y)
        self.assertEqual(program.wait_exit(10), 0)


if __name__ == "__main__":
    unittest.main()
