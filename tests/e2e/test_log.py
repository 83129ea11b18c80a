"""The program's log in the real program: a second launch leaves the running program's log alone."""

import os
import unittest

from desktop import Desktop, Program, RelayHost, wait_for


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
        wait_for(lambda: '"hostName": "AEFT-Survivor"' in self.desktop.log_text(), timeout=60,
                 what="a record of the running program")
        self.assertIn("x" * 50_000, self.desktop.log_text())


if __name__ == "__main__":
    unittest.main()
