"""A client no one here wrote, pyserial, left open while a second one comes:
with `takeover = true` the second takes the bridge at once and the first one's
connection ends; without it the second is turned away, as always.

Usage: pyserial_takeover_test.py COMBRIDGE COMBRIDGE_CTL COMBRIDGE_VDEV
"""
import sys
import time
import unittest
import warnings

import serial

from bridge_harness import Bridge

COMBRIDGE, CTL, VDEV = sys.argv[1:4]
COM = 5


def local_port(port):
    """The client's own TCP port, as the server sees it."""
    return port._socket.getsockname()[1]


class Takeover(unittest.TestCase):
    def setUp(self):
        # pyserial's thread set-up (rfc2217) uses calls newer interpreters deprecate.
        warnings.filterwarnings("ignore", category=DeprecationWarning, module="serial")

    def start(self, config):
        self.bridge = Bridge(COMBRIDGE, CTL, VDEV, "echo:%d" % COM, COM, config)
        self.addCleanup(self.bridge.close)

    def open(self, scheme, **settings):
        port = serial.serial_for_url("%s://127.0.0.1:%d" % (scheme, self.bridge.port), timeout=5, **settings)
        self.addCleanup(port.close)
        return port

    def assertEchoes(self, port, payload):
        port.write(payload)
        back = port.read(len(payload))
        self.assertEqual(back, payload, "%d of %d bytes came back\nserver console:\n%s"
                         % (len(back), len(payload), self.bridge.console_tail()))

    def assertEnded(self, port, how):
        """The port's connection ended the orderly way: pyserial reads the end
        of the stream (a reset would read "Connection reset")."""
        with self.assertRaisesRegex(serial.SerialException, how):
            port.read(1)

    def console(self):
        with open(self.bridge.console_path, "rb") as console:
            return console.read().decode(errors="replace")

    def assertConsoleShows(self, line):
        """The console goes to a file in blocks of 128 bytes, which the
        bridge's check lines fill within moments."""
        deadline = time.monotonic() + 5
        while line not in self.console() and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertIn(line, self.console())

    def test_raw_newcomer_is_served_at_once_and_the_old_client_ends(self):
        self.start("[COM5]\ntakeover = true\n")
        first = self.open("socket")
        self.assertEchoes(first, b"first client\n")
        second = self.open("socket")
        # Everything it sends from its first moment reaches the device in
        # order, and what the device answers reaches it.
        self.assertEchoes(second, bytes(range(256)) * 16)
        self.assertEnded(first, "socket disconnected")
        self.assertConsoleShows("Client taken over: 127.0.0.1:%d replaces 127.0.0.1:%d\r\n"
                                % (local_port(second), local_port(first)))
        # The one it replaced may come back and take the port in turn.
        third = self.open("socket")
        self.assertEchoes(third, b"third client\n")
        self.assertEnded(second, "socket disconnected")

    def test_without_takeover_the_newcomer_is_turned_away(self):
        self.start(None)
        first = self.open("socket")
        self.assertEchoes(first, b"first client\n")
        second = self.open("socket")
        second.write(b"turned away\n")
        self.assertEnded(second, "socket disconnected")
        self.assertEchoes(first, b"still served\n")
        self.assertNotIn("Client taken over", self.console())

    def test_rfc2217_newcomer_gets_the_greeting_and_the_line_back(self):
        self.start("[COM5]\nprotocol = \"rfc2217\"\nbaud = 19200\ntakeover = true\n")
        lines = self.bridge.device_lines
        first = self.open("rfc2217", baudrate=9600)
        seen = lines.wait_for("# COM5: 9600 8N1")
        self.assertIsNotNone(seen, lines.all())
        self.assertEchoes(first, b"first client\r\n")
        # pyserial's open waits for the server's answers to its options, so
        # the second opening at all shows it was greeted as a new client.
        second = self.open("rfc2217", baudrate=115200)
        self.assertEchoes(second, bytes(range(256)) * 4)
        # The first one's line went back to the configured one before the
        # second set its own.
        restored = lines.wait_for("# COM5: 19200 8N1", seen + 1)
        self.assertIsNotNone(restored, lines.all())
        self.assertIsNotNone(lines.wait_for("# COM5: 115200 8N1", restored + 1), lines.all())
        self.assertConsoleShows("Client taken over: 127.0.0.1:%d replaces 127.0.0.1:%d\r\n"
                                % (local_port(second), local_port(first)))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
