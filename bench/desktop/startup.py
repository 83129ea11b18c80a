"""Start-up of the real program on a virtual desktop.

For each run: the time from exec until the page's first script has run (the fixture page's
script first sends a request on the bridge's path without the page's key, which the bridge refuses
with a log line), and, once the page has loaded, the resident memory of
the program and of the whole process tree (the web view's content processes included).
Usage: /usr/bin/python3 bench/desktop/startup.py [--runs N] [--program build/bin/trelmora-fixture]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from desktop import Desktop  # noqa: E402

# What the bridge logs for the fixture page's first request (tests/e2e/fixture/index.html).
FIRST_SCRIPT_LINE = "Refused a request on the bridge's path from window main"


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except FileNotFoundError:
        pass
    return 0


def tree(pid):
    pids = [pid]
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout
    children = {}
    for line in out.splitlines():
        child, parent = map(int, line.split())
        children.setdefault(parent, []).append(child)
    i = 0
    while i < len(pids):
        pids.extend(children.get(pids[i], []))
        i += 1
    return pids


def one_run(program):
    desktop = Desktop()
    try:
        log = desktop.log_file()
        started = time.monotonic()
        proc = subprocess.Popen([program], env=desktop.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        desktop.procs.append(proc)
        while True:
            try:
                with open(log, encoding="utf-8") as f:
                    if FIRST_SCRIPT_LINE in f.read():
                        break
            except FileNotFoundError:
                pass
            if time.monotonic() - started > 30:
                raise RuntimeError("the page did not run")
            time.sleep(0.002)
        first_script = time.monotonic() - started
        time.sleep(2)  # let the page settle
        own = rss_kib(proc.pid)
        total = sum(rss_kib(p) for p in tree(proc.pid))
        return first_script, own, total
    finally:
        desktop.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--program", default="build/bin/trelmora-fixture")
    args = parser.parse_args()
    results = [one_run(args.program) for _ in range(args.runs)]
    times = sorted(r[0] * 1000 for r in results)
    own = sorted(r[1] / 1024 for r in results)
    total = sorted(r[2] / 1024 for r in results)
    print(f"runs: {args.runs}")
    print(f"exec to the page's first script: median {statistics.median(times):.0f} ms "
          f"(min {times[0]:.0f}, max {times[-1]:.0f})")
    print(f"resident memory, program: median {statistics.median(own):.1f} MiB; "
          f"with the web view's processes: median {statistics.median(total):.1f} MiB")


if __name__ == "__main__":
    main()
