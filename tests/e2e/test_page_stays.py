"""The window keeps the program's page. A frame in the release notes of a cached feed is clicked
once for each way out of it: a new window (window.open), the top's address, a link and a form aimed
at the top; beside it, a frame line whose sizes carry CSS that would cover the window. After the
clicks the program runs, the window shows the page, the page is still on the relay as "VESPRA"
and still opens a host's link with the default handler. And when the web process the program
started is killed, the page comes back on its own and joins the relay again, with no bind error in
the log."""

import http.server
import json
import os
import signal
import socket
import threading
import time
import unittest
import urllib.parse

from desktop import FIXTURE, Desktop, Fixture, Program, RelayHost, wait_for
from process_lines import folded_counts
import test_update
from test_page import colours

# In the window's client area: the Updates tab, and the header of the first release there.
UPDATES_TAB = (test_update.TAB_X, test_update.TAB_Y + test_update.UPDATES * test_update.TAB_STEP)
FIRST_RELEASE = (520, 69)
IN_THE_FRAME = (620, 300)
ACTIONS = ("window.open", "top.location", "top link", "top form")
# The CSS that would make the frame cover the whole window, tab bar included.
COVERING = "1px;position:fixed;left:0;top:0;width:100vw;z-index:2147483647;x:y 100vh;x:"

# The frame: each click takes the next way out; every click and every request is reported.
FRAME = """<!doctype html>
<body style="margin:0;min-height:100vh;background:#c0392b;color:#fff;font:20px sans-serif">
<p>embedded player</p>
<script>
  let clicks = 0;
  const away = %(away)s;
  addEventListener('click', (event) => {
    if (!event.isTrusted) return;  // the link's own click below
    const action = %(actions)s[clicks++];
    fetch('/clicked?action=' + encodeURIComponent(action));
    if (action === 'window.open') window.open(away + '?by=open');
    if (action === 'top.location') top.location = away + '?by=location';
    if (action === 'top link' || action === 'top form') {
      const element = document.createElement(action === 'top link' ? 'a' : 'form');
      element.target = '_top';
      if (action === 'top link') element.href = away + '?by=link';
      else { element.action = away; element.method = 'post'; }
      document.body.append(element);
      action === 'top link' ? element.click() : element.submit();
    }
  });
</script>
</body>"""


# A frame outside any sandbox, over the whole fixture page: a middle click opens its link in a new
# window, and each primary click takes the next way out.
UNSANDBOXED = """<!doctype html>
<body style="margin:0">
<a id="out" href="" target="_blank" style="display:block;width:100vw;height:100vh;background:#8e44ad">frame</a>
<script>
  const away = %(away)s;
  const ways = [
    ['open', () => window.open(away + '?by=open')],
    ['location', () => (top.location = away + '?by=location')],
    ['replace', () => top.location.replace(away + '?by=replace')],
    ['link', () => follow('a', away + '?by=link', '_top')],
    ['form', () => follow('form', away, '_top')],
    ['blank link', () => follow('a', away + '?by=blank', '_blank')],
    ['blank form', () => follow('form', away + '?by=blank-form', '_blank')],
    ['about:blank', () => (top.location = 'about:blank')],
    ['data:', () => (top.location = 'data:text/html,x')],
    ['unreachable', () => (top.location = %(unreachable)s)],
    ['redirect to the page', () => (top.location = %(redirect)s)],
    ['javascript:', () => (top.location = 'javascript:document.title="taken"')],
    ['file:', () => (top.location = 'file:///etc/hostname')],
    ['frame redirected to the page', () => (location = %(redirect)s)],
  ];
  document.getElementById('out').href = away + '?by=middle';
  let clicks = 0;
  function follow(kind, address, target) {
    const element = document.createElement(kind);
    element.target = target;
    if (kind === 'a') element.href = address;
    else { element.action = address; element.method = 'post'; }
    document.body.append(element);
    kind === 'a' ? element.click() : element.submit();
  }
  addEventListener('click', (event) => {
    if (!event.isTrusted) return;  // a link's own click
    event.preventDefault();
    const [name, way] = ways[clicks++];
    // Reported as a beacon, which the way's navigation does not cut short; the way is taken at
    // once, while the click still counts as the user's.
    navigator.sendBeacon('/clicked?way=' + encodeURIComponent(name));
    way();
  });
</script>
</body>"""
WAYS = ("open", "location", "replace", "link", "form", "blank link", "blank form", "about:blank",
        "data:", "unreachable", "redirect to the page", "javascript:", "file:",
        "frame redirected to the page")


class FrameServer(http.server.ThreadingHTTPServer):
    def __init__(self):
        self.requests = []
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), FrameHandler)
        self.url = f"http://127.0.0.1:{self.server_address[1]}"
        # An address where nothing listens (the port of a socket bound and closed).
        with socket.socket() as closed:
            closed.bind(("127.0.0.1", 0))
            self.unreachable = f"http://127.0.0.1:{closed.getsockname()[1]}/"

    def paths(self, prefix):
        with self.lock:
            return [r for r in self.requests if r.startswith(prefix)]


class FrameHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with self.server.lock:
            self.server.requests.append(self.command + " " + self.path)
        path = urllib.parse.urlsplit(self.path).path
        if path == "/f":
            body = (FRAME % {"away": json.dumps(self.server.url + "/away"),
                             "actions": json.dumps(ACTIONS)}).encode()
        elif path == "/unsandboxed":
            body = (UNSANDBOXED % {"away": json.dumps(self.server.url + "/away"),
                                   "unreachable": json.dumps(self.server.unreachable),
                                   "redirect": json.dumps(self.server.url + "/to-page")}).encode()
        elif path == "/to-page":
            self.send_response(302)
            self.send_header("Location", "app://localhost/index.html?from-a-frame")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        else:
            body = b"<!doctype html><h1>Not the program's page</h1>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_POST = do_GET

    def log_message(self, *args):
        pass


def joined(host, since=0):
    """The "VESPRA" entry of the latest host list the host got after its frame `since`, or None."""
    updates = [f for f in host.frames[since:] if f.get("type") == "hosts-update"]
    if not updates:
        return None
    return next((h for h in updates[-1]["data"]["hostList"] if h.get("hostName") == "VESPRA"), None)


class PageStaysTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.desktop.env["GIO_USE_NETWORK_MONITOR"] = "base"
        self.opened = self.desktop.record_default_handler()
        self.server = FrameServer()
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        self.hosts = []
        self.addCleanup(lambda: [host.close() for host in self.hosts])

    def start(self):
        program = Program(self.desktop)
        window = wait_for(lambda: self.desktop.window(), timeout=30, what="the window")[0]
        host = RelayHost("AEFT-Main")
        self.hosts.append(host)
        wait_for(lambda: joined(host), timeout=30, what="the page on the relay")
        wait_for(lambda: colours(self.desktop, window) > 16, timeout=60, what="the page to draw")
        return program, window, host

    def screenshot(self, window, name):
        """Kept in the build folder for a person to look at."""
        folder = os.environ.get("TRELMORA_BUILD_DIR", self.desktop.root)
        path = os.path.join(folder, f"e2e-page-stays-{name}.png")
        self.desktop.screenshot(path, window)
        return path

    def assert_page_serves(self, program, window, host):
        self.assertTrue(program.alive())
        self.assertIsNotNone(joined(host), "VESPRA left the relay")
        self.assertGreater(colours(self.desktop, window), 16)
        host.send({"type": "action", "to": "VESPRA", "data": {
            "fromApp": "AEFT", "fromId": "Main", "func": "OPEN_LINK",
            "url": "https://example.com/after"}})
        wait_for(lambda: "1:https://example.com/after" in self.opened(), what="the link to open")

    def test_no_click_in_a_frame_takes_the_window(self):
        self.desktop.cache_feed(f"![iframe]({self.server.url}/f | 700 380)\n\n"
                        f"![iframe]({self.server.url}/f | {COVERING})\n")
        program, window, host = self.start()
        vespra = joined(host)["id"]
        self.desktop.click_in(window, *UPDATES_TAB)
        time.sleep(1.5)
        self.desktop.click_in(window, *FIRST_RELEASE)
        wait_for(lambda: self.server.paths("GET /f"), timeout=30, what="the frame to load")
        time.sleep(1.5)
        self.screenshot(window, "opened")
        for count, action in enumerate(ACTIONS, 1):
            self.desktop.click_in(window, *IN_THE_FRAME)
            wait_for(lambda: len(self.server.paths("GET /clicked")) == count, timeout=10,
                     what=f"the click for {action}: {self.server.requests}")
            time.sleep(1.5)
            self.assertTrue(program.alive(), f"the program ended after {action}")
        self.screenshot(window, "after")
        self.assert_page_serves(program, window, host)
        self.assertEqual(joined(host)["id"], vespra)
        self.assertEqual(program.count("out", "📣 Host disconnected VESPRA"), 0)

    def test_the_page_comes_back_after_its_web_process_is_killed(self):
        program, window, host = self.start()
        web = wait_for(lambda: web_processes(program.proc.pid), what="the web process")
        since = len(host.frames)
        for pid in web:
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: any(f.get("type") == "hosts-update" and not any(
            h.get("hostName") == "VESPRA" for h in f["data"]["hostList"])
            for f in host.frames[since:]), timeout=10, what="the page to leave the relay")
        wait_for(lambda: joined(host, since), timeout=10, what="the page back on the relay")
        wait_for(lambda: colours(self.desktop, window) > 16, timeout=20, what="the page to draw")
        self.screenshot(window, "restored")
        self.assert_page_serves(program, window, host)
        # The page started the relay again: that task found the port held by the program's own
        # relay and ended with its line on standard error, and nothing in the log.
        program.wait_line("err", lambda line: line.startswith("Failed to bind"), timeout=10)
        log = self.desktop.log_text()
        self.assertEqual(log.count("The page's web process ended (it crashed or was killed); "
                                   "loading the page again"), 1)
        self.assertNotIn("bind", log.lower())


    def test_the_page_that_comes_back_leaves_the_window_as_the_user_has_it(self):
        # Started in the background: the page hides the window; the user brings it back.
        path = os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "Quillmere", "Trelmora",
                            "Config", "prefs.json")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            json.dump({"app_launchInBg": True}, f)
        program = Program(self.desktop)
        host = RelayHost("AEFT-Main")
        self.hosts.append(host)
        wait_for(lambda: joined(host), timeout=30, what="the page on the relay")
        wait_for(lambda: self.desktop.window() is None, what="the window to hide")
        self.desktop.click(*self.desktop.tray_icon())
        wait_for(lambda: self.desktop.window(), what="the tray to show the window")

        since = len(host.frames)
        for pid in wait_for(lambda: web_processes(program.proc.pid), what="the web process"):
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: joined(host, since), timeout=15, what="the page back on the relay")
        time.sleep(2)  # past the moment a first start would hide the window
        self.assertIsNotNone(self.desktop.window(), "the window was hidden again")


class UnsandboxedFrameTest(unittest.TestCase):
    """What the web view itself does, with no sandbox in the way (the fixture page's frame)."""

    def test_the_web_view_refuses_every_way_out_of_a_frame(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        server = FrameServer()
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        program = Program(desktop, program=FIXTURE)
        fixture = Fixture()
        self.addCleanup(fixture.close)
        window = wait_for(lambda: desktop.window(), timeout=30, what="the window")[0]
        self.assertEqual(fixture.calls({"frame": server.url + "/unsandboxed"}), [{"ok": None}])
        wait_for(lambda: server.paths("GET /unsandboxed"), what="the frame to load")
        time.sleep(1)
        # The middle button first (the window made active): the frame's link in a new window.
        desktop.click_in(window, 400, 240, button=2)
        wait_for(lambda: "by=middle" in desktop.log_text(), what="the middle click's refusal")
        left, top = desktop.origin(window)
        for count, way in enumerate(WAYS, 1):
            desktop.click(left + 400, top + 240)
            wait_for(lambda: len(server.paths("POST /clicked")) == count, timeout=10,
                     what=f"the click for {way}: {server.requests}")
            time.sleep(1)
            self.assertTrue(program.alive(), f"the program ended after {way}: {program.lines}")
        desktop.screenshot(os.path.join(os.environ.get("TRELMORA_BUILD_DIR", desktop.root),
                                        "e2e-page-stays-unsandboxed.png"), window)

        away = server.url + "/away"
        shown = ": it shows only the program's page"
        expected = [f"Refused to open a new window for {away}?by=open from window main",
                    f"Refused to show {away}?by=location in window main" + shown,
                    f"Refused to show {away}?by=replace in window main" + shown,
                    f"Refused to show {away}?by=link in window main" + shown,
                    f"Refused to show {away} in window main" + shown,
                    f"Refused to open a new window for {away}?by=blank from window main",
                    f"Refused to open a new window for {away}?by=blank-form from window main",
                    "Refused to show about:blank in window main" + shown,
                    "Refused to show data:text/html,x in window main" + shown,
                    f"Refused to show {server.unreachable} in window main" + shown,
                    f"Refused to open a new window for {away}?by=middle from window main"]
        # Each way out gives one refusal: its line, or a count of its template (refusals of one
        # template in one second are folded; the count is written when the second ends).
        templates = {"Refused to show ": "Refused to show {} in window main" + shown,
                     "Refused to open a new window for ":
                         "Refused to open a new window for {} from window main"}

        def messages():
            return [line.split("][WARN] ", 1)[1] for line in desktop.log_text().splitlines()
                    if "][WARN] " in line]

        def whole(found):
            return [m for m in found if any(m.startswith(head) for head in templates)]

        def refused(found):
            return {head: sum(1 for m in whole(found) if m.startswith(head)) +
                    sum(n for n, folded in folded_counts(found) if folded == pattern)
                    for head, pattern in templates.items()}
        wanted = {head: sum(1 for line in expected if line.startswith(head)) for head in templates}
        wait_for(lambda: refused(messages()) == wanted, timeout=30,
                 what=f"{wanted} refusals: {refused(messages())}")
        found = messages()
        refusals = "\n".join(m for m in found if "Refused" in m)
        for message in whole(found):
            self.assertIn(message, expected, refusals)
            self.assertEqual(whole(found).count(message), 1, f"{message}\n{refusals}")
        # The page stayed: still joined, and still answering its driver.
        self.assertEqual(fixture.calls(("greet", {"name": "still here"}))[0].keys(), {"ok"})


def web_processes(parent):
    """The WebKit web processes under `parent`, however deep."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{entry}/comm") as f:
                    name = f.read().strip()
            except OSError:
                continue
            children.setdefault(int(fields[1]), []).append((int(entry), name))
    found, todo = [], [parent]
    while todo:
        for pid, name in children.get(todo.pop(), []):
            todo.append(pid)
            if name.startswith("WebKitWebProces"):
                found.append(pid)
    return found


if __name__ == "__main__":
    unittest.main()
