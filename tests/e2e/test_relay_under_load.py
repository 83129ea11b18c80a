"""The real program's relay tried as an attacker would, with the page joined and two bystander hosts
exchanging an action every 20 ms: one client's save-prefs of 255 MiB whose data is an array of empty
objects (the shape that costs the most to read), and 500 hosts with 256-byte names while two
Origin-"null" clients join and leave for 20 s. The program lives, the page stays joined and opens a
host's link, no bystander or host that reads is closed, and every bystander action arrives."""

import contextlib
import unittest

from desktop import Program, RelayHost, wait_for
from relay_crowd import Bystanders, Churners, Crowd, large_save
from test_page import PageTest


class RelayUnderLoadTest(PageTest):
    def setUp(self):
        super().setUp()
        self.opened = self.desktop.record_default_handler()
        self.program = Program(self.desktop)
        self.joins_and_lists("AEFT-Start", 2).close()
        self.bystanders = Bystanders()
        self.addCleanup(self.bystanders.close)

    def joins_and_lists(self, name, count):
        """A new host, once it is sent a host list of `count` hosts (itself included) with the page
        among them. Closed by the caller: a host that stays would keep every list it is sent."""
        host = RelayHost(name)

        def listed(frame):
            hosts = frame["data"]["hostList"] if frame.get("type") == "hosts-update" else []
            return len(hosts) == count and any(h.get("hostName") == "VESPRA" for h in hosts)
        try:
            host.wait_frame(listed, timeout=120)
        except AssertionError:
            host.close()
            lists = [len(f["data"]["hostList"]) for f in host.frames
                     if f.get("type") == "hosts-update"]
            raise AssertionError(f"{name} was sent no list of {count} hosts with the page, only "
                                 f"lists of {lists}") from None
        return host

    def assert_bystanders_unharmed(self, report):
        self.assertEqual(report["closed"], [])
        self.assertEqual(report["lost"], 0, f"{report['lost']} of {report['sent']} actions lost")
        self.assertGreater(report["sent"], 0)

    def assert_page_serves(self, host, tag):
        """The program runs and its page, still on the relay, opens `host`'s link."""
        self.assertTrue(self.program.alive())
        url = f"https://example.com/{tag}"
        host.send({"type": "action", "to": "VESPRA", "data": {
            "fromApp": "AEFT", "fromId": "Probe", "func": "OPEN_LINK", "url": url}})
        wait_for(lambda: f"1:{url}" in self.opened(), timeout=60, what="the page to open the link")

    def test_a_255_mib_save_of_empty_objects_is_handled_and_harms_nobody(self):
        self.bystanders.start()
        self.assertTrue(large_save(255 * 1024 * 1024), "the saver was closed")
        report = self.bystanders.stop()
        self.assert_bystanders_unharmed(report)
        # The page and the new host, the bystanders gone.
        with contextlib.closing(self.joins_and_lists("AEFT-After", 2)) as host:
            self.assert_page_serves(host, "after-the-save")

    def test_500_hosts_and_two_null_churners_close_no_reader(self):
        crowd = Crowd(500)
        self.addCleanup(crowd.close)
        # Every join's list has gone out: a host joining now is sent the page, the bystanders, the
        # whole crowd and itself.
        self.joins_and_lists("AEFT-Before", 504).close()
        self.bystanders.start()
        churners = Churners(2)
        try:
            wait_for(lambda: churners.joins >= 100, timeout=120, what="the churners' joins")
            churners.stopping.wait(20)  # the churn's length; nothing here is timed
        finally:
            churners.stop()
        report = self.bystanders.stop()
        self.assert_bystanders_unharmed(report)
        self.assertEqual(crowd.closed, 0)
        # The page, the crowd and the new host, the bystanders and the churners gone.
        with contextlib.closing(self.joins_and_lists("AEFT-After", 502)) as host:
            self.assert_page_serves(host, "after-the-churn")


if __name__ == "__main__":
    unittest.main()
