"""Black-box test of the relay's saves at its end: relay-harness, stopped as the program stops,
driven by an independent WebSocket client. Run with Debian's /usr/bin/python3
(python3-websockets); RELAY_HARNESS names the program."""

import json
import unittest

from relay_blackbox_test import RelayCase


def save(version):
    return json.dumps({"type": "save-prefs", "data": {"prefs": {"app_latestVersion": version}}})


class PendingSaveTest(RelayCase):
    def test_a_save_waiting_for_its_write_is_written_when_the_relay_stops(self):
        async def scenario():
            a, _ = await self.joined("A")
            # The first save is written at once; the next one waits for the pause between writes,
            # and the relay is stopped while it does.
            await a.send(save("first"))
            await a.send(save("second"))
            self.relay.wait_line(
                "out", 'data message Object {"prefs": Object {"app_latestVersion": '
                       'String("second")}}')
            self.relay.stop(remove=False)
            await a.wait_closed()
        self.run_async(scenario())
        with open(self.relay.prefs_file(), "rb") as f:
            text = f.read()
        self.assertIn(b'  "app_latestVersion": "second",\n', text)
        self.assertEqual(json.loads(text)["app_latestVersion"], "second")


if __name__ == "__main__":
    unittest.main()
