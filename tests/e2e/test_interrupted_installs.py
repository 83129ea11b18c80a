"""Plug-in installs in the real program that are killed midway.

The program is killed (SIGKILL, through a preloaded library, as a user's kill -9) right after the
Nth change of the file system in one plug-in's place while it replaces an older plug-in at start,
for every second N from the first change on. At that moment the plug-in folder holds the old
plug-in whole, the new one whole, or nothing; after the next start it holds the new one whole (an
older one is replaced again, and the Photoshop copy is always unpacked), or, for the Adobe extension
and the Figma plug-in, nothing, which the Setup view offers to install. What an interrupted install
left beside the folder is gone after the next start.
"""

import os
import shutil
import signal
import unittest
import zipfile

from desktop import PROGRAM, Desktop, Program, wait_for

KILLER = os.environ.get("TRELMORA_KILL_AFTER_LIB",
                        os.path.join(os.path.dirname(PROGRAM), "..", "tests", "e2e",
                                     "libe2e_kill_after.so"))


class InterruptedInstallsTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        config = self.desktop.env["XDG_CONFIG_HOME"]
        documents = os.path.join(self.desktop.env["HOME"], "Documents")
        # Each plug-in: its folder, the text that marks its changes, its old and new files.
        self.plugins = {
            "cep": (os.path.join(config, "Adobe", "CEP", "extensions", "Trelmora"), "/CEP/extensions/",
                    {"CSXS/manifest.xml": '<ExtensionManifest Version="7.0" ExtensionBundleVersion="1.0.0"/>',
                     "stale.js": "old"}),
            "uxp": (os.path.join(config, "Quillmere", "Trelmora", "Trelmora UXP plugin"),
                    "Trelmora UXP plugin", {"manifest.json": '{"version":"1.0.0"}', "old.html": "old"}),
            "figma": (os.path.join(documents, "Quillmere", "Trelmora", "Figma"),
                      "/Documents/Quillmere/Trelmora/", {"version.json": '{"version":"1.0.0"}', "old.js": "old"}),
        }
        packages = {"cep": "TrelmoraCEP.zip", "uxp": "TrelmoraUXP.ccx", "figma": "TrelmoraFigma.zip"}
        self.new = {}
        for key, package in packages.items():
            with zipfile.ZipFile(os.path.join(os.path.dirname(PROGRAM), "plugins", package)) as z:
                self.new[key] = {n: z.read(n) for n in z.namelist() if not n.endswith("/")}

    def seed(self):
        for folder, _, old in self.plugins.values():
            shutil.rmtree(os.path.dirname(folder), ignore_errors=True)
            for name, text in old.items():
                os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
                with open(os.path.join(folder, name), "w") as f:
                    f.write(text)

    def state(self, key):
        """"old", "new" or "none" for a whole plug-in or no folder; anything else is a failure.
        While the program runs, the folder may be renamed away between listing and reading it:
        that reads as "moving", which is never a whole plug-in."""
        folder, _, old = self.plugins[key]
        if not os.path.lexists(folder):
            return "none"
        files = {}
        try:
            for root, _, names in os.walk(folder):
                for name in names:
                    with open(os.path.join(root, name), "rb") as f:
                        files[os.path.relpath(os.path.join(root, name), folder)] = f.read()
        except (FileNotFoundError, NotADirectoryError):
            return "moving"
        if files == {n: t.encode() for n, t in old.items()}:
            return "old"
        if files == self.new[key]:
            return "new"
        return f"not whole: {sorted(files)}"

    def leftovers(self, key):
        folder = self.plugins[key][0]
        name = os.path.basename(folder)
        parent = os.path.dirname(folder)
        return [n for n in os.listdir(parent) if n.startswith(f".{name}.")] if os.path.isdir(parent) else []

    def interrupt_each_change(self, key):
        killed_after = []
        for after in range(1, 60, 2):
            self.seed()
            self.desktop.env.update(LD_PRELOAD=KILLER, TRELMORA_KILL_MATCH=self.plugins[key][1],
                                    TRELMORA_KILL_AFTER=str(after))
            try:
                program = Program(self.desktop)
            finally:
                for name in ("LD_PRELOAD", "TRELMORA_KILL_MATCH", "TRELMORA_KILL_AFTER"):
                    self.desktop.env.pop(name)
            outcome = wait_for(lambda: ("killed" if program.proc.poll() == -signal.SIGKILL else
                                        "done" if self.state(key) == "new" and not self.leftovers(key)
                                        else None), timeout=90, what=f"the install of {key}")
            if outcome == "done":
                program.proc.terminate()
                program.wait_exit()
                break
            killed_after.append(after)
            at_kill = self.state(key)
            self.assertIn(at_kill, ("old", "new", "none"), f"killed after change {after}")
            # The next start: an older plug-in is replaced again, and a missing one stays missing
            # (it is offered for install), except the Photoshop copy, which is always unpacked.
            program = Program(self.desktop)
            if at_kill == "none" and key != "uxp":
                wait_for(lambda: not self.leftovers(key), timeout=90,
                         what=f"the leftovers of {key} cleared after a kill after change {after}")
                self.assertEqual(self.state(key), "none", f"killed after change {after}")
            else:
                wait_for(lambda: self.state(key) == "new" and not self.leftovers(key), timeout=90,
                         what=f"the whole new {key} after a kill after change {after}")
            program.proc.terminate()
            program.wait_exit()
        self.assertGreater(len(killed_after), 3, "the install made too few changes to interrupt")

    def test_adobe_extension(self):
        self.interrupt_each_change("cep")

    def test_photoshop_copy(self):
        self.interrupt_each_change("uxp")

    def test_figma_plug_in(self):
        self.interrupt_each_change("figma")


if __name__ == "__main__":
    unittest.main()
