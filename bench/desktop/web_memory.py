"""The web process's peak memory with a hungry frame in the release notes of a cached feed: a
22000x22000 PNG (1.4 MB of zeros compressed), and a script that keeps allocating (64 MiB a step,
stopping at 3 GiB so as to spare the machine). For each, the program starts on a fresh virtual
desktop, the notes are opened, and the web processes' peak resident size (VmHWM) is followed until
10 s after the frame is done, or until its process ended; whether the page came back on the relay afterwards is
reported too. Also the peak with notes that hold no frame, for comparison.

The relay's port is fixed (61803): run it inside a private network namespace, e.g.
  unshare -n bash -c 'ip link set lo up && /usr/bin/python3 bench/desktop/web_memory.py'
Usage: web_memory.py [--program build/bin/trelmora] [--settle S]
"""

import argparse
import http.server
import json
import os
import signal
import struct
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from desktop import Desktop, Program, RelayHost, wait_for  # noqa: E402
from test_page import colours  # noqa: E402
from test_page_stays import FIRST_RELEASE, UPDATES_TAB, joined, web_processes  # noqa: E402

SIDE = 22000
ALLOCATING = """<!doctype html><script>
  var kept = [];
  (function step() {
    var block = new Uint8Array(64 * 1024 * 1024);
    for (var i = 0; i < block.length; i += 4096) block[i] = 1;
    kept.push(block);
    if (kept.length < 48) setTimeout(step, 0); else fetch('/done');
  })();
</script>"""
PICTURE = """<!doctype html><img src="/bomb.png" onload="fetch('/done')" onerror="fetch('/done')">"""


def png(path, side=SIDE):
    """A side x side RGB picture of zeros, compressed row by row."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    packer = zlib.compressobj(9)
    row = bytes(1 + side * 3)
    body = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", body))
        f.write(chunk(b"IEND", b""))


class Server(http.server.ThreadingHTTPServer):
    def __init__(self, picture):
        self.picture = picture
        self.done = threading.Event()
        super().__init__(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server_address[1]}"


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        kind = "text/html"
        if self.path == "/done":
            self.server.done.set()
            body = b""
        elif self.path == "/bomb.png":
            with open(self.server.picture, "rb") as f:
                body = f.read()
            kind = "image/png"
        else:
            body = {"/picture": PICTURE, "/allocating": ALLOCATING}.get(self.path, "").encode()
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def peak_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run(program, server, frame, settle, linger=10):
    desktop = Desktop()
    try:
        folder = os.path.join(desktop.env["XDG_CONFIG_HOME"], "Quillmere", "Trelmora", "Config")
        os.makedirs(folder)
        notes = f"![iframe]({server.url}/{frame} | 600 300)\n" if frame else "No frame.\n"
        with open(os.path.join(folder, "pellicott.json"), "w") as f:
            json.dump({"releases": [{"version": "2.7.3", "date": "2026-12-01", "title": "Memory",
                                     "body": notes}]}, f)
        server.done.clear()
        proc = Program(desktop, program=program)
        window = wait_for(lambda: desktop.window(), timeout=30, what="the window")[0]
        host = RelayHost("BENCH-HOST")
        try:
            wait_for(lambda: joined(host), timeout=30, what="the page on the relay")
            wait_for(lambda: colours(desktop, window) > 16, timeout=60, what="the page to draw")
            first = web_processes(proc.proc.pid)
            desktop.click_in(window, *UPDATES_TAB)
            time.sleep(1.5)
            desktop.click_in(window, *FIRST_RELEASE)
            since = len(host.frames)
            peak, ended = 0, False
            deadline = time.monotonic() + (settle if frame else linger)
            while time.monotonic() < deadline:
                peak = max([peak] + [peak_kib(pid) for pid in web_processes(proc.proc.pid)])
                if any(not os.path.exists(f"/proc/{pid}") for pid in first):
                    ended = True
                    break
                if frame and server.done.is_set():
                    # Decoding and drawing go on after the load: followed a while longer.
                    deadline = min(deadline, time.monotonic() + linger)
                time.sleep(0.05)
            back = False
            if ended:
                try:
                    wait_for(lambda: joined(host, since), timeout=30, what="the page back")
                    back = True
                except AssertionError:
                    pass
            memory_line = "it went past its memory limit" in desktop.log_text()
            return peak, ended, back, memory_line
        finally:
            host.close()
            proc.proc.send_signal(signal.SIGTERM)
    finally:
        desktop.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default="build/bin/trelmora")
    parser.add_argument("--settle", type=float, default=60)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    with tempfile.TemporaryDirectory() as folder:
        picture = os.path.join(folder, "bomb.png")
        png(picture)
        server = Server(picture)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        print(f"{'frame':<12} {'peak MiB':>9}  ended  came back  memory-limit line")
        for frame in (None, "picture", "allocating"):
            peak, ended, back, line = run(program, server, frame, args.settle)
            print(f"{frame or 'none':<12} {peak / 1024:9.0f}  {str(ended):<5}  {str(back):<9}  "
                  f"{line}", flush=True)
        server.shutdown()


if __name__ == "__main__":
    main()
