"""The real page in the real program: it shows, starts the relay and joins it as "VESPRA", logs
the host lists, answers the hosts' actions, and keeps what hosts saved when it saves itself."""

import json
import os
import re
import subprocess
import time
import unittest

from desktop import Desktop, Program, RelayHost, wait_for
from process_lines import count_logged

def colours(desktop, window_id):
    """How many distinct colours the window shows."""
    out = desktop.run(["import", "-window", window_id, "-depth", "8", "-format", "%k", "info:"]).stdout
    return int(out.strip() or 0)


class PageTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            host.close()

    def host(self, name):
        host = RelayHost(name)
        self.hosts.append(host)
        return host

    def prefs_path(self):
        return os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "Quillmere", "Trelmora", "Config",
                            "prefs.json")

    def seed_prefs(self, **values):
        path = self.prefs_path()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            json.dump(values, f)

    def sees_vespra(self, host):
        return host.wait_frame(lambda f: f.get("type") == "hosts-update" and any(
            h.get("hostName") == "VESPRA" for h in f["data"]["hostList"]), timeout=30)


class StartTest(PageTest):
    def test_the_page_shows_joins_the_relay_and_logs_the_hosts(self):
        Program(self.desktop)
        window_id = wait_for(lambda: self.desktop.window(), what="the window")[0]
        host = self.host("AEFT-Main")
        self.sees_vespra(host)
        wait_for(lambda: colours(self.desktop, window_id) > 16, what="the page to draw")
        wait_for(lambda: "Available hosts:" in self.desktop.log_text(), what="the host records")
        self.assertRegex(self.desktop.log_text(),
                         r"\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[webview\]\[INFO\] Raw hostlist: ")
        # The list with the host is written whole, or counted in the folded line of its template
        # when it came within a second of the page's own.
        wait_for(lambda: '"hostName": "AEFT-Main"' in self.desktop.log_text() or count_logged(
            self.desktop.log_text(), "Raw hostlist: ") >= 2, what="the host's list in the log")

    def test_launch_in_background_hides_the_window_and_still_joins(self):
        self.seed_prefs(app_launchInBg=True)
        Program(self.desktop)
        host = self.host("AEFT-Main")
        self.sees_vespra(host)
        wait_for(lambda: self.desktop.window() is None, what="the window to hide")
        host.send({"type": "action", "to": "VESPRA", "data": {
            "fromApp": "AEFT", "fromId": "Main", "func": "OPEN_BUTTON_EDITOR"}})
        wait_for(lambda: self.desktop.window(), what="the button editor to show the window")


class ActionsTest(PageTest):
    def test_links_from_hosts_open_only_what_the_shell_allows(self):
        opened = self.desktop.record_default_handler()
        program = Program(self.desktop)
        host = self.host("AEFT-Main")
        self.sees_vespra(host)
        for url in ("file:///etc/passwd", "javascript:alert(1)", "https://example.com/guide"):
            host.send({"type": "action", "to": "VESPRA", "data": {
                "fromApp": "AEFT", "fromId": "Main", "func": "OPEN_LINK", "url": url}})
        for bad in ("not json", '{"type":"action","to":"VESPRA","data":{"func":"NOPE"}}',
                    '{"type":"action","to":"VESPRA","data":{"func":"BUTTON_HIDE"}}'):
            host._call(host.ws.send(bad))
        wait_for(opened, what="the link to open")
        time.sleep(1)
        self.assertEqual(opened(), ["1:https://example.com/guide"])
        self.assertTrue(program.alive())


class PrefsTest(PageTest):
    def test_a_save_of_the_page_keeps_what_a_host_saved_before(self):
        Program(self.desktop)
        host = self.host("AEFT-Main")
        self.sees_vespra(host)
        record = dict(host.wait_frame(lambda f: f.get("type") == "hosts-update")["data"]["prefs"])
        record["ae_relativePath"] = "./FromTheHost"
        host.send({"type": "save-prefs", "data": {"prefs": record}})
        host.wait_frame(lambda f: f.get("type") == "prefs-saved")
        wait_for(lambda: '"./FromTheHost"' in open(self.prefs_path()).read(), what="the host's save")
        # The page saves its whole record from its Hosts view: the user hides "Swatches" and saves.
        window_id = wait_for(lambda: self.desktop.window(), what="the window")[0]
        self.desktop.pick_swatches_to_hide(window_id)
        self.desktop.click_in(window_id, 403, 452)  # "Save"
        hide = host.wait_frame(lambda f: f.get("type") == "action" and
                               f["data"].get("func") == "BUTTON_HIDE")
        self.assertEqual(hide["data"]["buttonHide"], ["AEFT-ILST-swatches"])
        with open(self.prefs_path()) as f:
            saved = json.load(f)
        self.assertEqual(saved["buttonHide"], ["AEFT-ILST-swatches"])
        self.assertEqual(saved["ae_relativePath"], "./FromTheHost")


if __name__ == "__main__":
    unittest.main()
