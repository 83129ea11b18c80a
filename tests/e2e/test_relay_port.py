"""The relay's port in the real program: when another program holds 127.0.0.1:61803 the log says
so, beside the standard-error line; a second start of the relay while the program's own relay
listens (as after a reload of the page) is no failure and leaves the log alone."""

import socket
import time
import unittest

from desktop import FIXTURE, Desktop, Fixture, Program, wait_for

PORT = 61803
BIND_FAILED = "Failed to bind: Address already in use (os error 98)"
LOG_RECORD = ("[trelmora_shell_lib][ERROR] Failed to bind the relay to 127.0.0.1:61803: Address "
              "already in use (os error 98). Host plug-ins cannot reach Trelmora until that port "
              "is free and Trelmora is started again.")


class RelayPortTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

    def test_a_port_held_by_another_program_is_logged_as_an_error(self):
        holder = socket.socket()
        self.addCleanup(holder.close)
        # Beside the closed connections of a test before (TIME_WAIT), as the relay binds.
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", PORT))
        holder.listen()
        program = Program(self.desktop)
        program.wait_line("err", BIND_FAILED, timeout=60)
        wait_for(lambda: LOG_RECORD in self.desktop.log_text(), timeout=30,
                 what="the error record in the log")
        self.assertEqual(self.desktop.log_text().count("Failed to bind"), 1)
        self.assertTrue(program.alive())

    def test_a_second_start_beside_the_programs_own_relay_logs_nothing(self):
        program = Program(self.desktop, program=FIXTURE)
        fixture = Fixture()  # the fixture page has started the relay and joined it
        self.addCleanup(fixture.close)
        self.assertEqual(fixture.calls(("start_server",)), [{"ok": None}])
        program.wait_line("err", BIND_FAILED, timeout=30)
        # The log file exists and has had time to take a record.
        wait_for(lambda: self.desktop.log_text(), timeout=30, what="the log file")
        time.sleep(1)
        self.assertNotIn("Failed to bind", self.desktop.log_text())
        # The first relay keeps serving.
        self.assertEqual(fixture.calls(("greet", {"name": "x"})),
                         [{"ok": "Hello, x! Greetings from Trelmora."}])


if __name__ == "__main__":
    unittest.main()
