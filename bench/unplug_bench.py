#!/usr/bin/env python3
"""A device pulled out and plugged back in, against the real program.

One bridge with one client connected throughout. Each cycle pulls the
device out (its pseudo-terminal's master closed, its COM<n> link removed),
waits until the console says the device is gone, then plugs in a fresh
pseudo-terminal at the same link. From the moment the link exists the
client sends a probe byte every millisecond; the figure is the time until
the first probe reaches the new device. Each cycle then checks one byte
back from the device to the client. Also the bridge's CPU over 2 s while
the device is away against 2 s while it is there and idle.

Usage:
  bench/unplug_bench.py --binary build/combridge [--cycles 20]
"""
import argparse
import os
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from client_timing import free_port_block, message  # noqa: E402

COM = 5


def make_device(link):
    master, slave = os.openpty()
    tty.setraw(slave)
    path = os.ttyname(slave)
    os.close(slave)
    os.set_blocking(master, False)
    os.symlink(path, link)
    return master


def read_until(fd, wanted, timeout):
    deadline = time.monotonic() + timeout
    got = b""
    while wanted not in got:
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except (BlockingIOError, OSError):
                time.sleep(0.001)
                continue
            got += chunk
    return True


def console_count(path, text):
    with open(path, "rb") as f:
        return f.read().count(text)


def wait_console(path, text, count, timeout=10.0):
    deadline = time.monotonic() + timeout
    while console_count(path, text) < count:
        if time.monotonic() > deadline:
            raise RuntimeError("the console never said %r" % text)
        time.sleep(0.005)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_over(pid, seconds):
    before = cpu_seconds(pid)
    time.sleep(seconds)
    return (cpu_seconds(pid) - before) / seconds * 100


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/combridge")
    parser.add_argument("--cycles", type=int, default=20)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="unplug-bench.")
    devices = os.path.join(work, "devices")
    os.mkdir(devices)
    link = os.path.join(devices, "COM%d" % COM)
    console = os.path.join(work, "console")
    control = free_port_block(COM)
    env = dict(os.environ, COMBRIDGE_DEVICES=devices, XDG_RUNTIME_DIR=work)
    master = make_device(link)
    with open(console, "wb") as out:
        server = subprocess.Popen([args.binary, str(control)], stdout=out, stderr=subprocess.STDOUT, env=env)
    try:
        time.sleep(0.3)
        with socket.create_connection(("127.0.0.1", control)) as c:
            c.sendall(message(3, COM))
        # Alive now and then, so that the watchdog does not end a long run.
        deadline = time.monotonic() + 10
        while True:
            try:
                client = socket.create_connection(("127.0.0.1", control + COM))
                break
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.002)
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        client.sendall(b"\xee")
        if not read_until(master, b"\xee", 5):
            raise RuntimeError("no data through the bridge")
        idle_cpu = cpu_over(server.pid, 2.0)

        times = []
        away_cpu = None
        for cycle in range(args.cycles):
            with socket.create_connection(("127.0.0.1", control)) as c:
                c.sendall(message(5, 0))
            os.close(master)
            os.unlink(link)
            wait_console(console, b"Device gone: COM", cycle + 1)
            if away_cpu is None:
                away_cpu = cpu_over(server.pid, 2.0)
            probe = bytes([0x30 + cycle % 64])
            master = make_device(link)
            plugged = time.monotonic()
            arrived = None
            while arrived is None and time.monotonic() - plugged < 10:
                client.sendall(probe)
                ready, _, _ = select.select([master], [], [], 0.001)
                if ready:
                    try:
                        if probe in os.read(master, 4096):
                            arrived = time.monotonic()
                    except OSError:
                        pass
            if arrived is None:
                raise RuntimeError("cycle %d: no data after the replug" % cycle)
            times.append((arrived - plugged) * 1000)
            os.write(master, b"\x5a")
            client.settimeout(5)
            if client.recv(1) != b"\x5a":
                raise RuntimeError("cycle %d: nothing back from the device" % cycle)
            # Probes that were still on their way.
            time.sleep(0.05)
            try:
                os.read(master, 65536)
            except OSError:
                pass

        gone = console_count(console, b"Device gone: COM")
        back = console_count(console, b"Device back: COM")
        print("cycles: %d (console: %d gone, %d back lines)" % (args.cycles, gone, back))
        print("replug to data flowing (ms), sorted: " + " ".join("%.1f" % t for t in sorted(times)))
        print("replug to data flowing (ms): min %.1f  median %.1f  max %.1f"
              % (min(times), statistics.median(times), max(times)))
        print("bridge CPU (%% of one core): idle device %.2f, device away %.2f" % (idle_cpu, away_cpu))
        client.close()
    finally:
        try:
            with socket.create_connection(("127.0.0.1", control)) as c:
                c.sendall(message(1, 0))
            server.wait(5)
        except Exception:
            server.kill()
            server.wait()
        os.close(master)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
