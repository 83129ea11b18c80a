"""Self-update in the real program: the check at start-up finds a newer version on a test update
server, the Updates tab and the tray show their dots, and the download from the Updates view is
verified, swapped in for the program's folder and restarted into; a tampered download is refused
and the program keeps running from its untouched folder.

The program is the test build whose updater asks https://127.0.0.1:61805 and trusts the test
certificate and signing key (TRELMORA_UPDATE_TEST, TRELMORA_UPDATE_CERT_DIR,
TRELMORA_UPDATE_KEY_DIR). It runs from a copy of its folder, which the install replaces.
"""

import base64
import hashlib
import io
import json
import os
import platform
import shutil
import subprocess
import sys
import tarfile
import threading
import time
import unittest

from desktop import Desktop, Program, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "updater"))
import update_server  # noqa: E402
import update_signing  # noqa: E402

PROGRAM = os.environ.get("TRELMORA_UPDATE_TEST", "../../build/bin/trelmora-update-test")
CERT_DIR = os.environ.get("TRELMORA_UPDATE_CERT_DIR", "../../build/tests/updater/test-certificate")
KEY_DIR = os.environ.get("TRELMORA_UPDATE_KEY_DIR", "../../build/tests/updater/update-test-key")
PORT = 61805
NEW_VERSION = "99.0.0"
NAME = os.path.basename(PROGRAM)
# The new version's program: says which version it is and where it runs from, and ends.
STAND_IN = f"""#!/bin/sh
echo "Trelmora {NEW_VERSION} started from $(dirname "$0") with $#"
"""
# Where the page draws its tabs inside the window's client area: tab i (Setup 0, Updates 2) is
# centred at TAB_X, TAB_Y + i * TAB_STEP with its dot in the square at DOT_X, DOT_Y + i * TAB_STEP.
TAB_X, TAB_Y, TAB_STEP = 45, 33, 56
DOT_X, DOT_Y, DOT_SIZE = 74, 4, 12
SETUP, UPDATES = 0, 2
DOWNLOAD_BUTTON = (268, 68)  # "Download and install <version>" on the Updates view


def current_version():
    with open(os.path.join(HERE, "..", "..", "VERSION")) as f:
        return f.read().strip()


def target():
    return "linux-" + {"x86_64": "x86_64", "aarch64": "aarch64"}.get(platform.machine(),
                                                                     platform.machine())


def update_archive():
    """The new program folder as a tar.gz: the stand-in program and a marker file."""
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w:gz", format=tarfile.PAX_FORMAT) as tar:
        for name, text, mode in ((NAME, STAND_IN, 0o755), ("NEW-VERSION", NEW_VERSION + "\n", 0o644)):
            info = tarfile.TarInfo(name)
            info.size = len(text.encode())
            info.mode = mode
            tar.addfile(info, io.BytesIO(text.encode()))
    return data.getvalue()


def folder_state(folder):
    """{relative path: sha256} of every file below `folder`."""
    state = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                state[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return state


class UpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run(["bash", os.path.join(HERE, "..", "updater", "make-test-certificate.sh"),
                        CERT_DIR], check=True)

    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.desktop.record_default_handler()  # what the page opens goes nowhere
        # The installed program: a copy of the test build's folder that the install may replace.
        self.apps = os.path.join(self.desktop.root, "apps")
        self.folder = os.path.join(self.apps, "Trelmora")
        os.makedirs(self.folder)
        shutil.copy2(PROGRAM, os.path.join(self.folder, NAME))
        self.routes = os.path.join(self.desktop.root, "routes.json")
        self.server = update_server.make_server(os.path.join(CERT_DIR, "cert.pem"),
                                                os.path.join(CERT_DIR, "key.pem"), self.routes, PORT)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)

    def offer(self, archive, signed):
        """The server offers NEW_VERSION: `archive` as the download, with the signature of `signed`."""
        download = os.path.join(self.desktop.root, "update.tar.gz")
        with open(download, "wb") as f:
            f.write(archive)
        signature = update_signing.sign(KEY_DIR, signed)
        answer = {"version": NEW_VERSION, "notes": "## What's new\n- Updates end to end",
                  "date": "2026-12-01", "url": f"https://127.0.0.1:{PORT}/download/update.tar.gz",
                  "signature": base64.b64encode(signature.encode()).decode()}
        with open(self.routes, "w") as f:
            json.dump({f"/update/{target()}/{current_version()}": {"body": json.dumps(answer)},
                       "/download/update.tar.gz": {"body_file": download}}, f)

    def shot(self, name):
        """Keeps a screenshot beside the test's output when TRELMORA_E2E_SHOTS names a folder."""
        folder = os.environ.get("TRELMORA_E2E_SHOTS")
        if folder:
            os.makedirs(folder, exist_ok=True)
            self.desktop.screenshot(os.path.join(folder, name + ".png"))

    def dot_pixels(self, window_id, tab):
        """How many pixels of a tab's dot square are coloured (the dot is zinc grey, or rose while
        the window has the focus; the tab bar around it is near white)."""
        y = DOT_Y + tab * TAB_STEP
        text = self.desktop.run(["import", "-window", window_id, "-crop",
                                 f"{DOT_SIZE}x{DOT_SIZE}+{DOT_X}+{y}", "-depth", "8",
                                 "txt:-"]).stdout
        count = 0
        for line in text.splitlines()[1:]:
            colour = line.split("#", 1)[1][:6] if "#" in line else "FFFFFF"
            r, g, b = (int(colour[i:i + 2], 16) for i in (0, 2, 4))
            if max(r, g, b) < 0xC0 or max(r, g, b) - min(r, g, b) > 0x60:
                count += 1
        return count

    def click_tab(self, window_id, tab):
        self.desktop.click_in(window_id, TAB_X, TAB_Y + tab * TAB_STEP)

    def start_and_find_the_update(self):
        program = Program(self.desktop, program=os.path.join(self.folder, NAME))
        window = wait_for(lambda: self.desktop.window(), timeout=30, what="the window")[0]
        check = f"/update/{target()}/{current_version()}"
        wait_for(lambda: check in self.server.requests, timeout=30, what="the update check")
        wait_for(lambda: self.desktop.tray_notification_pixels() > 5, timeout=20,
                 what="the tray's notification dot")
        wait_for(lambda: self.dot_pixels(window, UPDATES) > 20, timeout=20,
                 what="the Updates tab's dot")
        self.shot("update-found")
        # The tray picture follows the dots: with the Setup tab's dot (a fresh profile has no
        # plug-ins) cleared, the update's dot keeps it; choosing the Updates tab clears the last.
        self.click_tab(window, SETUP)
        wait_for(lambda: self.dot_pixels(window, SETUP) == 0, what="the Setup tab without a dot")
        self.assertGreater(self.dot_pixels(window, UPDATES), 20)
        self.assertGreater(self.desktop.tray_notification_pixels(), 5)
        self.click_tab(window, UPDATES)
        wait_for(lambda: self.desktop.tray_notification_pixels() == 0, what="the plain tray picture")
        time.sleep(0.5)
        self.shot("updates-view")
        return program, window

    def test_a_verified_update_replaces_the_folder_and_restarts_as_the_new_version(self):
        archive = update_archive()
        self.offer(archive, archive)
        program, window = self.start_and_find_the_update()
        self.desktop.click_in(window, *DOWNLOAD_BUTTON)
        program.wait_line("out", f"Trelmora {NEW_VERSION} started from {self.folder} with 0",
                          timeout=30)
        self.assertEqual(program.wait_exit(10), 0)
        self.assertIn("/download/update.tar.gz", self.server.requests)
        self.assertIn("update installed", self.desktop.log_text())
        # The new folder in the old one's place; the old program and every staging folder gone.
        self.assertEqual(os.listdir(self.apps), ["Trelmora"])
        self.assertEqual(folder_state(self.folder), {
            NAME: hashlib.sha256(STAND_IN.encode()).hexdigest(),
            "NEW-VERSION": hashlib.sha256(f"{NEW_VERSION}\n".encode()).hexdigest()})

    def test_a_tampered_update_is_refused_and_the_program_keeps_running(self):
        archive = update_archive()
        tampered = bytearray(archive)
        tampered[len(tampered) // 2] ^= 0x01
        self.offer(bytes(tampered), archive)
        before = folder_state(self.folder)
        program, window = self.start_and_find_the_update()
        self.desktop.click_in(window, *DOWNLOAD_BUTTON)
        wait_for(lambda: "Failed to verify the update" in self.desktop.log_text(), timeout=30,
                 what="the refusal in the log")
        time.sleep(2)  # a restart would follow the install within this time
        self.shot("update-refused")
        self.assertIn("/download/update.tar.gz", self.server.requests)
        self.assertTrue(program.alive())
        self.assertIsNotNone(self.desktop.window())
        self.assertEqual(os.listdir(self.apps), ["Trelmora"])
        self.assertEqual(folder_state(self.folder), before)
        self.assertNotIn(f"Trelmora {NEW_VERSION} started", "\n".join(program.lines["out"]))


if __name__ == "__main__":
    unittest.main()
