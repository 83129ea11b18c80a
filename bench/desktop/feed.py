"""A large cached release feed in the real program: 35,000 short releases (under the page's 4 MiB
bound for a feed) in pellicott.json. Times a host's OPEN_LINK action until the page's shell call has
started the default handler (a stand-in that notes the time): before the Updates tab is shown, at
once after the click on the tab (while the page draws the list), with the list shown, and with a
release opened. The target is under a second for each.
Usage: /usr/bin/python3 bench/desktop/feed.py [--program build/bin/trelmora] [--releases 35000]
       [--rounds 3]
"""

import argparse
import contextlib
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(__file__))
from churn import open_link_ms  # noqa: E402
from desktop import Desktop, Program, RelayHost, wait_for  # noqa: E402
from test_page import colours  # noqa: E402
from test_update import TAB_X, TAB_Y, TAB_STEP, UPDATES  # noqa: E402

FEED_MAX_BYTES = 4 * 1024 * 1024
# The first release's header row in the Updates tab, inside the window's client area.
FIRST_RELEASE = (520, 69)


def link_ms(host, opened, tag):
    """The time to the handled OPEN_LINK, or None when it was not handled within two minutes."""
    try:
        return open_link_ms(host, opened, tag)
    except AssertionError:
        return None


def shown(values):
    return ", ".join("not handled" if v is None else f"{v:.0f}" for v in values)


def feed(count):
    releases = [{"version": f"1.{i // 100}.{i % 100}", "date": "2020-01-01", "title": f"Release {i}",
                 "body": f"Fixes **{i}**\n- one", "url": ""} for i in range(count)]
    return json.dumps({"releases": releases, "news": [], "betaNews": [], "betaIcons": None})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default="build/bin/trelmora")
    parser.add_argument("--releases", type=int, default=35000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    text = feed(args.releases)
    assert len(text) < FEED_MAX_BYTES, len(text)
    with contextlib.ExitStack() as stack:
        desktop = Desktop()
        stack.callback(desktop.close)
        opened = desktop.record_default_handler(record="$(date +%s.%N) $1")
        folder = os.path.join(desktop.env["XDG_CONFIG_HOME"], "Quillmere", "Trelmora", "Config")
        os.makedirs(folder)
        with open(os.path.join(folder, "pellicott.json"), "w") as f:
            f.write(text)

        program = Program(desktop, program=os.path.abspath(args.program))
        window = wait_for(lambda: desktop.window(), timeout=60, what="the window")[0]
        host = RelayHost("AEFT-Bench", timeout=60)
        stack.callback(host.close)
        host.wait_frame(lambda f: f.get("type") == "hosts-update" and any(
            h.get("hostName") == "VESPRA" for h in f["data"]["hostList"]), timeout=60)
        wait_for(lambda: colours(desktop, window) > 16, timeout=60, what="the page to draw")
        before = [link_ms(host, opened, f"shown-{r}") for r in range(args.rounds)]

        desktop.click_in(window, TAB_X, TAB_Y + UPDATES * TAB_STEP)
        drawing = link_ms(host, opened, "drawing")
        listed = [link_ms(host, opened, f"listed-{r}") for r in range(args.rounds)]
        desktop.click_in(window, *FIRST_RELEASE)
        opened_release = [link_ms(host, opened, f"open-{r}") for r in range(args.rounds)]
        alive = program.alive()

        print(f"feed: {args.releases:,} releases, {len(text):,} bytes")
        print(f"OPEN_LINK to the page's shell call, ms: before the Updates tab "
              f"{shown(before)}; right after the click on the tab {shown([drawing])}; "
              f"with the list shown {shown(listed)}; with a release open {shown(opened_release)}")
        print(f"program running at the end: {alive}")


if __name__ == "__main__":
    main()
