"""Installing the Adobe extension from the page of the real program, as a user does: a click on
the Setup view's install button, timed until the installer has read the new version back (its log
record "getZXPDetails: <version>").
Usage: /usr/bin/python3 bench/desktop/install.py [--rounds N] [--program build/bin/trelmora]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from desktop import Desktop, Program, wait_for  # noqa: E402

VERSION = open(os.path.join(os.path.dirname(__file__), "..", "..", "VERSION")).read().strip()
INSTALL_BUTTON = (267, 252)  # "Install <version> Adobe extension" in the Setup view of a fresh home


def one_round(program):
    desktop = Desktop()
    try:
        Program(desktop, program=program)
        window_id = wait_for(lambda: desktop.window(), what="the window")[0]
        log = desktop.log_file()

        def records():
            try:
                with open(log, encoding="utf-8") as f:
                    return f.read()
            except FileNotFoundError:
                return ""
        wait_for(lambda: "getZXPDetails: not installed" in records(), timeout=30,
                 what="the Setup view's first read")
        time.sleep(1)  # the view has faded in
        done = f"getZXPDetails: {VERSION}"
        started = time.monotonic()
        desktop.click_in(window_id, *INSTALL_BUTTON)
        wait_for(lambda: done in records(), timeout=30, interval=0.002, what="the installed version")
        return (time.monotonic() - started) * 1000
    finally:
        desktop.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--program", default="build/bin/trelmora")
    args = parser.parse_args()
    times = sorted(one_round(os.path.abspath(args.program)) for _ in range(args.rounds))
    print(f"rounds: {args.rounds}")
    print(f"Adobe extension, click to version read back: median {statistics.median(times):.0f} ms "
          f"(min {times[0]:.0f}, max {times[-1]:.0f})")


if __name__ == "__main__":
    main()
