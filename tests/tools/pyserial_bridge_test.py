"""A client no one here wrote: pyserial's socket:// handler talks through a
bridge of the real server to a virtual echo device.

Usage: pyserial_bridge_test.py COMBRIDGE COMBRIDGE_CTL COMBRIDGE_VDEV
"""
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import serial

COMBRIDGE, CTL, VDEV = sys.argv[1:4]
ECHO_COM = 5


def free_port_block(span):
    """A control port p such that p and p + span can be bound now."""
    for _ in range(200):
        port = random.randint(20000, 60000 - span)
        try:
            for candidate in (port, port + span):
                with socket.socket() as probe:
                    probe.bind(("0.0.0.0", candidate))
            return port
        except OSError:
            continue
    raise RuntimeError("no free port block")


class PyserialThroughBridge(unittest.TestCase):
    def setUp(self):
        self.processes = []
        self.tmp = tempfile.TemporaryDirectory()
        devices = os.path.join(self.tmp.name, "devices")
        runtime = os.path.join(self.tmp.name, "runtime")
        os.mkdir(devices)
        os.mkdir(runtime)
        vdev = self.start([VDEV, "--dir", devices, "echo:%d" % ECHO_COM], stdout=subprocess.PIPE)
        self.assertTrue(vdev.stdout.readline().startswith(b"export COMBRIDGE_DEVICES="))
        self.port = free_port_block(ECHO_COM)
        env = dict(os.environ, COMBRIDGE_DEVICES=devices, XDG_RUNTIME_DIR=runtime)
        self.server = self.start([COMBRIDGE, str(self.port)], env=env, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        opened = subprocess.run([CTL, "--port", str(self.port), "open", str(ECHO_COM), "--wait", "5"],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(opened.returncode, 0, opened.stderr)
        self.url = "socket://127.0.0.1:%d" % (self.port + ECHO_COM)

    def start(self, command, **options):
        process = subprocess.Popen(command, **options)
        self.processes.append(process)
        return process

    def tearDown(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            if process.stdout:
                process.stdout.close()
        self.tmp.cleanup()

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
