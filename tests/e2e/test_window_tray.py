"""The real program on a virtual desktop: its window, the tray icon, second launches, quitting."""

import time
import unittest

from desktop import Desktop, Program, wait_for


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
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
        self.assertEqual(program.lines["out"].count("left click pressed and released"), 2)


class SecondLaunchTest(ProgramTest):
    def test_a_second_launch_ends_with_zero_and_opens_nothing(self):
        self.start()
        started = time.monotonic()
        second = Program(self.desktop, args=["--autostarted"])
        self.assertEqual(second.wait_exit(10), 0)
        self.assertLess(time.monotonic() - started, 5)
        titles = [t for t in self.desktop.windows() if t == "Trelmora"]
        self.assertEqual(titles, ["Trelmora"])

    def test_a_hidden_window_stays_hidden(self):
        program = self.start()
        self.desktop.close_window()
        wait_for(lambda: not self.visible(), what="the window to hide")
        second = Program(self.desktop)
        self.assertEqual(second.wait_exit(10), 0)
        time.sleep(1)
        self.assertFalse(self.visible())
        self.assertTrue(program.alive())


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
