"""A client no one here wrote: pyserial's socket:// handler talks through a
bridge of the real server to a virtual echo device.

Usage: pyserial_bridge_test.py COMBRIDGE COMBRIDGE_CTL COMBRIDGE_VDEV
"""
import sys
import time
import unittest

import serial

from bridge_harness import Bridge

COMBRIDGE, CTL, VDEV = sys.argv[1:4]
ECHO_COM = 5


class PyserialThroughBridge(unittest.TestCase):
    def setUp(self):
        self.bridge = Bridge(COMBRIDGE, CTL, VDEV, "echo:%d" % ECHO_COM, ECHO_COM)
        self.addCleanup(self.bridge.close)
        self.url = "socket://127.0.0.1:%d" % self.bridge.port

    def test_every_byte_value_comes_back(self):
        port = serial.serial_for_url(self.url, timeout=5)
        try:
            payload = bytes(range(256)) * 4
            port.write(payload)
            self.assertEqual(port.read(len(payload)), payload)
        finally:
            port.close()

    def test_lines_and_a_second_client_after_the_first_leaves(self):
        for round_ in range(3):
            line = ("round %d\r\n" % round_).encode()
            # A bridge turns a client away while the one before is still
            # being let go; such a client sees its connection end at once.
            deadline = time.monotonic() + 5
            while True:
                port = serial.serial_for_url(self.url, timeout=5)
                try:
                    port.write(line)
                    back = port.read_until(b"\n")
                except serial.SerialException:
                    back = b""
                finally:
                    port.close()
                if back or time.monotonic() > deadline:
                    break
            self.assertEqual(back, line)

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
