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
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import websockets

HARNESS = os.environ.get("RELAY_HARNESS", "../../build/bin/relay-harness")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Harness:
    """One relay-harness process with its lines collected per stream."""

    def __init__(self, port=None, env_root=None):
        self.root = env_root or tempfile.mkdtemp(prefix="relay-blackbox-")
        self.port = port or free_port()
        env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data")):
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
            env[name] = os.path.join(self.root, sub)
        self.proc = subprocess.Popen([HARNESS, "--port", str(self.port)], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = {"out": [], "err": []}
        self.cond = threading.Condition()
        for name, stream in (("out", self.proc.stdout), ("err", self.proc.stderr)):
            threading.Thread(target=self._collect, args=(name, stream), daemon=True).start()

    def _collect(self, name, stream):
        for raw in stream:
            with self.cond:
                self.lines[name].append(raw.decode("utf-8").rstrip("\n"))
                self.cond.notify_all()

    def wait_line(self, stream, predicate, timeout=10):
        """The first line of `stream` that matches (a text or a function); fails after timeout."""
        test = predicate if callable(predicate) else (lambda line: line == predicate)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines[stream]:
                    if test(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no line {predicate!r} on {stream}: {self.lines[stream]}")
                self.cond.wait(left)

    def started(self):
        self.wait_line("out", f"WebSocket server is running on ws://localhost:{self.port}")
        return self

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


def raw_connect(port):
    """A TCP socket that completed the WebSocket upgrade by hand."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET / HTTP/1.1\r\nHost: localhost:{port}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                  f"Sec-WebSocket-Version: 13\r\n\r\n").encode())
    response = b""
    while b"\r\n\r\n" not in response:
        response += sock.recv(4096)
    head, rest = response.split(b"\r\n\r\n", 1)
    assert head.startswith(b"HTTP/1.1 101"), head
    return sock, rest


def frame(opcode, payload, mask=True, declared_length=None):
    length = len(payload) if declared_length is None else declared_length
    head = bytes([0x80 | opcode])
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


class LifecycleTest(RelayCase):
    def test_second_start_fails_to_bind_and_first_keeps_serving(self):
        second = Harness(port=self.relay.port)
        self.addCleanup(second.stop)
        second.wait_line("out", "Starting WebSocket server...")
        second.wait_line("err", "Failed to bind: Address already in use (os error 98)")

        async def scenario():
            ws, _ = await self.joined("VESPRA")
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
        sock, rest = raw_connect(self.relay.port)
        sock.sendall(frame(1, json.dumps({"type": "join-trelmora",
                                          "data": {"hostName": name}}).encode()))
        _, connected, rest = read_frame(sock, rest)
        _, _, rest = read_frame(sock, rest)
        return sock, rest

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


class JoinLimitTest(RelayCase):
    def test_client_that_never_joins_is_closed_after_six_seconds(self):
        async def scenario():
            ws = await websockets.connect(self.uri())
            started = time.monotonic()
            with self.assertRaises(websockets.ConnectionClosed):
                await ws.recv()
            self.assertGreaterEqual(time.monotonic() - started, 5.5)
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


if __name__ == "__main__":
    unittest.main()
