"""The framework services from inside the real web view, through the bridge, on real files in a
temporary HOME: files, paths, the opener and the shell's open (with a stand-in default handler that
records its argument), start at log-in, the window and restarting."""

import os
import subprocess
import time
import unittest

from desktop import FIXTURE, Fixture, FixtureCase, wait_for

class ServicesTest(FixtureCase):
    @classmethod
    def prepare(cls, desktop):
        cls.opened = staticmethod(desktop.record_default_handler())
        cls.home = desktop.env["HOME"]
        cls.config = desktop.env["XDG_CONFIG_HOME"]

    def instances(self):
        """The program's processes on this desktop (by their HOME)."""
        found = []
        running = subprocess.run(["pgrep", "-f", "-x", FIXTURE], capture_output=True, text=True)
        for pid in map(int, running.stdout.split()):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if f"HOME={self.home}".encode() in f.read().split(b"\0"):
                        found.append(pid)
            except OSError:
                pass
        return found

    def test_paths(self):
        results = self.fixture.calls(
            ("plugin:path|resolve_directory", {"directory": "config"}),
            ("plugin:path|resolve_directory", {"directory": "home"}),
            ("plugin:path|join", {"paths": [self.home, "a", "..", "b"]}),
        )
        self.assertEqual(results, [{"ok": self.config}, {"ok": self.home},
                                   {"ok": os.path.join(self.home, "b")}])

    def test_files_round_trip_and_bad_paths_are_refused(self):
        folder = os.path.join(self.home, "Documents", "Quillmere", "Trelmora", "Figma")
        text_file = os.path.join(folder, "version.json")
        data_file = os.path.join(folder, "data.bin")
        results = self.fixture.calls(
            ("plugin:fs|mkdir", {"path": folder, "recursive": True}),
            ("plugin:fs|write_text_file", {"path": text_file, "data": '{"version":"2.7.3"}'}),
            ("plugin:fs|exists", {"path": text_file}),
            ("plugin:fs|read_text_file", {"path": text_file}),
            ("plugin:fs|write_file", {"path": data_file}, bytes([0, 1, 2, 255])),
            ("plugin:fs|read_file", {"path": data_file}),
            ("plugin:fs|read_dir", {"path": folder}),
            ("plugin:fs|read_text_file", {"path": "relative/file.txt"}),
            ("plugin:fs|read_text_file", {"path": folder}),
            ("plugin:fs|exists", {}),
        )
        self.assertEqual(results[:6], [{"ok": None}, {"ok": None}, {"ok": True},
                                       {"ok": '{"version":"2.7.3"}'}, {"ok": None},
                                       {"ok": {"bytes": [0, 1, 2, 255]}}])
        names = sorted(entry["name"] for entry in results[6]["ok"])
        self.assertEqual(names, ["data.bin", "version.json"])
        self.assertEqual(results[7], {"err": "path must be absolute: relative/file.txt"})
        self.assertEqual(results[8], {"err": "Is a directory (os error 21)"})
        self.assertIn("missing required key path", results[9]["err"])
        with open(text_file) as f:
            self.assertEqual(f.read(), '{"version":"2.7.3"}')
        results = self.fixture.calls(
            ("plugin:fs|remove", {"path": os.path.join(self.home, "Documents", "Quillmere"),
                                  "recursive": True}))
        self.assertEqual(results, [{"ok": None}])
        self.assertFalse(os.path.exists(folder))

    def test_large_files_cross_whole_in_parts(self):
        folder = os.path.join(self.home, "Documents", "Quillmere")
        os.makedirs(folder, exist_ok=True)
        # Just over one part, and several parts with a short last one.
        for size in (1024 * 1024 + 1, 3 * 1024 * 1024 + 5):
            with self.subTest(size=size):
                path = os.path.join(folder, f"large-{size}.bin")
                made = bytes((i * 31 + 7) & 255 for i in range(size))
                write, read = self.fixture.calls(
                    {"cmd": "plugin:fs|write_file", "args": {"path": path}, "bodySize": size},
                    {"cmd": "plugin:fs|read_file", "args": {"path": path}, "binary": True,
                     "summary": True})
                self.assertEqual(write, {"ok": None})
                with open(path, "rb") as f:
                    self.assertTrue(f.read() == made, "the file differs from what the page sent")
                total = 0
                for i, value in enumerate(made):
                    total = (total + value * (i % 251 + 1)) % 1000000007
                self.assertEqual(read, {"ok": {"length": size, "sum": total}})

    def test_the_opener_and_the_shell_hand_one_argument_to_the_default_handler(self):
        inside = os.path.join(self.config, "Quillmere", "Trelmora", "logs")
        os.makedirs(inside, exist_ok=True)
        results = self.fixture.calls(
            ("plugin:opener|open_path", {"path": inside}),
            ("plugin:opener|open_path", {"path": "/etc"}),
            ("plugin:opener|open_url", {"url": "https://example.com/a b;echo x"}),
            ("plugin:shell|open", {"path": "mailto:someone@example.com"}),
            ("plugin:shell|open", {"path": "javascript:alert(1)"}),
            ("plugin:shell|execute", {"program": "sh", "args": ["-c", "true"]}),
        )
        self.assertEqual(results[0], {"ok": None})
        self.assertEqual(results[1], {"err": "Not allowed to open path /etc"})
        self.assertEqual(results[2], {"ok": None})
        self.assertEqual(results[3], {"ok": None})
        self.assertIn("err", results[4])
        self.assertIn("err", results[5])
        wait_for(lambda: len(self.opened()) >= 3, what="the handler's records")
        self.assertEqual(sorted(self.opened()), sorted([
            f"1:{inside}", "1:https://example.com/a b;echo x", "1:mailto:someone@example.com"]))

    def test_start_at_log_in(self):
        entry = os.path.join(self.config, "autostart", "com.quillmere.Trelmora.desktop")
        results = self.fixture.calls(("plugin:autostart|enable", {}),
                                     ("plugin:autostart|is_enabled", {}))
        self.assertEqual(results, [{"ok": None}, {"ok": True}])
        with open(entry) as f:
            text = f.read()
        exec_line = [l for l in text.splitlines() if l.startswith("Exec=")][0]
        self.assertTrue(exec_line.endswith(" --autostarted --silent"), exec_line)
        results = self.fixture.calls(("plugin:autostart|disable", {}),
                                     ("plugin:autostart|is_enabled", {}))
        self.assertEqual(results, [{"ok": None}, {"ok": False}])
        self.assertFalse(os.path.exists(entry))

    def test_the_window_hides_and_shows(self):
        wait_for(lambda: self.desktop.window(), what="the window")
        self.assertEqual(self.fixture.calls(("plugin:window|hide", {})), [{"ok": None}])
        wait_for(lambda: self.desktop.window() is None, what="the window to hide")
        self.assertEqual(self.fixture.calls(("plugin:window|show", {})), [{"ok": None}])
        wait_for(lambda: self.desktop.window(), what="the window to show")
        self.assertIn(self.fixture.calls(("plugin:window|theme", {}))[0]["ok"], ("dark", "light"))

    def test_z_restart_starts_the_program_anew_as_the_one_instance(self):
        pid = self.program.proc.pid
        self.fixture.send({"type": "action", "to": "FIXTURE", "data": {
            "tag": "restart", "calls": [{"cmd": "plugin:process|restart", "args": {}}]}})
        # The relay goes with the old image, and this host's connection with it.
        wait_for(lambda: self.fixture.closed(), what="the old relay to go")
        self.fixture.close()
        type(self).fixture = Fixture()
        self.assertTrue(self.program.alive())
        self.assertEqual(self.instances(), [pid])
        wait_for(lambda: self.desktop.window(), what="the new window")
        self.assertEqual(len([t for t in self.desktop.windows() if t == "Trelmora"]), 1)
        self.assertEqual(self.fixture.calls(("greet", {"name": "again"})),
                         [{"ok": "Hello, again! Greetings from Trelmora."}])


if __name__ == "__main__":
    unittest.main()
