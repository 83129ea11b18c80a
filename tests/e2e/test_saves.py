"""The hosts' and the page's saves in the real program: SIGTERM, SIGINT, SIGHUP and the tray
menu's Quit end it with the saves waiting for their write written and answered and exit status 0;
a save of the page made after a host's burst of saves stays on disk and in the page's copy."""

import json
import signal
import unittest

from desktop import Program, wait_for
from test_page import PageTest


def save(record):
    return {"type": "save-prefs", "data": {"prefs": record}}


class SavesTest(PageTest):
    def saved(self):
        with open(self.prefs_path()) as f:
            return json.load(f)

    def joined_host(self, name):
        """A host on the relay that the page has joined, and the record the relay gave it."""
        host = self.host(name)
        return host, dict(self.sees_vespra(host)["data"]["prefs"])

    def test_every_ending_writes_and_answers_the_waiting_saves_and_exits_0(self):
        def signalled(ending):
            return lambda program: lambda: program.proc.send_signal(ending)

        def quit_from_the_tray_menu(program):
            # The menu is opened before the saves; its item is clicked while they wait.
            self.desktop.click(*self.desktop.tray_icon(), button=3)
            item = self.desktop.menu_item()
            return lambda: self.desktop.click(*item)

        endings = [(ending.name, signalled(ending))
                   for ending in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)]
        endings.append(("Quit", quit_from_the_tray_menu))
        for name, prepare in endings:
            with self.subTest(ending=name):
                program = Program(self.desktop)
                host, record = self.joined_host(f"AEFT-{name}")
                end = prepare(program)
                # The first save is written at once; the next two wait for the pause between
                # writes, and the program is told to end while they do.
                for version in ("first", "second", "third"):
                    host.send(save({**record, "app_latestVersion": f"{name}.{version}"}))
                # The relay has read all three: their "data message" lines, or a count of their
                # template (lines of one template in one second are folded).
                program.wait_count("out", lambda line: line.startswith("data message "), 3,
                                   pattern="data message Object {}")
                end()
                self.assertEqual(program.wait_exit(15), 0)
                self.assertEqual(self.saved()["app_latestVersion"], f"{name}.third")
                wait_for(host.closed, what="the relay's end")
                answers = [f for f in host.frames if f.get("type") == "prefs-saved"]
                self.assertEqual(len(answers), 3, host.frames)

    def test_a_page_save_after_a_hosts_burst_stays_on_disk_and_in_the_page(self):
        opened = self.desktop.record_default_handler()
        Program(self.desktop)
        host, record = self.joined_host("AEFT-Main")
        window_id = wait_for(lambda: self.desktop.window(), what="the window")[0]
        self.desktop.pick_swatches_to_hide(window_id)
        # The host saves ten records at once; the user saves the hidden buttons after them.
        for n in range(10):
            host.send(save({**record, "ae_relativePath": f"./burst{n}"}))
        wait_for(lambda: sum(f.get("type") == "prefs-saved" for f in host.frames) >= 1,
                 what="the burst's first answer")
        self.desktop.click_in(window_id, 403, 452)  # "Save"
        host.wait_frame(lambda f: f.get("type") == "action" and f["data"].get("func") == "BUTTON_HIDE")
        wait_for(lambda: sum(f.get("type") == "prefs-saved" for f in host.frames) == 10,
                 what="every save of the burst answered")
        first = self.saved()
        self.assertEqual(first["buttonHide"], ["AEFT-ILST-swatches"])
        self.assertTrue(first["ae_relativePath"].startswith("./burst"), first)
        # Every frame the relay sent the page before its save was answered is in the page's queue
        # ahead of the hidden-button announcement, which the relay routed after the answer, and so
        # ahead of this link: once it opens, the page has handled them all.
        host.send({"type": "action", "to": "VESPRA", "data": {
            "fromApp": "AEFT", "fromId": "Main", "func": "OPEN_LINK",
            "url": "https://example.com/done"}})
        wait_for(lambda: "1:https://example.com/done" in opened(), what="the link to open")
        # The page's copy is the record it saved: its next save, of another setting in its Setup
        # view, writes that record back with only that setting changed.
        checkbox = lambda: self.desktop.pixels(window_id, 138, 71, 16, 16)
        in_hosts_view = checkbox()
        self.desktop.click_in(window_id, 45, 32)   # the Setup tab
        wait_for(lambda: checkbox() != in_hosts_view, what="the Setup view")
        self.desktop.click_in(window_id, 146, 79)  # "Launch in the background"
        wait_for(lambda: self.saved().get("app_launchInBg") is True, what="the Setup view's save")
        self.assertEqual(self.saved(), {**first, "app_launchInBg": True})


if __name__ == "__main__":
    unittest.main()
