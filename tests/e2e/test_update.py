"""Self-update in the real program, installed with `cmake --install` into a temporary prefix: the
check at start-up finds a newer version on a test update server, the Updates tab and the tray show
their dots, and the release archive that the `dist` recipe makes (signed with the test key through
minisign) is downloaded from the Updates view, verified, swapped in for the program's folder and
restarted into, and the folder it leaves takes the next update as well. A tampered download is
refused, and so are an update of a folder that holds a file that is not the program's and an update
whose archive holds an entry its own manifest does not list: the Updates view says why, and nothing
changes.

The installed executable is replaced by the test build whose updater asks https://127.0.0.1:61805
and trusts the test certificate and signing key (TRELMORA_UPDATE_TEST, TRELMORA_UPDATE_CERT_DIR,
TRELMORA_UPDATE_KEY_DIR); the folder's manifest lists it under the program's name all the same.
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
import tempfile
import threading
import time
import unittest

from desktop import Desktop, Program, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "updater"))
import update_server  # noqa: E402
import update_signing  # noqa: E402

BUILD = os.environ.get("TRELMORA_BUILD_DIR", os.path.join(SOURCE, "build"))
PROGRAM = os.environ.get("TRELMORA_UPDATE_TEST", os.path.join(BUILD, "bin", "trelmora-update-test"))
CERT_DIR = os.environ.get("TRELMORA_UPDATE_CERT_DIR",
                          os.path.join(BUILD, "tests", "updater", "test-certificate"))
KEY_DIR = os.environ.get("TRELMORA_UPDATE_KEY_DIR",
                         os.path.join(BUILD, "tests", "updater", "update-test-key"))
PORT = 61805
NEW_VERSION = "99.0.0"
PROGRAM_DIR = os.path.join("lib", "trelmora")
# Where the page draws its tabs inside the window's client area: tab i (Setup 0, Updates 2) is
# centred at TAB_X, TAB_Y + i * TAB_STEP with its dot in the square at DOT_X, DOT_Y + i * TAB_STEP.
TAB_X, TAB_Y, TAB_STEP = 45, 33, 56
DOT_X, DOT_Y, DOT_SIZE = 74, 4, 12
SETUP, UPDATES = 0, 2
DOWNLOAD_BUTTON = (268, 68)  # "Download and install <version>" on the Updates view
MESSAGE_AREA = (100, 80, 340, 120)  # x, y, width, height below the button: the install's error


def current_version():
    with open(os.path.join(SOURCE, "VERSION")) as f:
        return f.read().strip()


def target():
    return "linux-" + {"x86_64": "x86_64", "aarch64": "aarch64"}.get(platform.machine(),
                                                                     platform.machine())


def archive_state(data):
    """{relative path: sha256} of every file in a tar.gz."""
    state = {}
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as tar:
        for member in tar.getmembers():
            if member.isfile():
                name = os.path.normpath(member.name)
                state[name] = hashlib.sha256(tar.extractfile(member).read()).hexdigest()
    return state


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
        update_signing.make_key(KEY_DIR)
        cls.made = tempfile.mkdtemp(prefix="trelmora-install-")
        cls.installed = os.path.join(cls.made, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.installed], check=True,
                       stdout=subprocess.DEVNULL)
        # The release archive as the target `dist` makes it, signed with the test key.
        subprocess.run(["cmake", f"-DBUILD_DIR={BUILD}", f"-DOUT_DIR={cls.made}",
                        f"-DVERSION={current_version()}", f"-DARCH={platform.machine()}",
                        f"-DPROGRAM_DIR={PROGRAM_DIR}",
                        f"-DSIGNING_KEY={os.path.join(KEY_DIR, 'minisign.key')}",
                        "-P", os.path.join(SOURCE, "cmake", "dist.cmake")],
                       check=True, stdout=subprocess.DEVNULL)
        name = os.path.join(cls.made, f"trelmora-{current_version()}-linux-{platform.machine()}.tar.gz")
        with open(name, "rb") as f:
            cls.archive = f.read()
        with open(name + ".minisig") as f:
            cls.signature = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.made, ignore_errors=True)

    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.desktop.record_default_handler()  # what the page opens goes nowhere
        # Without a default route (a private network namespace) GIO's netlink monitor reports no
        # network, so the page would count itself offline and never check; the plain monitor
        # always reports one.
        self.desktop.env["GIO_USE_NETWORK_MONITOR"] = "base"
        # The installed program, its executable the test build that asks the test server.
        self.prefix = os.path.join(self.desktop.root, "prefix")
        shutil.copytree(self.installed, self.prefix, symlinks=True)
        self.apps = os.path.join(self.prefix, "lib")
        self.folder = os.path.join(self.prefix, PROGRAM_DIR)
        shutil.copy2(PROGRAM, os.path.join(self.folder, "trelmora"))
        self.routes = os.path.join(self.desktop.root, "routes.json")
        self.server = update_server.make_server(os.path.join(CERT_DIR, "cert.pem"),
                                                os.path.join(CERT_DIR, "key.pem"), self.routes, PORT)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)

    def offer(self, archive, signature):
        """The server offers NEW_VERSION: `archive` as the download, with the .minisig text
        `signature`."""
        download = os.path.join(self.desktop.root, "update.tar.gz")
        with open(download, "wb") as f:
            f.write(archive)
        answer = {"version": NEW_VERSION, "notes": "## What's new\n- Updates end to end",
                  "date": "2026-12-01", "url": f"https://127.0.0.1:{PORT}/download/update.tar.gz",
                  "signature": base64.b64encode(signature.encode()).decode()}
        with open(self.routes, "w") as f:
            json.dump({f"/update/{target()}/{current_version()}": {"body": json.dumps(answer)},
                       "/download/update.tar.gz": {"body_file": download}}, f)

    def error_files(self):
        folder = os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "Quillmere", "Trelmora", "logs")
        return os.listdir(folder) if os.path.isdir(folder) else []

    def message_pixels(self, window_id):
        """How many pixels below the download button are the rose of an error message."""
        x, y, w, h = MESSAGE_AREA
        text = self.desktop.run(["import", "-window", window_id, "-crop", f"{w}x{h}+{x}+{y}",
                                 "-depth", "8", "txt:-"]).stdout
        count = 0
        for line in text.splitlines()[1:]:
            colour = line.split("#", 1)[1][:6] if "#" in line else "FFFFFF"
            r, g, b = (int(colour[i:i + 2], 16) for i in (0, 2, 4))
            if r > 0xC0 and g < 0x90 and b < 0xB0 and r - g > 0x50:
                count += 1
        return count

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
        program = Program(self.desktop, program=os.path.join(self.prefix, "bin", "trelmora"))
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
        self.offer(self.archive, self.signature)
        program, window = self.start_and_find_the_update()
        # The page found the installed plug-in packages: no error file.
        self.assertEqual(self.error_files(), [])
        # The process restarts into the executable that the archive brought.
        self.install_and_restart(program, window)
        self.assertTrue(program.alive())
        self.assertIn("/download/update.tar.gz", self.server.requests)
        self.assertIn("update installed", self.desktop.log_text())
        # The archive's files in the old folder's place; the old program and every staging
        # folder gone; the link and the launcher still lead to it.
        self.assertEqual(os.listdir(self.apps), ["trelmora"])
        self.assertEqual(folder_state(self.folder), archive_state(self.archive))
        self.assertEqual(os.path.realpath(os.path.join(self.prefix, "bin", "trelmora")),
                         os.path.join(os.path.realpath(self.folder), "trelmora"))
        wait_for(lambda: self.desktop.window(), timeout=30, what="the new program's window")
        self.shot("update-restarted")

    def install_and_restart(self, program, window):
        """Clicks the download button and waits until the program runs the archive's executable."""
        old_program = os.stat(os.path.join(self.folder, "trelmora")).st_ino
        self.desktop.click_in(window, *DOWNLOAD_BUTTON)
        running = f"/proc/{program.proc.pid}/exe"
        wait_for(lambda: os.stat(running).st_ino not in (old_program,
                                                         os.stat(self.folder).st_ino)
                 and os.stat(running).st_ino == os.stat(os.path.join(self.folder, "trelmora")).st_ino,
                 timeout=30, what="the restart into the new program")

    def test_two_updates_in_a_row_from_release_archives(self):
        self.offer(self.archive, self.signature)
        for round in (1, 2):
            if round == 2:
                # The first update's program asks the placeholder host: the test build takes its
                # place under the same name again, as at the install, and the folder otherwise
                # stays as the first update left it.
                self.assertTrue(program.alive())
                program.proc.terminate()
                program.wait_exit(30)
                shutil.copy2(PROGRAM, os.path.join(self.folder, "trelmora"))
                self.server.requests.clear()
                # The page shows the dots for a version it has not offered before: the same
                # version is offered again, so it starts from the preferences of a new user.
                os.remove(os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "Quillmere",
                                       "Trelmora", "Config", "prefs.json"))
            program, window = self.start_and_find_the_update()
            self.install_and_restart(program, window)
            wait_for(lambda: self.desktop.log_text().count("update installed") == round,
                     timeout=30, what=f"update {round} in the log")
            self.assertNotIn("Failed to install the update", self.desktop.log_text())
            self.assertEqual(os.listdir(self.apps), ["trelmora"])
            self.assertEqual(folder_state(self.folder), archive_state(self.archive))
            wait_for(lambda: self.desktop.window(), timeout=30, what="the new program's window")
        self.shot("update-second-round")

    def test_an_archive_with_an_entry_its_manifest_does_not_list_is_refused(self):
        # The release archive with an empty folder "lib" besides what its manifest lists.
        faulty = io.BytesIO()
        with tarfile.open(fileobj=io.BytesIO(self.archive), mode="r:gz") as tar, \
                tarfile.open(fileobj=faulty, mode="w:gz", format=tarfile.PAX_FORMAT) as out:
            for member in tar.getmembers():
                out.addfile(member, tar.extractfile(member) if member.isfile() else None)
            folder = tarfile.TarInfo("lib")
            folder.type, folder.mode = tarfile.DIRTYPE, 0o755
            out.addfile(folder)
        faulty = faulty.getvalue()
        self.offer(faulty, update_signing.sign(KEY_DIR, faulty))
        before = folder_state(self.folder)
        program, window = self.start_and_find_the_update()
        self.desktop.click_in(window, *DOWNLOAD_BUTTON)
        wait_for(lambda: "Failed to install the update: the update is faulty: it holds lib, which "
                 "its manifest.txt does not list" in self.desktop.log_text(), timeout=30,
                 what="the refusal in the log")
        wait_for(lambda: self.message_pixels(window) > 50, what="the message on the Updates view")
        self.shot("update-faulty-archive")
        time.sleep(2)  # a restart would follow the install within this time
        self.assertIn("/download/update.tar.gz", self.server.requests)
        self.assertTrue(program.alive())
        self.assertEqual(os.listdir(self.apps), ["trelmora"])
        self.assertEqual(folder_state(self.folder), before)

    def test_a_tampered_update_is_refused_and_the_program_keeps_running(self):
        tampered = bytearray(self.archive)
        tampered[len(tampered) // 2] ^= 0x01
        self.offer(bytes(tampered), self.signature)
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
        self.assertEqual(os.listdir(self.apps), ["trelmora"])
        self.assertEqual(folder_state(self.folder), before)

    def test_a_folder_with_a_file_of_the_user_is_not_updated_and_the_view_says_why(self):
        with open(os.path.join(self.folder, "notes.txt"), "w") as f:
            f.write("the user's")
        self.offer(self.archive, self.signature)
        before = folder_state(self.folder)
        program, window = self.start_and_find_the_update()
        self.assertEqual(self.message_pixels(window), 0)
        self.desktop.click_in(window, *DOWNLOAD_BUTTON)
        wait_for(lambda: "Failed to install the update: Trelmora's folder "
                 f"{os.path.realpath(self.folder)} also holds files that are not Trelmora's: "
                 "notes.txt" in self.desktop.log_text(), timeout=30,
                 what="the refusal in the log")
        wait_for(lambda: self.message_pixels(window) > 50, what="the message on the Updates view")
        self.shot("update-foreign-file")
        time.sleep(1)
        self.assertNotIn("/download/update.tar.gz", self.server.requests)
        self.assertTrue(program.alive())
        self.assertEqual(os.listdir(self.apps), ["trelmora"])
        self.assertEqual(folder_state(self.folder), before)


if __name__ == "__main__":
    unittest.main()
