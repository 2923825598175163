#!/usr/bin/env python3
"""How long a close takes to end a bridge that something holds up, and how
long an open right after it takes to serve.

Two ways a bridge gets held up, each tried ROUNDS times on COM 1 of one
build/combridge (console on /dev/null):

  stalled client  the client reads nothing while the device floods, so the
                  bridge's send to the client blocks;
  held device     the device reads nothing while the client sends, so the
                  bridge's write to the device blocks (as a line held by
                  flow control).

For each round: the time from the close command until the bridge has let go
of the device (the pseudo-terminal's master sees the hang-up), then the time
from an open sent at once until a new client is served (its byte reaches the
device; the open has a fixed 500 ms pause), and the same close-and-open once
more. A benchmark reports; it checks nothing.

    bench/close_bench.py [--binary build/combridge] [--rounds N]
"""

import argparse
import os
import random
import select
import signal
import socket
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_latency import CLEAN, CMD_OPEN, Combridge, connect, on_signal, pick_port_block  # noqa: E402

CMD_CLOSE = 4
COM = 1


def hung_up(master, timeout):
    """Waits until nobody holds the pty's slave; answers the seconds taken,
    or None after the timeout."""
    start = time.monotonic()
    poller = select.poll()
    poller.register(master, select.POLLHUP)
    while time.monotonic() - start < timeout:
        for _, events in poller.poll(5):
            if events & select.POLLHUP:
                return time.monotonic() - start
    return None


def stall(write_one, quiet=1.0, cap=64 << 20):
    """Calls write_one until it has made no progress for `quiet` seconds."""
    last, total = time.monotonic(), 0
    while time.monotonic() - last < quiet and total < cap:
        n = write_one()
        if n:
            total += n
            last = time.monotonic()
        else:
            time.sleep(0.005)
    return total


def nonblocking_write(fd, data):
    try:
        return os.write(fd, data)
    except BlockingIOError:
        return 0


def nonblocking_send(sock, data):
    try:
        return sock.send(data, socket.MSG_DONTWAIT)
    except BlockingIOError:
        return 0


def served(server, master):
    """Connects to the bridge and waits until its byte reaches the device."""
    client = connect(server.port + COM, timeout=15.0)
    client.sendall(b"\xee")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        select.select([master], [], [], 0.05)
        try:
            if b"\xee" in os.read(master, 1 << 16):
                return client
        except (BlockingIOError, OSError):
            pass
    raise RuntimeError("a client of the new bridge was not served")


def close_then_open(server, master):
    """Close, then open at once; answers (seconds to let go, seconds to serve)."""
    sent = time.monotonic()
    server.control(CMD_CLOSE, COM)
    let_go = hung_up(master, 10.0)
    if let_go is None:
        raise RuntimeError("the close did not end the bridge within 10 s")
    reopened = time.monotonic()
    server.control(CMD_OPEN, COM)
    client = served(server, master)
    return let_go, time.monotonic() - reopened, client, sent


def held_up(server, master, client, way):
    if way == "stalled client":
        return stall(lambda: nonblocking_write(master, b"\x5a" * 4096))
    client.setblocking(False)
    return stall(lambda: nonblocking_send(client, b"\x33" * 4096))


def one_round(server, master, way):
    # A fresh client with a small receive buffer set before the connect.
    client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if way == "stalled client":
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
    client.connect(("127.0.0.1", server.port + COM))
    client.sendall(b"\xee")
    time.sleep(0.05)
    flooded = held_up(server, master, client, way)
    let_go, serve, next_client, _ = close_then_open(server, master)
    let_go2, serve2, last_client, _ = close_then_open(server, master)
    for s in (client, next_client):
        s.close()
    return flooded, (let_go, serve, let_go2, serve2), last_client


def summary(values):
    ms = sorted(v * 1000 for v in values)
    return f"min {ms[0]:7.1f}  median {statistics.median(ms):7.1f}  max {ms[-1]:7.1f} ms"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=os.path.join("build", "combridge"))
    parser.add_argument("--rounds", type=int, default=10)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, on_signal)
    workdir = tempfile.mkdtemp(prefix="close-bench-")
    port = pick_port_block(random.Random())
    server = Combridge([os.path.abspath(args.binary)], port, workdir, "combridge", console_null=True)
    try:
        master = server.add_device(COM)
        server.control(CMD_OPEN, COM)
        last = served(server, master)
        for way in ("stalled client", "held device"):
            let_go, serve = [], []
            for _ in range(args.rounds):
                last.close()
                flooded, (g1, s1, g2, s2), last = one_round(server, master, way)
                let_go += [g1, g2]
                serve += [s1, s2]
                # What the device said or was sent meanwhile is not measured.
                while select.select([master], [], [], 0.01)[0]:
                    try:
                        os.read(master, 1 << 16)
                    except OSError:
                        break
            print(f"{way} ({flooded} bytes held up in the last round), {len(let_go)} closes:")
            print(f"  close to device let go:        {summary(let_go)}")
            print(f"  open at once to client served: {summary(serve)}")
    finally:
        server.stop()
        CLEAN.run()


if __name__ == "__main__":
    main()
