"""Host churn against the real program: hosts with the longest names the relay takes (256 bytes) join
and leave the relay for 10 s while the page logs every host list. Reports the log folder's largest
size during the churn against the running bound, and the time of a call from the page through the
bridge before and right after the churn: an "OPEN_LINK" action from a host until the page's shell
call has started the default handler (a stand-in that notes the time), and a new host's join until
the page's log record of it is in the file (after the churn, once the page's host lists have
stopped coming: the log folds records of one template, and would count this one with them).
Usage: /usr/bin/python3 bench/desktop/churn.py [--program build/bin/trelmora] [--seconds 10]
       [--hosts 30] [--name-bytes 256]
"""

import argparse
import asyncio
import json
import os
import sys
import threading
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from desktop import RELAY_URL, Desktop, Program, RelayHost, wait_for  # noqa: E402

RUNNING_BOUND = 4 * 1024 * 1024  # the log's bound while the program runs


def folder_size(folder):
    try:
        return sum(e.stat().st_size for e in os.scandir(folder) if e.is_file())
    except FileNotFoundError:
        return 0


async def churn_one(index, name_bytes, deadline, counts):
    name = f"AEFT-{index:02d}" + "n" * (name_bytes - 7)
    while time.monotonic() < deadline:
        try:
            async with websockets.connect(RELAY_URL, max_size=None) as ws:
                await ws.send(json.dumps({"type": "join-trelmora", "data": {"hostName": name}}))
                await asyncio.wait_for(ws.recv(), 10)  # connected
                counts["joins"] += 1
                # Stay a moment, reading what the relay sends, then leave.
                stay = time.monotonic() + 0.05
                while time.monotonic() < stay:
                    try:
                        await asyncio.wait_for(ws.recv(), max(0.0, stay - time.monotonic()))
                    except asyncio.TimeoutError:
                        break
        except (OSError, websockets.WebSocketException, asyncio.TimeoutError):
            counts["failures"] += 1
            await asyncio.sleep(0.05)


def churn(hosts, name_bytes, seconds):
    counts = {"joins": 0, "failures": 0}

    async def run():
        deadline = time.monotonic() + seconds
        await asyncio.gather(*(churn_one(i, name_bytes, deadline, counts) for i in range(hosts)))
    asyncio.run(run())
    return counts


def open_link_ms(host, opened, tag):
    """From an OPEN_LINK action to the page's shell call having started the default handler."""
    url = f"https://example.com/{tag}"
    started = time.time()
    host.send({"type": "action", "to": "VESPRA", "data": {
        "fromApp": "AEFT", "fromId": "Bench", "func": "OPEN_LINK", "url": url}})
    line = wait_for(lambda: next((l for l in opened() if l.endswith(url)), None), timeout=120,
                    interval=0.002, what="the link to open")
    return (float(line.split()[0]) - started) * 1000


def join_logged_ms(desktop, tag):
    """From a new host's join to the page's log record of it in the file."""
    started = time.monotonic()
    probe = RelayHost(f"AEFT-{tag}")
    try:
        needle = f'"hostName": "AEFT-{tag}"'
        log = desktop.log_file()

        def logged():
            try:
                with open(log, encoding="utf-8", errors="replace") as f:
                    return needle in f.read()
            except FileNotFoundError:
                return False
        wait_for(logged, timeout=120, interval=0.005, what="the join's log record")
        return (time.monotonic() - started) * 1000
    finally:
        probe.close()


def host_lists_stopped(log, quiet=2.0):
    """Waits until the log file has shown no new host list of the page, whole or counted, for
    `quiet` seconds."""
    def mentions():
        with open(log, encoding="utf-8", errors="replace") as f:
            return f.read().count("Raw hostlist: ")
    seen, since = mentions(), time.monotonic()
    while time.monotonic() - since < quiet:
        time.sleep(0.1)
        if (now := mentions()) != seen:
            seen, since = now, time.monotonic()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default="build/bin/trelmora")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--hosts", type=int, default=30)
    parser.add_argument("--name-bytes", type=int, default=256)
    args = parser.parse_args()
    desktop = Desktop()
    host = None
    try:
        # The default handler: a stand-in that notes when it ran and what it was given.
        bin_dir = os.path.join(desktop.root, "bin")
        os.makedirs(bin_dir)
        record = os.path.join(desktop.root, "opened.log")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write(f"#!/bin/sh\necho \"$(date +%s.%N) $1\" >> {record}\n")
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        desktop.env["PATH"] = bin_dir + os.pathsep + desktop.env["PATH"]

        def opened():
            try:
                with open(record) as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []

        Program(desktop, program=os.path.abspath(args.program))
        host = RelayHost("AEFT-Bench", timeout=60)
        host.wait_frame(lambda f: f.get("type") == "hosts-update" and any(
            h.get("hostName") == "VESPRA" for h in f["data"]["hostList"]), timeout=60)
        time.sleep(2)
        before_link = open_link_ms(host, opened, "before")
        before_join = join_logged_ms(desktop, "Before")

        folder = os.path.dirname(desktop.log_file())
        largest = [0]
        sampling = threading.Event()

        def sample():
            while not sampling.is_set():
                largest[0] = max(largest[0], folder_size(folder))
                time.sleep(0.05)
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        counts = churn(args.hosts, args.name_bytes, args.seconds)
        after_link = open_link_ms(host, opened, "after")
        # The log folds records of one template: the page's host lists of the churn are counted,
        # and one within a second after them would be counted too. The next one is written whole
        # once the page's host lists have stopped for a while.
        host_lists_stopped(desktop.log_file())
        after_join = join_logged_ms(desktop, "After")
        sampling.set()
        sampler.join()
        largest[0] = max(largest[0], folder_size(folder))

        print(f"churn: {args.hosts} hosts with {args.name_bytes}-byte names for {args.seconds:g} s: "
              f"{counts['joins']} joins, {counts['failures']} failed connections")
        print(f"log folder, largest during the churn: {largest[0]:,} bytes, "
              f"{largest[0] / 1048576:.2f} MiB "
              f"(running bound {RUNNING_BOUND / 1048576:.0f} MiB, twice: "
              f"{2 * RUNNING_BOUND / 1048576:.0f} MiB)")
        print(f"OPEN_LINK to the page's shell call: before {before_link:.0f} ms, "
              f"right after the churn {after_link:.0f} ms")
        print(f"a join to the page's log record of it: before {before_join:.0f} ms, "
              f"once the churn's host lists are in the log {after_join:.0f} ms")
    finally:
        if host:
            host.close()
        desktop.close()


if __name__ == "__main__":
    main()
