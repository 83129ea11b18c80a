"""The output lines of a child process, collected per stream ("out", "err") as they come, for
tests to wait on. The child must have been started with stdout and stderr as pipes."""

import threading
import time


class ProcessLines:
    def __init__(self, proc):
        self.lines = {"out": [], "err": []}
        self.cond = threading.Condition()
        for name, stream in (("out", proc.stdout), ("err", proc.stderr)):
            threading.Thread(target=self._collect, args=(name, stream), daemon=True).start()

    def _collect(self, name, stream):
        for raw in stream:
            with self.cond:
                self.lines[name].append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.cond.notify_all()

    def wait_line(self, stream, predicate, timeout=15):
        """The first line of `stream` that matches (a text or a function); fails after timeout."""
        test = predicate if callable(predicate) else (lambda line: line == predicate)
        return wait_first(self.cond, self.lines[stream], test, timeout,
                          lambda: f"no line {predicate!r} on {stream}: {self.lines[stream]}")

    def count(self, stream, text):
        with self.cond:
            return sum(1 for line in self.lines[stream] if line == text)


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
