"""The desktop program beside its floor: a bare GTK window with one WebKitGTK view (desktop_floor)
whose page joins the relay. Both run on a fresh virtual desktop with a fresh HOME each run: one
warm-up run each, then alternating, floor first. Two measures per run:

  join: the time from exec until a host on the relay sees the page's join (a "hosts-update" that
        lists "VESPRA"). The floor's page joins a relay (relay-harness) started before its exec;
        the program's page starts the program's own relay, which the host keeps trying to reach.
  PSS:  the proportional set size of the whole process tree (the program and the web view's
        processes) 10 s after exec.

Reports the medians and the ratios program / floor (the median of the pairs' ratios). The relay's
port is fixed (61803): run it inside a private network namespace, e.g.
  unshare -n bash -c 'ip link set lo up && /usr/bin/python3 bench/desktop/floor.py'
Usage: floor.py [--pairs N] [--settle S] [--program P] [--floor F] [--relay R] [--detail]
"""

import argparse
import asyncio
import json
import os
import socket
import statistics
import subprocess
import sys
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from desktop import Desktop, wait_for  # noqa: E402

PORT = 61803
RELAY_URL = f"ws://127.0.0.1:{PORT}"
PAGE_NAME = "VESPRA"
HOST_NAME = "BENCH-HOST"


def listening():
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", PORT)) == 0


def children_by_parent():
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout
    children = {}
    for line in out.splitlines():
        child, parent = map(int, line.split())
        children.setdefault(parent, []).append(child)
    return children


def tree(pid):
    children = children_by_parent()
    pids = [pid]
    for p in pids:
        pids.extend(children.get(p, []))
    return pids


def pss_kib(pid):
    """(name, PSS in KiB) of one process; (name, 0) once it is gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return name, int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return "?", 0


async def host_sees_join(deadline):
    """Joins the relay as a host (trying until it listens) and returns the monotonic time of the
    first host list that names the page."""
    while True:
        try:
            ws = await websockets.connect(RELAY_URL, max_size=None)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise RuntimeError("the relay never listened")
            await asyncio.sleep(0.002)
    try:
        await ws.send(json.dumps({"type": "join-trelmora", "data": {"hostName": HOST_NAME}}))
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("the page never joined")
            frame = json.loads(await asyncio.wait_for(ws.recv(), left))
            if frame.get("type") != "hosts-update":
                continue
            names = [h.get("hostName") for h in frame.get("data", {}).get("hostList", [])]
            if PAGE_NAME in names:
                return time.monotonic()
    finally:
        await ws.close()


def new_desktop(attempts=3):
    """A fresh virtual desktop; a busy machine may keep one from starting in time."""
    for attempt in range(attempts):
        try:
            return Desktop()  # a failed start leaves nothing running
        except AssertionError:
            if attempt == attempts - 1:
                raise


def one_run(argv, relay, settle):
    """(join ms, total PSS KiB, {process name: PSS KiB}) of one run of `argv`; with `relay`, that
    relay runs first and the page joins it."""
    desktop = new_desktop()  # stops what it holds in `procs` when closed, the last started first
    try:
        if relay:
            desktop.procs.append(subprocess.Popen([relay, "--port", str(PORT)], env=desktop.env,
                                                  stdout=subprocess.DEVNULL,
                                                  stderr=subprocess.DEVNULL))
            wait_for(listening, what="the relay")
        loop = asyncio.new_event_loop()
        try:
            started = time.monotonic()
            proc = subprocess.Popen(argv, env=desktop.env, cwd=desktop.env["HOME"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            desktop.procs.append(proc)
            joined = loop.run_until_complete(host_sees_join(started + 30))
        finally:
            loop.close()
        time.sleep(max(0.0, started + settle - time.monotonic()))
        by_name = {}
        for pid in tree(proc.pid):
            name, kib = pss_kib(pid)
            by_name[name] = by_name.get(name, 0) + kib
        return (joined - started) * 1000, sum(by_name.values()), by_name
    finally:
        desktop.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=10.0, help="seconds from exec to PSS")
    parser.add_argument("--program", default="build/bin/trelmora")
    parser.add_argument("--floor", default="build/bin/desktop_floor")
    parser.add_argument("--relay", default="build/bin/relay-harness")
    parser.add_argument("--detail", action="store_true", help="PSS by process name, every run")
    args = parser.parse_args()
    if listening():
        sys.exit(f"port {PORT} is taken: run this inside a private network namespace (unshare -n)")
    program = [os.path.abspath(args.program)]
    floor = [os.path.abspath(args.floor)]
    relay = os.path.abspath(args.relay)

    def run(kind):
        if kind == "floor":
            result = one_run(floor, relay, args.settle)
        else:
            result = one_run(program, None, args.settle)
        if args.detail:
            parts = ", ".join(f"{n} {k / 1024:.1f}" for n, k in sorted(result[2].items()))
            print(f"  {kind}: join {result[0]:.0f} ms, PSS {result[1] / 1024:.1f} MiB ({parts})",
                  flush=True)
        return result

    run("floor")  # warm-up runs, not counted
    run("program")
    pairs = []
    for _ in range(args.pairs):
        pairs.append((run("floor"), run("program")))

    def summary(label, unit, index, scale):
        floors = [f[index] / scale for f, _ in pairs]
        programs = [p[index] / scale for _, p in pairs]
        ratios = [p / f for p, f in zip(programs, floors)]
        print(f"{label}: program median {statistics.median(programs):.1f} {unit} "
              f"(min {min(programs):.1f}, max {max(programs):.1f}); floor median "
              f"{statistics.median(floors):.1f} {unit} (min {min(floors):.1f}, max "
              f"{max(floors):.1f}); ratio median {statistics.median(ratios):.2f} "
              f"(pairs: {', '.join(f'{r:.2f}' for r in ratios)})")

    print(f"pairs: {args.pairs}, after one warm-up run each")
    summary("exec -> a host sees the page's join", "ms", 0, 1)
    summary(f"PSS of the process tree {args.settle:g} s after exec", "MiB", 1, 1024)


if __name__ == "__main__":
    main()
