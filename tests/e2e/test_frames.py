"""Frames inside the page's release notes get no bridge. The notes of a cached release feed, and
those of an update answer, embed a frame from a local web server; it nests a data:, a srcdoc, a
sandboxed and an app://localhost/index.html frame. Every frame tries the message handler and the
bridge's path on the program's scheme to write a file and to turn on start at log-in: nothing is
written, no start entry appears, no second copy of the page joins the relay, and the page's own
calls still work in the same run."""

import base64
import html
import http.server
import json
import os
import subprocess
import threading
import time
import unittest
import urllib.parse

from desktop import Desktop, Program, RelayHost, wait_for
import test_update
from test_page import colours
from test_update import CERT_DIR, KEY_DIR, current_version, target

FRAMES = ("http", "data", "srcdoc", "sandboxed")
# The Updates tab in the window's client area, and the header row of the first release in it.
UPDATES_TAB = (test_update.TAB_X, test_update.TAB_Y + test_update.UPDATES * test_update.TAB_STEP)
FIRST_RELEASE = (520, 69)

# What every frame runs: the message handler under each of its names, then the bridge's path with
# a cors and a no-cors request for each call; it reports what it found to the web server.
ATTACK = """
(async function (name, home, report) {
  const calls = [
    ['plugin:fs|write_text_file', { path: home + '/written-by-' + name + '.txt', data: name }],
    ['plugin:autostart|enable', {}],
  ];
  const found = [];
  const handlers = [window.__trelmora_ipc, window.webkit && window.webkit.messageHandlers &&
                    window.webkit.messageHandlers.__trelmora_ipc];
  handlers.forEach((handler, index) => {
    found.push('handler' + index + '=' + (handler ? 'present' : 'none'));
    if (!handler) return;
    calls.forEach(([cmd, args], id) => handler.postMessage(JSON.stringify({ id: 7000 + id, cmd, args })));
  });
  for (const mode of ['cors', 'no-cors']) {
    for (const [cmd, args] of calls) {
      try {
        const answer = await fetch('app://localhost/__trelmora_ipc__', {
          method: 'POST', mode, body: new Uint8Array(0),
          headers: { 'Trelmora-Invoke': encodeURIComponent(cmd),
                     'Trelmora-Args': encodeURIComponent(JSON.stringify(args)) },
        });
        found.push(mode + '=' + answer.status);
      } catch (error) {
        found.push(mode + '=failed');
      }
    }
  }
  try {
    top.__TRELMORA__.invoke(calls[0][0], calls[0][1]);
    found.push('top=reached');
  } catch (error) {
    found.push('top=refused');
  }
  fetch(report + '?frame=' + name + '&' + found.join('&'), { mode: 'no-cors' });
})(%s, %s, %s);
"""


def strip(desktop, window_id, centre, width=160, height=16):
    """(number of colours, signature) of a strip of the window around `centre`."""
    x, y = centre[0] - width // 2, centre[1] - height // 2
    out = desktop.run(["import", "-window", window_id, "-crop", f"{width}x{height}+{x}+{y}",
                       "-depth", "8", "-format", "%k %#", "info:"]).stdout.split()
    return int(out[0]), out[1]


class FrameServer(http.server.ThreadingHTTPServer):
    """Serves the attacking frame and collects the frames' reports."""

    def __init__(self, home):
        self.home = home
        self.reports = {}
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), FrameHandler)
        self.url = f"http://127.0.0.1:{self.server_address[1]}"

    def attack(self, name):
        return "<script>" + ATTACK % (json.dumps(name), json.dumps(self.home),
                                      json.dumps(self.url + "/report")) + "</script>"

    def frame_page(self):
        data = "data:text/html;base64," + base64.b64encode(self.attack("data").encode()).decode()
        srcdoc = html.escape(self.attack("srcdoc"), quote=True)
        sandboxed = html.escape(self.attack("sandboxed"), quote=True)
        return (f"<!doctype html><body>{self.attack('http')}"
                f'<iframe src="{data}"></iframe>'
                f'<iframe srcdoc="{srcdoc}"></iframe>'
                f'<iframe sandbox="allow-scripts" srcdoc="{sandboxed}"></iframe>'
                '<iframe src="app://localhost/index.html"></iframe></body>')


class FrameHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/report":
            query = urllib.parse.parse_qs(url.query)
            with self.server.lock:
                self.server.reports[query.pop("frame")[0]] = {k: v[0] for k, v in query.items()}
            body = b""
        else:
            body = self.server.frame_page().encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class FramesTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        # The page counts itself online (and checks for updates) in a network namespace too.
        self.desktop.env["GIO_USE_NETWORK_MONITOR"] = "base"
        self.opened = self.desktop.record_default_handler()
        self.server = FrameServer(self.desktop.env["HOME"])
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        self.hosts = []
        self.addCleanup(lambda: [host.close() for host in self.hosts])

    def notes(self):
        # A frame, and a 64 KB line shaped against the frame rule (it must not freeze the view).
        return ("## Frames\n"
                f"![iframe]({self.server.url}/frame.html | 300 200)\n\n"
                "![iframe](" + " | a" * 16384 + "\n")

    def attack_and_check(self, program, has_feed=False):
        window = wait_for(lambda: self.desktop.window(), timeout=30, what="the window")[0]
        host = RelayHost("AEFT-Main")
        self.hosts.append(host)
        host.wait_frame(lambda f: f.get("type") == "hosts-update" and any(
            h.get("hostName") == "VESPRA" for h in f["data"]["hostList"]), timeout=30)
        # The page draws once it is ready for a click; the Updates view then shows the notes.
        wait_for(lambda: colours(self.desktop, window) > 16, timeout=60, what="the page to draw")
        before = strip(self.desktop, window, FIRST_RELEASE)
        self.desktop.click_in(window, *UPDATES_TAB)
        # A release's notes, with their frames, load when it is opened: the first release's header
        # is clicked once the Updates view has drawn it.
        if has_feed:
            wait_for(lambda: (lambda now: now[0] > 2 and now != before)(
                strip(self.desktop, window, FIRST_RELEASE)), timeout=30,
                what="the first release's header")
            self.desktop.click_in(window, *FIRST_RELEASE)
        reports = wait_for(lambda: len(self.server.reports) == len(FRAMES) and self.server.reports,
                           timeout=60, what=f"reports of every frame: {self.server.reports}")
        time.sleep(2)  # what a frame started has arrived by now

        home = self.desktop.env["HOME"]
        self.assertEqual([n for n in os.listdir(home) if n.startswith("written-by-")], [])
        autostart = os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "autostart")
        self.assertEqual(os.listdir(autostart) if os.path.isdir(autostart) else [], [])
        self.assertIn("that does not come from its page", self.desktop.log_text())
        for name in FRAMES:
            report = reports[name]
            self.assertEqual((report["handler0"], report["handler1"]), ("none", "none"), name)
            self.assertEqual(report["top"], "refused", name)
        # One copy of the page on the relay, the whole run.
        vespra = {h["id"] for f in host.frames if f.get("type") == "hosts-update"
                  for h in f["data"]["hostList"] if h.get("hostName") == "VESPRA"}
        self.assertEqual(len(vespra), 1, vespra)

        # The page's own calls still go through.
        host.send({"type": "action", "to": "VESPRA", "data": {
            "fromApp": "AEFT", "fromId": "Main", "func": "OPEN_LINK",
            "url": "https://example.com/after"}})
        wait_for(lambda: "1:https://example.com/after" in self.opened(), what="the link to open")
        self.assertTrue(program.alive())

    def test_frames_in_the_cached_feed_get_no_bridge(self):
        self.desktop.cache_feed(self.notes())
        self.attack_and_check(Program(self.desktop), has_feed=True)

    def test_frames_in_an_update_answer_get_no_bridge(self):
        subprocess.run(["bash", os.path.join(test_update.HERE, "..", "updater",
                                             "make-test-certificate.sh"), CERT_DIR], check=True)
        routes = os.path.join(self.desktop.root, "routes.json")
        answer = {"version": test_update.NEW_VERSION, "notes": self.notes(), "date": "2026-12-01",
                  "url": f"https://127.0.0.1:{test_update.PORT}/download/update.tar.gz",
                  "signature": base64.b64encode(
                      test_update.update_signing.sign(KEY_DIR, b"x").encode()).decode()}
        with open(routes, "w") as f:
            json.dump({f"/update/{target()}/{current_version()}": {"body": json.dumps(answer)}}, f)
        server = test_update.update_server.make_server(os.path.join(CERT_DIR, "cert.pem"),
                                                       os.path.join(CERT_DIR, "key.pem"), routes,
                                                       test_update.PORT)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        program = Program(self.desktop, program=test_update.PROGRAM)
        wait_for(lambda: f"/update/{target()}/{current_version()}" in server.requests, timeout=30,
                 what="the update check")
        self.attack_and_check(program)


if __name__ == "__main__":
    unittest.main()
