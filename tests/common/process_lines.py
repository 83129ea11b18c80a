"""The output lines of a child process, collected per stream ("out", "err") as they come, for
tests to wait on. The child must have been started with stdout and stderr as pipes."""

import re
import threading
import time


class ProcessLines:
    def __init__(self, proc):
        self.lines = {"out": [], "err": []}
        self.cond = threading.Condition()
        # One thread a stream; each ends (and notifies) at the end of its stream.
        self.collectors = [threading.Thread(target=self._collect, args=(name, stream), daemon=True)
                           for name, stream in (("out", proc.stdout), ("err", proc.stderr))]
        for collector in self.collectors:
            collector.start()

    def _collect(self, name, stream):
        for raw in stream:
            with self.cond:
                self.lines[name].append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def wait_line(self, stream, predicate, timeout=15):
        """The first line of `stream` that matches (a text or a function); fails after timeout."""
        test = predicate if callable(predicate) else (lambda line: line == predicate)
        return wait_first(self.cond, self.lines[stream], test, timeout,
                          lambda: f"no line {predicate!r} on {stream}: {self.lines[stream]}")

    def count(self, stream, text, pattern=None):
        """How many lines `text` (a text or a function) `stream` has had: written whole, and
        folded into the counts of their template ("... N more like it: {template}"). `pattern` is
        the template: the text with its values (numbers, quoted texts, addresses, groups in
        brackets) as "{}"; a text without values is its own."""
        with self.cond:
            return count_lines(self.lines[stream], text, pattern or text)

    def wait_count(self, stream, text, expected, pattern=None, timeout=15):
        """Waits until `count` of these is at least `expected`; gives it."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while (n := count_lines(self.lines[stream], text, pattern or text)) < expected:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{n} lines {text!r} on {stream}, not {expected}: "
                                         f"{self.lines[stream][-20:]}")
                self.cond.wait(left)
            return n


    def wait_ended(self, timeout=30):
        """Waits until both streams have ended (the child has exited and every line is in)."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while any(collector.is_alive() for collector in self.collectors):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("the streams did not end")
                self.cond.wait(min(left, 0.5))


def template_of(text):
    """The program's template of a text (console/fold.hpp), for texts of tests: the values
    (quoted texts, groups in brackets, numbers, addresses, paths) as "{}"."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c in " \t\n\r)]}":
            out.append(c)
            i += 1
        elif c == '"':
            i = _quoted_end(text, i)
            out.append("{}")
        elif c in "([{":
            depth = 0
            while i < n:
                if text[i] == '"':
                    i = _quoted_end(text, i)
                    continue
                depth += text[i] in "([{"
                if text[i] in ")]}":
                    depth -= 1
                    if depth == 0:
                        i += 1
                        break
                i += 1
            out.append("{}")
        else:
            end = i
            while end < n and text[end] not in ' \t\n\r"([{)]}':
                end += 1
            word = text[i:end].rstrip(".,:;!?")
            trailing = text[i + len(word):end]
            value = (any(ch in word for ch in "/\\@") or
                     (any(ch.isdigit() for ch in word) and all(ch.isdigit() or ch in ".,:+-" for ch in word)) or
                     _SCHEME.match(word) is not None)
            out.append("{}" + trailing if value and word else text[i:end])
            i = end
    return "".join(out)


_SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:.")


def _quoted_end(text, at):
    i = at + 1
    while i < len(text):
        if text[i] == "\\":
            i += 2
            continue
        if text[i] == '"':
            return i + 1
        i += 1
    return len(text)


def count_logged(text, needle):
    """Occurrences of `needle` in `text` (a log or output), written whole or folded into the counts
    of a template that holds its own template."""
    pattern = template_of(needle)
    lines = [line.split("] ", 1)[-1] if line.startswith("[") else line for line in text.split("\n")]
    whole = sum(line.count(needle) for line in lines if " more like it: " not in line)
    return whole + sum(n for n, folded in folded_counts(lines) if pattern in folded)


def folded_counts(lines):
    """(count, template) of each line of folded counts in `lines`."""
    for line in lines:
        if line.startswith("... ") and " more like it: " in line:
            head, pattern = line.split(" more like it: ", 1)
            yield int(head[4:]), pattern


def count_lines(lines, text, pattern):
    test = text if callable(text) else (lambda line: line == text)
    return (sum(1 for line in lines if test(line)) +
            sum(n for n, folded in folded_counts(lines) if folded == pattern))


def wait_first(cond, items, test, timeout, failure):
    """The first of `items` (a list that grows under `cond`, notified on each change) that passes
    `test`; an AssertionError with the text `failure()` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    with cond:
        while True:
            for item in items:
                if test(item):
                    return item
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(failure())
            cond.wait(left)
