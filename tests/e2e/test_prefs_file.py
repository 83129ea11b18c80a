"""The real program when prefs.json cannot be read: the window shows the file and the error instead
of staying blank, the log names the file, and what stands in the file's place is left as it is."""

import os
import socket
import stat
import unittest

from desktop import PROGRAM, Desktop, Program, RelayHost, wait_for

RETRY = (59, 347)  # the Retry button of the message, inside the window


def colours(desktop, window_id):
    """How many distinct colours the window shows (a blank page shows one or two)."""
    out = desktop.run(["import", "-window", window_id, "-depth", "8", "-format", "%k", "info:"]).stdout
    return int(out.strip() or 0)


def as_a_user():
    """The program and arguments that run it without the superuser's right to pass file modes, so
    that a read-only folder means the same under root as for a user."""
    if os.geteuid() != 0:
        return PROGRAM, ()
    return "setpriv", ("--bounding-set", "-dac_override,-dac_read_search,-fowner", "--", PROGRAM)


class UnreadablePrefsTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.path = os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "Quillmere", "Trelmora",
                                 "Config", "prefs.json")
        os.makedirs(os.path.dirname(self.path))

    def shows_the_message(self, error, program=PROGRAM, args=()):
        """Starts the program and waits for the message; returns the window's id."""
        Program(self.desktop, program=program, args=args)
        window_id = wait_for(lambda: self.desktop.window(), timeout=60, what="the window")[0]
        record = f"[trelmora_shell_lib][ERROR] Cannot read the preferences file {self.path}: {error}"
        wait_for(lambda: record in self.desktop.log_text(), timeout=60,
                 what="the log record naming the file")
        # The message fades in where the page used to stay blank.
        wait_for(lambda: colours(self.desktop, window_id) > 16, timeout=60,
                 what="the message to show")
        shots = os.environ.get("TRELMORA_E2E_SHOTS")
        if shots:
            self.desktop.screenshot(os.path.join(shots, self.id().rsplit(".", 1)[1] + ".png"),
                                    window_id)
        return window_id

    def test_a_folder_is_named_and_kept(self):
        os.mkdir(self.path)
        with open(os.path.join(self.path, "inside"), "w") as f:
            f.write("kept")
        self.shows_the_message("Is a directory (os error 21)")
        with open(os.path.join(self.path, "inside")) as f:
            self.assertEqual(f.read(), "kept")

    def test_a_named_pipe_is_named_and_kept_and_retry_starts_once_it_is_gone(self):
        os.mkfifo(self.path)
        window_id = self.shows_the_message("Is a named pipe, not a regular file")
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path).st_mode))
        # Nothing started: no relay for the hosts.
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", 61803), timeout=5).close()

        os.remove(self.path)
        self.desktop.click_in(window_id, *RETRY)
        host = RelayHost("AEFT-Main", timeout=60)
        self.addCleanup(host.close)
        host.wait_frame(lambda f: f.get("type") == "hosts-update" and any(
            h.get("hostName") == "VESPRA" for h in f["data"]["hostList"]), timeout=60)
        wait_for(lambda: os.path.isfile(self.path), timeout=60, what="the defaults to be written")

    def test_a_bad_file_in_a_read_only_folder_is_named_and_kept(self):
        with open(self.path, "w") as f:
            f.write("{not json")
        folder = os.path.dirname(self.path)
        os.chmod(folder, 0o555)
        self.addCleanup(os.chmod, folder, 0o755)
        self.shows_the_message("key must be a string at line 1 column 2; it cannot be reset to the "
                               f"defaults: it cannot be kept as {self.path}.bak: Permission denied "
                               "(os error 13)", *as_a_user())
        with open(self.path) as f:
            self.assertEqual(f.read(), "{not json")
        self.assertEqual(os.listdir(folder), ["prefs.json"])


if __name__ == "__main__":
    unittest.main()
