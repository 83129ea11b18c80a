"""Clients that try to take more than their share of the relay, against relay-harness with lowered
limits: for each case, which client the relay closes (by its closing line), and that the others stay
joined and keep routing.

Run with Debian's /usr/bin/python3; RELAY_HARNESS names the program.
"""

import json
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_blackbox_test import Harness, fast_frame, frame, upgrade  # noqa: E402
from process_lines import folded_counts  # noqa: E402

MIB = 1024 * 1024


class Peer:
    """A raw client joined under `name`, whose frames a thread of its own reads: at once, slowly
    (`pause` seconds between reads of `chunk` bytes), or never (`reads=False`, with a receive
    buffer of 4 KiB)."""

    def __init__(self, port, name, origin=None, reads=True, pause=0.0, chunk=65536, join=True):
        headers = {"Origin": origin} if origin else None
        self.sock, status, self.rest = upgrade(port, headers, None if reads else 4096)
        assert status.startswith("HTTP/1.1 101"), status
        self.sock.settimeout(None)
        self.port = self.sock.getsockname()[1]
        self.name = name
        self.texts = []
        self.cond = threading.Condition()
        self.ended = False
        if join:
            self.send(json.dumps({"type": "join-trelmora", "data": {"hostName": name}}))
        if reads:
            threading.Thread(target=self._read, args=(pause, chunk), daemon=True).start()

    def send(self, text):
        self.sock.sendall(fast_frame(1, text.encode() if isinstance(text, str) else text))

    def _read(self, pause, chunk):
        data = self.rest
        while True:
            while len(data) >= 2:
                length, offset = data[1] & 0x7F, 2
                if length == 126:
                    if len(data) < 4:
                        break
                    length, offset = int.from_bytes(data[2:4], "big"), 4
                elif length == 127:
                    if len(data) < 10:
                        break
                    length, offset = int.from_bytes(data[2:10], "big"), 10
                if len(data) < offset + length:
                    break
                if data[0] & 0x0F == 1:
                    with self.cond:
                        self.texts.append(data[offset:offset + length].decode())
                        self.cond.notify_all()
                data = data[offset + length:]
            if pause:
                time.sleep(pause)
            try:
                got = self.sock.recv(chunk)
            except OSError:
                got = b""
            if not got:
                with self.cond:
                    self.ended = True
                    self.cond.notify_all()
                return
            data += got

    def wait_for(self, test, timeout=15, after=0):
        """The first text frame received (from the `after`-th on) that passes `test`."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for text in self.texts[after:]:
                    if test(text):
                        return text
                left = deadline - time.monotonic()
                if left <= 0 or self.ended:
                    raise AssertionError(f"{self.name}: no such frame (ended: {self.ended})")
                self.cond.wait(left)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def is_action(data, sender):
    return lambda text: json.loads(text).get("data") == data and json.loads(text)["from"] == sender


class AttackTest(unittest.TestCase):
    def start(self, limits):
        args = []
        for name, value in limits.items():
            args += ["--limit", f"{name}={value}"]
        relay = Harness(args=args).started()
        self.addCleanup(relay.stop)
        return relay

    @staticmethod
    def is_closing(line):
        return line.startswith("Closing the connection") or line.startswith("❌")

    def closing_lines(self, relay):
        """The closing lines written whole."""
        with relay.cond:
            return sorted(line for line in relay.lines["err"] if self.is_closing(line))

    def closings(self, relay, reason=""):
        """Closings of `reason`: written whole, and folded into the counts of their template."""
        with relay.cond:
            whole = sum(1 for line in relay.lines["err"] if self.is_closing(line) and reason in line)
            return whole + sum(n for n, pattern in folded_counts(relay.lines["err"])
                               if self.is_closing(pattern) and reason in pattern)

    def lines_settled(self, relay, peer):
        """Every line the relay wrote to standard error before now has been read: `peer` sends an
        unparsable message and its line is waited for."""
        line = "Failed to parse incoming message"
        before = relay.count("err", line)
        peer.send("not a message")
        relay.wait_line("err", lambda _: relay.lines["err"].count(line) > before, timeout=30)

    def assert_others_route(self, relay, bystanders):
        """The bystanders are still listed and still reach each other."""
        a, b = bystanders
        # A save without data sends only the host-list update, to everybody.
        start = len(b.texts)
        a.send('{"type":"save-prefs"}')
        update = json.loads(b.wait_for(lambda t: json.loads(t)["type"] == "hosts-update",
                                       after=start))
        names = [host["hostName"] for host in update["data"]["hostList"]]
        self.assertIn(a.name, names)
        self.assertIn(b.name, names)
        for sender, receiver, mark in ((a, b, "ab"), (b, a, "ba")):
            sender.send(json.dumps({"type": "x", "to": receiver.name, "data": mark}))
            receiver.wait_for(is_action(mark, sender.name))

    # Each attack gets the relay and the bystanders and returns the closing lines it expects: those
    # that must come, as (port, reason), and those that may, as (ports, reason, at least how many).

    def half_sent(self, relay, bystanders):
        small = [Peer(relay.port, f"SMALL{i}", reads=False) for i in range(3)]
        big = Peer(relay.port, "BIG", reads=False)
        for peer in small + [big]:
            self.addCleanup(peer.close)
            relay.wait_line("out", f"host registered {peer.name}")
        start = b'{"type":"x","to":"nobody","data":"'

        def announce(peer, size, sent):
            head = fast_frame(1, b"")[:1] + bytes([0x80 | 127]) + size.to_bytes(8, "big") + b"\0" * 4
            try:
                peer.sock.sendall(head + start + b"x" * sent)
            except OSError:
                pass  # closed while sending
        for peer in small:
            announce(peer, 8 * MIB, MIB // 4)
            time.sleep(0.2)
        threading.Thread(target=announce, args=(big, 16 * MIB, 7 * MIB), daemon=True).start()
        return [(big.port, "what it sends takes the most of the relay's memory")], None

    def receivers_that_never_read(self, relay, bystanders):
        sleepers = [Peer(relay.port, f"SLEEPER{i}", reads=False) for i in range(30)]
        sender = Peer(relay.port, "SENDER")
        for peer in sleepers + [sender]:
            self.addCleanup(peer.close)
            relay.wait_line("out", f"host registered {peer.name}")
        ports = {peer.port for peer in sleepers}
        deadline = time.monotonic() + 60
        n = 0
        filler = "y" * 10000
        reason = "it does not read what is sent to it"
        # Actions to everybody until half of those that never read have been closed: their sockets
        # take a few MiB before they are full, then their queues grow. Closings of one template
        # within a second of its first are folded into a count, and counted with it.
        while self.closings(relay, reason) < len(sleepers) // 2 and time.monotonic() < deadline:
            for _ in range(5):
                sender.send(json.dumps({"type": "x", "to": "ALL", "data": {"n": n, "s": filler}}))
                n += 1
            time.sleep(0.01)
        # Once a bystander has the last one, every closing it caused has been decided.
        sender.send(json.dumps({"type": "x", "to": "ALL", "data": "last"}))
        bystanders[0].wait_for(is_action("last", "SENDER"), timeout=60)
        return [], (ports, reason, len(sleepers) // 2)

    def sender_to_a_slow_reader(self, relay, bystanders):
        # 4 KiB every 80 ms: about 50 KB a second.
        reader = Peer(relay.port, "VESPRA", origin="app://localhost", pause=0.08, chunk=4096)
        sender = Peer(relay.port, "FLOOD")
        for peer in (reader, sender):
            self.addCleanup(peer.close)
            relay.wait_line("out", f"host registered {peer.name}")
        action = json.dumps({"type": "x", "to": "VESPRA", "data": "z" * MIB})

        def flood():
            try:
                while True:
                    sender.send(action)
            except OSError:
                pass  # closed
        threading.Thread(target=flood, daemon=True).start()
        relay.wait_line("err", lambda line: "takes the most" in line, timeout=30)
        return [(sender.port, "what it sends takes the most of the relay's memory")], None

    def long_host_name(self, relay, bystanders):
        longest = Peer(relay.port, "L" * 32)
        too_long = Peer(relay.port, "L" * 33)
        for peer in (longest, too_long):
            self.addCleanup(peer.close)
        longest.wait_for(lambda t: json.loads(t)["type"] == "connected")
        too_long.wait_for(lambda t: t == '{"message":"hostName is required","type":"error"}')
        relay.wait_line("out", "timeout: connection closed")
        return [], None

    def full_host_list(self, relay, bystanders):
        first = Peer(relay.port, "X3")
        fourth = Peer(relay.port, "X4")
        for peer in (first, fourth):
            self.addCleanup(peer.close)
            peer.wait_for(lambda t: json.loads(t)["type"] == "connected")
        newcomer = Peer(relay.port, "N5")
        self.addCleanup(newcomer.close)
        relay.wait_line("err", lambda line: "the host list is full" in line)
        # The page and a host taking its own name over are never refused for the list's size.
        page = Peer(relay.port, "VESPRA", origin="app://localhost")
        again = Peer(relay.port, "X3")
        for peer in (page, again):
            self.addCleanup(peer.close)
            peer.wait_for(lambda t: json.loads(t)["type"] == "connected")
        with newcomer.cond:
            self.assertFalse(any(json.loads(t)["type"] == "connected" for t in newcomer.texts))
        return [(newcomer.port, "the host list is full (4 hosts)")], None

    def noise_from_one_client(self, relay, bystanders):
        noisy = Peer(relay.port, "NOISY")
        self.addCleanup(noisy.close)
        noisy.wait_for(lambda t: json.loads(t)["type"] == "connected")
        pings = fast_frame(9, b"p" * 125) * 20000
        tiny = fast_frame(1, b'{"type":"x","to":"nobody"}') * 5000
        text = json.dumps({"type": "x", "to": "NOISY", "data": "c" * 20000}).encode()
        one_byte = b"".join(frame(0 if i else 1, text[i:i + 1], fin=i == len(text) - 1)
                            for i in range(len(text)))
        noisy.sock.sendall(pings + tiny + one_byte + pings)
        noisy.send(json.dumps({"type": "x", "to": "ALL", "data": "done"}))
        noisy.wait_for(is_action("done", "NOISY"), timeout=60)
        return [], None

    def test_the_client_that_takes_more_than_its_share_is_closed(self):
        cases = [
            # (name, limits, attack)
            ("half-sent messages", {"budget_bytes": 8 * MIB}, self.half_sent),
            # Every receiver with bytes waiting counts as unread: the fullest go first.
            ("actions to many receivers that never read",
             {"budget_bytes": 4 * MIB, "unread_after": 0}, self.receivers_that_never_read),
            ("a sender of large actions to a slow reader",
             {"budget_bytes": 8 * MIB}, self.sender_to_a_slow_reader),
            ("a host name past the bound", {"host_name_bytes": 32}, self.long_host_name),
            ("a new name at the host list's bound", {"max_hosts": 4}, self.full_host_list),
            ("pings, tiny frames and 1-byte continuation frames", {}, self.noise_from_one_client),
        ]
        for name, limits, attack in cases:
            with self.subTest(name):
                relay = self.start(limits)
                bystanders = (Peer(relay.port, "W1"), Peer(relay.port, "W2"))
                for peer in bystanders:
                    self.addCleanup(peer.close)
                    peer.wait_for(lambda t: json.loads(t)["type"] == "connected")
                expected, may = attack(relay, bystanders)
                for port, reason in expected:
                    relay.wait_line("err", lambda line, port=port, reason=reason:
                                    f"127.0.0.1:{port}: {reason}" in line, timeout=30)
                self.assert_others_route(relay, bystanders)
                self.lines_settled(relay, bystanders[0])
                # Ended, the relay has written every count it was folding: the closings are all in.
                relay.stop()
                relay.wait_ended()
                closed = self.closing_lines(relay)
                allowed = list(expected)
                folded_reason = None
                if may:
                    ports, folded_reason, at_least = may
                    allowed += [(port, folded_reason) for port in ports]
                    self.assertGreaterEqual(self.closings(relay, folded_reason), at_least, closed)
                # Each closing written whole is one that was expected, and comes once.
                for line in closed:
                    self.assertEqual(sum(1 for port, reason in allowed
                                         if f"127.0.0.1:{port}: {reason}" in line), 1, line)
                for port, reason in allowed:
                    self.assertLessEqual(sum(1 for line in closed
                                             if f"127.0.0.1:{port}: {reason}" in line), 1, closed)
                # Only the closings that may come in numbers are folded into counts.
                others = self.closings(relay) - (self.closings(relay, folded_reason) if may else 0)
                self.assertEqual(others, sum(1 for line in closed
                                             if not (may and folded_reason in line)),
                                 relay.lines["err"])


class NullJoinsTest(unittest.TestCase):
    def test_with_255_null_joins_held_a_real_host_and_the_page_still_join(self):
        relay = Harness(args=("--limit", "max_hosts=256")).started()
        self.addCleanup(relay.stop)
        name = lambda i: f"{i:03d}".ljust(256, "N")  # noqa: E731
        # The first of them reads, and shows when the list is as it should be.
        held = [Peer(relay.port, name(i), origin="null", reads=i == 0) for i in range(255)]
        self.addCleanup(lambda: [peer.close() for peer in held])
        relay.wait_line("out", lambda line: line.startswith(f"host registered {name(254)}"),
                        timeout=60)
        # The others churn: some leave and join again under new names.
        deadline = time.monotonic() + 2
        round = 0
        while time.monotonic() < deadline:
            i = 1 + round % 254
            held[i].close()
            held[i] = Peer(relay.port, name(255 + round), origin="null", reads=False)
            round += 1
            time.sleep(0.02)
        # Once the list holds exactly those still held, the last of the others have left it.
        names = {peer.name for peer in held}
        held[0].wait_for(lambda text: json.loads(text)["type"] == "hosts-update" and {
            h["hostName"] for h in json.loads(text)["data"]["hostList"]} == names, timeout=60)
        host = Peer(relay.port, "AEFT-A")
        page = Peer(relay.port, "VESPRA", origin="app://localhost")
        for peer in (host, page):
            self.addCleanup(peer.close)
            connected = json.loads(peer.wait_for(lambda t: json.loads(t)["type"] == "connected",
                                                 timeout=30))
            self.assertEqual(connected["data"]["hostId"], peer.name)
        host.send('{"type":"x","to":"VESPRA","data":"hello"}')
        page.wait_for(is_action("hello", "AEFT-A"), timeout=30)
        # The host list's lines are cut like log records.
        for line in relay.lines["out"]:
            self.assertLessEqual(len(line.encode()), 16 * 1024 + 64)


class HostListTest(unittest.TestCase):
    def test_a_host_that_reads_late_gets_the_newest_list_and_not_every_one(self):
        relay = Harness().started()
        self.addCleanup(relay.stop)
        name = lambda i: f"H{i:03d}".ljust(256, "N")  # noqa: E731
        late = Peer(relay.port, "LATE", reads=False)
        crowd = [Peer(relay.port, name(i), reads=False) for i in range(100)]
        saver = Peer(relay.port, "SAVER")
        observer = Peer(relay.port, "SAVER2")
        for peer in [late, saver, observer] + crowd:
            self.addCleanup(peer.close)

        def lists(peer, text):
            frame = json.loads(text)
            return frame["type"] == "hosts-update" and peer in {
                h["hostName"] for h in frame["data"]["hostList"]}
        saver.wait_for(lambda t: lists(name(99), t) and lists("SAVER2", t), timeout=60)
        # Each save sends the list of about 30 KB to every host: 1,000 of them, while LATE reads
        # nothing. Then one more host joins.
        saves = 1000
        saver.sock.sendall(fast_frame(1, b'{"type":"save-prefs"}') * saves)
        # The saver's messages are handled in order: once its action is through, so are its saves.
        saver.send('{"type":"x","to":"SAVER2","data":"saved"}')
        observer.wait_for(is_action("saved", "SAVER"), timeout=60)
        mark = Peer(relay.port, "MARK")
        self.addCleanup(mark.close)
        saver.wait_for(lambda t: lists("MARK", t), timeout=60)
        # LATE reads now: what its sockets held, then only the newest list.
        threading.Thread(target=late._read, args=(0, 65536), daemon=True).start()
        late.wait_for(lambda t: lists("MARK", t), timeout=60)
        with late.cond:
            got = sum(1 for t in late.texts if json.loads(t)["type"] == "hosts-update")
        self.assertLess(got, saves // 2)


if __name__ == "__main__":
    unittest.main()
