"""The release-notes renderer in the real web view (WebKitGTK's JavaScriptCore): notes of one
64 KB line shaped against each rule, lines that match a rule thousands of times, and 1 MiB of
notes made of 64 KB lines of those shapes, each rendered several times after one untimed round.
Prints each shape's median and slowest time to render (rules and reduction), the median of the
rules alone and of putting the result into the page; the target is under 50 ms for each line
shaped against a rule.
Usage: /usr/bin/python3 bench/desktop/notes.py [--rounds N] [--program build/bin/trelmora-fixture]
"""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from desktop import fixture_program  # noqa: E402

LINE = 64 * 1024


def fill(unit, length=LINE):
    return (unit * (length // len(unit) + 1))[:length]


# One 64 KB line per shape, each built to make a backtracking matcher of that rule work hardest
# (no match, or one that ends at the line's last character).
SHAPES = [
    ("bold never closed", "**" + fill("a")),
    ("italic never closed", "*" + fill("a ")),
    ("underscore never closed", "_" + fill("a ")),
    ("strike never closed", "~~" + fill("a~")),
    ("heading", "### " + fill("a ")),
    ("blank lines before no item", fill("\n") + "x"),
    ("item after blank lines", fill("\n") + "- x"),
    ("frame never closed", "![iframe](" + fill(" | a")),
    ("frame closed on the next line", "![iframe](" + fill(" | a") + "\n|\n2 3"),
    ("video never closed", "![video](" + fill(" | a")),
    ("image never closed", fill("![a](b") + " | c"),
    ("link never closed", "[" + fill("](a")),
    ("links never opened", fill("[](")),
    ("code never closed", "`" + fill("a")),
    ("paragraph never ended", "\n\n" + fill("a") + "\u2028"),
    ("spaces before a word", fill(" ") + "x"),
]
# Notes that make thousands of elements (a match of a rule, or a paragraph, each): their cost is
# the reduction's and the page's work on those elements.
MANY = [
    ("white space lines before no item", fill(" \t\n")),
    ("frames in a row", fill("![iframe](a | b c) ")),
    ("images in a row", fill("![a](b | c) ")),
    ("links in a row", fill("[a](b)")),
    ("emphasis in a row", fill("*a*")),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--program", default="build/bin/trelmora-fixture")
    args = parser.parse_args()
    shapes = SHAPES + MANY + [("1 MiB of every shape", "\n".join(
        text[:LINE - 1] for _, text in (SHAPES + MANY)[:16]))]
    with fixture_program(os.path.abspath(args.program)) as (_, fixture):
        print(f"rounds: {args.rounds} (after one untimed); times in ms")
        print(f"{'notes':36} {'bytes':>8} {'median':>8} {'slowest':>8} {'rules':>8} {'insert':>8}")
        slowest_line = 0.0
        for name, notes in shapes:
            times, rules, inserts = [], [], []
            for round_number in range(args.rounds + 1):
                [result] = fixture.calls({"notes": notes}, timed=True, timeout=300)
                assert "ok" in result, result
                if round_number:
                    times.append(result["ms"])
                    rules.append(result["ok"]["rulesMs"])
                    inserts.append(result["ok"]["insertMs"])
            if (name, notes) in SHAPES:
                slowest_line = max(slowest_line, max(times))
            print(f"{name:36} {len(notes.encode()):>8} {statistics.median(times):>8.1f} "
                  f"{max(times):>8.1f} {statistics.median(rules):>8.1f} "
                  f"{statistics.median(inserts):>8.1f}")
        print(f"slowest 64 KB line shaped against a rule: {slowest_line:.1f} ms "
              "(target: under 50 ms)")


if __name__ == "__main__":
    main()
