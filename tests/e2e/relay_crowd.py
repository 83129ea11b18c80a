"""Clients that load the real program's relay, for the tests and benchmarks that try it as an
attacker would, with two bystander hosts exchanging actions beside them.

`Crowd`: hosts with long names that join and read everything they are sent, each on a thread of
its own. `Churners`: clients (Origin "null", as any web page is) that join and leave over and
over. `large_save`: one "save-prefs" whose data is an array of empty objects. `Bystanders`: two
hosts, "W1" and "W2", in a process of their own (so that the load in this one does not slow
them), each sending the other an action every 20 ms and timing its arrival.
Uses the relay's raw-socket helpers of tests/support/relay_blackbox_test.py.
"""

import asyncio
import json
import multiprocessing
import os
import sys
import threading
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from relay_blackbox_test import fast_frame, read_frame, upgrade  # noqa: E402

PORT = 61803


def long_name(start, size=256):
    return (start + "-").ljust(size, "n")


def join_frame(name):
    return fast_frame(1, json.dumps({"type": "join-trelmora", "data": {"hostName": name}}).encode())


def joined(sock, name):
    """Sends the join of `name` and reads the relay's answer: True when it is "connected"."""
    sock.sendall(join_frame(name))
    opcode, payload, _ = read_frame(sock)
    return opcode == 1 and json.loads(payload).get("type") == "connected"


class Crowd:
    """`count` hosts with names of 256 bytes, joined one after the other, each reading (and
    dropping) what it is sent on a thread of its own until `close`. `closed` counts those the relay
    closed before that."""

    def __init__(self, count, prefix="H"):
        self.sockets = []
        self.closed = 0
        self.closing = False
        self.lock = threading.Lock()
        for i in range(count):
            sock, status, _ = upgrade(PORT)
            if not status.startswith("HTTP/1.1 101") or not joined(sock, long_name(f"{prefix}{i}")):
                raise AssertionError(f"host {i} of the crowd did not join")
            sock.settimeout(None)
            self.sockets.append(sock)
            threading.Thread(target=self._read, args=(sock,), daemon=True).start()

    def _read(self, sock):
        try:
            while sock.recv(1 << 16):
                pass
        except OSError:
            pass
        with self.lock:
            if not self.closing:
                self.closed += 1

    def close(self):
        with self.lock:
            self.closing = True
        for sock in self.sockets:
            sock.close()


class Churners:
    """`count` clients with Origin "null" and names of 256 bytes, each joining, reading the relay's
    first answer and leaving, over and over on a thread of its own until `stop`."""

    def __init__(self, count):
        self.stopping = threading.Event()
        self.joins = 0
        self.threads = [threading.Thread(target=self._churn, args=(long_name(f"C{i}"),),
                                         daemon=True) for i in range(count)]
        for thread in self.threads:
            thread.start()

    def _churn(self, name):
        while not self.stopping.is_set():
            try:
                sock, _, _ = upgrade(PORT, headers={"Origin": "null"})
                with sock:
                    if joined(sock, name):
                        self.joins += 1
            except (OSError, ValueError):
                time.sleep(0.05)

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join()


def empty_objects(size):
    """`[{},{},...]` of `size` bytes at most."""
    count = (size - 1) // 3
    return b"[" + b"{}," * (count - 1) + b"{}]"


def large_save(size):
    """Sends one "save-prefs" of `size` bytes whose data is an array of empty objects from a joined
    host, then an action to another host, and returns whether that action arrived: frames of one
    connection are handled in order, so it does once the save has been handled and the saver's
    connection still serves."""
    head = b'{"type":"save-prefs","data":'
    message = head + empty_objects(size - len(head) - 1) + b"}"
    saver, _, _ = upgrade(PORT)
    receiver, _, _ = upgrade(PORT)
    with saver, receiver:
        receiver.settimeout(300)
        if not joined(saver, "BIG-SAVER") or not joined(receiver, "BIG-RECEIVER"):
            raise AssertionError("the saver or its receiver did not join")
        saver.sendall(fast_frame(1, message))
        del message
        saver.sendall(fast_frame(1, b'{"type":"x","to":"BIG-RECEIVER","data":"after the save"}'))
        rest = b""
        while True:
            try:
                opcode, payload, rest = read_frame(receiver, rest)
            except (OSError, ValueError):
                return False
            if opcode == 8:
                return False
            if opcode == 1 and payload.endswith(b'"type":"action"}'):
                return True


async def _exchange(commands, results):
    """The bystanders' process: joins W1 and W2, then on "start" each sends the other an action
    every 20 ms until "stop"; then waits for the actions still on their way and reports."""
    names = ("W1", "W2")
    sent_at = {}
    latencies = []
    closed = []
    lists = {"hosts": 0, "vespra": False}
    peers = [await websockets.connect(f"ws://127.0.0.1:{PORT}", max_size=None) for _ in names]
    for ws, name in zip(peers, names):
        await ws.send(json.dumps({"type": "join-trelmora", "data": {"hostName": name}}))

    async def read(ws, name):
        try:
            async for text in ws:
                # The relay writes a frame's members in key order: "type" comes last.
                if text.endswith('"type":"action"}'):
                    seq = json.loads(text)["data"]["seq"]
                    latencies.append((time.monotonic() - sent_at.pop(seq)) * 1000)
                elif text.endswith('"type":"hosts-update"}'):
                    hosts = json.loads(text)["data"]["hostList"]
                    lists["hosts"] = len(hosts)
                    lists["vespra"] = any(h.get("hostName") == "VESPRA" for h in hosts)
        except websockets.ConnectionClosed:
            pass
        if not stopped.is_set():
            closed.append(name)

    stopped = asyncio.Event()
    readers = [asyncio.create_task(read(ws, name)) for ws, name in zip(peers, names)]
    loop = asyncio.get_running_loop()
    results.put(("joined", None))
    await loop.run_in_executor(None, commands.get)  # "start"
    seq = 0
    stop = loop.run_in_executor(None, commands.get)  # "stop"
    next_at = time.monotonic()
    while not stop.done():
        for i, ws in enumerate(peers):
            sent_at[seq] = time.monotonic()
            try:
                await ws.send(json.dumps({"type": "x", "to": names[1 - i], "data": {"seq": seq}}))
            except websockets.ConnectionClosed:
                pass
            seq += 1
        next_at += 0.02
        await asyncio.sleep(max(0.0, next_at - time.monotonic()))
    # The actions on their way arrive, unless a bystander has been closed.
    deadline = time.monotonic() + 120
    while sent_at and not closed and time.monotonic() < deadline:
        await asyncio.sleep(0.05)
    stopped.set()
    results.put(("done", {"latencies_ms": latencies, "sent": seq, "lost": len(sent_at),
                          "closed": closed, "hosts": lists["hosts"], "vespra": lists["vespra"]}))
    for ws in peers:
        await ws.close()
    for reader in readers:
        reader.cancel()


def _bystanders_main(commands, results):
    asyncio.run(_exchange(commands, results))


class Bystanders:
    """W1 and W2 in a process of their own: `start` begins their exchange, `stop` ends it and
    returns {"latencies_ms", "sent", "lost", "closed": names closed by the relay, "hosts": the
    length of the last host list they were sent, "vespra": whether it held the page}."""

    def __init__(self):
        context = multiprocessing.get_context("spawn")
        self.commands = context.Queue()
        self.results = context.Queue()
        self.process = context.Process(target=_bystanders_main,
                                       args=(self.commands, self.results), daemon=True)
        self.process.start()
        self._expect("joined", 60)

    def _expect(self, kind, timeout):
        got, value = self.results.get(timeout=timeout)
        if got != kind:
            raise AssertionError(f"the bystanders reported {got}, not {kind}")
        return value

    def start(self):
        self.commands.put("start")

    def stop(self, timeout=180):
        self.commands.put("stop")
        report = self._expect("done", timeout)
        self.process.join(30)
        return report

    def close(self):
        if self.process.is_alive():
            self.process.kill()
            self.process.join()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * len(ordered)))] if ordered else 0.0


def peak_rss_mib(pid):
    """The process's peak resident memory (VmHWM) in MiB, or None once it has ended."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except FileNotFoundError:
        return None
    return None
