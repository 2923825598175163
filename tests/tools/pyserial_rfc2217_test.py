"""A client no one here wrote: pyserial's rfc2217:// handler sets the line
of a virtual echo device through a bridge of the real server that speaks the
telnet COM port option; combridge-vdev shows what reached the device.

Usage: pyserial_rfc2217_test.py COMBRIDGE COMBRIDGE_CTL COMBRIDGE_VDEV
"""
import fcntl
import os
import random
import select
import socket
import struct
import sys
import threading
import time
import unittest
import warnings

import serial

from bridge_harness import Bridge

COMBRIDGE, CTL, VDEV = sys.argv[1:4]
COM = 5
CONFIG = """\
[COM5]
protocol = "rfc2217"
baud = 9600
"""
CONFIGURED = "# COM5: 9600 8N1"

# Telnet and COM port option codes, as the RFCs number them.
IAC, SE, SB, WILL = 255, 240, 250, 251
COM_PORT_OPTION = 44
SET_BAUDRATE, SET_DATASIZE, SET_PARITY, SET_STOPSIZE, SET_CONTROL = 1, 2, 3, 4, 5
SERVER_ANSWER = 100  # added to the request's code in the server's answer


def query_line(port):
    """Asks the bridge for the settings in force, as a client that changes
    nothing would (value 0 of each request asks for the current one). The
    answers by request code: the rate as a number, the rest as their code."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
        request = bytes([IAC, WILL, COM_PORT_OPTION])
        for code, value in ((SET_BAUDRATE, b"\0\0\0\0"), (SET_DATASIZE, b"\0"), (SET_PARITY, b"\0"),
                            (SET_STOPSIZE, b"\0"), (SET_CONTROL, b"\0")):
            request += bytes([IAC, SB, COM_PORT_OPTION, code]) + value + bytes([IAC, SE])
        client.sendall(request)
        # The bridge also sends the modem state once the option is agreed,
        # at a moment of its own: only the answers to these requests count.
        asked = (SET_BAUDRATE, SET_DATASIZE, SET_PARITY, SET_STOPSIZE, SET_CONTROL)
        answers = {}
        stream = b""
        deadline = time.monotonic() + 5
        while len(answers) < len(asked) and time.monotonic() < deadline:
            chunk = client.recv(4096)
            if not chunk:
                break
            stream += chunk
            answers = {code: value for code, value in subnegotiations(stream).items() if code in asked}
        return answers


def subnegotiations(stream):
    """The COM port option answers complete in `stream`, by request code."""
    answers = {}
    i = 0
    while i + 1 < len(stream):
        if stream[i] != IAC:
            i += 1
            continue
        if stream[i + 1] in (251, 252, 253, 254):  # WILL, WONT, DO, DONT and their option
            i += 3
            continue
        if stream[i + 1] != SB:  # a doubled 0xFF or a two-byte command
            i += 2
            continue
        body = bytearray()
        j = i + 2
        while j + 1 < len(stream) and not (stream[j] == IAC and stream[j + 1] == SE):
            if stream[j] == IAC and stream[j + 1] == IAC:
                j += 1
            body.append(stream[j])
            j += 1
        if j + 1 >= len(stream):
            break
        if len(body) >= 2 and body[0] == COM_PORT_OPTION and body[1] > SERVER_ANSWER:
            value = bytes(body[2:])
            code = body[1] - SERVER_ANSWER
            answers[code] = struct.unpack("!I", value)[0] if code == SET_BAUDRATE and len(value) == 4 else \
                (value[0] if value else None)
        i = j + 2
    return answers


class PyserialRfc2217(unittest.TestCase):
    def setUp(self):
        # pyserial's thread set-up uses calls newer interpreters deprecate.
        warnings.filterwarnings("ignore", category=DeprecationWarning, module="serial")
        self.bridge = Bridge(COMBRIDGE, CTL, VDEV, "echo:%d" % COM, COM, CONFIG)
        self.addCleanup(self.bridge.close)
        self.url = "rfc2217://127.0.0.1:%d" % self.bridge.port
        # The bridge opened the device with the configured line: checked once
        # the test has acted, since a client does not wait for it. Cleanups
        # run last first, so this comes before the bridge closes.
        self.addCleanup(self.expect_device, CONFIGURED, 0)

    def expect_device(self, line, start=None):
        """Waits for the device line `line` (after line number `start`, by
        default after what was seen so far); answers its index."""
        lines = self.bridge.device_lines
        start = getattr(self, "seen", 0) if start is None else start
        index = lines.wait_for(line, start)
        self.assertIsNotNone(index, "the device never showed %r; it showed %r\nserver console:\n%s"
                             % (line, lines.all()[start:], self.bridge.console_tail()))
        self.seen = index + 1
        return index

    def open(self, **settings):
        port = serial.serial_for_url(self.url, timeout=5, **settings)
        self.addCleanup(port.close)
        return port

    def assertEchoes(self, port, payload):
        port.write(payload)
        back = port.read(len(payload))
        if back != payload:
            first = next((i for i, (a, b) in enumerate(zip(back, payload)) if a != b), min(len(back), len(payload)))
            self.fail("%d of %d bytes came back; first difference at %d: sent %r, got %r\nserver console:\n%s"
                      % (len(back), len(payload), first, payload[first:first + 16], back[first:first + 16],
                         self.bridge.console_tail()))

    def test_opens_at_9600_and_changes_to_115200_while_connected(self):
        port = self.open(baudrate=9600)
        self.assertEchoes(port, b"at 9600\r\n")
        port.baudrate = 115200
        self.expect_device("# COM5: 115200 8N1")
        self.assertEchoes(port, b"at 115200\r\n")
        # The line in force is the one the device has, and nothing changed
        # it on the way: opening at the configured rate left it alone.
        self.assertEqual(self.bridge.device_lines.all()[self.seen - 2:self.seen],
                         [CONFIGURED, "# COM5: 115200 8N1"])

    def wait_for_lines(self, port, up):
        """Waits until CD and DSR both read `up` (None until the server has
        sent a modem state at all); answers whether they did."""
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                if port.cd == up and port.dsr == up:
                    return True
            except serial.SerialException:
                pass  # no modem state yet: a device without modem lines sends none while it stays
            time.sleep(0.02)
        return False

    def test_carrier_and_dsr_drop_while_the_device_is_away_and_return_with_it(self):
        port = self.open(baudrate=115200)
        self.expect_device("# COM5: 115200 8N1")
        self.assertEchoes(port, b"before\r\n")
        self.bridge.device_command("unplug 5")
        self.expect_device("# COM5: unplugged")
        self.assertTrue(self.wait_for_lines(port, False), "CD and DSR did not drop\n" + self.bridge.console_tail())
        self.bridge.device_command("plug 5")
        self.assertTrue(self.wait_for_lines(port, True), "CD and DSR did not return\n" + self.bridge.console_tail())
        # Back with the rate the client set, over the same connection.
        self.expect_device("# COM5: 115200 8N1", 0)
        self.assertEchoes(port, b"after\r\n")

    def test_every_byte_value_and_runs_of_0xff_pass_unchanged_both_ways(self):
        port = self.open(baudrate=9600)
        rng = random.Random(2217)
        payloads = [
            bytes(range(256)) * 4,
            b"\xff" * 3000,
            b"\xff\x00\xff\xff\xf0\xff\xfa\x01\xff" * 200,
            bytes(rng.choice((0xff, 0xff, 0xf0, 0xfa, 0x0d, 0x00, 0x0a, rng.randrange(256))) for _ in range(20000)),
        ]
        for payload in payloads:
            with self.subTest(size=len(payload)):
                self.assertEchoes(port, payload)

    def test_break_and_purge_lose_or_change_nothing_else(self):
        port = self.open(baudrate=9600)
        self.assertEchoes(port, b"before the break\r\n")
        port.send_break(0.1)
        self.assertEchoes(port, b"after the break\xff\r\n")
        # Bytes already back on the client's side are what the input purge
        # drops; what comes next is whole.
        port.write(b"to be dropped")
        deadline = time.monotonic() + 5
        while port.in_waiting < len(b"to be dropped") and time.monotonic() < deadline:
            time.sleep(0.01)
        port.reset_input_buffer()
        port.reset_output_buffer()
        self.assertEqual(port.in_waiting, 0)
        self.assertEchoes(port, bytes(range(256)) + b"after the purge\r\n")
        # The modem lines: a pseudo-terminal has none, and the bridge
        # answers each request with the state asked.
        port.dtr = False
        port.rts = False
        port.dtr = True
        self.assertEchoes(port, b"after DTR and RTS\r\n")

    def test_a_refused_setting_is_reported_and_the_bridge_serves_on(self):
        port = self.open(baudrate=9600)
        # A pseudo-terminal keeps 8 data bits and no parity, and Linux has
        # no 1.5 stop bits; pyserial compares the answer with its request.
        for name, refused, good in (("bytesize", serial.SEVENBITS, serial.EIGHTBITS),
                                    ("parity", serial.PARITY_EVEN, serial.PARITY_NONE),
                                    ("stopbits", serial.STOPBITS_ONE_POINT_FIVE, serial.STOPBITS_ONE)):
            with self.subTest(setting=name):
                with self.assertRaisesRegex(ValueError, "remote rejected value"):
                    setattr(port, name, refused)
                setattr(port, name, good)
                self.assertEchoes(port, ("still served after %s\r\n" % name).encode())
        # And it still takes a setting the device can have.
        port.baudrate = 57600
        self.expect_device("# COM5: 57600 8N1")

    def test_the_configured_line_returns_when_the_client_leaves(self):
        port = self.open(baudrate=115200, stopbits=serial.STOPBITS_TWO, xonxoff=True)
        self.expect_device("# COM5: 115200 8N2 xonxoff")
        port.close()
        # A new client, there as soon as the old one has gone, finds the
        # configured line in force, and so does the device.
        self.assertEqual(query_line(self.bridge.port),
                         {SET_BAUDRATE: 9600, SET_DATASIZE: 8, SET_PARITY: 1, SET_STOPSIZE: 1, SET_CONTROL: 1})
        self.expect_device(CONFIGURED)
        port = self.open(baudrate=9600)
        self.assertEchoes(port, b"the next client\r\n")

    def test_every_purge_is_answered(self):
        """A purge that names no buffer, or has the wrong length, is answered
        with 0 (nothing purged); a client waiting for the answer is not left
        to its time-out."""
        rows = (("value 0", b"\0", 0), ("value 4", b"\4", 0), ("no value", b"", 0), ("two values", b"\1\2", 0),
                ("receive", b"\1", 1), ("both", b"\3", 3))
        for name, value, answer in rows:
            with self.subTest(purge=name):
                with socket.create_connection(("127.0.0.1", self.bridge.port), timeout=5) as client:
                    client.sendall(bytes([IAC, WILL, COM_PORT_OPTION, IAC, SB, COM_PORT_OPTION, PURGE_DATA]) + value +
                                   bytes([IAC, SE]))
                    self.assertEqual(read_answers(client, PURGE_DATA), answer)


PURGE_DATA = 12
XON, XOFF = b"\x11", b"\x13"


def read_answers(client, code, limit=5):
    """The server's answer to request `code` on a raw telnet connection;
    None when none came within the limit."""
    stream = b""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        answers = subnegotiations(stream)
        if code in answers:
            return answers[code]
        client.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = client.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            break
        stream += chunk
    return None


class PyserialPseudoTerminal(unittest.TestCase):
    """The device is a pseudo-terminal whose other end the test holds: it
    holds the line with XOFF, sends and reads as a device would."""

    def setUp(self):
        warnings.filterwarnings("ignore", category=DeprecationWarning, module="serial")
        self.bridge = Bridge(COMBRIDGE, CTL, VDEV, None, COM, CONFIG)
        self.addCleanup(self.bridge.close)
        self.master = self.bridge.master
        self.url = "rfc2217://127.0.0.1:%d" % self.bridge.port

    def open(self, url_options="", **settings):
        port = serial.serial_for_url(self.url + url_options, timeout=5, **settings)
        self.addCleanup(port.close)
        return port

    def device_reads(self, seconds, until=None, size=None):
        """What the device receives within `seconds`, or until `until` came
        or `size` bytes did."""
        got = b""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and (until is None or until not in got) and (size is None or
                                                                                       len(got) < size):
            ready, _, _ = select.select([self.master], [], [], max(0, deadline - time.monotonic()))
            if ready:
                got += os.read(self.master, 65536)
        return got

    def hold(self, port, size):
        """The device holds the line with XOFF and the client writes `size`
        bytes behind it; answers what got past before the hold."""
        os.write(self.master, XOFF)
        time.sleep(0.3)  # the line discipline takes the XOFF on its own time
        port.write(bytes(i % 251 for i in range(size)))
        return self.device_reads(0.3)

    def device_speed(self):
        """The device's output rate in bits per second: the kernel's termios2
        (TCGETS2, 44 bytes, c_ospeed at 40), which holds any rate."""
        settings = fcntl.ioctl(self.master, 0x802C542A, bytes(44))
        return struct.unpack_from("I", settings, 40)[0]

    def test_purge_of_the_output_is_answered_while_the_line_is_held(self):
        port = self.open(baudrate=9600, xonxoff=True)
        early = self.hold(port, 20000)
        port.reset_output_buffer()  # waits for the answer
        os.write(self.master, XON)
        port.write(b"after the purge")
        late = self.device_reads(5, until=b"after the purge")
        self.assertTrue(late.endswith(b"after the purge"), late[-40:])
        # What the purge found queued was dropped: at most the piece the
        # writer had handed to the device gets through.
        self.assertLessEqual(len(late) - len(b"after the purge"), 256, (len(early), len(late)))

    def test_a_change_of_flow_control_frees_a_held_line(self):
        port = self.open(baudrate=9600, xonxoff=True)
        payload = bytes(i % 251 for i in range(3000))
        early = self.hold(port, len(payload))
        port.xonxoff = False  # waits for the answer
        self.assertEqual(early + self.device_reads(5, size=len(payload) - len(early)), payload)

    def test_a_rate_change_waits_for_the_data_sent_before_it(self):
        port = self.open(baudrate=9600, xonxoff=True)
        payload = bytes(i % 251 for i in range(1000))
        early = self.hold(port, len(payload))
        self.assertLess(len(early), len(payload), "the device's XOFF did not hold the line")
        failures = []

        def change():
            try:
                port.baudrate = 19200
            except Exception as error:  # reported by the test below
                failures.append(error)

        changer = threading.Thread(target=change)
        changer.start()
        time.sleep(0.3)
        held_speed = self.device_speed()
        os.write(self.master, XON)
        received = early + self.device_reads(5, size=len(payload) - len(early))
        changer.join(10)
        self.assertEqual(received, payload)
        self.assertEqual(held_speed, 9600, "the rate changed while data sent before it was held")
        self.assertEqual(failures, [])
        self.assertEqual(self.device_speed(), 19200)

    def test_modem_state_of_a_device_without_modem_lines(self):
        """A pseudo-terminal has no modem lines: it reports CTS, DSR and CD
        on, RI off, at once and when the client polls."""
        for options in ("", "?poll_modem"):
            with self.subTest(url=options or "no poll"):
                port = self.open(options, baudrate=9600)
                self.assertEqual((port.cts, port.dsr, port.cd, port.ri), (True, True, True, False))
                port.close()

    def test_nothing_read_before_an_input_purge_arrives_after_it(self):
        port = self.open(baudrate=115200)
        port.write(b"x")  # served: the device's bytes now have a client
        self.assertEqual(self.device_reads(5, until=b"x"), b"x")
        for round_ in range(100):
            os.write(self.master, b"A" * 200)
            port.reset_input_buffer()
            os.write(self.master, b"B")
            got = b""
            while not got.endswith(b"B"):
                more = port.read(1)
                self.assertTrue(more, "round %d: the B never came after %r" % (round_, got[-20:]))
                got += more
            self.assertNotIn(b"A", got, "round %d: bytes sent before the purge came after its answer" % round_)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
