"""The installed program as `make install` lays it out (`cmake --install <build> --strip`): an
executable without debug information, and a launcher that desktop-file-validate accepts."""

import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
BUILD = os.environ.get("TRELMORA_BUILD_DIR", os.path.join(SOURCE, "build"))
LAUNCHER = os.path.join("share", "applications", "com.quillmere.Trelmora.desktop")


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="trelmora-install-")
        make = subprocess.run(["make", "-s", "-n", "-C", SOURCE, "install", f"BUILD={BUILD}",
                               f"PREFIX={cls.prefix}"], capture_output=True, text=True, check=True)
        # The install step of `make install`, without the set-up and build steps before it.
        install = [line for line in make.stdout.splitlines() if "cmake --install" in line]
        cls.command = install[-1] if install else ""
        subprocess.run(cls.command, shell=True, check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def test_make_install_installs_a_stripped_program(self):
        self.assertIn("--strip", self.command)
        sections = subprocess.run(["readelf", "-S", "-W",
                                   os.path.join(self.prefix, "lib", "trelmora", "trelmora")],
                                  capture_output=True, text=True, check=True).stdout
        self.assertIn(".text", sections)
        self.assertNotIn(".debug_info", sections)
        self.assertNotIn(".symtab", sections)

    def test_the_launcher_validates_cleanly(self):
        checked = subprocess.run(["desktop-file-validate", os.path.join(self.prefix, LAUNCHER)],
                                 capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
