"""Black-box test of the relay when prefs.json cannot be read: relay-harness driven by independent
WebSocket clients. Run with Debian's /usr/bin/python3 (python3-websockets); RELAY_HARNESS names the
program."""

import asyncio
import json
import os
import stat
import unittest

from relay_blackbox_test import RelayCase


class UnreadablePrefsTest(RelayCase):
    def put(self, make):
        path = self.relay.prefs_file()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        make(path)
        return path

    async def recv(self, ws):
        # A relay that waits on the file answers nothing: fail instead of waiting with it.
        return json.loads(await asyncio.wait_for(ws.recv(), 5))

    def check(self, make, text, kind):
        path = self.put(make)

        async def scenario():
            a, _ = await self.joined("AEFT-A")
            b, _ = await self.joined("ILST-B")
            update = await self.recv(a)  # B's join
            self.assertNotIn("prefs", update["data"])
            self.assertEqual([h["hostName"] for h in update["data"]["hostList"]],
                             ["AEFT-A", "ILST-B"])
            await b.send(json.dumps({"type": "action", "to": "AEFT-A", "data": {"func": "PING"}}))
            action = await self.recv(a)
            self.assertEqual((action["type"], action["from"], action["data"]["func"]),
                             ("action", "ILST-B", "PING"))
            self.assertNotIn("prefs", action["data"])
            await b.close()
            update = await self.recv(a)
            self.assertEqual([h["hostName"] for h in update["data"]["hostList"]], ["AEFT-A"])
            await a.close()
        self.run_async(scenario())
        self.relay.wait_line("err", f"Failed to load prefs for routed action: {text}")
        self.relay.wait_line("err", f"Failed to load prefs for host list update: {text}")
        self.assertTrue(kind(os.lstat(path).st_mode))

    def test_a_named_pipe_is_answered_at_once_and_routing_goes_on(self):
        self.check(os.mkfifo, "Is a named pipe, not a regular file", stat.S_ISFIFO)

    def test_a_folder_is_answered_at_once_and_routing_goes_on(self):
        self.check(os.mkdir, "Is a directory (os error 21)", stat.S_ISDIR)


if __name__ == "__main__":
    unittest.main()
