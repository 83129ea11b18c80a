"""Calls through the real bridge, timed inside the page: a 10 MiB file written and read back, and
1,000 small `exists` calls one after another. One round first goes untimed (the page's first
calls compile their code).
Usage: /usr/bin/python3 bench/desktop/bridge.py [--rounds N] [--program build/bin/trelmora-fixture]
"""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from desktop import fixture_program  # noqa: E402

SIZE = 10 * 1024 * 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--program", default="build/bin/trelmora-fixture")
    args = parser.parse_args()
    with fixture_program(os.path.abspath(args.program)) as (desktop, fixture):
        path = os.path.join(desktop.env["HOME"], "Documents", "Quillmere", "big.bin")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        writes, reads, round_trips, exists = [], [], [], []
        for round_number in range(args.rounds + 1):
            write, read, many = fixture.calls(
                {"cmd": "plugin:fs|write_file", "args": {"path": path}, "bodySize": SIZE},
                {"cmd": "plugin:fs|read_file", "args": {"path": path}, "binary": True,
                 "summary": True},
                {"cmd": "plugin:fs|exists", "args": {"path": path}, "repeat": 1000},
                timed=True, timeout=120)
            assert "ok" in write and "ok" in read and read["ok"]["length"] == SIZE, (write, read)
            assert many["ok"] is True, many
            if round_number == 0:
                continue
            writes.append(write["ms"])
            reads.append(read["ms"])
            round_trips.append(write["ms"] + read["ms"])
            exists.append(many["ms"] / 1000)
        print(f"rounds: {args.rounds}")
        print(f"10 MiB write through the bridge: median {statistics.median(writes):.1f} ms")
        print(f"10 MiB read through the bridge: median {statistics.median(reads):.1f} ms")
        print(f"10 MiB round trip: median {statistics.median(round_trips):.1f} ms "
              f"(min {min(round_trips):.1f}, max {max(round_trips):.1f})")
        print(f"one small exists call, 1,000 in a row: median {statistics.median(exists):.3f} ms")


if __name__ == "__main__":
    main()
