"""The host plug-ins in the real program, with a temporary HOME: an older Adobe extension and an
older Figma plug-in are replaced at start and the hosts are told; a fresh HOME gets nothing by
itself; without the installer agent the Photoshop plug-in is unpacked for a manual install; a link
in a plug-in folder's place is replaced, never what it points at."""

import os
import re
import time
import unittest

from desktop import Desktop, Program, RelayHost, wait_for

VERSION = open(os.path.join(os.path.dirname(__file__), "..", "..", "VERSION")).read().strip()


class InstallersTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.config = self.desktop.env["XDG_CONFIG_HOME"]
        self.documents = os.path.join(self.desktop.env["HOME"], "Documents")
        self.extension = os.path.join(self.config, "Adobe", "CEP", "extensions", "Trelmora")
        self.figma = os.path.join(self.documents, "Quillmere", "Trelmora", "Figma")
        self.manual = os.path.join(self.config, "Quillmere", "Trelmora", "Trelmora UXP plugin")

    def write(self, path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def read(self, path):
        try:
            with open(path) as f:
                return f.read()
        except OSError:
            return ""

    def test_older_plug_ins_are_replaced_and_the_hosts_told(self):
        self.write(os.path.join(self.extension, "CSXS", "manifest.xml"),
                   '<ExtensionManifest Version="7.0" ExtensionBundleVersion="1.0.0"></ExtensionManifest>')
        self.write(os.path.join(self.extension, "stale.js"), "old")
        self.write(os.path.join(self.figma, "version.json"), '{"version":"1.0.0"}')
        Program(self.desktop)
        host = RelayHost("AEFT-Main", timeout=30)
        self.addCleanup(host.close)
        manifest = os.path.join(self.extension, "CSXS", "manifest.xml")
        wait_for(lambda: f'Version="{VERSION}"' in self.read(manifest), timeout=30,
                 what="the packaged extension")
        installed_at = time.monotonic()
        self.assertFalse(os.path.exists(os.path.join(self.extension, "stale.js")))
        refresh = host.wait_frame(lambda f: f.get("type") == "action" and
                                  f["data"].get("func") == "CEP_REFRESH", timeout=15)
        self.assertEqual((refresh["from"], refresh["data"]["fromApp"]), ("VESPRA", "VESPRA"))
        self.assertGreater(time.monotonic() - installed_at, 2.0)
        wait_for(lambda: f'"version":"{VERSION}"' in self.read(os.path.join(self.figma, "version.json"))
                 .replace(" ", ""), timeout=30, what="the packaged Figma plug-in")

    def test_a_fresh_home_gets_nothing_by_itself_but_the_manual_copy(self):
        Program(self.desktop)
        host = RelayHost("AEFT-Main", timeout=30)
        self.addCleanup(host.close)
        manifest = os.path.join(self.manual, "manifest.json")
        wait_for(lambda: re.search(r'"version"\s*:\s*"' + re.escape(VERSION), self.read(manifest)),
                 timeout=30, what="the manual Photoshop copy")
        time.sleep(4)
        self.assertFalse(os.path.exists(self.extension))
        self.assertFalse(os.path.exists(self.figma))
        self.assertFalse(any(f.get("type") == "action" and f["data"].get("func") == "CEP_REFRESH"
                             for f in host.frames))

    def test_links_in_the_plug_in_places_are_replaced_and_what_they_point_at_stays(self):
        # An older extension and Figma plug-in in folders of the user's, linked into place; a
        # link to nothing in the place of the Photoshop copy.
        users = os.path.join(self.desktop.root, "users")
        self.write(os.path.join(users, "extension", "CSXS", "manifest.xml"),
                   '<ExtensionManifest Version="7.0" ExtensionBundleVersion="1.0.0"/>')
        self.write(os.path.join(users, "extension", "mine.txt"), "the user's")
        self.write(os.path.join(users, "figma", "version.json"), '{"version":"1.0.0"}')
        self.write(os.path.join(users, "figma", "mine.txt"), "the user's")
        for place, target in ((self.extension, os.path.join(users, "extension")),
                              (self.figma, os.path.join(users, "figma")),
                              (self.manual, os.path.join(users, "gone"))):
            os.makedirs(os.path.dirname(place), exist_ok=True)
            os.symlink(target, place)
        before = sorted(os.path.relpath(os.path.join(r, n), users)
                        for r, _, names in os.walk(users) for n in names)
        Program(self.desktop)
        for place, version_file in ((self.extension, os.path.join("CSXS", "manifest.xml")),
                                    (self.figma, "version.json"),
                                    (self.manual, "manifest.json")):
            wait_for(lambda: not os.path.islink(place) and re.search(
                r'[Vv]ersion"?\s*[:=]\s*"' + re.escape(VERSION),
                self.read(os.path.join(place, version_file))), timeout=30,
                what=f"the package in place of the link {place}")
        self.assertEqual(sorted(os.path.relpath(os.path.join(r, n), users)
                                for r, _, names in os.walk(users) for n in names), before)
        self.assertEqual(self.read(os.path.join(users, "extension", "mine.txt")), "the user's")


if __name__ == "__main__":
    unittest.main()
