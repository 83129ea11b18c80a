"""The program's log in the real program: a second launch leaves the running program's log alone,
and a flood of records of one kind keeps the start-up records."""

import os
import unittest

from desktop import Desktop, Program, RelayHost, wait_for
from process_lines import count_logged, folded_counts


class LogTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

    def test_a_log_over_the_start_limit_survives_a_second_launch(self):
        Program(self.desktop)
        wait_for(lambda: self.desktop.window(), timeout=60, what="the window")
        log = self.desktop.log_file()
        wait_for(lambda: os.path.exists(log), timeout=60, what="the log file")
        # A long run has made the file larger than the size rule allows at start.
        with open(log, "a") as f:
            f.write("x" * 50_000 + "\n")
        before = os.stat(log)

        second = Program(self.desktop)
        self.assertEqual(second.wait_exit(60), 0)
        after = os.stat(log)
        self.assertEqual((after.st_ino, after.st_nlink), (before.st_ino, 1))
        self.assertGreaterEqual(after.st_size, before.st_size)

        # The running program still writes into that file.
        host = RelayHost("AEFT-Survivor", timeout=60)
        self.addCleanup(host.close)
        # The page's record of the host list, or a count of its template (the page's host lists
        # of one second are folded).
        wait_for(lambda: '"hostName": "AEFT-Survivor"' in self.desktop.log_text() or count_logged(
            self.desktop.log_text()[after.st_size:], "Raw hostlist: [") > 0, timeout=60,
                 what="a record of the running program")
        self.assertIn("x" * 50_000, self.desktop.log_text())

    def test_a_flood_of_one_kind_of_record_is_counted_and_keeps_the_start_up_records(self):
        Program(self.desktop)
        host = RelayHost("AEFT-Flood", timeout=60)
        self.addCleanup(host.close)
        host.wait_frame(lambda f: f.get("type") == "hosts-update" and any(
            h.get("hostName") == "VESPRA" for h in f["data"]["hostList"]), timeout=60)
        head = "Raw hostlist: "
        wait_for(lambda: head in self.desktop.log_text(), timeout=60, what="a host list logged")
        # The records of the start, up to the page's first host list.
        before = self.desktop.log_text().split("\n")
        start = before[:next(i for i, line in enumerate(before) if head in line) + 1]
        whole_before = sum(1 for line in before if "][INFO] " + head in line)

        # Each save without data sends every host the host list, which the page logs.
        saves = 1000
        for _ in range(saves):
            host.send({"type": "save-prefs"})

        def host_lists(text):
            messages = [line.split("] ", 1)[-1] for line in text.split("\n")]
            return (sum(1 for line in text.split("\n") if "][INFO] " + head in line) +
                    sum(n for n, pattern in folded_counts(messages) if pattern == head + "{}"))
        wait_for(lambda: host_lists(self.desktop.log_text()) >= whole_before + saves, timeout=120,
                 what="the page's host lists, whole or counted")

        text = self.desktop.log_text()
        self.assertEqual(text.split("\n")[:len(start)], start)
        # Written whole, the host lists of the flood alone would take a thousand times one of them.
        first = next(i for i, line in enumerate(before) if head in line)
        end = next((i for i in range(first + 1, len(before)) if before[i].startswith("[")),
                   len(before))
        one = len("\n".join(before[first:end]))
        self.assertLess(len(text) - len("\n".join(before)), saves * one // 10)
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.desktop.log_file()),
                                                     "Trelmora.1.log")))


if __name__ == "__main__":
    unittest.main()
