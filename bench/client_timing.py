#!/usr/bin/env python3
"""Client timing against the real program, as controllers and scripts use it.

Three patterns, each counted over many cycles:
  first-bytes  open COM n, connect to the bridge port retrying every 2 ms,
               send 8 bytes at once: how many cycles the device got them all;
  reconnect    on an open bridge, connect, send 2 bytes, close, at once again:
               how many connections were turned away (their bytes lost);
  order        whether the device saw all the bytes that did arrive in order.

The device is a raw pseudo-terminal linked as COM<n> in a directory of its
own (COMBRIDGE_DEVICES); the console goes to a file. Usage:
  bench/client_timing.py --binary build/combridge [--cycles 30] [--reconnects 60]
"""
import argparse
import os
import pty
import random
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time
import tty

COM = 5


def message(command, port):
    return struct.pack("<HH", command, port)


def free_port_block(span):
    for _ in range(200):
        base = random.randint(20000, 30000)
        try:
            for p in range(base, base + span + 1):
                with socket.socket() as s:
                    s.bind(("0.0.0.0", p))
            return base
        except OSError:
            continue
    raise RuntimeError("no free port block")


def connect_retrying(port, every, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        s = socket.socket()
        try:
            s.connect(("127.0.0.1", port))
            return s
        except ConnectionRefusedError:
            s.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(every)


def read_device(master, count, timeout):
    got = b""
    deadline = time.monotonic() + timeout
    while len(got) < count:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([master], [], [], left)
        if not ready:
            break
        try:
            got += os.read(master, count - len(got))
        except OSError:  # nobody has the slave open at the moment
            time.sleep(0.001)
    return got


def slave_held(slave_path):
    dev = os.stat(slave_path).st_rdev
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    if os.stat(f"/proc/{pid}/fd/{fd}").st_rdev == dev:
                        return True
                except OSError:
                    pass
        except OSError:
            pass
    return False


def wait_held(slave_path, held, timeout=5.0):
    """Until the bridge holds the device (held) or has released it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if slave_held(slave_path) == held:
            return True
        time.sleep(0.01)
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/combridge")
    parser.add_argument("--cycles", type=int, default=30)
    parser.add_argument("--reconnects", type=int, default=60)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="client-timing-")
    master, slave = pty.openpty()
    tty.setraw(slave)
    slave_path = os.ttyname(slave)
    os.close(slave)
    os.symlink(slave_path, os.path.join(work, f"COM{COM}"))
    os.set_inheritable(master, False)
    control = free_port_block(COM)
    env = dict(os.environ, COMBRIDGE_DEVICES=work, XDG_RUNTIME_DIR=work)
    console = open(os.path.join(work, "console.txt"), "wb")
    server = subprocess.Popen([args.binary, str(control)], env=env, stdout=console, stderr=console,
                              stdin=subprocess.DEVNULL)
    try:
        controller = connect_retrying(control, 0.005)
        bridge = control + COM

        lost_first = 0
        for cycle in range(args.cycles):
            controller.sendall(message(3, COM))
            client = connect_retrying(bridge, 0.002)
            hello = bytes([0x68, 0x65, 0x6C, 0x6C, 0x6F, cycle & 0xFF, 0x00, 0xFF])
            client.sendall(hello)
            if read_device(master, len(hello), 1.0) != hello:
                lost_first += 1
            controller.sendall(message(4, COM))
            client.close()
            wait_held(slave_path, False)

        # The reconnect pattern on a bridge whose device is open already.
        controller.sendall(message(3, COM))
        connect_retrying(bridge, 0.002).close()
        wait_held(slave_path, True)
        time.sleep(0.1)
        turned_away = 0
        sent = b""
        for i in range(args.reconnects):
            client = connect_retrying(bridge, 0.002)
            data = bytes([i & 0xFF, 0x5A])
            try:
                client.sendall(data)
                sent += data
            except OSError:
                turned_away += 1
            client.close()
        got = read_device(master, len(sent), 3.0)
        turned_away += (len(sent) - len(got)) // 2
        print(f"first-bytes: {lost_first} of {args.cycles} cycles lost their first 8 bytes")
        print(f"reconnect:   {turned_away} of {args.reconnects} back-to-back connections turned away")
        print(f"order:       device got {len(got)} of {len(sent)} bytes sent; "
              f"{'in order' if got == sent else 'a subsequence' if is_subsequence(got, sent) else 'OUT OF ORDER'}")
        controller.sendall(message(1, 0))
    finally:
        try:
            server.wait(timeout=5)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        os.close(master)
    return 0


def is_subsequence(small, big):
    it = iter(big)
    return all(b in it for b in small)


if __name__ == "__main__":
    sys.exit(main())
