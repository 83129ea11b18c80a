"""The real program's relay under an attacker's load, with the page joined and two bystander hosts
exchanging an action every 20 ms (tests/e2e/relay_crowd.py): one client's save-prefs of 255 MiB
whose data is an array of empty objects, and 500 hosts with 256-byte names while two Origin-"null"
clients join and leave for 20 s. For each: the bystanders' latency (p50, p99, max), actions lost
and bystanders closed, and the program's peak resident memory (its own process, where the relay
runs; the web view's process is another).
Usage: /usr/bin/python3 bench/desktop/relay_under_load.py [--program build/bin/trelmora]
       [--hosts 500] [--seconds 20] [--save-mib 255]
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from desktop import Desktop, Program, RelayHost  # noqa: E402
from relay_crowd import (Bystanders, Churners, Crowd, large_save, peak_rss_mib,  # noqa: E402
                         percentile)


def page_joined(count):
    """Waits until a new host is sent a host list of `count` hosts (itself included) with the
    page among them."""
    host = RelayHost("AEFT-Bench", timeout=60)
    try:
        host.wait_frame(lambda f: f.get("type") == "hosts-update" and len(
            f["data"]["hostList"]) == count and any(
            h.get("hostName") == "VESPRA" for h in f["data"]["hostList"]), timeout=300)
    finally:
        host.close()


def report(label, bystanders, program, extra=""):
    result = bystanders.stop()
    latencies = result["latencies_ms"]
    peak = peak_rss_mib(program.proc.pid)
    print(f"{label}: bystanders p50 {percentile(latencies, 0.5):.1f} ms, "
          f"p99 {percentile(latencies, 0.99):.1f} ms, max {max(latencies, default=0):.1f} ms, "
          f"{result['lost']} of {result['sent']} actions lost, closed: "
          f"{', '.join(result['closed']) or 'none'}; program "
          f"{'running' if program.alive() else 'ENDED'}, peak RSS "
          f"{'?' if peak is None else f'{peak:.0f}'} MiB{extra}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default="build/bin/trelmora")
    parser.add_argument("--hosts", type=int, default=500)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--save-mib", type=int, default=255)
    args = parser.parse_args()
    for case in ("save", "churn"):
        # Each case on a program of its own, so that each peak is its own.
        desktop = Desktop()
        bystanders = None
        try:
            program = Program(desktop, program=os.path.abspath(args.program))
            page_joined(2)
            bystanders = Bystanders()
            if case == "save":
                bystanders.start()
                handled = large_save(args.save_mib * 1024 * 1024)
                report(f"a save-prefs of {args.save_mib} MiB of empty objects", bystanders,
                       program, "" if handled else "; the saver was closed")
            else:
                crowd = Crowd(args.hosts)
                page_joined(args.hosts + 4)
                bystanders.start()
                churners = Churners(2)
                time.sleep(args.seconds)
                churners.stop()
                report(f"{args.hosts} hosts, 2 Origin-null churners for {args.seconds:g} s "
                       f"({churners.joins} joins)", bystanders, program,
                       f"; {crowd.closed} of the crowd closed")
                crowd.close()
        finally:
            if bystanders:
                bystanders.close()
            desktop.close()


if __name__ == "__main__":
    main()
