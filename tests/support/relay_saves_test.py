"""Black-box tests of the relay's saves: the newest record ends on disk, each host's frames are
answered in order, and the saves waiting for their write are written and answered when the relay
is stopped as the program stops. relay-harness driven by independent WebSocket clients. Run with
Debian's /usr/bin/python3 (python3-websockets); RELAY_HARNESS names the program."""

import asyncio
import json
import signal
import unittest

import websockets

from relay_blackbox_test import RelayCase

SAVED = {"message": "Preferences saved successfully.", "type": "prefs-saved"}


def save(version):
    return json.dumps({"type": "save-prefs", "data": {"prefs": {"app_latestVersion": version}}})


def wait_read(relay, count):
    """Waits until `relay` has read `count` saves: each has its "data message" line, or is counted
    in a line of their template (lines of one template in one second are folded)."""
    relay.wait_count("out", lambda line: line.startswith("data message "), count,
                     pattern="data message Object {}")


async def answers(ws, count):
    """The next `count` answers of `ws`, each with the version of the first update that follows it
    (a newer update may have taken the place of those after earlier answers)."""
    seen = []
    while len(seen) < count or seen[-1][1] is None:
        frame = json.loads(await ws.recv())
        if frame["type"] == "hosts-update":
            version = frame["data"]["prefs"]["app_latestVersion"]
            seen = [(answer, version if update is None else update) for answer, update in seen]
        elif len(seen) < count:
            seen.append((frame, None))
    return seen


class SaveOrderTest(RelayCase):
    BURSTS = (1, 10, 1000)

    def file_version(self):
        with open(self.relay.prefs_file(), "rb") as f:
            return json.loads(f.read())["app_latestVersion"]

    def test_a_burst_leaves_its_last_record_and_each_answer_is_followed_by_a_newer_update(self):
        for size in self.BURSTS:
            with self.subTest(burst=size):
                self.setUp()  # a relay of its own: no other host's updates

                async def scenario():
                    a, _ = await self.joined(f"A{size}")
                    for n in range(size):
                        await a.send(save(f"{size}.{n}"))
                    seen = await answers(a, size)
                    for n, (answer, update) in enumerate(seen):
                        self.assertEqual(answer, SAVED)
                        # The update after the answer of save n carries save n or a later one.
                        self.assertGreaterEqual(int(update.split(".")[1]), n, update)
                    self.assertEqual(seen[-1][1], f"{size}.{size - 1}")
                    await a.close()
                self.run_async(scenario())
                self.assertEqual(self.file_version(), f"{size}.{size - 1}")

    def test_a_save_read_after_a_hosts_burst_ends_on_disk_over_it(self):
        for size in self.BURSTS:
            with self.subTest(burst=size):
                self.setUp()

                async def scenario():
                    a, _ = await self.joined(f"A{size}")
                    b, _ = await self.joined(f"B{size}")
                    for n in range(size):
                        await a.send(save(f"a{size}.{n}"))
                    # Once the relay has read the burst's last save, another host saves.
                    wait_read(self.relay, size)
                    await b.send(save(f"b{size}"))
                    self.assertEqual((await answers(b, 1))[0][0], SAVED)
                    seen = await answers(a, size)
                    self.assertEqual([answer for answer, _ in seen], [SAVED] * size)
                    await a.close()
                    await b.close()
                self.run_async(scenario())
                self.assertEqual(self.file_version(), f"b{size}")

    def test_an_action_after_saves_goes_out_after_their_answers_and_updates(self):
        async def scenario():
            a, _ = await self.joined("A")
            b, _ = await self.joined("B")
            for n in range(3):
                await a.send(save(f"s.{n}"))
            await a.send(json.dumps({"type": "ping", "to": "B", "data": {"n": 1}}))
            # B receives the updates (a newer one takes the place of one still waiting), then the
            # action, which carries the last record.
            kinds = []
            while not kinds or kinds[-1] != "action":
                frame = json.loads(await b.recv())
                kinds.append(frame["type"])
                if frame["type"] == "action":
                    self.assertEqual(frame["data"]["prefs"]["app_latestVersion"], "s.2")
            self.assertIn(kinds, [["hosts-update"] * n + ["action"] for n in (1, 2, 3)])
        self.run_async(scenario())


class PendingSaveTest(RelayCase):
    def test_saves_waiting_for_their_write_are_written_and_answered_when_the_relay_stops(self):
        for ending in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=ending.name):
                self.setUp()
                relay = self.relay

                async def scenario():
                    a, _ = await self.joined("A")
                    # The first save is written at once; the next ones wait for the pause between
                    # writes, and the relay is stopped while they do.
                    for version in ("first", "second", "third"):
                        await a.send(save(version))
                    wait_read(relay, 3)
                    relay.proc.send_signal(ending)
                    # The process ends without a Close frame: what came before it counts.
                    received = []
                    try:
                        while True:
                            received.append(json.loads(await a.recv())["type"])
                    except websockets.exceptions.ConnectionClosed:
                        pass
                    self.assertEqual(received.count("prefs-saved"), 3, received)
                self.run_async(scenario())
                self.assertEqual(relay.proc.wait(10), 0)
                with open(relay.prefs_file(), "rb") as f:
                    text = f.read()
                self.assertIn(b'  "app_latestVersion": "third",\n', text)
                self.assertEqual(json.loads(text)["app_latestVersion"], "third")

    def test_after_kill_9_the_file_is_valid_and_no_older_than_the_last_answered_save(self):
        relay = self.relay
        answered = []

        async def scenario():
            a, _ = await self.joined("A")

            async def send():
                for n in range(100000):
                    await a.send(save(f"k.{n}"))

            sender = asyncio.ensure_future(send())
            try:
                # Saves keep coming while several writes have been answered; then the relay is
                # killed, wherever its writer is.
                while True:
                    frame = json.loads(await a.recv())
                    if frame["type"] != "prefs-saved":
                        continue
                    answered.append(frame)
                    if len(answered) == 300:
                        relay.proc.kill()
            except websockets.exceptions.ConnectionClosed:
                pass
            sender.cancel()
        self.run_async(scenario())
        self.assertEqual(relay.proc.wait(10), -signal.SIGKILL)
        with open(relay.prefs_file(), "rb") as f:
            record = json.loads(f.read())
        # Answers come in the order of the saves: the last one answered is save len - 1.
        self.assertGreaterEqual(int(record["app_latestVersion"].split(".")[1]), len(answered) - 1)


if __name__ == "__main__":
    unittest.main()
