"""What comes from outside the page acts with none of its powers. Frames in the release notes of
a cached feed try the relay from nested sandboxed srcdoc, data: and blob: frames on every address
form of this machine, answer 401 (Basic and Digest, reloading themselves), offer a file chooser
under the pointer and move the joint history back after the page came back once: no host joins,
no credentials are sent, no dialog shows, the top frame keeps the page, and each refusal is
logged. Another program's drag of a javascript: address (and of files, data: and http addresses)
dropped on the window runs nothing and opens nothing. After the page's restarts stopped, a tray
click that shows the window, or a second launch, brings the page back."""

import base64
import html
import http.server
import json
import os
import signal
import subprocess
import threading
import time
import unittest
import urllib.parse

from desktop import Desktop, Program, RelayHost, wait_for
from process_lines import count_logged
from test_page import colours
from test_page_stays import FIRST_RELEASE, IN_THE_FRAME, UPDATES_TAB, joined, web_processes

HERE = os.path.dirname(os.path.abspath(__file__))
RELAY_FORMS = ("ws://127.0.0.1:61803/", "ws://localhost:61803/", "ws://[::1]:61803/",
               "ws://0.0.0.0:61803/", "ws://127.1:61803/", "ws://2130706433:61803/",
               "http://127.0.0.1:61803/")
NESTED = ("srcdoc", "data", "blob", "srcdoc-unsandboxed")

# Runs in each nested frame: every address form, a WebSocket joining as a host (or a request for
# the http form); the outcome of each goes to the web server.
TRY_RELAY = """<script>
(function (frame, forms, report) {
  forms.forEach(function (form, index) {
    function tell(outcome) {
      fetch(report + '?frame=' + frame + '&form=' + index + '&outcome=' + outcome,
            { mode: 'no-cors' });
    }
    if (form.indexOf('http') === 0) {
      fetch(form, { mode: 'no-cors' }).then(function () { tell('open'); },
                                             function () { tell('refused'); });
      return;
    }
    var told = false;
    try {
      var socket = new WebSocket(form);
      socket.onopen = function () {
        told = true;
        socket.send(JSON.stringify({ type: 'join-trelmora',
                                     data: { hostName: 'INTRUDER-' + frame + '-' + index } }));
        tell('open');
      };
      socket.onerror = socket.onclose = function () { if (!told) { told = true; tell('refused'); } };
    } catch (error) {
      tell('refused');
    }
  });
})(%s, %s, %s);
</script>"""

AUTH = b"<!doctype html><p>protected</p>"
# Asks for the protected page again and again, as a 401 page that reloads itself would.
AUTH_LOOP = """<!doctype html><body><script>
  var rounds = 0;
  (function again() {
    var frame = document.createElement('iframe');
    frame.src = %s + '?round=' + rounds;
    document.body.appendChild(frame);
    if (++rounds < 3) setTimeout(again, 300);
  })();
</script></body>"""

CHOOSER = """<!doctype html>
<body style="margin:0"><input type="file" id="f"
  style="position:fixed;left:0;top:0;width:100vw;height:100vh;opacity:0.5">
<script>document.getElementById('f').addEventListener('click', function (event) {
  if (event.isTrusted) fetch('/clicked');
});</script></body>"""

# A frame moves the joint history back, one step and five.
HISTORY = """<!doctype html><p>history</p>
<script>
  fetch('/moving?length=' + history.length).then(function () {
    history.go(-1);
    setTimeout(function () { history.go(-5); fetch('/moved'); }, 500);
  });
</script>"""


class FrameServer(http.server.ThreadingHTTPServer):
    def __init__(self):
        self.requests = []
        self.outcomes = {}
        self.authorized = []
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), FrameHandler)
        self.url = f"http://127.0.0.1:{self.server_address[1]}"

    def paths(self, prefix):
        with self.lock:
            return [r for r in self.requests if r.startswith(prefix)]

    def relay_page(self):
        def tries(frame):
            return TRY_RELAY % (json.dumps(frame), json.dumps(RELAY_FORMS),
                                json.dumps(self.url + "/report"))
        data = "data:text/html;base64," + base64.b64encode(tries("data").encode()).decode()
        return ("<!doctype html><body>"
                f'<iframe sandbox="allow-scripts" srcdoc="{html.escape(tries("srcdoc"))}"></iframe>'
                f'<iframe srcdoc="{html.escape(tries("srcdoc-unsandboxed"))}"></iframe>'
                f'<iframe sandbox="allow-scripts" src="{data}"></iframe>'
                "<script>var frame = document.createElement('iframe');"
                "frame.setAttribute('sandbox', 'allow-scripts');"
                f"frame.src = URL.createObjectURL(new Blob([{json.dumps(tries('blob'))}],"
                " {type: 'text/html'}));"
                "document.body.appendChild(frame);</script></body>").replace("</script>\"",
                                                                           "<\\/script>\"")


class FrameHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with self.server.lock:
            self.server.requests.append(self.path)
            if self.headers.get("Authorization"):
                self.server.authorized.append(self.path)
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/report":
            query = dict(urllib.parse.parse_qsl(url.query))
            with self.server.lock:
                self.server.outcomes[(query["frame"], int(query["form"]))] = query["outcome"]
            return self.answer(200, b"")
        if url.path.startswith("/auth-"):
            scheme = url.path[len("/auth-"):]
            challenge = ('Basic realm="notes"' if scheme == "basic" else
                         'Digest realm="notes", nonce="0123456789abcdef", qop="auth"')
            return self.answer(401, AUTH, [("WWW-Authenticate", challenge)])
        if url.path.startswith("/loop-"):
            return self.answer(200, (AUTH_LOOP % json.dumps(
                "/auth-" + url.path[len("/loop-"):])).encode())
        pages = {"/relay": lambda: self.server.relay_page(), "/chooser": lambda: CHOOSER,
                 "/history": lambda: HISTORY}
        page = pages.get(url.path)
        self.answer(200, (page() if page else "<!doctype html><p>ok</p>").encode())

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class WindowTest(unittest.TestCase):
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
        self.program = Program(self.desktop)
        self.window = wait_for(lambda: self.desktop.window(), timeout=30, what="the window")[0]
        self.host = RelayHost("AEFT-Main")
        self.hosts.append(self.host)
        wait_for(lambda: joined(self.host), timeout=30, what="the page on the relay")
        wait_for(lambda: colours(self.desktop, self.window) > 16, timeout=60,
                 what="the page to draw")
        return self.program

    def open_notes(self):
        self.desktop.click_in(self.window, *UPDATES_TAB)
        time.sleep(1.5)  # the view's opening animation
        self.desktop.click_in(self.window, *FIRST_RELEASE)

    def screenshot(self, name):
        """Kept in the build folder for a person to look at."""
        path = os.path.join(os.environ.get("TRELMORA_BUILD_DIR", self.desktop.root),
                            f"e2e-window-refuses-{name}.png")
        self.desktop.screenshot(path, self.window)
        return path

    def hosts_seen(self):
        return {h.get("hostName") for f in self.host.frames if f.get("type") == "hosts-update"
                for h in f["data"]["hostList"]}

    def assert_page_serves(self, vespra):
        self.assertTrue(self.program.alive())
        self.assertEqual((joined(self.host) or {}).get("id"), vespra, "the page left the relay")
        opened = len(self.opened())
        self.host.send({"type": "action", "to": "VESPRA", "data": {
            "fromApp": "AEFT", "fromId": "Main", "func": "OPEN_LINK",
            "url": "https://example.com/after"}})
        wait_for(lambda: self.opened()[opened:] == ["1:https://example.com/after"],
                 what="the link to open")

    def log_count(self, text):
        """Records holding `text`: written whole, or folded into the counts of their template
        (records of one template in one second are counted, the count written when it ends)."""
        return count_logged(self.desktop.log_text(), text)


class NotesFramesTest(WindowTest):
    def test_no_frame_reaches_the_relay_on_any_address(self):
        self.desktop.cache_feed(f"![iframe]({self.server.url}/relay | 600 200)\n")
        self.start()
        vespra = joined(self.host)["id"]
        self.open_notes()
        expected = {(frame, form) for frame in NESTED for form in range(len(RELAY_FORMS))}
        wait_for(lambda: set(self.server.outcomes) >= expected, timeout=60,
                 what=f"every frame's try of every form: {sorted(self.server.outcomes)}")
        self.assertEqual({key: outcome for key, outcome in self.server.outcomes.items()
                          if outcome != "refused"}, {})
        self.assertEqual({name for name in self.hosts_seen() if "INTRUDER" in name}, set())
        # Every refusal is logged, naming the address in WebKit's form of it. WebKit itself
        # refuses 0.0.0.0 to every document before any rule is asked: no line for that one.
        logged = {"ws://127.0.0.1:61803/": 3, "ws://localhost:61803/": 1,
                  "ws://[::1]:61803/": 1, "http://127.0.0.1:61803/": 1}
        for address, per_frame in logged.items():
            line = (f"Refused a frame's connection to {address} in window main: only the "
                    "program's page connects to the relay")
            wait_for(lambda: self.log_count(line) >= per_frame * len(NESTED), timeout=20,
                     what=f"a line for each refused connection to {address}")
        self.assert_page_serves(vespra)

    def test_a_frame_answering_401_gets_no_dialog_and_no_credentials(self):
        self.desktop.cache_feed(f"![iframe]({self.server.url}/loop-basic | 600 200)\n\n"
                        f"![iframe]({self.server.url}/loop-digest | 600 200)\n")
        self.start()
        vespra = joined(self.host)["id"]
        self.open_notes()
        # Each frame asks three times in a row, every request refused.
        for scheme in ("basic", "digest"):
            wait_for(lambda: len(self.server.paths(f"/auth-{scheme}")) >= 3, timeout=60,
                     what=f"the {scheme} frame to ask three times")
        # A line for each request WebKit asks about, two at least (WebKit may answer
        # a challenge that comes while the same one waits with that one's answer).
        wait_for(lambda: self.log_count(
            f"Refused to ask for credentials for {self.server.url} in window main") >= 2,
            timeout=20, what="a line for each refused request")
        self.screenshot("401")
        self.assertEqual(self.server.authorized, [])
        self.assertEqual(set(self.desktop.windows()) - {"tint2"}, {"Trelmora"})
        self.assert_page_serves(vespra)

    def test_a_file_input_opens_no_chooser(self):
        self.desktop.cache_feed(f"![iframe]({self.server.url}/chooser | 700 380)\n")
        self.start()
        vespra = joined(self.host)["id"]
        self.open_notes()
        wait_for(lambda: self.server.paths("/chooser"), timeout=30, what="the frame to load")
        time.sleep(1.5)  # the frame drawn where it will be clicked
        self.desktop.click_in(self.window, *IN_THE_FRAME)
        wait_for(lambda: self.server.paths("/clicked"), timeout=10, what="the click on the input")
        wait_for(lambda: self.log_count("Refused to open a file chooser in window main") == 1,
                 what="the chooser's refusal")
        self.screenshot("chooser")
        self.assertEqual(set(self.desktop.windows()) - {"tint2"}, {"Trelmora"})
        self.assert_page_serves(vespra)

    def test_a_frame_moving_history_after_the_page_came_back_leaves_the_page(self):
        self.desktop.cache_feed(f"![iframe]({self.server.url}/history | 300 100)\n")
        self.start()
        for pid in wait_for(lambda: web_processes(self.program.proc.pid), what="web process"):
            os.kill(pid, signal.SIGKILL)
        since = len(self.host.frames)
        vespra = wait_for(lambda: joined(self.host, since), timeout=30,
                          what="the page back on the relay")["id"]
        wait_for(lambda: colours(self.desktop, self.window) > 16, timeout=60,
                 what="the page to draw")
        self.open_notes()
        wait_for(lambda: self.server.paths("/moved"), timeout=30, what="the frame's moves")
        wait_for(lambda: self.log_count("Refused to go back or forward to app://localhost/") >= 1,
                 what="the move's refusal")
        self.assert_page_serves(vespra)
        self.assertEqual(self.program.count("out", "📣 Host disconnected VESPRA"), 1)


class DropTest(WindowTest):
    # The types another GTK program offers for an address, and those a browser offers for a link.
    SOURCES = {
        "uri-list": ("text/uri-list",),
        "browser": ("text/uri-list", "_NETSCAPE_URL", "text/x-moz-url", "text/html",
                    "text/plain;charset=utf-8", "UTF8_STRING", "text/plain"),
    }

    def drag(self, text, types):
        """Drags from another program's window onto the page and lets go; returns the line the
        source printed at the end."""
        source = Program(self.desktop, program="/usr/bin/python3",
                         args=(os.path.join(HERE, "drag_source.py"), text, *types))
        source.wait_line("out", lambda line: line == "ready", timeout=20)
        before = self.log_count("Refused a drop of ")
        source_window = wait_for(lambda: self.desktop.window("Drag source"), what="the source")
        left, top = self.desktop.origin(source_window[0])
        target_left, target_top = self.desktop.origin(self.window)
        self.desktop.run(["xdotool", "mousemove", "--sync", str(left + 100), str(top + 60),
                          "mousedown", "1"])
        for step in range(1, 6):  # past GTK's drag threshold, then over the page
            self.desktop.run(["xdotool", "mousemove", "--sync", str(left + 100 + 8 * step),
                              str(top + 60)])
        source.wait_line("out", lambda line: line == "begin", timeout=10)
        for step in range(1, 11):
            self.desktop.run(["xdotool", "mousemove", "--sync",
                              str(target_left + 300 + 20 * step), str(target_top + 200)])
        wait_for(lambda: self.log_count("Refused a drop of ") > before, timeout=10,
                 what="the drag's refusal")
        self.desktop.run(["xdotool", "mouseup", "1"])
        end = source.wait_line("out", lambda line: line.startswith("end"), timeout=10)
        source.proc.terminate()
        return end, source

    def test_nothing_dropped_on_the_window_runs_or_opens(self):
        self.start()
        vespra = joined(self.host)["id"]
        home = self.desktop.env["HOME"]
        script = ("javascript:window.__TRELMORA__.invoke('plugin:fs|write_text_file',"
                  f"{{path:'{home}/dropped.txt',data:'x'}});"
                  "window.__TRELMORA__.invoke('plugin:opener|open_url',{url:'https://example.com/x'});"
                  "document.title='x'")
        drops = [(name, script, types) for name, types in self.SOURCES.items()]
        drops += [("file", "file:///etc/hostname", ("text/uri-list",)),
                  ("data", "data:text/html,<script>document.title='x'</script>", ("text/uri-list",)),
                  ("http", f"{self.server.url}/dropped", ("text/uri-list", "text/plain")),
                  ("page", "app://localhost/index.html?dropped", ("text/uri-list",))]
        for name, text, types in drops:
            with self.subTest(name):
                count = self.log_count("Refused a drop of " + ", ".join(types) + " in window main")
                end, source = self.drag(text, types)
                self.assertEqual(end, "end refused")
                self.assertFalse([line for line in source.lines["out"] if line.startswith("asked")])
                wait_for(lambda: self.log_count(
                    "Refused a drop of " + ", ".join(types) + " in window main: the window takes "
                    "no drops") >= count + 1, what="the drop's refusal")
                self.assert_page_serves(vespra)
        self.assertFalse(os.path.exists(os.path.join(home, "dropped.txt")))
        self.assertEqual(self.opened(), ["1:https://example.com/after"] * len(drops))
        self.assertEqual(self.server.paths("/dropped"), [])
        self.assertEqual(self.desktop.window()[0], self.window)
        self.screenshot("after-drops")


class ReloadLimitTest(WindowTest):
    def stop_restarts(self):
        """Ends the web process until the page's restarts stop."""
        for _ in range(4):
            since = len(self.host.frames)
            for pid in wait_for(lambda: web_processes(self.program.proc.pid), timeout=30,
                                what="the web process"):
                os.kill(pid, signal.SIGKILL)
            wait_for(lambda: any(f.get("type") == "hosts-update" and not any(
                h.get("hostName") == "VESPRA" for h in f["data"]["hostList"])
                for f in self.host.frames[since:]), timeout=30, what="the page to leave")
            if "is not loaded again" in self.desktop.log_text():
                return
            wait_for(lambda: joined(self.host, since), timeout=30, what="the page back")
        wait_for(lambda: "is not loaded again" in self.desktop.log_text(), what="the stop")

    def test_a_tray_click_that_shows_the_window_brings_the_page_back(self):
        self.start()
        self.stop_restarts()
        self.desktop.click(*self.desktop.tray_icon())
        wait_for(lambda: self.desktop.window() is None, what="the click to hide the window")
        since = len(self.host.frames)
        self.desktop.click(*self.desktop.tray_icon())
        wait_for(lambda: joined(self.host, since), timeout=30, what="the page back on the relay")
        self.assertEqual(self.log_count("The window was brought back; loading the page again"), 1)

    def test_a_second_launch_brings_the_page_back(self):
        self.start()
        self.stop_restarts()
        since = len(self.host.frames)
        second = subprocess.run([self.program.proc.args[0]], env=self.desktop.env, timeout=30,
                                capture_output=True)
        self.assertEqual(second.returncode, 0)
        wait_for(lambda: joined(self.host, since), timeout=30, what="the page back on the relay")
        self.assertEqual(self.log_count("The window was brought back; loading the page again"), 1)


if __name__ == "__main__":
    unittest.main()
