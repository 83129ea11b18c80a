"""The whole road page -> bridge -> program -> page, from inside the real web view: the fixture
page runs the calls that a relay host sends it and answers with what the bridge gave back."""

import re
import unittest

from desktop import FixtureCase, wait_for

LOG_LINE = re.compile(r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[trelmora_shell_lib\]\[WARN\] ")


class BridgeTest(FixtureCase):
    def test_calls_are_answered_with_their_whole_texts(self):
        results = self.fixture.calls(
            ("greet", {"name": "Ada"}),
            ("greet", {}),
            ("get_prefs", {}),
            ("plugin:clipboard|read_text", {}),
            ("nonsense", {}),
            ("plugin:fs|copy_file", {}),
        )
        self.assertEqual(results[0], {"ok": "Hello, Ada! Greetings from Trelmora."})
        self.assertEqual(results[1], {"err": "invalid args `name` for command `greet`: "
                                             "command greet missing required key name"})
        self.assertEqual(results[2]["ok"]["hyperButton"], "MERGE")
        self.assertEqual(results[3], {"err": "Command plugin:clipboard|read_text not allowed by ACL"})
        self.assertEqual(results[4], {"err": "Command nonsense not found"})
        self.assertEqual(results[5], {"err": "Command plugin:fs|copy_file not found"})

    def test_the_page_has_the_system_values_without_a_call(self):
        self.fixture.calls(("greet", {"name": "x"}))
        frame = self.fixture.wait_frame(lambda f: f.get("type") == "action" and "os" in f.get("data", {}))
        self.assertEqual(frame["data"]["os"]["platform"], "linux")
        self.assertEqual(frame["data"]["os"]["type"], "linux")
        self.assertTrue(frame["data"]["os"]["version"])

    def test_a_call_from_outside_the_bridge_leaves_one_log_line(self):
        def line():
            try:
                with open(self.desktop.log_file(), encoding="utf-8") as f:
                    return [l for l in f.read().splitlines() if "does not come from its page" in l]
            except FileNotFoundError:
                return None
        lines = wait_for(line, what="the log line")
        self.assertEqual(len(lines), 1)
        self.assertRegex(lines[0], LOG_LINE)
        self.assertTrue(lines[0].endswith("Refused a request on the bridge's path from window main "
                                          "that does not come from its page"), lines[0])

    def test_the_page_has_no_message_handler_of_its_own(self):
        self.assertEqual(self.fixture.calls({"cmd": "greet", "args": {"name": "x"}}),
                         [{"ok": "Hello, x! Greetings from Trelmora."}])
        frame = self.fixture.wait_frame(lambda f: f.get("type") == "action" and "handlers" in f.get("data", {}))
        self.assertEqual(frame["data"]["handlers"], "none")

    def test_the_tray_picture_follows_the_page(self):
        amber_pixels = self.desktop.tray_notification_pixels
        self.assertEqual(self.fixture.calls(("switch_tray_icon", {"iconName": "notify-dark"})), [{"ok": None}])
        wait_for(lambda: amber_pixels() > 5, what="the notification dot")
        self.assertEqual(self.fixture.calls(("switch_tray_icon", {"iconName": "default-dark"})), [{"ok": None}])
        wait_for(lambda: amber_pixels() == 0, what="the plain picture")


if __name__ == "__main__":
    unittest.main()
