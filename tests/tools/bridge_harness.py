"""The real server, a virtual device from combridge-vdev and a bridge opened
with combridge-ctl, for the end-to-end tests that drive pyserial as a client.
"""
import fcntl
import os
import random
import signal
import socket
import subprocess
import tempfile
import threading
import time


# Test processes run side by side and each picks its ports only inside
# ranges of 256 it holds under a lock file, as the C++ tests do
# (tests/support/PortRanges.cpp): a port one process found free is then never
# bound by another a moment later. A Python test process starts a few
# servers only, so it holds one range and goes round it.
_LOCK_DIRECTORY = "/tmp/combridge-test-ports"
_LOWEST_PORT = 20000
_RANGE_SIZE = 256
_held = {"lock": None, "first": 0, "next": 0}  # the range held, kept for the life of the process


def _range_count():
    """Ranges end below the ephemeral range, where connections take their
    local ports."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            ephemeral_low = int(ports.read().split()[0])
    except (OSError, ValueError, IndexError):
        ephemeral_low = 0
    end = ephemeral_low if ephemeral_low - _LOWEST_PORT >= 8 * _RANGE_SIZE else 60000
    return (end - _LOWEST_PORT) // _RANGE_SIZE


def _claim_free_range():
    try:
        os.mkdir(_LOCK_DIRECTORY, 0o1777)
        os.chmod(_LOCK_DIRECTORY, 0o1777)
    except FileExistsError:
        pass
    count = _range_count()
    start = random.randrange(count)
    for i in range(count):
        first = _LOWEST_PORT + (start + i) % count * _RANGE_SIZE
        lock = open(os.path.join(_LOCK_DIRECTORY, str(first)), "a")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()
            continue
        _held.update(lock=lock, first=first, next=first)
        return
    raise RuntimeError("every range of test ports is held: see " + _LOCK_DIRECTORY)


def _take_ports(count):
    """The first of count + 1 ports that no other test process will pick."""
    if count + 1 > _RANGE_SIZE:
        raise ValueError("%d ports do not fit in one range" % (count + 1))
    if _held["lock"] is None:
        _claim_free_range()
    if _held["next"] + count >= _held["first"] + _RANGE_SIZE:
        _held["next"] = _held["first"]
    port = _held["next"]
    _held["next"] += count + 1
    return port


def free_port_block(span):
    """A control port p such that p and p + span can be bound now."""
    for _ in range(200):
        port = _take_ports(span)
        try:
            for candidate in (port, port + span):
                with socket.socket() as probe:
                    # As the server binds: a TIME_WAIT left by an earlier test does not count.
                    probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    probe.bind(("0.0.0.0", candidate))
            return port
        except OSError:
            continue
    raise RuntimeError("no free port block")


class DeviceLines:
    """Every line combridge-vdev prints, read as it comes by a thread of its
    own so that the pipe never fills."""

    def __init__(self, stream):
        self._lines = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._reader.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            with self._changed:
                self._lines.append(raw.decode(errors="replace").rstrip("\n"))
                self._changed.notify_all()

    def join(self, timeout):
        self._reader.join(timeout)

    def count(self):
        with self._changed:
            return len(self._lines)

    def all(self):
        with self._changed:
            return list(self._lines)

    def wait_for(self, line, start=0, timeout=5):
        """The index of the first `line` at or after `start`; None when it
        has not come within the time."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for index in range(start, len(self._lines)):
                    if self._lines[index] == line:
                        return index
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._changed.wait(left)


class TestProcesses:
    """The processes a test starts (the server among them, as `server`, its
    console in the file `console_path`), a temporary folder, and their end.
    Call close() in any case."""

    def __init__(self):
        self.processes = []
        self.device_lines = None
        self.tmp = tempfile.TemporaryDirectory()

    def _start(self, command, **options):
        process = subprocess.Popen(command, **options)
        self.processes.append(process)
        return process

    def _wait_accepting(self, port, limit=10):
        """Until the server, just started, listens on `port`."""
        deadline = time.monotonic() + limit
        while True:
            if self.server.poll() is not None:
                raise RuntimeError("the server ended (%d):\n%s" % (self.server.returncode, self.console_tail()))
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("nothing accepts on port %d:\n%s" % (port, self.console_tail()))
                time.sleep(0.05)

    def console_tail(self, lines=40):
        """The end of the server's console, for a failure's message."""
        try:
            with open(self.console_path, "rb") as console:
                text = console.read().decode(errors="replace")
        except (OSError, AttributeError):
            return ""
        return "\n".join(text.splitlines()[-lines:])

    def _close_more(self):
        """What a kind of test holds besides its processes, let go once they
        have ended."""

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self._close_more()
        # The reader ends at the end of the pipe, which came with the process.
        if self.device_lines:
            self.device_lines.join(5)
        for process in self.processes:
            if process.stdout:
                process.stdout.close()
            if process.stdin:
                process.stdin.close()
        self.tmp.cleanup()


class Bridge(TestProcesses):
    """combridge-vdev playing `device` (e.g. "echo:5"), the server with the
    configuration file `config` (TOML text; None for no file), and the
    bridge of COM `com` opened. Call close() in any case."""

    def __init__(self, combridge, ctl, vdev, device, com, config=None):
        super().__init__()
        self.com = com
        try:
            self._set_up(combridge, ctl, vdev, device, com, config)
        except BaseException:
            self.close()
            raise

    def _set_up(self, combridge, ctl, vdev, device, com, config):
        devices = os.path.join(self.tmp.name, "devices")
        runtime = os.path.join(self.tmp.name, "runtime")
        os.mkdir(devices)
        os.mkdir(runtime)
        if device is None:
            self._make_pty(os.path.join(devices, "COM%d" % com))
        else:
            vdev_process = self._start([vdev, "--dir", devices, device], stdout=subprocess.PIPE,
                                       stdin=subprocess.PIPE)
            self.vdev_input = vdev_process.stdin
            self.device_lines = DeviceLines(vdev_process.stdout)
            if self.device_lines.wait_for("# running until interrupted (Ctrl-C); the links go with it", 0, 10) is None:
                raise RuntimeError("combridge-vdev did not start: %r" % self.device_lines.all())
        self.control_port = free_port_block(com)
        self.port = self.control_port + com
        env = dict(os.environ, COMBRIDGE_DEVICES=devices, XDG_RUNTIME_DIR=runtime)
        env.pop("COMBRIDGE_CONFIG", None)
        if config is not None:
            env["COMBRIDGE_CONFIG"] = os.path.join(self.tmp.name, "combridge.toml")
            with open(env["COMBRIDGE_CONFIG"], "w") as file:
                file.write(config)
        self.console_path = os.path.join(self.tmp.name, "console.txt")
        with open(self.console_path, "wb") as console:
            self.server = self._start([combridge, str(self.control_port)], env=env, stdout=console,
                                      stderr=subprocess.STDOUT)
        self._wait_accepting(self.control_port)
        opened = subprocess.run([ctl, "--port", str(self.control_port), "open", str(com), "--wait", "5"],
                                capture_output=True, text=True, timeout=30)
        if opened.returncode != 0:
            raise RuntimeError("combridge-ctl open: %s\n%s" % (opened.stderr, self.console_tail()))

    def _make_pty(self, link):
        """A pseudo-terminal that the test plays the device of: `master` is
        its end. The test's own descriptor of the slave is closed, or the
        server would find the port held."""
        self.master, slave = os.openpty()
        os.symlink(os.ttyname(slave), link)
        os.close(slave)

    def device_command(self, command):
        """Gives combridge-vdev a command line ("unplug 5", "plug 5")."""
        self.vdev_input.write(command.encode() + b"\n")
        self.vdev_input.flush()

    def _close_more(self):
        if getattr(self, "master", None) is not None:
            os.close(self.master)
            self.master = None
