"""A virtual desktop for end-to-end tests of the real program.

`Desktop` starts Xvfb on a free display (-displayfd), a window manager (openbox, or mutter as
GNOME's X11 window manager), tint2 (an XEmbed tray host) unless told not to, and a private D-Bus
session bus, each waited for, in a temporary HOME with its own XDG folders and runtime folder; `Program` runs the program there and collects its output lines;
`RelayHost` is a host plug-in stand-in on the relay.
Run with Debian's /usr/bin/python3 (python3-websockets); TRELMORA and TRELMORA_FIXTURE name the
programs.
"""

import asyncio
import contextlib
import glob
import json
import os
import random
import re
import shutil
import subprocess
import tempfile
import threading
import time
import sys
import unittest

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from process_lines import ProcessLines, wait_first  # noqa: E402

PROGRAM = os.environ.get("TRELMORA", "../../build/bin/trelmora")
FIXTURE = os.environ.get("TRELMORA_FIXTURE", "../../build/bin/trelmora-fixture")
RELAY_URL = "ws://127.0.0.1:61803"


# Small Xlib clients, run with $DISPLAY as `python -c SCRIPT ARGS`: Xlib opened on the display.
_XLIB = """
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
display = x.XOpenDisplay(None)
"""

# Sends WM_DELETE_WINDOW to the window argv[1] (0x...).
_DELETE_WINDOW = _XLIB + """
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 16)]
window = int(sys.argv[1], 16)
event = ClientMessage(type=33, send_event=1, display=display, window=window,
                      message_type=x.XInternAtom(display, b"WM_PROTOCOLS", 0), format=32)
event.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
# Sync, not only flush: the helper ends at once, and a busy X server has dropped an event whose
# sender had left before the server read it.
x.XSync(display, 0)
"""

# Prints the window that owns the selection argv[1], 0 when none does.
_SELECTION_OWNER = _XLIB + """
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
print(x.XGetSelectionOwner(display, x.XInternAtom(display, sys.argv[1].encode(), 0)))
"""


def wait_for(predicate, timeout=15, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what}")


class Desktop:
    def __init__(self, xembed_tray=True, window_manager="openbox"):
        self.root = tempfile.mkdtemp(prefix="trelmora-e2e-")
        self.env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "home/.config"),
                          ("XDG_DATA_HOME", "home/.local/share"), ("XDG_CACHE_HOME", "home/.cache"),
                          ("XDG_RUNTIME_DIR", "run")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[name] = path
        self.env.pop("WAYLAND_DISPLAY", None)
        self.procs = []
        try:
            self._start(xembed_tray, window_manager)
        except BaseException:
            self.close()  # what has started ends with the failed start
            raise

    def _start(self, xembed_tray, window_manager):
        # A session bus of this desktop's own, so that nothing reaches the machine's.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._spawn_reporting(
            lambda fd: ["dbus-daemon", "--session", "--nofork", "--nosyslog",
                        f"--print-address={fd}"])
        # A display number drawn from a wide range: the X server's lock files and sockets in /tmp
        # are shared with every other test on the machine, network namespace or not, and a number
        # that two servers take in turn leaves one of them without its socket. A number in use
        # already ends the server at once; another is drawn then. Without -noreset the server
        # starts afresh whenever its last client leaves, and drops the clients that connect
        # meanwhile.
        for attempt in range(5):
            number = random.randrange(100, 30000)
            try:
                self.env["DISPLAY"] = ":" + self._spawn_reporting(
                    lambda fd: ["Xvfb", f":{number}", "-displayfd", str(fd), "-screen", "0",
                                "1280x800x24", "-nolisten", "tcp", "-noreset"])
                break
            except RuntimeError:
                if attempt == 4:
                    raise
        if window_manager is None:  # a bare X server: nothing minimises, nothing is focused
            return
        argv = {"openbox": ["openbox"],
                "mutter": ["mutter", "--x11", "--replace", "--sm-disable"]}[window_manager]
        manager_log = os.path.join(self.root, f"{window_manager}.log")
        with open(manager_log, "w") as log:
            manager = subprocess.Popen(argv, env=self.env, stdout=log, stderr=log)
        self.procs.append(manager)
        try:
            wait_for(lambda: self.run(["wmctrl", "-m"], check=False).returncode == 0,
                     what=window_manager)
        except AssertionError:
            with open(manager_log) as log:
                raise AssertionError(f"{window_manager} did not start (exit status "
                                     f"{manager.poll()}): {log.read()[-2000:]}") from None
        if xembed_tray:
            self._spawn(["tint2"])
            # tint2's panel shows before its tray is taken: a program started in between finds
            # no tray.
            wait_for(lambda: "tint2" in self.tree(), what="tint2")
            wait_for(lambda: self.selection_owner("_NET_SYSTEM_TRAY_S0"), what="tint2's tray")

    def _spawn_reporting(self, argv_for):
        """Starts `argv_for(fd)`, a server that writes its address as a line to the file
        descriptor fd once it is ready, and returns that line."""
        read_fd, write_fd = os.pipe()
        proc = subprocess.Popen(argv_for(write_fd), pass_fds=(write_fd,), env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(proc)
        with os.fdopen(read_fd) as f:
            line = f.readline().strip()
        if not line:
            raise RuntimeError(f"{argv_for(0)[0]} did not start")
        return line

    def _spawn(self, argv):
        proc = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc

    def run(self, argv, check=True):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, check=check)

    def record_default_handler(self, record="$#:$1"):
        """Puts a stand-in default handler (xdg-open) first on PATH; it records each call as the
        shell word `record` expands to, by default "<number of arguments>:<first argument>".
        Returns the function that lists the records."""
        bin_dir = os.path.join(self.root, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        handler = os.path.join(bin_dir, "xdg-open")
        with open(handler, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"{record}\" >> \"$OPENED_LOG\"\n")
        os.chmod(handler, 0o755)
        log = os.path.join(self.root, "opened.log")
        self.env["OPENED_LOG"] = log
        self.env["PATH"] = bin_dir + os.pathsep + self.env["PATH"]

        def opened():
            try:
                with open(log) as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []
        return opened

    def selection_owner(self, selection):
        """The window that owns `selection` (an atom's name), 0 when none does."""
        found = self.run([sys.executable, "-c", _SELECTION_OWNER, selection], check=False).stdout
        return int(found) if found.strip().isdigit() else 0

    def tree(self):
        return self.run(["xwininfo", "-root", "-tree"], check=False).stdout

    def path(self, *parts):
        return os.path.join(self.env["HOME"], *parts)

    def cache_feed(self, notes):
        """Leaves a cached release feed of one release whose notes are `notes`, as the page keeps
        it, so that the Updates tab shows them without asking the feed's host."""
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "Quillmere", "Trelmora", "Config")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "pellicott.json"), "w") as f:
            json.dump({"releases": [{"version": "2.7.3", "date": "2026-12-01", "title": "Frames",
                                     "body": notes}]}, f)

    def log_file(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "com.quillmere.Trelmora", "logs",
                            "Trelmora.log")

    def log_text(self):
        """The program's log file, or "" before it exists."""
        try:
            with open(self.log_file(), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # Windows, by title, through the window manager.
    def windows(self):
        """{title: (id, x, y, width, height)} of the managed windows."""
        found = {}
        for line in self.run(["wmctrl", "-l", "-G"], check=False).stdout.splitlines():
            parts = line.split(None, 7)
            if len(parts) == 8:
                found[parts[7]] = (parts[0], *map(int, parts[2:6]))
        return found

    def window(self, title="Trelmora"):
        return self.windows().get(title)

    def origin(self, window_id):
        """The absolute position of a window's client area (wmctrl's is off by the frame)."""
        info = self.run(["xwininfo", "-id", window_id]).stdout
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        return x, y

    def click_in(self, window_id, x, y, button=1):
        """A click at (x, y) inside the window's client area, the window made active first (the
        click that activates a window does not reach its page)."""
        self.run(["xdotool", "windowactivate", "--sync", window_id], check=False)
        left, top = self.origin(window_id)
        self.run(["xdotool", "mousemove", "--sync", str(left + x), str(top + y)])
        self.run(["xdotool", "click", str(button)])

    def pick_swatches_to_hide(self, window_id):
        """In the page: the Hosts tab, its button-visibility editor, and its "Swatches" item picked
        to be hidden; the editor's "Save" at (403, 452) is left to the caller."""
        self.click_in(window_id, 45, 88)    # the Hosts tab
        time.sleep(0.5)
        self.click_in(window_id, 220, 241)  # "Edit plugin button visibility"
        time.sleep(0.5)
        self.click_in(window_id, 114, 196)  # the "Swatches" item

    def window_state(self, window_id):
        return self.run(["xprop", "-id", window_id, "_NET_WM_STATE"], check=False).stdout

    def minimised(self, window_id):
        return "_NET_WM_STATE_HIDDEN" in self.window_state(window_id)

    def wm_state(self, window_id):
        """The window's WM_STATE as the window manager set it ("Normal", "Iconic"), or None
        while it sets none (a hidden window)."""
        found = re.search(r"window state: (\w+)",
                          self.run(["xprop", "-id", window_id, "WM_STATE"], check=False).stdout)
        return found.group(1) if found else None

    def viewable(self, window_id):
        """Whether the window is mapped and on the screen (neither hidden nor minimised)."""
        info = self.run(["xwininfo", "-id", window_id], check=False).stdout
        return "Map State: IsViewable" in info and self.wm_state(window_id) != "Iconic"

    def active_window(self):
        """The id of the window that has the focus, in wmctrl's form (0x...), or None."""
        found = self.run(["xdotool", "getactivewindow"], check=False).stdout.strip()
        return f"0x{int(found):08x}" if found.isdigit() else None

    def other_window(self, title="Elsewhere"):
        """Opens a window of another program (xmessage), gives it the focus and returns its id."""
        self._spawn(["xmessage", "-title", title, "-center", title])
        window_id = wait_for(lambda: self.windows().get(title), what=title)[0]
        self.run(["xdotool", "windowactivate", "--sync", window_id], check=False)
        wait_for(lambda: self.active_window() == window_id, what=f"{title} to have the focus")
        return window_id

    def close_window(self, title="Trelmora"):
        """A real close request, as the frame's close button sends it."""
        self.run(["wmctrl", "-c", title])

    def delete_window(self, window_id):
        """The close request a window manager sends for the frame's close button
        (WM_DELETE_WINDOW), sent straight to the window: for a display without one."""
        self.run([sys.executable, "-c", _DELETE_WINDOW, window_id])

    def _trelmora_windows(self):
        """(width, height, x, y) of every window of the program, in root coordinates."""
        found = []
        for line in self.tree().splitlines():
            m = re.search(r'\("trelmora[-a-z]*" "Trelmora[-a-z]*"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)',
                          line)
            if m:
                found.append(tuple(map(int, m.groups())))
        return found

    def _tint2_area(self):
        for line in self.tree().splitlines():
            m = re.search(r'"tint2": \("tint2" "Tint2"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)',
                          line)
            if m:
                return tuple(map(int, m.groups()))
        return None

    def tray_icon(self):
        """Centre of the program's icon inside tint2's tray, in root coordinates."""
        def find():
            area = self._tint2_area()
            if area is None:
                return None
            aw, ah, ax, ay = area
            for w, h, x, y in self._trelmora_windows():
                if ax <= x < ax + aw and ay <= y < ay + ah and w >= 8:
                    return (x + w // 2, y + h // 2)
            return None
        return wait_for(find, what="the tray icon")

    def tray_notification_pixels(self):
        """How many pixels of the program's tray icon are the notification picture's amber dot."""
        x, y = self.tray_icon()
        shot = self.run(["import", "-window", "root", "-crop", f"24x24+{x - 12}+{y - 12}", "-depth",
                         "8", "txt:-"]).stdout
        return sum(1 for l in shot.splitlines()
                   if re.search(r"#(E[0-9A-F]|D[0-9A-F])[A-F0-9]{2}[0-3][0-9A-F]", l))

    def menu_item(self, index=0, item_height=None):
        """Centre of item `index` of the program's open pop-up menu, in root coordinates."""
        area = self._tint2_area()

        def find():
            for w, h, x, y in self._trelmora_windows():
                inside_tray = area and area[2] <= x < area[2] + area[0] and area[3] <= y < area[3] + area[1]
                if not inside_tray and 40 <= w <= 400 and 16 <= h <= 200 and (w, h) != (800, 480):
                    return (w, h, x, y)
            return None
        w, h, x, y = wait_for(find, what="the menu")
        return (x + w // 2, y + h // 2)

    def click(self, x, y, button=1):
        self.run(["xdotool", "mousemove", str(x), str(y), "click", str(button)])

    def pixels(self, window_id, x, y, width, height):
        """The window's pixels in the rectangle at (x, y), as text: for seeing when they change."""
        return self.run(["import", "-window", window_id, "-crop", f"{width}x{height}+{x}+{y}",
                         "-depth", "8", "txt:-"]).stdout.split("\n", 1)[-1]

    def screenshot(self, path, window_id="root"):
        self.run(["import", "-window", window_id, path])

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
        shutil.rmtree(self.root, ignore_errors=True)


class SwayDesktop:
    """Headless sway (wlroots' headless back end, software rendering) with XWayland, no bar, and a
    session bus of its own, in a temporary HOME. sway refuses to run as root, so it and every
    program on it run as the user "nobody" (`as_user`)."""

    USER = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="trelmora-sway-")
        self.procs = []
        home, runtime = os.path.join(self.root, "home"), os.path.join(self.root, "run")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        ready = os.path.join(home, "ready")
        with open(os.path.join(home, "sway.conf"), "w") as f:
            f.write("xwayland force\n"
                    f"exec sh -c 'echo \"$WAYLAND_DISPLAY $DISPLAY\" > {ready}'\n")
        shutil.chown(self.root, "nobody")
        for folder, _, files in os.walk(self.root):
            for name in [folder, *(os.path.join(folder, f) for f in files)]:
                shutil.chown(name, "nobody")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        self.env.update(HOME=home, XDG_RUNTIME_DIR=runtime, WLR_BACKENDS="headless",
                        WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
        try:
            bus = subprocess.run(self.USER + ["dbus-daemon", "--session", "--fork",
                                              "--print-address=1", "--print-pid=1"],
                                 env=self.env, capture_output=True, text=True, check=True)
            address, pid = bus.stdout.split()[:2]
            self.bus_pid = int(pid)
            self.env["DBUS_SESSION_BUS_ADDRESS"] = address
            self.procs.append(subprocess.Popen(
                self.USER + ["sway", "-c", os.path.join(home, "sway.conf")], env=self.env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wayland, display = wait_for(
                lambda: os.path.exists(ready) and open(ready).read().split(), what="sway")
            self.env.update(WAYLAND_DISPLAY=wayland, DISPLAY=display,
                            SWAYSOCK=wait_for(lambda: next(iter(
                                glob.glob(os.path.join(runtime, "sway-ipc.*"))), None),
                                what="sway's socket"))
        except BaseException:
            self.close()
            raise

    def start(self, program=PROGRAM):
        with open(os.path.join(self.root, "program.log"), "a") as log:
            proc = subprocess.Popen(self.USER + [program], env=self.env, stdout=log, stderr=log,
                                    cwd=self.env["HOME"])
        self.procs.append(proc)
        return proc

    def swaymsg(self, *args):
        return subprocess.run(self.USER + ["swaymsg", *args], env=self.env, capture_output=True,
                              text=True, check=True).stdout

    def view(self, title="Trelmora"):
        """sway's node of the window titled `title` on the screen, or None."""
        def walk(node):
            if node.get("name") == title and node.get("type") in ("con", "floating_con"):
                return node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = walk(child)
                if found:
                    return found
            return None
        return walk(json.loads(self.swaymsg("-t", "get_tree")))

    def close(self):
        with contextlib.suppress(AttributeError, ProcessLookupError):
            os.kill(self.bus_pid, 15)
        Desktop.close(self)  # its programs and its folder, as a Desktop's


class Program(ProcessLines):
    """One run of the program on a desktop, with its two output streams collected."""

    def __init__(self, desktop, program=PROGRAM, args=()):
        self.desktop = desktop
        self.proc = subprocess.Popen([program, *args], env=desktop.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=desktop.env["HOME"])
        desktop.procs.append(self.proc)
        ProcessLines.__init__(self, self.proc)

    def wait_exit(self, timeout=15):
        return self.proc.wait(timeout)

    def alive(self):
        return self.proc.poll() is None


class RelayHost:
    """A host plug-in stand-in joined to the relay under a name, on a thread of its own."""

    def __init__(self, name, url=RELAY_URL, timeout=20):
        self.name = name
        self.frames = []
        self.cond = threading.Condition()
        self.loop = asyncio.new_event_loop()
        self.ws = None
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self._call(self._connect(url, timeout), timeout + 5)

    def _call(self, coroutine, timeout=20):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(timeout)

    async def _connect(self, url, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.ws = await websockets.connect(url, max_size=None)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                await asyncio.sleep(0.1)
        await self.ws.send(json.dumps({"type": "join-trelmora", "data": {"hostName": self.name}}))
        self.loop.create_task(self._read())

    async def _read(self):
        try:
            async for text in self.ws:
                with self.cond:
                    self.frames.append(json.loads(text))
                    self.cond.notify_all()
        except websockets.ConnectionClosed:
            pass

    def closed(self):
        return self.ws is None or self.ws.closed

    def send(self, frame):
        self._call(self.ws.send(json.dumps(frame)))

    def wait_frame(self, predicate, timeout=20):
        return wait_first(self.cond, self.frames, predicate, timeout,
                          lambda: f"no such frame for {self.name}: {self.frames[-5:]}")

    def close(self):
        if self.ws is not None:
            try:
                self._call(self.ws.close(), 5)
            except Exception:
                pass
        self.loop.call_soon_threadsafe(self.loop.stop)


class Fixture(RelayHost):
    """Drives the fixture page through the relay: each call runs in the page, through the bridge."""

    def __init__(self, name="E2E-Driver"):
        super().__init__(name)
        self.wait_frame(lambda f: f.get("type") == "hosts-update" and any(
            h.get("hostName") == "FIXTURE" for h in f.get("data", {}).get("hostList", [])))
        self.tag = 0

    def calls(self, *calls, timeout=20, timed=False):
        """Runs calls in the page: each a (cmd, args[, body]) tuple or a dict with the fixture's
        keys (cmd, args, body, bodySize, repeat, summary; or notes, which renders release notes).
        Returns [{"ok": value} or {"err": text}], with each call's time in the page as "ms" when
        `timed`."""
        self.tag += 1
        tag = self.tag
        wire = []
        for c in calls:
            if isinstance(c, dict):
                wire.append(c)
            else:
                wire.append({"cmd": c[0], "args": c[1] if len(c) > 1 else {},
                             **({"body": list(c[2])} if len(c) > 2 else {})})
        self.send({"type": "action", "to": "FIXTURE", "data": {"tag": tag, "calls": wire}})
        frame = self.wait_frame(lambda f: f.get("type") == "action" and isinstance(
            f.get("data"), dict) and f["data"].get("tag") == tag, timeout)
        results = frame["data"]["results"]
        if not timed:
            for r in results:
                r.pop("ms", None)
        return results


@contextlib.contextmanager
def fixture_program(program=FIXTURE):
    """A desktop running the fixture program: yields (desktop, Fixture) and closes both after."""
    desktop = Desktop()
    fixture = None
    try:
        Program(desktop, program=program)
        fixture = Fixture()
        yield desktop, fixture
    finally:
        if fixture:
            fixture.close()
        desktop.close()


class FixtureCase(unittest.TestCase):
    """Tests that share one desktop running the fixture program, driven through `cls.fixture`.
    `prepare(desktop)` may set the desktop up before the program starts."""

    @classmethod
    def prepare(cls, desktop):
        pass

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        try:
            cls.prepare(cls.desktop)
            cls.program = Program(cls.desktop, program=FIXTURE)
            cls.fixture = Fixture()
        except BaseException:
            cls.desktop.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.fixture.close()
        cls.desktop.close()
