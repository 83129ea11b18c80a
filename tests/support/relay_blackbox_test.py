"""Black-box tests of the relay: relay-harness driven by an independent WebSocket client.

Each test starts its own harness on a free port with its own temporary HOME and XDG folders and
checks what a client sees on the wire and the lines the relay writes on its two streams.
Run with Debian's /usr/bin/python3 (python3-websockets); RELAY_HARNESS names the program.
"""

import asyncio
import base64
import json
import os
import queue
import resource
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import sys
import unittest

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from process_lines import ProcessLines, folded_counts, wait_first  # noqa: E402

HARNESS = os.environ.get("RELAY_HARNESS", "../../build/bin/relay-harness")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Harness(ProcessLines):
    """One relay-harness process with its lines collected per stream."""

    def __init__(self, port=None, env_root=None, args=(), max_files=None, max_memory=None):
        self.root = env_root or tempfile.mkdtemp(prefix="relay-blackbox-")
        self.port = port or free_port()
        env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data")):
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
            env[name] = os.path.join(self.root, sub)
        def limit_files():  # max_files: one number for both limits, or (soft, hard)
            if max_files is not None:
                limits = max_files if isinstance(max_files, tuple) else (max_files, max_files)
                resource.setrlimit(resource.RLIMIT_NOFILE, limits)
            if max_memory is not None:
                resource.setrlimit(resource.RLIMIT_AS, (max_memory, max_memory))
        self.proc = subprocess.Popen([HARNESS, "--port", str(self.port), *args], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=limit_files)
        ProcessLines.__init__(self, self.proc)

    def started(self):
        self.wait_line("out", f"WebSocket server is running on ws://localhost:{self.port}")
        return self

    def cpu_seconds(self):
        """User and system CPU time of the harness so far."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def prefs_file(self):
        return os.path.join(self.root, "config", "Quillmere", "Trelmora", "Config", "prefs.json")

    def stop(self, remove=True):
        self.proc.terminate()
        self.proc.wait(10)
        if remove:
            shutil.rmtree(self.root, ignore_errors=True)


class RelayCase(unittest.TestCase):
    def setUp(self):
        self.relay = Harness().started()
        self.addCleanup(self.relay.stop)

    def run_async(self, coroutine):
        asyncio.run(asyncio.wait_for(coroutine, 30))

    def uri(self):
        return f"ws://localhost:{self.relay.port}"

    async def joined(self, name):
        ws = await websockets.connect(self.uri(), max_size=None)
        await ws.send(json.dumps({"type": "join-trelmora", "data": {"hostName": name}}))
        connected = json.loads(await ws.recv())
        await ws.recv()  # the hosts-update of this join
        return ws, connected["data"]["id"]

    def lines_since(self, stream, start):
        with self.relay.cond:
            return list(self.relay.lines[stream][start:])


def upgrade(port, headers=None, receive_buffer=None, keys=None, after=b""):
    """(socket, status line, bytes after the answer) of an upgrade request made by hand.

    `headers` replaces the Host and adds others (a value of None leaves the header out); `keys`
    are the Sec-WebSocket-Key lines (one new key when not given); `after` is sent in the same
    write, after the request."""
    sock = socket.socket()
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.settimeout(10)
    sock.connect(("127.0.0.1", port))
    if keys is None:
        keys = [base64.b64encode(os.urandom(16)).decode()]
    fields = {"Host": f"localhost:{port}"}
    fields.update(headers or {})
    lines = [f"{name}: {value}" for name, value in fields.items() if value is not None]
    lines += [f"Sec-WebSocket-Key: {key}" for key in keys]
    sock.sendall(("GET / HTTP/1.1\r\n" + "".join(line + "\r\n" for line in lines) +
                  "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n").encode("latin-1") + after)
    response = b""
    while b"\r\n\r\n" not in response:
        chunk = sock.recv(4096)
        if not chunk:
            break
        response += chunk
    head, _, rest = response.partition(b"\r\n\r\n")
    return sock, head.split(b"\r\n", 1)[0].decode(), rest


def raw_connect(port, receive_buffer=None):
    """A TCP socket that completed the WebSocket upgrade by hand."""
    sock, status, rest = upgrade(port, receive_buffer=receive_buffer)
    assert status.startswith("HTTP/1.1 101"), status
    return sock, rest


def reset(sock):
    """Ends a TCP connection with a reset instead of an orderly close."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def frame(opcode, payload, mask=True, declared_length=None, fin=True):
    length = len(payload) if declared_length is None else declared_length
    head = bytes([(0x80 if fin else 0) | opcode])
    bit = 0x80 if mask else 0
    if length < 126:
        head += bytes([bit | length])
    elif length < 65536:
        head += bytes([bit | 126]) + struct.pack("!H", length)
    else:
        head += bytes([bit | 127]) + struct.pack("!Q", length)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def read_frame(sock, buffered=b""):
    """(opcode, payload, rest) of the next server frame."""
    data = buffered
    while True:
        if len(data) >= 2:
            length = data[1] & 0x7F
            offset = 2
            if length == 126:
                length, offset = struct.unpack("!H", data[2:4])[0], 4
            elif length == 127:
                length, offset = struct.unpack("!Q", data[2:10])[0], 10
            if len(data) >= offset + length:
                return data[0] & 0x0F, data[offset:offset + length], data[offset + length:]
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        data += chunk


def join_raw(port, name):
    """A raw socket joined under `name`, its "connected" and "hosts-update" read."""
    sock, rest = raw_connect(port)
    sock.sendall(frame(1, json.dumps({"type": "join-trelmora", "data": {"hostName": name}}).encode()))
    _, _, rest = read_frame(sock, rest)
    _, _, rest = read_frame(sock, rest)
    return sock, rest


def read_large_frame(sock, buffered=b""):
    """(opcode, payload) of the next server frame, read into one buffer of its announced size."""
    head = bytearray(buffered)
    while len(head) < 10:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        head += chunk
    length, offset = head[1] & 0x7F, 2
    if length == 126:
        length, offset = struct.unpack("!H", head[2:4])[0], 4
    elif length == 127:
        length, offset = struct.unpack("!Q", head[2:10])[0], 10
    payload = bytearray(length)
    have = min(length, len(head) - offset)
    payload[:have] = head[offset:offset + have]
    view = memoryview(payload)
    while have < length:
        got = sock.recv_into(view[have:], length - have)
        if not got:
            raise ConnectionError("closed")
        have += got
    return head[0] & 0x0F, bytes(payload)


# The template of a take-over's closing line: lines of one template in a second are folded.
TAKEN_OVER = "Closing the connection from {}: a newer connection has joined under its host name"


def is_taken_over(line):
    return line.startswith("Closing the connection from 127.0.0.1:") and line.endswith(
        ": a newer connection has joined under its host name")


class JoinsTest(RelayCase):
    def test_join_and_take_over_write_their_lines(self):
        async def scenario():
            first, first_id = await self.joined("AEFT-A")
            port = first.local_address[1]
            self.relay.wait_line("out", f"Connection attempt from: 127.0.0.1:{port}")
            self.relay.wait_line("out", f"✅ WebSocket handshake successful from 127.0.0.1:{port}")
            self.relay.wait_line("out", "host registered AEFT-A")
            self.relay.wait_line(
                "out", f'broadcasting host list update [{{hostName: "AEFT-A", id: "{first_id}"}}]')

            second = await websockets.connect(self.uri())
            await second.send('["join-trelmora",["AEFT-A"]]')
            self.assertEqual(
                await second.recv(),
                '{"data":{"hostId":"AEFT-A","id":"%s","message":"successfully re-joined trelmora"},'
                '"type":"connected"}' % first_id)
            self.relay.wait_line("out", "🪠 host re-registered AEFT-A")
            await first.close()
            await second.close()
        self.run_async(scenario())

    def test_refused_join_is_answered_and_closed_without_a_code(self):
        async def scenario():
            ws = await websockets.connect(self.uri())
            await ws.send('{"type":"join-trelmora","data":{"hostName":null}}')
            self.assertEqual(await ws.recv(), '{"message":"hostName is required","type":"error"}')
            with self.assertRaises(websockets.ConnectionClosed):
                await ws.recv()
            self.assertEqual(ws.close_code, 1005)  # a Close frame without status code
            self.relay.wait_line("out", "timeout: connection closed")
        self.run_async(scenario())


    def test_each_take_over_closes_the_earlier_connection_with_one_line(self):
        async def scenario():
            watcher, _ = await self.joined("W")
            earlier, _ = await self.joined("AEFT-A")
            await watcher.recv()  # AEFT-A's join
            # Two clients insisting on one name: each join takes the name over.
            for round in range(4):
                port = earlier.local_address[1]
                later, _ = await self.joined("AEFT-A")
                self.assertEqual(json.loads(await watcher.recv())["type"], "hosts-update")
                with self.assertRaises(websockets.ConnectionClosed):
                    await asyncio.wait_for(earlier.recv(), 5)
                self.assertEqual(earlier.close_code, 1005)  # a Close frame without status code
                self.relay.wait_count("out", is_taken_over, round + 1, pattern=TAKEN_OVER)
                earlier = later
            # The closed ones removed nothing and sent no update: the next frame W gets is this.
            await earlier.send('{"type":"x","to":"W","data":"marker"}')
            self.assertEqual(json.loads(await watcher.recv())["data"], "marker")
            self.assertEqual(self.relay.count("out", "📣 Host disconnected AEFT-A"), 0)
            self.assertEqual(self.relay.count(
                "out", lambda line: line.startswith("Closing the connection"), TAKEN_OVER), 4)
            self.assertLessEqual({p for _, p in folded_counts(self.relay.lines["out"])
                                  if p.startswith("Closing")}, {TAKEN_OVER})
            await earlier.close()
            await watcher.close()
        self.run_async(scenario())

    def test_a_web_page_cannot_join_under_the_page_name(self):
        async def join(name, origin):
            ws = await websockets.connect(self.uri(), origin=origin)
            await ws.send(json.dumps({"type": "join-trelmora", "data": {"hostName": name}}))
            try:
                return ws, json.loads(await ws.recv())["type"] == "connected"
            except websockets.ConnectionClosed:
                self.assertEqual(ws.close_code, 1005)
                return ws, False

        async def scenario():
            page, joined = await join("VESPRA", "app://localhost")
            self.assertTrue(joined)
            await page.recv()
            # Origins that a page of any web site can have (a sandboxed frame sends "null").
            for refused, origin in enumerate(("null", "file://", "vscode-webview://abc",
                                              "APP://LOCALHOST"), 1):
                with self.subTest(origin=origin):
                    ws, joined = await join("VESPRA", origin)
                    self.assertFalse(joined)
                    # One line each, or a count for those of the same second.
                    self.relay.wait_count(
                        "err", lambda line: line.startswith('❌ Join as "VESPRA" refused from ')
                        and line.endswith(": its Origin is not the page's own"),
                        refused, pattern="❌ Join as {} refused from {}: its Origin is not the "
                                         "page's own")
                    await ws.close()
            host, joined = await join("AEFT-A", "null")  # other names: as before
            self.assertTrue(joined)
            await host.recv()
            # The page kept its name and its traffic.
            await host.send('{"type":"x","to":"VESPRA","data":"for the page"}')
            while (frame := json.loads(await page.recv()))["type"] != "action":
                pass
            self.assertEqual(frame["data"], "for the page")
            # A local process (no Origin) and a page served on the loopback may be the page.
            for origin in (None, "http://localhost:5173", "https://127.0.0.1"):
                with self.subTest(origin=origin):
                    ws, joined = await join("VESPRA", origin)
                    self.assertTrue(joined)
                    await ws.close()
            await host.close()
            await page.close()
        self.run_async(scenario())


class RoutingTest(RelayCase):
    def test_routing_lines_and_unparsable_frames(self):
        async def scenario():
            a, _ = await self.joined("A")
            b, _ = await self.joined("B")
            await a.recv()  # B's join
            await a.send('{"type":"a\\"b\\n","to":"B","data":{"func":"OPEN_LINK"}}')
            action = json.loads(await b.recv())
            self.assertEqual(action["from"], "A")
            self.assertEqual(action["data"]["func"], "OPEN_LINK")
            self.assertEqual(action["data"]["version"], "1.0.0")
            self.relay.wait_line("out", 'received message "a\\"b\\n"')
            self.relay.wait_line("out", "Forwarding message from A to B, found 1 target hosts.")
            await a.send('{"type":"x","to":"A"}')
            self.relay.wait_line("out", "Forwarding message from A to A, found 0 target hosts.")
            await a.send("{not json")
            self.relay.wait_line("err", "Failed to parse incoming message")
            await a.send('{"type":"x","to":"ALL","data":7}')
            self.assertEqual(await a.recv(), '{"data":7,"from":"A","type":"action"}')
            await a.close()
            await b.close()
        self.run_async(scenario())


class SavePrefsTest(RelayCase):
    def test_save_lines_and_file(self):
        async def scenario():
            a, _ = await self.joined("A")
            await a.send('{"type":"save-prefs","data":{"prefs":{"app_launchInBg":true,'
                          '"buttonHide":["AEFT-x"],"imageExport_scale":3}}}')
            self.assertEqual(await a.recv(),
                             '{"message":"Preferences saved successfully.","type":"prefs-saved"}')
            update = json.loads(await a.recv())
            self.assertEqual(update["data"]["prefs"]["imageExport_scale"], 3.0)
            self.relay.wait_line(
                "out", 'data message Object {"prefs": Object {"app_launchInBg": Bool(true), '
                       '"buttonHide": Array [String("AEFT-x")], "imageExport_scale": Number(3)}}')
            self.relay.wait_line("out", "Prefs saved successfully")
            with open(self.relay.prefs_file(), "rb") as f:
                text = f.read()
            self.assertIn(b'  "app_launchInBg": true,\n', text)
            self.assertIn(b'  "buttonHide": [\n    "AEFT-x"\n  ],\n', text)
            self.assertIn(b'  "imageExport_scale": 3.0,\n', text)

            await a.send('{"type":"save-prefs","data":[1,"x",null]}')
            await a.recv()  # only the hosts-update, no answer
            self.relay.wait_line("out", 'data message Array [Number(1), String("x"), Null]')
            self.relay.wait_line("err", "Invalid prefs data")
            with open(self.relay.prefs_file(), "rb") as f:
                self.assertEqual(f.read(), text)
            await a.close()
        self.run_async(scenario())


    def test_a_record_past_the_size_bound_is_refused_and_actions_stay_small(self):
        async def scenario():
            a, _ = await self.joined("A")
            b, _ = await self.joined("B")
            await a.recv()  # B's join
            with open(self.relay.prefs_file(), "rb") as f:
                before = f.read()
            await a.send(json.dumps({"type": "save-prefs", "data": {"prefs": {
                "app_latestVersion": "v" * (4 * 1024 * 1024)}}}))
            answer = json.loads(await a.recv())
            self.assertEqual(answer["type"], "error")
            self.assertRegex(answer["message"],
                             r"^Failed to save preferences: the record is \d+ bytes, more than "
                             r"the 65536 bytes a preferences record may hold$")
            self.relay.wait_line("err", "Failed to save prefs: " + answer["message"].split(": ", 1)[1])
            for ws in (a, b):
                update = await ws.recv()
                self.assertLess(len(update), 2048)
            with open(self.relay.prefs_file(), "rb") as f:
                self.assertEqual(f.read(), before)
            # Small actions stay small frames for their receivers.
            await a.send('{"type":"x","to":"B","data":{"func":"CEP_REFRESH"}}')
            self.assertLess(len(await b.recv()), 2048)
            await a.close()
            await b.close()
        self.run_async(scenario())


class LifecycleTest(RelayCase):
    def test_second_start_fails_to_bind_and_first_keeps_serving(self):
        second = Harness(port=self.relay.port)
        self.addCleanup(second.stop)
        second.wait_line("out", "Starting WebSocket server...")
        second.wait_line("err", "Failed to bind: Address already in use (os error 98)")

        async def scenario():
            ws, _ = await self.joined("AEFT-A")
            await ws.close()
        self.run_async(scenario())

    def test_a_new_start_serves_at_once_after_the_last_one_ended(self):
        async def scenario():
            ws, _ = await self.joined("AEFT-Main")
            # The server ends with a connection open: the kernel closes it from the server's
            # side, which leaves that connection in TIME_WAIT on the relay's port.
            self.relay.proc.kill()
            self.relay.proc.wait()
            next_start = Harness(port=self.relay.port)
            self.addCleanup(next_start.stop)
            next_start.wait_line(
                "out", f"WebSocket server is running on ws://localhost:{self.relay.port}")
            self.assertEqual(next_start.lines["err"], [])
            await ws.close()
        self.run_async(scenario())

    def test_disconnection_line_and_update(self):
        async def scenario():
            a, a_id = await self.joined("A")
            b, _ = await self.joined("B")
            await a.recv()
            await b.close()
            self.relay.wait_line("out", "📣 Host disconnected B")
            update = json.loads(await a.recv())
            self.assertEqual(update["data"]["hostList"], [{"hostName": "A", "id": a_id}])
            await a.close()
        self.run_async(scenario())

    def test_ipv6_loopback_finds_no_server(self):
        if not socket.has_ipv6:
            self.skipTest("no IPv6")
        with self.assertRaises(OSError):
            socket.create_connection(("::1", self.relay.port), timeout=5).close()


class FramesTest(RelayCase):
    def join_raw(self, name):
        return join_raw(self.relay.port, name)

    def assert_ended_with(self, sock, rest, code):
        while True:
            opcode, payload, rest = read_frame(sock, rest)
            if opcode == 8:
                break
        self.assertEqual(struct.unpack("!H", payload[:2])[0], code)
        # The WebSocket layer shuts its side down after the Close and waits for the peer's end.
        self.assertEqual(sock.recv(100), b"")
        sock.close()
        self.relay.wait_line("err", lambda line: line.startswith("WebSocket error: "))

    def test_unmasked_frame_ends_the_connection(self):
        async def scenario():
            watcher, _ = await self.joined("W")
            sock, rest = self.join_raw("RAW")
            await watcher.recv()
            sock.sendall(frame(1, b'{"type":"x","to":"ALL"}', mask=False))
            self.assert_ended_with(sock, rest, 1002)
            self.relay.wait_line("out", "📣 Host disconnected RAW")
            update = json.loads(await watcher.recv())
            self.assertEqual([h["hostName"] for h in update["data"]["hostList"]], ["W"])
            await watcher.close()
        self.run_async(scenario())

    def test_message_over_256_mib_ends_the_connection(self):
        sock, rest = self.join_raw("BIG")
        sock.sendall(frame(1, b"", declared_length=256 * 1024 * 1024 + 1)[:14])
        self.assert_ended_with(sock, rest, 1009)
        self.relay.wait_line("out", "📣 Host disconnected BIG")

    def test_binary_frames_and_pings(self):
        sock, rest = self.join_raw("P")
        sock.sendall(frame(2, b"\x00\x01binary"))
        sock.sendall(frame(9, b"hello"))
        sock.sendall(frame(1, b'{"type":"x","to":"ALL","data":1}'))
        opcode, payload, rest = read_frame(sock, rest)
        self.assertEqual((opcode, payload), (10, b"hello"))  # the pong, same payload
        opcode, payload, rest = read_frame(sock, rest)
        self.assertEqual((opcode, payload), (1, b'{"data":1,"from":"P","type":"action"}'))
        sock.close()


    def test_messages_arrive_whole_however_they_are_cut(self):
        sock, rest = self.join_raw("CUT")
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def action(data):
            return json.dumps({"type": "x", "to": "ALL", "data": data}).encode()

        def received():
            nonlocal rest
            opcode, payload, rest = read_frame(sock, rest)
            self.assertEqual(opcode, 1)
            return json.loads(payload)["data"]

        # In fragments, with a ping between them.
        text = action("fragments " * 400)
        sock.sendall(frame(1, text[:7], fin=False) + frame(9, b"between") +
                     frame(0, text[7:3000], fin=False) + frame(0, text[3000:]))
        opcode, payload, rest = read_frame(sock, rest)
        self.assertEqual((opcode, payload), (10, b"between"))
        self.assertEqual(received(), "fragments " * 400)
        # A byte at a time.
        for byte in frame(1, action("slow")):
            sock.sendall(bytes([byte]))
            time.sleep(0.001)
        self.assertEqual(received(), "slow")
        # Several in one write: short, long, short.
        sock.sendall(frame(1, action(1)) + frame(1, action("L" * 200000)) + frame(1, action(2)))
        self.assertEqual([received() for _ in range(3)], [1, "L" * 200000, 2])
        # Long, in frames that end short of, at and just past 64 KiB and its multiples, one of
        # them longer than 64 KiB, and in frames of 4 KiB as some client libraries send them.
        long_data = "".join(chr(ord("a") + i % 26) for i in range(600000))
        text = action(long_data)
        ends = [7, 65535, 65536, 65537, 131072, 131073 + 100000, 400000, len(text)]
        pieces = [text[start:end] for start, end in zip([0] + ends, ends)]
        four_kib = [text[i:i + 4096] for i in range(0, len(text), 4096)]
        for cut in (pieces, four_kib):
            sock.sendall(b"".join(frame(0 if i else 1, piece, fin=i == len(cut) - 1)
                                  for i, piece in enumerate(cut)))
            self.assertEqual(received(), long_data)
        sock.close()


class FramingTest(RelayCase):
    def request(self, keys, after=b""):
        return upgrade(self.relay.port, keys=keys, after=after)

    def test_sec_websocket_key_must_be_one_key_of_16_bytes(self):
        good = base64.b64encode(os.urandom(16)).decode()
        cases = [
            ("valid", [good], "HTTP/1.1 101"),
            ("missing", [], "HTTP/1.1 400"),
            ("not base64", ["not a key at all, no!!!!"], "HTTP/1.1 400"),
            ("15 bytes", [base64.b64encode(os.urandom(15)).decode()], "HTTP/1.1 400"),
            ("17 bytes", [base64.b64encode(os.urandom(17)).decode()], "HTTP/1.1 400"),
            ("bits past the 16th byte", [good[:21] + "B=="], "HTTP/1.1 400"),
            ("duplicated", [good, base64.b64encode(os.urandom(16)).decode()], "HTTP/1.1 400"),
            ("duplicated, the same", [good, good], "HTTP/1.1 400"),
        ]
        for name, keys, status in cases:
            with self.subTest(name):
                sock, line, _ = self.request(keys)
                self.assertTrue(line.startswith(status), line)
                sock.close()

    def test_a_join_in_the_same_write_as_the_upgrade_is_read(self):
        join = json.dumps({"type": "join-trelmora", "data": {"hostName": "EAGER"}}).encode()
        sock, line, rest = self.request([base64.b64encode(os.urandom(16)).decode()],
                                        after=frame(1, join))
        self.assertTrue(line.startswith("HTTP/1.1 101"), line)
        opcode, payload, rest = read_frame(sock, rest)
        self.assertEqual(json.loads(payload)["data"]["hostId"], "EAGER")
        sock.close()

    def test_close_codes_outside_the_valid_ranges_are_protocol_faults(self):
        cases = [  # (code sent, code answered, a protocol fault)
            (1000, 1000, False),
            (4999, 4999, False),
            (1004, 1002, True),
            (5000, 1002, True),
            (65535, 1002, True),
        ]
        for sent, answered, fault in cases:
            with self.subTest(sent):
                errors_before = len(self.relay.lines["err"])
                sock, rest = join_raw(self.relay.port, f"CLOSE-{sent}")
                sock.sendall(frame(8, struct.pack("!H", sent)))
                while True:
                    opcode, payload, rest = read_frame(sock, rest)
                    if opcode == 8:
                        break
                self.assertEqual(struct.unpack("!H", payload[:2])[0], answered)
                # The WebSocket layer waits for the client's end before its read ends.
                sock.close()
                self.relay.wait_line("out", f"📣 Host disconnected CLOSE-{sent}")
                # Its line, on the other stream, may come later, or as a count of its template
                # (lines of one template in one second are folded).
                def errors():
                    lines = self.lines_since("err", errors_before)
                    return (sum(1 for l in lines if l.startswith("WebSocket error: ")) +
                            sum(n for n, p in folded_counts(lines)
                                if p.startswith("WebSocket error: ")))
                if fault:
                    wait_first(self.relay.cond, [None], lambda _: errors() >= 1, 15,
                               lambda: f"no error line: {self.lines_since('err', errors_before)}")
                self.assertEqual(errors(), 1 if fault else 0, self.lines_since("err", errors_before))

    def test_data_with_an_out_of_range_number_is_an_unparsable_message(self):
        sock, rest = join_raw(self.relay.port, "RANGE")
        for data in (b"1e400", b"[-1e400]", b'{"a":1E+400}'):
            with self.subTest(data):
                failed_before = self.relay.count("err", "Failed to parse incoming message")
                sock.sendall(frame(1, b'{"type":"x","to":"ALL","data":' + data + b"}"))
                sock.sendall(frame(1, b'{"type":"x","to":"ALL","data":"after"}'))
                opcode, payload, rest = read_frame(sock, rest)
                self.assertEqual(json.loads(payload)["data"], "after")  # nothing else routed
                self.assertEqual(self.relay.wait_count("err", "Failed to parse incoming message",
                                                       failed_before + 1), failed_before + 1)
        sock.close()


class JoinLimitTest(RelayCase):
    JOIN_TIMEOUT = 0.8  # seconds; the product's is six

    def setUp(self):
        self.relay = Harness(args=("--limit", f"join_timeout={int(self.JOIN_TIMEOUT * 1000)}"))
        self.relay.started()
        self.addCleanup(self.relay.stop)

    def test_client_that_never_joins_is_closed_after_the_join_limit(self):
        async def scenario():
            ws = await websockets.connect(self.uri())
            started = time.monotonic()
            with self.assertRaises(websockets.ConnectionClosed):
                await ws.recv()
            self.assertGreaterEqual(time.monotonic() - started, self.JOIN_TIMEOUT - 0.05)
            self.assertEqual(ws.close_code, 1005)
            self.relay.wait_line("out", "timeout: connection closed")
            self.assertFalse(any(l.startswith("broadcasting") for l in self.relay.lines["out"]))
        self.run_async(scenario())


class HandshakeTest(RelayCase):
    def test_upgrade_never_completed_is_dropped(self):
        sock = socket.create_connection(("127.0.0.1", self.relay.port), timeout=15)
        port = sock.getsockname()[1]
        sock.sendall(b"GET / HTTP/1.1\r\n")  # and nothing more
        self.assertEqual(sock.recv(100), b"")  # the server let go
        failed = self.relay.wait_line(
            "err", lambda l: l.startswith(f"❌ WebSocket handshake failed from 127.0.0.1:{port}: "))
        reason = failed.split(": ", 1)[1]
        self.relay.wait_line("err", f"Error handling connection: {reason}")
        sock.close()

    def test_plain_http_request_fails_the_handshake(self):
        sock = socket.create_connection(("127.0.0.1", self.relay.port), timeout=10)
        port = sock.getsockname()[1]
        sock.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
        self.relay.wait_line(
            "err", lambda l: l.startswith(f"❌ WebSocket handshake failed from 127.0.0.1:{port}: "))
        self.relay.wait_line("err", lambda l: l.startswith("Error handling connection: "))
        sock.close()


class PreJoinTest(RelayCase):
    """What a connection that has not joined may cost the relay."""

    def test_a_failed_read_before_the_join_ends_the_wait_and_costs_no_cpu(self):
        endings = {
            "reset": reset,
            # The relay answers with Close 1002 and fails its read once the peer has closed.
            "unmasked frame": lambda sock: (sock.sendall(frame(1, b"{}", mask=False)),
                                            sock.close()),
        }
        for name, end in endings.items():
            with self.subTest(name):
                closed_before = self.relay.count("out", "timeout: connection closed")
                cpu_before = self.relay.cpu_seconds()
                socks = [raw_connect(self.relay.port)[0] for _ in range(4)]
                for sock in socks:
                    end(sock)
                time.sleep(2)
                self.assertLess(self.relay.cpu_seconds() - cpu_before, 0.5)
                self.assertEqual(self.relay.count("out", "timeout: connection closed"),
                                 closed_before + 4)
                for sock in socks:
                    sock.close()

    def test_messages_before_the_join_are_limited_to_64_kib(self):
        async def scenario():
            padding = "N" * (64 * 1024 - 100)  # in a key the join ignores
            ws = await websockets.connect(self.uri(), max_size=None)
            await ws.send(json.dumps({"type": "join-trelmora",
                                      "data": {"hostName": "PADDED", "padding": padding}}))
            connected = json.loads(await ws.recv())
            self.assertEqual(connected["data"]["hostId"], "PADDED")
            await ws.recv()
            await ws.send(json.dumps({"type": "x", "to": "ALL", "data": "y" * (1024 * 1024)}))
            action = json.loads(await ws.recv())
            self.assertEqual(len(action["data"]), 1024 * 1024)  # joined: large messages pass
            await ws.close()

            big = await websockets.connect(self.uri(), max_size=None)
            await big.send(json.dumps({"type": "x", "data": "y" * (64 * 1024)}))
            with self.assertRaises(websockets.ConnectionClosed):
                await big.recv()
            self.assertEqual(big.close_code, 1009)
            self.relay.wait_line("out", "timeout: connection closed")
        self.run_async(scenario())


    def test_before_the_join_a_connection_may_send_64_kib_in_all(self):
        refused = b'{"message":"must register first","type":"error"}'
        kib = b'{"type":"x","pad":"' + b"p" * (1024 - 21) + b'"}'
        self.assertEqual(len(kib), 1024)
        join = json.dumps({"type": "join-trelmora", "data": {"hostName": "LATE"}}).encode()
        cases = [  # (noise before the join, its frames, joined)
            ("63 KiB of actions", [frame(1, kib)] * 63, True),
            ("64 KiB of actions", [frame(1, kib)] * 64, False),
            ("64 KiB of binary messages", [frame(2, kib)] * 64, False),
            ("65 KiB of actions", [frame(1, kib)] * 65, False),
        ]
        for name, noise, joined in cases:
            with self.subTest(name):
                closed_before = self.relay.count("out", "timeout: connection closed")
                sock, rest = raw_connect(self.relay.port)
                sock.sendall(b"".join(noise) + frame(1, join))
                frames = []
                while True:
                    try:
                        opcode, payload, rest = read_frame(sock, rest)
                    except (ConnectionError, OSError):
                        break
                    frames.append((opcode, payload))
                    if opcode == 8 or b'"connected"' in payload:
                        break
                self.assertTrue(all(p == refused for o, p in frames[:-1] if o == 1))
                if joined:
                    self.assertIn(b'"hostId":"LATE"', frames[-1][1])
                else:
                    self.assertEqual(frames[-1], (8, b""))  # a Close without a code
                    deadline = time.monotonic() + 15
                    while (self.relay.count("out", "timeout: connection closed") == closed_before
                           and time.monotonic() < deadline):
                        time.sleep(0.01)
                    self.assertEqual(self.relay.count("out", "timeout: connection closed"),
                                     closed_before + 1)
                sock.close()


class AcceptTest(unittest.TestCase):
    def test_the_relay_accepts_again_once_descriptors_are_released(self):
        relay = Harness(max_files=48).started()
        self.addCleanup(relay.stop)
        failing = "Failed to accept a connection, retrying: Too many open files (os error 24)"
        # Joined hosts hold their descriptors until they leave: nothing can be closed for a
        # newcomer, whose accept fails until they go.
        hosts = []
        while failing not in relay.lines["err"] and len(hosts) < 80:
            try:
                sock = socket.create_connection(("127.0.0.1", relay.port), timeout=2)
                hosts.append(sock)
                key = base64.b64encode(os.urandom(16)).decode()
                sock.sendall((f"GET / HTTP/1.1\r\nHost: localhost:{relay.port}\r\n"
                              f"Upgrade: websocket\r\nConnection: Upgrade\r\n"
                              f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n"
                              ).encode())
                sock.recv(4096)
                sock.sendall(frame(1, json.dumps({"type": "join-trelmora", "data": {
                    "hostName": f"H{len(hosts)}"}}).encode()))
                relay.wait_line("out", f"host registered H{len(hosts)}", timeout=2)
            except (OSError, AssertionError):
                break
        relay.wait_line("err", failing)
        for sock in hosts:
            reset(sock)

        async def scenario():
            ws = await websockets.connect(f"ws://localhost:{relay.port}")
            await ws.send('{"type":"join-trelmora","data":{"hostName":"AFTER"}}')
            self.assertEqual(json.loads(await ws.recv())["type"], "connected")
            await ws.close()
        asyncio.run(asyncio.wait_for(scenario(), 30))
        # One line per run of failures, not one per retry (a retry comes every 100 ms); a run may
        # end and start again while the descriptors are being released.
        failures = sum(1 for l in relay.lines["err"] if l.startswith("Failed to accept"))
        self.assertLessEqual(failures, 3)


class DescriptorsTest(unittest.TestCase):
    def test_the_soft_limit_is_raised_to_the_hard_one(self):
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        if hard <= 64:
            self.skipTest("the hard limit is 64 or less")
        relay = Harness(max_files=(64, hard)).started()
        self.addCleanup(relay.stop)
        with open(f"/proc/{relay.proc.pid}/limits") as f:
            line = next(l for l in f if l.startswith("Max open files"))
        self.assertEqual(line.split()[3:5], [str(hard), str(hard)])

    def test_a_host_joins_while_connections_that_never_join_hold_the_descriptors(self):
        relay = Harness(max_files=64).started()
        self.addCleanup(relay.stop)
        uri = f"ws://localhost:{relay.port}"

        async def scenario():
            first = await websockets.connect(uri)
            await first.send('{"type":"join-trelmora","data":{"hostName":"FIRST"}}')
            await first.recv()
            await first.recv()
            idle = [socket.create_connection(("127.0.0.1", relay.port)) for _ in range(120)]
            self.addCleanup(lambda: [sock.close() for sock in idle])
            # Sooner than any of them could reach its handshake limit (5 s), the host is in.
            late = await websockets.connect(uri, open_timeout=3)
            await late.send('{"type":"join-trelmora","data":{"hostName":"LATE"}}')
            self.assertEqual(json.loads(await asyncio.wait_for(late.recv(), 2))["type"],
                             "connected")
            relay.wait_line("err", lambda l: l.startswith("Closing the connection from 127.0.0.1:")
                            and l.endswith(": descriptors are short and it has not joined"))
            # The joined host was left alone.
            while True:
                update = json.loads(await first.recv())
                if [h["hostName"] for h in update["data"]["hostList"]] == ["FIRST", "LATE"]:
                    break
            await late.close()
            await first.close()
        asyncio.run(asyncio.wait_for(scenario(), 30))


class SlowReaderTest(unittest.TestCase):
    LIMIT = 1024 * 1024

    def test_a_client_that_does_not_read_is_dropped_past_the_limit(self):
        # A receiver counts as one that does not read as soon as bytes wait for it.
        relay = Harness(args=("--limit", f"budget_bytes={self.LIMIT}",
                              "--limit", "unread_after=0")).started()
        self.addCleanup(relay.stop)
        sleeper, rest = raw_connect(relay.port, receive_buffer=4096)
        sleeper_port = sleeper.getsockname()[1]
        sleeper.sendall(frame(1, b'{"type":"join-trelmora","data":{"hostName":"SLEEPER"}}'))

        async def scenario():
            ws = await websockets.connect(f"ws://localhost:{relay.port}", max_size=None)
            await ws.send('{"type":"join-trelmora","data":{"hostName":"BUSY"}}')
            await ws.recv()
            await ws.recv()
            relay.wait_line("out", "host registered SLEEPER")
            action = json.dumps({"type": "x", "to": "SLEEPER", "data": "z" * 100000})
            dropped = (f"Closing the connection from 127.0.0.1:{sleeper_port}: it does not read "
                       f"what is sent to it (")

            def is_dropped(line):
                return line.startswith(dropped) and line.endswith(" bytes queued)")
            for _ in range(400):
                await ws.send(action)
                if any(is_dropped(line) for line in relay.lines["err"]):
                    break
            line = relay.wait_line("err", is_dropped)
            self.assertLessEqual(int(line[len(dropped):].split()[0]), self.LIMIT)
            relay.wait_line("out", "📣 Host disconnected SLEEPER")
            # The others are served as before, and the update no longer lists the sleeper.
            while True:
                update = json.loads(await ws.recv())
                if [h["hostName"] for h in update["data"]["hostList"]] == ["BUSY"]:
                    break
            await ws.send('{"type":"x","to":"ALL","data":1}')
            self.assertEqual(await ws.recv(), '{"data":1,"from":"BUSY","type":"action"}')
            await ws.close()
        asyncio.run(asyncio.wait_for(scenario(), 60))
        sleeper.close()


def memory_kib(pid, field):
    """A field of /proc/PID/status in KiB: VmRSS now, VmHWM the peak so far."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field}")


def fast_frame(opcode, payload):
    """A masked client frame whose mask is zero, so that large amounts are made without work."""
    head = frame(opcode, b"", mask=False, declared_length=len(payload))
    return head[:1] + bytes([head[1] | 0x80]) + head[2:] + b"\0\0\0\0" + payload


class QueueBudgetTest(unittest.TestCase):
    """Everything the relay queues for its clients shares one budget (--limit budget_bytes=...)."""

    MB = 1000 * 1000

    def start(self, budget):
        # A receiver counts as one that does not read as soon as bytes wait for it.
        relay = Harness(args=("--limit", f"budget_bytes={budget}",
                              "--limit", "unread_after=0")).started()
        self.addCleanup(relay.stop)
        return relay

    def sleeper(self, relay, name):
        """A joined client that never reads, with a tiny receive buffer; and its port."""
        sock, _ = raw_connect(relay.port, receive_buffer=4096)
        self.addCleanup(sock.close)
        sock.sendall(fast_frame(1, json.dumps({"type": "join-trelmora",
                                               "data": {"hostName": name}}).encode()))
        relay.wait_line("out", f"host registered {name}")
        return sock.getsockname()[1]

    def sender(self, relay):
        """A joined client that sends; what it is sent stays in its socket, unread."""
        sock, _ = raw_connect(relay.port)
        self.addCleanup(sock.close)
        sock.sendall(fast_frame(1, b'{"type":"join-trelmora","data":{"hostName":"BUSY"}}'))
        relay.wait_line("out", "host registered BUSY")
        return sock

    def send_and_settle(self, relay, sock, sends, size):
        for to, count in sends:
            action = fast_frame(1, json.dumps({"type": "x", "to": to,
                                               "data": "z" * size}).encode())
            for _ in range(count):
                sock.sendall(action)
        # The sender's frames are handled in order: once this one is, all of them are.
        sock.sendall(fast_frame(1, b'{"type":"x","to":"settled"}'))
        relay.wait_line("out", "Forwarding message from BUSY to settled, found 0 target hosts.",
                        timeout=60)

    def test_the_client_with_the_most_bytes_queued_is_dropped_first(self):
        # (sleepers, sends of 1 MB each as (to, count), who is dropped) under a budget of 32 MiB.
        # The kernel takes up to about 3 MB for each socket off the relay's hands.
        cases = [
            (["A", "B"], [("A", 24), ("B", 8), ("B", 12)], ["A"]),
            (["A", "B"], [("A", 8), ("B", 24), ("B", 12)], ["B"]),
            (["A", "B"], [("A", 16), ("B", 16)], []),
            # A frame queued for several clients counts once.
            (["A", "B", "C"], [("ALL", 24)], []),
        ]
        for sleepers, sends, dropped in cases:
            with self.subTest(sends=sends):
                relay = self.start(32 * 1024 * 1024)
                ports = {name: self.sleeper(relay, name) for name in sleepers}
                busy = self.sender(relay)
                self.send_and_settle(relay, busy, sends, self.MB)
                for name in dropped:
                    relay.wait_line("out", f"📣 Host disconnected {name}")
                time.sleep(0.3)
                closed = [line for line in relay.lines["err"] if line.startswith("Closing")]
                self.assertEqual(
                    [line.split(": ")[0] for line in closed],
                    [f"Closing the connection from 127.0.0.1:{ports[name]}" for name in dropped])
                relay.stop()

    def test_clients_that_never_read_share_one_budget(self):
        relay = self.start(64 * 1024 * 1024)
        sleepers = ["S1", "S2", "S3", "S4"]
        for name in sleepers:
            self.sleeper(relay, name)
        busy = self.sender(relay)
        before = memory_kib(relay.proc.pid, "VmRSS")
        # 64 MB offered to each: 256 MB in all, four times the budget.
        self.send_and_settle(relay, busy, [(name, 1) for name in sleepers] * 64, self.MB)
        growth_mib = (memory_kib(relay.proc.pid, "VmHWM") - before) / 1024
        self.assertLess(growth_mib, 64 + 48)

        async def scenario():  # and the relay serves on
            ws = await websockets.connect(f"ws://localhost:{relay.port}")
            await ws.send('{"type":"join-trelmora","data":{"hostName":"AFTER"}}')
            self.assertEqual(json.loads(await ws.recv())["type"], "connected")
            await ws.close()
        asyncio.run(asyncio.wait_for(scenario(), 30))


class PongTest(unittest.TestCase):
    """A client that sends pings and never reads what the relay sends back."""

    PING_BYTES = 32 * 1024 * 1024

    def test_pings_of_a_client_that_never_reads_hold_little(self):
        for joined in (False, True):
            with self.subTest(joined=joined):
                relay = Harness().started()
                self.addCleanup(relay.stop)
                sock, rest = raw_connect(relay.port, receive_buffer=4096)
                self.addCleanup(sock.close)
                join = fast_frame(1, b'{"type":"join-trelmora","data":{"hostName":"PINGER"}}')
                if joined:
                    sock.sendall(join)
                    relay.wait_line("out", "host registered PINGER")
                before = memory_kib(relay.proc.pid, "VmRSS")
                ping = fast_frame(9, b"p" * 125)
                pings = ping * (1024 * 1024 // len(ping))
                for _ in range(self.PING_BYTES // len(pings)):
                    sock.sendall(pings)
                sock.sendall(fast_frame(9, b"last"))
                # Handled in order: once the next frame is, every ping before it has been.
                if joined:
                    sock.sendall(fast_frame(1, b'{"type":"x","to":"settled"}'))
                    relay.wait_line("out", "Forwarding message from PINGER to settled, found 0 "
                                           "target hosts.", timeout=60)
                else:
                    sock.sendall(join)
                    relay.wait_line("out", "host registered PINGER", timeout=60)
                growth_mib = (memory_kib(relay.proc.pid, "VmHWM") - before) / 1024
                self.assertLess(growth_mib, 8)
                # The latest ping is answered.
                sock.settimeout(30)
                while True:
                    opcode, payload, rest = read_frame(sock, rest)
                    if (opcode, payload) == (10, b"last"):
                        break
                relay.stop()


class LargeMessageTest(RelayCase):
    """Messages up to the largest a client may send, with the relay's address space bounded."""

    MIB = 1024 * 1024

    def setUp(self):
        pass  # each test starts its relay with its own bound

    def start(self, max_memory, args=()):
        self.relay = Harness(max_memory=max_memory, args=args).started()
        self.addCleanup(self.relay.stop)

    def test_a_large_message_of_empty_objects_is_routed_whole(self):
        self.start(1024 * self.MIB)
        data = b"[" + b"{}," * (64 * self.MIB // 3) + b"{}]"
        a, _ = join_raw(self.relay.port, "A")
        b, rest = join_raw(self.relay.port, "B")
        a.sendall(fast_frame(1, b'{"type":"x","to":"B","data":' + data + b"}"))
        opcode, payload = read_large_frame(b, rest)
        self.assertEqual(opcode, 1)
        self.assertTrue(payload == b'{"data":' + data + b',"from":"A","type":"action"}',
                        payload[:100])
        a.close()
        b.close()

    def test_a_message_that_cannot_be_held_drops_its_sender_and_the_relay_goes_on(self):
        # Too little to hold the message and the text it is rewritten into. On one thread the
        # relay's address space starts at a few MiB, without the reserves of further threads.
        self.start(64 * self.MIB, args=("--threads", "1"))
        text = b'{"type":"x","to":"B","data":[' + b"{}," * (40 * self.MIB // 3) + b"{}]}"
        big, _ = join_raw(self.relay.port, "BIG")
        port = big.getsockname()[1]
        try:
            big.sendall(fast_frame(1, text))
        except OSError:
            pass  # dropped while sending
        self.relay.wait_line(
            "err", f"Closing the connection from 127.0.0.1:{port}: its message does not fit "
                   f"in memory ({len(text)} bytes)", timeout=60)
        self.relay.wait_line("out", "📣 Host disconnected BIG")
        big.close()

        async def scenario():
            c, _ = await self.joined("C")
            await c.send('{"type":"x","to":"ALL","data":1}')
            # BIG's leave may send its host-list update after C's join.
            frame = await c.recv()
            while json.loads(frame)["type"] == "hosts-update":
                frame = await c.recv()
            self.assertEqual(frame, '{"data":1,"from":"C","type":"action"}')
            await c.close()
        self.run_async(scenario())


class FairnessTest(RelayCase):
    def test_small_actions_flow_while_another_host_sends_a_large_message(self):
        sock, _ = join_raw(self.relay.port, "LARGE")
        large = fast_frame(1, b'{"type":"x","to":"nobody","data":[' +
                            b"{}," * (64 * 1024 * 1024 // 3) + b"{}]}")
        handled = "Forwarding message from LARGE to nobody, found 0 target hosts."

        async def scenario():
            c, _ = await self.joined("C")
            d, _ = await self.joined("D")
            await c.recv()  # D's join
            gaps = []
            done = asyncio.Event()

            async def round_trips():
                last = time.monotonic()
                while not done.is_set():
                    await c.send('{"type":"x","to":"D","data":1}')
                    await d.recv()
                    now = time.monotonic()
                    gaps.append(now - last)
                    last = now

            loop = asyncio.get_running_loop()
            trips = asyncio.create_task(round_trips())
            await asyncio.sleep(0.2)
            await loop.run_in_executor(None, sock.sendall, large)
            await loop.run_in_executor(None, lambda: self.relay.wait_line("out", handled, 60))
            done.set()
            await trips
            # Without the large message a round trip takes well under a millisecond; a relay that
            # handles it on the path of the small ones holds them for seconds.
            self.assertLess(max(gaps), 1.0, f"{len(gaps)} round trips")
            await c.close()
            await d.close()
        asyncio.run(asyncio.wait_for(scenario(), 90))
        sock.close()


class UpgradeTest(RelayCase):
    """Upgrades that a web page could make through the user's browser are refused."""

    def test_host_and_origin_decide_the_upgrade(self):
        port = self.relay.port
        cases = [
            ({}, True),
            ({"Host": "localhost"}, True),
            ({"Host": f"127.0.0.1:{port}"}, True),
            ({"Host": f"[::1]:{port}"}, True),
            ({"Host": f"LocalHost:{port}"}, True),
            ({"Origin": "null"}, True),
            ({"Origin": "file://"}, True),
            ({"Origin": "app://localhost"}, True),
            ({"Origin": "http://localhost:5173"}, True),
            ({"Origin": "https://127.0.0.1"}, True),
            ({"Origin": "vscode-webview://abc"}, True),
            ({"Host": f"evil.example:{port}"}, False),
            ({"Host": f"localhost:{port + 1}"}, False),
            ({"Host": f"localhost.evil.example:{port}"}, False),
            ({"Host": None}, False),
            ({"Origin": "https://evil.example"}, False),
            ({"Origin": "http://localhost.evil.example"}, False),
            ({"Origin": "http://127.0.0.1.nip.io:8080"}, False),
        ]
        for headers, allowed in cases:
            with self.subTest(headers):
                sock, status, _ = upgrade(port, headers)
                sock.close()
                if allowed:
                    self.assertTrue(status.startswith("HTTP/1.1 101"), status)
                else:
                    self.assertTrue(status.startswith("HTTP/1.1 403"), status)

    def test_a_refused_upgrade_has_one_line_with_escaped_values(self):
        sock, status, body = upgrade(self.relay.port, {"Origin": "https://evil.example/\x9b2J"})
        port = sock.getsockname()[1]
        self.assertTrue(status.startswith("HTTP/1.1 403"), status)
        while chunk := sock.recv(100):
            body += chunk
        self.assertEqual(body, b"Forbidden")
        sock.close()
        self.relay.wait_line("err", f"❌ WebSocket upgrade refused from 127.0.0.1:{port}: "
                                    'Origin "https://evil.example/\\x{9b}2J"')
        time.sleep(0.3)
        self.assertEqual([l for l in self.relay.lines["err"] if str(port) in l],
                         [f"❌ WebSocket upgrade refused from 127.0.0.1:{port}: "
                          'Origin "https://evil.example/\\x{9b}2J"'])


class LinesTest(RelayCase):
    def test_control_characters_from_clients_are_escaped_in_every_line(self):
        async def scenario():
            name = "A\nforged line\x1b[31m\u009b2J"
            shown = "A\\nforged line\\u{1b}[31m\\u{9b}2J"
            a, _ = await self.joined(name)
            await a.send(json.dumps({"type": "t\u0085", "to": "B\r\x07", "data": None}))
            await a.send(json.dumps({"type": "save-prefs", "data": {"k": "\u009b"}}))
            await a.close()
            self.relay.wait_line("out", f"host registered {shown}")
            self.relay.wait_line("out", 'received message "t\\u{85}"')
            self.relay.wait_line("out", f"Forwarding message from {shown} to B\\r\\u{{7}}, "
                                        "found 0 target hosts.")
            self.relay.wait_line("out", 'data message Object {"k": String("\\u{9b}")}')
            self.relay.wait_line("out", f"📣 Host disconnected {shown}")
            for line in self.relay.lines["out"] + self.relay.lines["err"]:
                self.assertFalse(any(ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f for c in line), line)
        self.run_async(scenario())


def letters(i, width=0):
    """A word of letters for `i` (the fold keeps words of letters), padded to `width`."""
    word = ""
    while i or not word:
        word += chr(ord("a") + i % 26)
        i //= 26
    return word + "z" * (width - len(word))


# The fold's bounds on what it writes to one stream: a burst, then a refill a second, and one line
# a second counting what the refill could not pay for.
FOLD_BURST = 256 * 1024
FOLD_REFILL = 12 * 1024
LEFT_OUT_LINE = 100


class FloodsTest(unittest.TestCase):
    def setUp(self):
        self.started = time.monotonic()
        self.relay = Harness().started()
        self.addCleanup(self.relay.stop)

    def stopped(self):
        """The relay's lines once it has ended and written the counts it was folding."""
        self.relay.proc.terminate()
        self.assertEqual(self.relay.proc.wait(30), 0)
        elapsed = time.monotonic() - self.started
        self.relay.wait_ended()
        return self.relay.lines, elapsed

    @staticmethod
    def counted(lines, pattern):
        """The lines of `pattern` folded into counts."""
        return sum(int(line.split(" ")[1]) for line in lines
                   if line.startswith("... ") and line.endswith(" more like it: " + pattern))

    def test_a_flood_of_one_template_is_counted_and_the_first_lines_kept(self):
        sent = 3000

        async def scenario():
            uri = f"ws://localhost:{self.relay.port}"
            a = await websockets.connect(uri)
            await a.send('{"type":"join-trelmora","data":{"hostName":"A"}}')
            b = await websockets.connect(uri, max_size=None)
            await b.send('{"type":"join-trelmora","data":{"hostName":"B"}}')
            # Sent before B has joined, an action would find nobody to go to.
            while json.loads(await b.recv())["type"] != "connected":
                pass
            for i in range(sent):
                await a.send(json.dumps({"type": "x", "to": "B", "data": {"n": i}}))
            got = 0
            while got < sent:
                if json.loads(await b.recv())["type"] == "action":
                    got += 1
            await a.close()
            await b.close()
        asyncio.run(asyncio.wait_for(scenario(), 120))
        lines, elapsed = self.stopped()
        out = lines["out"]
        self.assertEqual(out[:2], ["Starting WebSocket server...",
                                   f"WebSocket server is running on ws://localhost:{self.relay.port}"])
        forwarding = "Forwarding message from A to B, found 1 target hosts."
        self.assertIn(forwarding, out)
        self.assertIn('received message "x"', out)
        # A template is written whole again only after a second without it.
        whole = out.count(forwarding)
        self.assertLessEqual(whole, 1 + elapsed)
        pattern = "Forwarding message from A to B, found {} target hosts."
        self.assertEqual(whole + self.counted(out, pattern), sent)
        self.assertLess(len(out), 200 + 4 * elapsed, out[:50])

    def test_different_lines_are_bounded_in_volume(self):
        joins = 1500

        async def churn(first, count):
            uri = f"ws://localhost:{self.relay.port}"
            for i in range(first, first + count):
                ws = await websockets.connect(uri)
                await ws.send(json.dumps({"type": "join-trelmora",
                                          "data": {"hostName": letters(i, 200)}}))
                await ws.recv()
                await ws.close()

        async def scenario():
            await asyncio.gather(*(churn(i * joins // 10, joins // 10) for i in range(10)))
        asyncio.run(asyncio.wait_for(scenario(), 300))
        lines, elapsed = self.stopped()
        out = lines["out"]
        self.assertEqual(out[:2], ["Starting WebSocket server...",
                                   f"WebSocket server is running on ws://localhost:{self.relay.port}"])
        self.assertIn(f"host registered {letters(0, 200)}", out)
        written = sum(len(line.encode()) + 1 for line in out)
        # Unfolded, each join writes its name twice, about 450 bytes, and more lines around it.
        self.assertLessEqual(
            written, FOLD_BURST + FOLD_REFILL * elapsed + LEFT_OUT_LINE * (elapsed + 2),
            f"{written} bytes in {elapsed:.1f} s")


class TempFilesTest(RelayCase):
    def test_a_save_removes_temporary_files_of_writers_that_are_gone(self):
        async def scenario():
            ws, _ = await self.joined("A")  # the join has written the default file
            folder = os.path.dirname(self.relay.prefs_file())
            gone = subprocess.Popen(["true"])
            gone.wait()
            stale = os.path.join(folder, f".prefs.json.{gone.pid}-0.tmp")
            live = os.path.join(folder, f".prefs.json.{os.getpid()}-3.tmp")
            other = os.path.join(folder, f".other.json.{gone.pid}-0.tmp")
            for path in (stale, live, other):
                with open(path, "w") as f:
                    f.write("{")
            await ws.send('{"type":"save-prefs","data":{"prefs":{}}}')
            self.assertEqual(json.loads(await ws.recv())["type"], "prefs-saved")
            self.assertFalse(os.path.exists(stale))
            self.assertTrue(os.path.exists(live))
            self.assertTrue(os.path.exists(other))
            await ws.close()
        self.run_async(scenario())


if __name__ == "__main__":
    unittest.main()
