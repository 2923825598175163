#!/usr/bin/env python3
"""Latency, throughput and CPU of one bridge, next to socat on the same bench.

Starts build/combridge with its console in a file, opens bridges to
pseudo-terminals through the control port and plays both the device (on the
pty master) and the client (on the bridge port). The same figures are taken
for socat, run as a black box, interleaved in the same run, and printed side
by side with the ratio combridge/socat. A benchmark reports; it checks
nothing.

    bench/bridge_latency.py [--quick] [--binary build/combridge] [--json FILE]
    bench/bridge_latency.py --wine build-win [--quick]
    bench/bridge_latency.py --phases compare --compare OLD/combridge [--binary NEW/combridge]
    bench/bridge_latency.py --phases tail [--compare OLD/combridge] [--tail-rounds N] [--tail-seconds S]

The phase tail paces the device at the line rate (25,600 B/s) and takes the
p50/p99 of the one-way delay from device to client, with the console in a
file and on /dev/null (for both builds with --compare), beside socat and
ser2net (its hex trace in a file), in interleaved rounds.

With --wine the server is the Windows build's combridge.exe under Wine, its
COM port a link in the Wine prefix to the pty the bench plays the device on;
only the round trip and bulk figures are taken then.

Without socat on the PATH the socat columns stay empty and the run goes on;
so does the phase tail without ser2net.
Every process the bench starts is ended by its pid on the way out, also after
an error or Ctrl-C.
"""

import argparse
import array
import contextlib
import errno
import json
import os
import random
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

CMD_STOP, CMD_OPEN = 1, 3
LINE_RATE = 25600            # bytes/s at 256000 baud, 8N1
TICK = 0.001                 # paced runs write every millisecond
PORT_BLOCK = 66              # control port, COM 1..64, and one for socat
WINE = "/usr/lib/wine/wine64"
WINE_COM = 2                 # COM1 of a Wine prefix is kept a directory
WINE_PHASES = ("latency", "bulk")


# --------------------------------------------------------------------------
# Processes and descriptors that must not outlive the bench

class Cleanup:
    def __init__(self):
        self.procs = []
        self.fds = []
        self.links = []

    def proc(self, p):
        self.procs.append(p)
        return p

    def fd(self, fd):
        self.fds.append(fd)
        return fd

    def end_proc(self, p, grace=2.0):
        if p.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                p.send_signal(signal.SIGTERM)
            try:
                p.wait(grace)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    p.kill()
                p.wait()
        if p in self.procs:
            self.procs.remove(p)

    def link(self, target, path):
        """A symbolic link, also removed after an error or a signal: under
        Wine it lives in the prefix, past the bench's temporary folder."""
        if os.path.islink(path):
            os.unlink(path)
        os.symlink(target, path)
        self.links.append(path)

    def remove_link(self, path):
        if path in self.links:
            self.links.remove(path)
            with contextlib.suppress(OSError):
                os.unlink(path)

    def close_fd(self, fd):
        if fd in self.fds:
            self.fds.remove(fd)
            with contextlib.suppress(OSError):
                os.close(fd)

    def run(self):
        for p in list(self.procs):
            self.end_proc(p, grace=1.0)
        for fd in list(self.fds):
            self.close_fd(fd)
        for path in list(self.links):
            self.remove_link(path)


CLEAN = Cleanup()


def on_signal(signum, _frame):
    raise KeyboardInterrupt(f"signal {signum}")


# --------------------------------------------------------------------------
# Ports, ptys, CPU

def port_free(port):
    for family, addr in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
        s = socket.socket(family, socket.SOCK_STREAM)
        try:
            if family == socket.AF_INET6:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            s.bind((addr, port))
        except OSError:
            if family == socket.AF_INET6 and not socket.has_ipv6:
                continue
            return False
        finally:
            s.close()
    return True


def pick_port_block(rng):
    """A random block of PORT_BLOCK free ports above the ephemeral range (so no
    outgoing connection takes one meanwhile) and above the 20000-32767 that
    the project's tests draw from; below 20000 when that leaves too little."""
    low, high = 10000, 19999 - PORT_BLOCK
    with contextlib.suppress(OSError, ValueError):
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            top = int(f.read().split()[1])
        if 65535 - PORT_BLOCK - (top + 1) >= 1000:
            low, high = top + 1, 65535 - PORT_BLOCK
    for _ in range(500):
        base = rng.randrange(low, high)
        if all(port_free(base + i) for i in range(PORT_BLOCK)):
            return base
    raise RuntimeError("no free block of ports found")


def make_pty():
    """A raw pseudo-terminal; answers (master, slave path) with the slave closed."""
    master, slave = os.openpty()
    tty.setraw(slave)
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.OPOST
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    path = os.ttyname(slave)
    os.close(slave)
    os.set_blocking(master, False)
    return CLEAN.fd(master), path


def cpu_seconds(pid):
    """CPU time of a process (every live thread), in seconds."""
    total = 0
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        return total / 1e9
    except (OSError, ValueError):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def pattern(size, seed):
    return random.Random(seed).randbytes(size)


def read_some(fd, limit=1 << 20):
    try:
        return os.read(fd, limit)
    except (BlockingIOError, InterruptedError):
        return b""
    except OSError as e:
        # A pty master reads EIO while nobody has the slave open.
        if e.errno == errno.EIO:
            time.sleep(0.01)
            return b""
        raise


def write_some(fd, data):
    try:
        return os.write(fd, data)
    except (BlockingIOError, InterruptedError):
        return 0


# --------------------------------------------------------------------------
# A path under test: a client socket and a device (pty master)

class Path:
    def __init__(self, name, client, master, pid):
        self.name, self.client, self.master, self.pid = name, client, master, pid
        self.cfd = client.fileno()

    def drain(self, quiet=0.1):
        """Swallows anything still in flight on both sides."""
        end = time.monotonic() + quiet
        while time.monotonic() < end:
            r, _, _ = select.select([self.cfd, self.master], [], [], quiet)
            for fd in r:
                if fd == self.cfd:
                    self.client.recv(1 << 20)
                else:
                    read_some(self.master)
            if r:
                end = time.monotonic() + quiet

    def sync(self, timeout=10.0):
        """Until one byte has crossed each way: the bridge serves this client
        and its port is open. A device byte also keeps the bridge alive."""
        deadline = time.monotonic() + timeout
        got = False
        while not got:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{self.name}: no traffic through the bridge")
            self.client.sendall(b"\xA5")
            end = time.monotonic() + 0.3
            while time.monotonic() < end and not got:
                r, _, _ = select.select([self.master], [], [], 0.05)
                got = bool(r) and b"\xA5" in read_some(self.master)
        got = False
        while not got:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{self.name}: no traffic from the device")
            os.write(self.master, b"\x5A")
            end = time.monotonic() + 0.3
            while time.monotonic() < end and not got:
                r, _, _ = select.select([self.cfd], [], [], 0.05)
                got = bool(r) and b"\x5A" in self.client.recv(1 << 16)
        self.drain()


def connect(port, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=1.0)
            s.settimeout(None)
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return s
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


class Combridge:
    """One instance of the program with its own devices, lock folder and
    console; ended with the stop command, or by its pid."""

    def __init__(self, command, port, workdir, name, console_tty=False, wine=None, console_null=False):
        self.port = port
        self.dir = tempfile.mkdtemp(prefix=f"{name}-", dir=workdir)
        self.links = []
        if wine:
            # Windows has no device folder: COM n is the prefix's link com<n>.
            self.devices, self.link_name = wine.devices, "com{}"
            env = dict(os.environ, XDG_RUNTIME_DIR=self.dir, **wine.env)
        else:
            self.devices, self.link_name = os.path.join(self.dir, "devices"), "COM{}"
            os.mkdir(self.devices)
            env = dict(os.environ, COMBRIDGE_DEVICES=self.devices, XDG_RUNTIME_DIR=self.dir)
        self.drainer = None
        if console_tty:
            master, slave = os.openpty()
            tty.setraw(slave)
            CLEAN.fd(master)
            # A terminal reader of its own, so the bench's timing is not
            # mixed up with the drain.
            self.drainer = CLEAN.proc(subprocess.Popen(["cat"], stdin=master, stdout=subprocess.DEVNULL,
                                                        stderr=subprocess.DEVNULL))
            CLEAN.close_fd(master)
            out = slave
            self.console = "a pseudo-terminal drained by cat"
        elif console_null:
            # What the README tells to silence the console: a character device.
            self.console = os.devnull
            out = os.open(os.devnull, os.O_WRONLY | os.O_CLOEXEC)
        else:
            self.console = os.path.join(self.dir, "console.txt")
            out = os.open(self.console, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600)
        try:
            self.proc = CLEAN.proc(subprocess.Popen(command + [str(port)], stdout=out, env=env,
                                                    stdin=subprocess.DEVNULL))
        finally:
            os.close(out)
        self.pid = self.proc.pid
        self.controls = []

    def add_device(self, com):
        master, slave = make_pty()
        link = os.path.join(self.devices, self.link_name.format(com))
        CLEAN.link(slave, link)
        self.links.append(link)
        return master

    def control(self, command, com):
        s = connect(self.port)
        self.controls.append(s)
        s.sendall(struct.pack("<HH", command, com))

    def open_bridge(self, com, name="combridge"):
        """Opens COM com and answers a synced Path."""
        master = self.add_device(com)
        self.control(CMD_OPEN, com)
        path = Path(name, connect(self.port + com, timeout=15.0), master, self.pid)
        path.sync()
        return path

    def stop(self):
        if self.proc.poll() is None:
            with contextlib.suppress(OSError):
                self.control(CMD_STOP, 0)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                pass
        CLEAN.end_proc(self.proc)
        for s in self.controls:
            s.close()
        if self.drainer:
            CLEAN.end_proc(self.drainer)
        for link in self.links:
            CLEAN.remove_link(link)

    def console_bytes(self):
        with contextlib.suppress(OSError):
            return os.path.getsize(self.console)
        return None


class WinePrefix:
    """The Windows build's Wine prefix, set up by the project's own script
    (COM1 a directory, drives, a persistent wineserver, a warm-up run); its
    wineserver is ended on the way out."""

    def __init__(self, build_win):
        build_win = os.path.abspath(build_win)
        self.program = os.path.join(build_win, "combridge.exe")
        if not os.path.isfile(self.program):
            sys.exit(f"{self.program} not found: build it first (make windows)")
        if not os.access(WINE, os.X_OK):
            sys.exit(f"{WINE} not found (apt-get install --no-install-recommends wine64)")
        prefix = os.path.join(build_win, "wineprefix")
        self.env = {"WINEPREFIX": prefix, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
        self.devices = os.path.join(prefix, "dosdevices")
        subprocess.run(["sh", "-c", '. "$0"/tests/windows/wine_env.sh "$1"', ROOT, build_win],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.check_links()

    def check_links(self):
        """Refuses a prefix where a COM link leads to /dev/ttyS0, this
        machine's kernel console."""
        for name in os.listdir(self.devices):
            path = os.path.join(self.devices, name)
            if name.startswith("com") and os.path.islink(path) and \
                    os.path.realpath(path) == os.path.realpath("/dev/ttyS0"):
                sys.exit(f"{path} leads to /dev/ttyS0: refusing to run")

    def command(self, wrap):
        return wrap + [WINE, self.program]

    def end(self):
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=dict(os.environ, **self.env),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_socat(port):
    master, slave = make_pty()
    cmd = ["socat", "-b65536", f"TCP-LISTEN:{port},reuseaddr,bind=127.0.0.1,nodelay", f"FILE:{slave},rawer"]
    proc = CLEAN.proc(subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL))
    path = Path("socat", connect(port), master, proc.pid)
    path.sync()
    return proc, path


def start_ser2net(port, workdir):
    """ser2net, run as a black box, on a pty of its own, tracing every device
    byte as a hex dump into a file (what the bridge's console dump does):
    the peer that dumps. Its wait for more characters before a send
    (chardelay) is off and its sends go without delay, as the bridge's do.
    Answers (process, path, trace file)."""
    master, slave = make_pty()
    folder = tempfile.mkdtemp(prefix="ser2net-", dir=workdir)
    trace = os.path.join(folder, "trace.txt")
    config = os.path.join(folder, "ser2net.yaml")
    with open(config, "w") as f:
        f.write("%YAML 1.1\n---\n"
                "connection: &bench\n"
                f"  accepter: tcp(nodelay),127.0.0.1,{port}\n"
                f"  connector: serialdev,{slave},115200n81,local\n"
                "  options:\n"
                "    chardelay: false\n"
                f"    trace-read: {trace}\n"
                "    trace-hexdump: true\n")
    proc = CLEAN.proc(subprocess.Popen(["ser2net", "-n", "-u", "-c", config], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    path = Path("ser2net (hex trace file)", connect(port), master, proc.pid)
    path.sync()
    return proc, path, trace


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


# --------------------------------------------------------------------------
# Measurements

def pct(values, q):
    if not values:
        return None
    s = sorted(values)
    return s[min(len(s) - 1, int(q * len(s)))]


def round_trip(client_fd, send, recv, echo_read, echo_write, size=16):
    """One request of `size` bytes, echoed by the device; seconds."""
    msg = os.urandom(size)
    t0 = time.perf_counter()
    send(msg)
    got = b""
    while len(got) < size:
        select.select([echo_read], [], [], 1.0)
        got += read_some(echo_read)
    echo_write(got)
    back = b""
    while len(back) < size:
        r, _, _ = select.select([client_fd], [], [], 1.0)
        if not r:
            raise RuntimeError("round trip lost its reply")
        back += recv()
    t1 = time.perf_counter()
    if back != msg:
        raise RuntimeError("round trip came back changed")
    return t1 - t0


def path_round_trip(path):
    return round_trip(path.cfd, path.client.sendall, lambda: path.client.recv(4096),
                      path.master, lambda b: os.write(path.master, b))


class Floor:
    """The same round trip with no bridge: the bench writes the slave of a
    pty itself. What is left over is the bench's and the pty's own cost."""

    def __init__(self):
        self.master, slave_path = make_pty()
        self.slave = CLEAN.fd(os.open(slave_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK | os.O_CLOEXEC))

    def once(self):
        return round_trip(self.slave, lambda b: os.write(self.slave, b), lambda: read_some(self.slave),
                          self.master, lambda b: os.write(self.master, b))


def latency(paths, floor, count):
    """Interleaved blocks of round trips on every path and the floor."""
    samples = {p.name: [] for p in paths}
    samples["floor"] = []
    block = 50
    for _ in range(max(1, count // block)):
        for p in paths:
            samples[p.name] += [path_round_trip(p) for _ in range(block)]
        samples["floor"] += [floor.once() for _ in range(block)]
    out = {}
    for name, values in samples.items():
        out[name] = {"median_us": statistics.median(values) * 1e6, "p90_us": pct(values, 0.90) * 1e6,
                     "p99_us": pct(values, 0.99) * 1e6, "samples": len(values)}
    return out


class Stream:
    """A byte stream from one descriptor to another, checked in order against
    the pattern: counts delivered, corrupted and lost bytes and, per write,
    the one-way latency."""

    def __init__(self, size, seed):
        self.data = pattern(size, seed)
        self.sent = 0
        self.received = 0
        self.corrupted = 0
        self.marks = []          # (end offset, time written)
        self.next_mark = 0
        self.latencies = []

    def check(self, chunk, now):
        start = self.received
        expected = self.data[start:start + len(chunk)]
        if chunk != expected:
            self.corrupted += sum(1 for a, b in zip(chunk, expected) if a != b) + max(0, len(chunk) - len(expected))
        self.received += len(chunk)
        while self.next_mark < len(self.marks) and self.marks[self.next_mark][0] <= self.received:
            self.latencies.append(now - self.marks[self.next_mark][1])
            self.next_mark += 1


def move(path, direction, size, seed, rate=None, idle_limit=5.0, samples=None):
    """Moves `size` bytes one way ("d2c": device to client, "c2d": client to
    device), as fast as possible or at `rate` bytes/s in 1 ms ticks. Answers
    the figures of the run, bridge CPU included; with `samples` (a list) the
    one-way latency of every write is also appended there, in seconds."""
    st = Stream(size, seed)
    if direction == "d2c":
        wfd, rfd = path.master, path.cfd
        write = lambda b: write_some(path.master, b)
        read = lambda: path.client.recv(1 << 20)
    else:
        wfd, rfd = path.cfd, path.master
        path.client.setblocking(False)
        write = lambda b: _send_some(path.client, b)
        read = lambda: read_some(path.master)
    poller = select.poll()
    poller.register(rfd, select.POLLIN)
    if rate is None:
        poller.register(wfd, select.POLLOUT)
    cpu0, t0 = cpu_seconds(path.pid), time.perf_counter()
    last_progress = t0
    next_tick = t0
    owed = 0.0
    try:
        while st.received < size:
            now = time.perf_counter()
            if rate is None:
                timeout = 50
            elif st.sent < size:
                if now >= next_tick:
                    owed += rate * TICK
                    want = min(int(owed), size - st.sent)
                    n = write(st.data[st.sent:st.sent + want]) if want else 0
                    owed -= n
                    if n:
                        st.sent += n
                        st.marks.append((st.sent, now))
                    next_tick += TICK
                    if next_tick < now - 0.1:      # far behind: no burst to catch up
                        next_tick = now
                timeout = max(0.0, next_tick - time.perf_counter()) * 1000
            else:
                timeout = 50
            for fd, ev in poller.poll(timeout):
                if fd == rfd:
                    chunk = read()
                    if chunk:
                        st.check(chunk, time.perf_counter())
                        last_progress = time.perf_counter()
                elif fd == wfd:
                    n = write(st.data[st.sent:st.sent + 65536])
                    if n:
                        st.sent += n
                        st.marks.append((st.sent, time.perf_counter()))
                    if st.sent >= size:
                        poller.unregister(wfd)
            if time.perf_counter() - last_progress > idle_limit and (rate is None or st.sent >= size):
                break
    finally:
        if direction == "c2d":
            path.client.setblocking(True)
    t1 = time.perf_counter()
    cpu = cpu_seconds(path.pid) - cpu0
    if samples is not None:
        samples.extend(st.latencies)
    end = last_progress if st.received else t1
    elapsed = max(1e-9, end - t0)
    lost = size - st.received
    return {
        "bytes": size, "delivered": st.received, "lost": lost, "corrupted": st.corrupted,
        "seconds": elapsed, "mb_s": st.received / elapsed / 1e6,
        "cpu_s": cpu, "cpu_pct": 100.0 * cpu / elapsed,
        "cpu_ms_per_mib": 1000.0 * cpu / (st.received / 1048576) if st.received else None,
        "lat_median_us": statistics.median(st.latencies) * 1e6 if st.latencies else None,
        "lat_p99_us": pct(st.latencies, 0.99) * 1e6 if st.latencies else None,
    }


def _send_some(sock, data):
    try:
        return sock.send(data)
    except (BlockingIOError, InterruptedError):
        return 0


def idle_cpu(path, seconds):
    cpu0, t0 = cpu_seconds(path.pid), time.perf_counter()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(path.pid) - cpu0) / (time.perf_counter() - t0)


def many_bridges(command, port, workdir, count, rate, seconds):
    """`count` bridges at once, each device echoing what its client sends at
    `rate` bytes/s; answers loss, order and the process's CPU."""
    cb = Combridge(command, port, workdir, "many")
    try:
        masters = {com: cb.add_device(com) for com in range(1, count + 1)}
        # One control connection per bridge: the open pauses run side by side.
        for com in masters:
            cb.control(CMD_OPEN, com)
        paths = []
        for com, master in masters.items():
            p = Path(f"COM{com}", connect(port + com, timeout=30.0), master, cb.pid)
            paths.append(p)
        for p in paths:
            p.sync(timeout=30.0)
        for p in paths:
            p.client.setblocking(False)
        streams = {p.cfd: (p, Stream(int(rate * seconds), p.cfd)) for p in paths}
        by_master = {p.master: p for p in paths}
        poller = select.poll()
        for p in paths:
            poller.register(p.cfd, select.POLLIN)
            poller.register(p.master, select.POLLIN)
        tick = 0.02
        per_tick = int(rate * tick)
        cpu0, t0 = cpu_seconds(cb.pid), time.perf_counter()
        next_tick, end_send = t0, t0 + seconds
        pending = {p.master: b"" for p in paths}
        last_progress = t0
        while True:
            now = time.perf_counter()
            if now >= next_tick and now < end_send:
                for p, st in streams.values():
                    want = min(per_tick, len(st.data) - st.sent)
                    n = _send_some(p.client, st.data[st.sent:st.sent + want]) if want else 0
                    st.sent += n
                next_tick += tick
            for fd, m in list(pending.items()):
                if m:
                    n = write_some(fd, m)
                    pending[fd] = m[n:]
            done = now >= end_send and all(st.received >= st.sent for _, st in streams.values())
            if done or (now >= end_send and now - last_progress > 5.0):
                break
            for fd, _ in poller.poll(max(0.0, min(next_tick - now, 0.02)) * 1000):
                if fd in by_master:
                    pending[fd] += read_some(fd)
                else:
                    p, st = streams[fd]
                    chunk = read_some(fd)
                    if chunk:
                        st.check(chunk, now)
                        last_progress = time.perf_counter()
        elapsed = time.perf_counter() - t0
        cpu = cpu_seconds(cb.pid) - cpu0
        sent = sum(st.sent for _, st in streams.values())
        got = sum(st.received for _, st in streams.values())
        return {"bridges": count, "rate_bytes_s": rate, "seconds": elapsed, "sent": sent, "echoed": got,
                "lost": sent - got, "corrupted": sum(st.corrupted for _, st in streams.values()),
                "cpu_pct": 100.0 * cpu / elapsed}
    finally:
        cb.stop()


CONSOLES = ("file", "null")


def console_comparison(commands, base, workdir, cfg, have_socat, log):
    """Two builds (`commands`: [(label, command)]), each with its console in a
    file and on /dev/null, in one run: the round trips in interleaved blocks
    (with socat and the no-bridge floor), then bulk each way in rounds that
    take every instance in turn; the median of the rounds is reported."""
    instances, paths = [], []
    port = base
    try:
        for label, command in commands:
            for console in CONSOLES:
                cb = Combridge(command, port, workdir, f"{label}-{console}", console_null=(console == "null"))
                instances.append(cb)
                paths.append(cb.open_bridge(1, name=f"{label}, console {console}"))
                port += 2                      # its control port and COM 1's port
        socat_proc = None
        if have_socat:
            socat_proc, sp = start_socat(base + PORT_BLOCK - 1)
            paths.append(sp)
        log("compare: 16-byte round trips, interleaved")
        out = {"latency": latency(paths, Floor(), cfg["round_trips"]), "bulk": {}}
        for d in ("d2c", "c2d"):
            runs = {p.name: [] for p in paths}
            for r in range(cfg["compare_rounds"]):
                log(f"compare: bulk {d}, round {r + 1} of {cfg['compare_rounds']}")
                for p in paths:
                    p.sync()
                    runs[p.name].append(move(p, d, cfg["bulk_bytes"], seed=11 + r))
                    p.drain()
            out["bulk"][d] = {name: {
                "mb_s": statistics.median(x["mb_s"] for x in rs),
                "mb_s_runs": [x["mb_s"] for x in rs],
                "cpu_ms_per_mib": statistics.median(x["cpu_ms_per_mib"] or 0 for x in rs),
                "lost": sum(x["lost"] for x in rs), "corrupted": sum(x["corrupted"] for x in rs)}
                for name, rs in runs.items()}
        out["names"] = [p.name for p in paths]
        for p in paths:
            p.client.close()
        if socat_proc:
            CLEAN.end_proc(socat_proc)
        return out
    finally:
        for cb in instances:
            cb.stop()


def tail_comparison(commands, base, workdir, cfg, peers, log):
    """The tail of the paced one-way delay, device to client: every build of
    `commands` ([(label, command)]) with its console in a file and on
    /dev/null, and the peers (socat; ser2net with its hex trace in a file),
    each paced at the line rate for `tail_seconds` per run. The runs are
    interleaved: each round takes every path once, in an order that turns
    from round to round, so the machine's noise falls on all alike. Answers
    p50/p99 over the samples of all rounds, and the p99 of each round."""
    instances, paths, procs = [], [], []
    port = base
    try:
        for label, command in commands:
            for console in CONSOLES:
                cb = Combridge(command, port, workdir, f"{label}-{console}", console_null=(console == "null"))
                instances.append(cb)
                paths.append(cb.open_bridge(1, name=f"{label}, console {console}"))
                port += 2                      # its control port and COM 1's port
        if "socat" in peers:
            proc, sp = start_socat(base + PORT_BLOCK - 1)
            procs.append(proc)
            paths.append(sp)
        if "ser2net" in peers:
            proc, sp, _ = start_ser2net(base + PORT_BLOCK - 2, workdir)
            procs.append(proc)
            paths.append(sp)
        size = int(LINE_RATE * cfg["tail_seconds"])
        samples = {p.name: [] for p in paths}
        rounds = {p.name: [] for p in paths}
        loads = [load_average()]
        for r in range(cfg["tail_rounds"]):
            order = paths[r % len(paths):] + paths[:r % len(paths)]
            log(f"tail: round {r + 1} of {cfg['tail_rounds']} (load {loads[-1]})")
            for p in order:
                # A bridge ends after 60 s without device data, and a round
                # can outlast that: each gets a device byte before every run.
                for other in paths[:len(instances)]:
                    other.sync()
                p.sync()
                got = []
                run = move(p, "d2c", size, seed=13 + r, rate=LINE_RATE, samples=got)
                if run["lost"] or run["corrupted"]:
                    log(f"tail: {p.name}: {run['lost']} lost, {run['corrupted']} corrupted")
                samples[p.name] += got
                rounds[p.name].append(pct(got, 0.99) * 1e6 if got else None)
                p.drain()
            loads.append(load_average())
        out = {"names": [p.name for p in paths], "loads": loads, "rounds": cfg["tail_rounds"],
               "seconds_per_run": cfg["tail_seconds"], "paths": {}}
        for name, values in samples.items():
            out["paths"][name] = {"p50_us": pct(values, 0.50) * 1e6, "p90_us": pct(values, 0.90) * 1e6,
                                  "p99_us": pct(values, 0.99) * 1e6, "p999_us": pct(values, 0.999) * 1e6,
                                  "samples": len(values), "p99_rounds_us": rounds[name]}
        for p in paths:
            p.client.close()
        for proc in procs:
            CLEAN.end_proc(proc)
        return out
    finally:
        for cb in instances:
            cb.stop()


def print_tail(tail):
    head = ["path", "p50 (us)", "p90 (us)", "p99 (us)", "p99.9 (us)", "samples", "p99 per round (us)"]
    lines = []
    for name in tail["names"]:
        t = tail["paths"][name]
        lines.append([name, fmt(t["p50_us"]), fmt(t["p90_us"]), fmt(t["p99_us"]), fmt(t["p999_us"]),
                      str(t["samples"]), " / ".join(fmt(v, 0) for v in t["p99_rounds_us"])])
    widths = [max(len(x[i]) for x in lines + [head]) for i in range(len(head))]
    out = ["| " + " | ".join(h.ljust(w) for h, w in zip(head, widths)) + " |",
           "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    for line in lines:
        out.append("| " + " | ".join(v.ljust(w) for v, w in zip(line, widths)) + " |")
    out.append(f"paced device->client at {LINE_RATE} B/s, {tail['rounds']} interleaved rounds of "
               f"{tail['seconds_per_run']} s per path; load average before each round and after the last: "
               + ", ".join(tail["loads"]))
    print("\n".join(out))


def print_comparison(cmp):
    names = cmp["names"]
    fl = cmp["latency"]["floor"]["median_us"]
    rows = [("16-byte round trip median (us)", [cmp["latency"][n]["median_us"] for n in names]),
            ("  minus no-bridge floor (us)", [cmp["latency"][n]["median_us"] - fl for n in names]),
            ("16-byte round trip p90 (us)", [cmp["latency"][n]["p90_us"] for n in names])]
    labels = {"d2c": "device->client", "c2d": "client->device"}
    for d in ("d2c", "c2d"):
        b = cmp["bulk"][d]
        rows.append((f"bulk {labels[d]} (MB/s, median)", [b[n]["mb_s"] for n in names]))
        rows.append(("  runs (MB/s)", [" / ".join(fmt(v) for v in b[n]["mb_s_runs"]) for n in names]))
        rows.append(("  bridge CPU per MiB (ms)", [b[n]["cpu_ms_per_mib"] for n in names]))
        rows.append(("  lost / corrupted bytes", [f'{b[n]["lost"]} / {b[n]["corrupted"]}' for n in names]))
    head = ["figure"] + names
    lines = [[label] + [v if isinstance(v, str) else fmt(v) for v in values] for label, values in rows]
    widths = [max(len(x[i]) for x in lines + [head]) for i in range(len(head))]
    out = ["| " + " | ".join(h.ljust(w) for h, w in zip(head, widths)) + " |",
           "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    for line in lines:
        out.append("| " + " | ".join(v.ljust(w) for v, w in zip(line, widths)) + " |")
    out.append(f"no-bridge floor median: {fmt(fl)} us")
    print("\n".join(out))


# --------------------------------------------------------------------------
# Report

def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def fmt(v, digits=1):
    if v is None:
        return "-"
    if isinstance(v, int):
        return str(v)
    return f"{v:.{digits}f}"


def met(ok):
    return None if ok is None else ("yes" if ok else "no")


def within(c, s, check):
    return None if c is None or s is None else check(c, s)


def build_rows(res):
    """(figure, combridge, socat, target, met); the last two are for reading
    the figures against the aims, not a verdict of the bench."""
    rows = []
    if "latency" in res:
        lat = res["latency"]
        fl = lat["floor"]
        s = lat.get("socat")
        c = lat["combridge"]
        for key, label in (("median_us", "median"), ("p90_us", "p90"), ("p99_us", "p99")):
            rows.append((f"16-byte round trip {label} (us)", c[key], s and s[key], "", None))
        cn = c["median_us"] - fl["median_us"]
        sn = s["median_us"] - fl["median_us"] if s else None
        rows.append(("  median minus no-bridge floor (us)", cn, sn, "<= 1.5 x socat",
                     met(within(cn, sn, lambda a, b: a <= 1.5 * b))))
        rows.append(("  no-bridge floor median / p90 / p99 (us)",
                     f'{fmt(fl["median_us"])} / {fmt(fl["p90_us"])} / {fmt(fl["p99_us"])}', None, "", None))
    names = {"d2c": "device->client", "c2d": "client->device"}
    for d in ("d2c", "c2d") if "bulk" in res else ():
        bc, bs = res["bulk"][d]["combridge"], res["bulk"][d].get("socat") or {}
        rows.append((f"bulk {names[d]} (MB/s)", bc["mb_s"], bs.get("mb_s"), ">= 5 MB/s", met(bc["mb_s"] >= 5)))
        rows.append(("  lost / corrupted bytes", f'{bc["lost"]} / {bc["corrupted"]}',
                     f'{bs["lost"]} / {bs["corrupted"]}' if bs else None, "0 / 0",
                     met(bc["lost"] == 0 and bc["corrupted"] == 0)))
        rows.append(("  bridge CPU per MiB (ms)", bc["cpu_ms_per_mib"], bs.get("cpu_ms_per_mib"), "", None))
    for d in ("d2c", "c2d") if "paced" in res else ():
        pc, ps = res["paced"][d]["combridge"], res["paced"][d].get("socat") or {}
        bad = pc["lost"] + pc["corrupted"]
        rows.append((f"paced {names[d]} {pc['seconds']:.0f} s: lost or misplaced bytes", bad,
                     (ps["lost"] + ps["corrupted"]) if ps else None, "0", met(bad == 0)))
        rows.append(("  one-way latency median (us)", pc["lat_median_us"], ps.get("lat_median_us"),
                     "<= socat + 100 us", met(within(pc["lat_median_us"], ps.get("lat_median_us"),
                                                     lambda a, b: a <= b + 100))))
        rows.append(("  one-way latency p99 (us)", pc["lat_p99_us"], ps.get("lat_p99_us"), "", None))
        rows.append(("  bridge CPU (% of one core)", pc["cpu_pct"], ps.get("cpu_pct"), "<= 2 x socat",
                     met(within(pc["cpu_pct"], ps.get("cpu_pct"), lambda a, b: a <= 2 * b))))
    if "idle" in res:
        ic = res["idle"]["combridge"]
        rows.append(("idle open bridge CPU (% of one core)", ic, res["idle"].get("socat"), "< 1 %", met(ic < 1)))
    if "terminal" in res:
        t = res["terminal"]
        rows.append(("console on a terminal: round trip median (us)", t["latency_median_us"], None, "", None))
        for d in ("d2c", "c2d"):
            rows.append((f"console on a terminal: bulk {names[d]} (MB/s)", t[d]["mb_s"], None, "", None))
            rows.append(("  lost / corrupted bytes", f'{t[d]["lost"]} / {t[d]["corrupted"]}', None, "", None))
            rows.append(("  bridge CPU per MiB (ms)", t[d]["cpu_ms_per_mib"], None, "", None))
        rows.append(("console on a terminal: idle CPU (% of one core)", t["idle_cpu_pct"], None, "", None))
    if "many" in res:
        m = res["many"]
        bad = m["lost"] + m["corrupted"]
        rows.append((f"{m['bridges']} bridges echoing {m['rate_bytes_s']} B/s: lost or misplaced bytes",
                     bad, None, "0", met(bad == 0)))
        rows.append(("  process CPU (% of one core)", m["cpu_pct"], None, "< 200 %", met(m["cpu_pct"] < 200)))
    return rows


def print_table(rows):
    head = ("figure", "combridge", "socat", "ratio", "target", "met")
    lines = []
    for label, c, s, target, ok in rows:
        r = ratio(c, s) if isinstance(c, (int, float)) and isinstance(s, (int, float)) else None
        lines.append((label, c if isinstance(c, str) else fmt(c), s if isinstance(s, str) else fmt(s),
                      fmt(r, 2), target, ok or ""))
    widths = [max(len(x[i]) for x in lines + [head]) for i in range(len(head))]
    out = ["| " + " | ".join(h.ljust(w) for h, w in zip(head, widths)) + " |",
           "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    for line in lines:
        out.append("| " + " | ".join(v.ljust(w) for v, w in zip(line, widths)) + " |")
    print("\n".join(out))


# --------------------------------------------------------------------------

PHASES = ("latency", "bulk", "paced", "idle", "terminal", "many", "compare", "tail")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "combridge"))
    ap.add_argument("--quick", action="store_true", help="short runs (about a minute in all)")
    ap.add_argument("--json", help="also write the JSON to this file")
    ap.add_argument("--phases", default=",".join(PHASES),
                    help="comma-separated subset of " + ",".join(PHASES))
    ap.add_argument("--bulk-mib", type=int, help="bytes of each bulk run, in MiB")
    ap.add_argument("--no-socat", action="store_true", help="combridge figures only")
    ap.add_argument("--wrap", default="",
                    help="command put before combridge, e.g. 'valgrind --tool=callgrind' (figures "
                         "of CPU are then those of the wrapper)")
    ap.add_argument("--compare", metavar="BINARY",
                    help="phases compare and tail: this build (labelled before) against --binary "
                         "(after), each with its console in a file and on /dev/null, in one interleaved run")
    ap.add_argument("--tail-rounds", type=int, help="phase tail: rounds (each path once per round)")
    ap.add_argument("--tail-seconds", type=float, help="phase tail: seconds of each paced run")
    ap.add_argument("--wine", metavar="BUILD_WIN_DIR",
                    help="run BUILD_WIN_DIR/combridge.exe under Wine instead of --binary; only the "
                         "phases " + ",".join(WINE_PHASES))
    args = ap.parse_args()
    phases = set(args.phases.split(","))
    if not phases <= set(PHASES):
        sys.exit(f"unknown phase in {args.phases}")
    if args.wine and phases - set(WINE_PHASES):
        print(f"under Wine only {','.join(WINE_PHASES)} are measured; skipped: "
              f"{','.join(p for p in PHASES if p in phases - set(WINE_PHASES))}", file=sys.stderr)
        phases &= set(WINE_PHASES)

    if "compare" in phases and not args.compare:
        phases.discard("compare")
        if args.phases == "compare":
            sys.exit("the phase compare needs --compare BINARY")
    if args.compare and args.wine:
        sys.exit("--compare runs Linux builds only")
    q = args.quick
    cfg = {"round_trips": 1000 if q else 4000, "bulk_bytes": (args.bulk_mib or (4 if q else 16)) << 20,
           "paced_seconds": 3 if q else 30, "idle_seconds": 5 if q else 10,
           "many_seconds": 3 if q else 10, "terminal_bulk_bytes": 1 << 20, "compare_rounds": 2 if q else 3,
           "tail_rounds": args.tail_rounds or (2 if q else 6), "tail_seconds": args.tail_seconds or (3 if q else 10)}

    if not args.wine and not os.access(args.binary, os.X_OK):
        sys.exit(f"{args.binary} not found: build it first (make build)")
    have_socat = not args.no_socat and shutil.which("socat") is not None
    if not have_socat and not args.no_socat:
        print("socat is not installed (apt-get install socat): combridge figures only", file=sys.stderr)
    wine = WinePrefix(args.wine) if args.wine else None
    command = wine.command(args.wrap.split()) if wine else args.wrap.split() + [os.path.abspath(args.binary)]
    com = WINE_COM if wine else 1

    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    rng = random.Random()
    workdir = tempfile.mkdtemp(prefix="combridge-bench-")
    res = {"config": dict(cfg, quick=q, binary=wine.program if wine else args.binary, wine=bool(wine),
                          socat=have_socat, phases=sorted(phases),
                          started=time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()))}
    log = lambda m: print(f"[{time.strftime('%H:%M:%S')}] {m}", file=sys.stderr, flush=True)
    try:
        base = pick_port_block(rng)
        res["config"]["control_port"] = base

        if phases & {"latency", "bulk", "paced", "idle"}:
            log(f"combridge{' under Wine' if wine else ''} on control port {base}, COM {com}, "
                f"console in a file; socat on {base + 65}")
            cb = Combridge(command, base, workdir, "main", wine=wine)
            paths = [cb.open_bridge(com)]
            socat_proc = None
            if have_socat:
                socat_proc, sp = start_socat(base + 65)
                paths.append(sp)

            if "latency" in phases:
                log("16-byte round trips, interleaved with socat and the no-bridge floor")
                res["latency"] = latency(paths, Floor(), cfg["round_trips"])
            for phase, size, rate in (("bulk", cfg["bulk_bytes"], None),
                                      ("paced", int(LINE_RATE * cfg["paced_seconds"]), LINE_RATE)):
                if phase not in phases:
                    continue
                res[phase] = {}
                for d in ("d2c", "c2d"):
                    log(f"{phase} {d}" + (f" at {rate} B/s" if rate else ""))
                    res[phase][d] = {}
                    for p in paths:
                        p.sync()
                        res[phase][d][p.name] = move(p, d, size, seed=7, rate=rate)
                        p.drain()
            if "idle" in phases:
                log("idle")
                res["idle"] = {}
                for p in paths:
                    p.sync()
                    res["idle"][p.name] = idle_cpu(p, cfg["idle_seconds"])
            res["console_bytes"] = cb.console_bytes()
            for p in paths:
                p.client.close()
            cb.stop()
            if socat_proc:
                CLEAN.end_proc(socat_proc)

        if "terminal" in phases:
            log("combridge with its console on a terminal")
            term = Combridge(command, base, workdir, "term", console_tty=True)
            try:
                tp = term.open_bridge(1)
                lat = [path_round_trip(tp) for _ in range(cfg["round_trips"] // 4)]
                t = {"latency_median_us": statistics.median(lat) * 1e6}
                for d in ("d2c", "c2d"):
                    tp.sync()
                    t[d] = move(tp, d, cfg["terminal_bulk_bytes"], seed=5)
                    tp.drain()
                tp.sync()
                t["idle_cpu_pct"] = idle_cpu(tp, cfg["idle_seconds"])
                res["terminal"] = t
                tp.client.close()
            finally:
                term.stop()

        if "compare" in phases:
            log(f"compare {args.compare} (before) with {args.binary} (after), consoles in a file and "
                f"on /dev/null")
            after = args.wrap.split() + [os.path.abspath(args.binary)]
            before = args.wrap.split() + [os.path.abspath(args.compare)]
            res["compare"] = console_comparison([("after", after), ("before", before)], base, workdir, cfg,
                                                have_socat, log)

        if "tail" in phases:
            peers = [name for name, ok in (("socat", have_socat),
                                           ("ser2net", not args.no_socat and shutil.which("ser2net")))
                     if ok]
            builds = [("after" if args.compare else "combridge", args.wrap.split() + [os.path.abspath(args.binary)])]
            if args.compare:
                builds.append(("before", args.wrap.split() + [os.path.abspath(args.compare)]))
            log(f"tail: {', '.join(b for b, _ in builds)}, consoles in a file and on /dev/null; peers: "
                f"{', '.join(peers) or 'none'}")
            res["tail"] = tail_comparison(builds, base, workdir, cfg, peers, log)

        if "many" in phases:
            log("64 bridges at once")
            res["many"] = many_bridges(command, base, workdir, 64, 2000, cfg["many_seconds"])
    except KeyboardInterrupt:
        print("interrupted", file=sys.stderr)
        return 130
    finally:
        CLEAN.run()
        if wine:
            wine.end()
        shutil.rmtree(workdir, ignore_errors=True)

    res["table"] = [dict(figure=f, combridge=c, socat=s, target=t, met=m,
                         ratio=ratio(c, s) if isinstance(c, (int, float)) and isinstance(s, (int, float)) else None)
                    for f, c, s, t, m in build_rows(res)]
    print(json.dumps(res, indent=1, sort_keys=True))
    print()
    print_table(build_rows(res))
    if "compare" in res:
        print()
        print_comparison(res["compare"])
    if "tail" in res:
        print()
        print_tail(res["tail"])
    if wine:
        print("Under Wine: the CPU figures are those of combridge.exe's process, wineserver not counted.")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(res, f, indent=1, sort_keys=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
