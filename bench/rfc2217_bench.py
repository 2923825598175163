#!/usr/bin/env python3
"""Round trip and echo throughput of a raw bridge and an RFC 2217 bridge,
side by side in one interleaved run.

Starts build/combridge with a configuration file that makes one COM port raw
and one speak telnet with the COM port option, both on pseudo-terminals that
this script plays as echo devices, and drives each bridge as a client: a
16-byte round trip (median, p90, p99), then bulk echo with data that holds no
0xFF and with data that is all 0xFF (which travels doubled on the wire of
the RFC 2217 port). A benchmark reports; it checks nothing.

    bench/rfc2217_bench.py [--binary build/combridge] [--rounds N] [--bulk-kib K]
"""
import argparse
import os
import random
import pty
import select
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

from bridge_latency import connect, pick_port_block

IAC = 0xFF


class EchoDevice:
    """A pseudo-terminal whose master sends back whatever the slave wrote."""

    def __init__(self, link):
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        os.symlink(os.ttyname(slave), link)
        os.close(slave)
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                time.sleep(0.01)  # nobody has the slave open yet
                continue
            view = memoryview(data)
            while view:
                written = os.write(self.master, view)
                view = view[written:]


class Client:
    def __init__(self, sock, telnet):
        self.sock = sock
        self.telnet = telnet
        self.pending = bytearray()  # undecoded wire bytes (telnet)
        if telnet:
            self.skip_greeting()

    def skip_greeting(self):
        # The server's offers: IAC WILL/DO option, three bytes each; the
        # bench does not answer them, the data flows anyway.
        wanted = 15
        got = bytearray()
        while len(got) < wanted:
            got += self.sock.recv(wanted - len(got))

    def send(self, data):
        wire = data.replace(b"\xff", b"\xff\xff") if self.telnet else data
        self.sock.sendall(wire)

    def receive(self, count):
        out = bytearray()
        while len(out) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("connection closed")
            if not self.telnet:
                out += chunk
                continue
            self.pending += chunk
            out += self.decode()
        return bytes(out)

    def decode(self):
        out = bytearray()
        i = 0
        buf = self.pending
        while i < len(buf):
            if buf[i] != IAC:
                out.append(buf[i])
                i += 1
            elif i + 1 < len(buf):
                if buf[i + 1] == IAC:
                    out.append(IAC)
                i += 2  # a doubled 0xFF, or a two-byte command the bench ignores
            else:
                break
        self.pending = bytearray(buf[i:])
        return out


def round_trips(client, rounds):
    payload = bytes(range(16))
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        client.send(payload)
        client.receive(len(payload))
        times.append((time.perf_counter() - start) * 1e6)
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.9)], times[int(len(times) * 0.99)]


def bulk(client, size, fill):
    data = bytes([fill]) * size if fill is not None else bytes((i * 7) % 255 for i in range(size))
    start = time.perf_counter()
    sender = threading.Thread(target=lambda: [client.send(data[i:i + 4096]) for i in range(0, size, 4096)])
    sender.start()
    back = client.receive(size)
    sender.join()
    elapsed = time.perf_counter() - start
    assert back == data, "echo differs"
    return size / elapsed / 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/combridge")
    parser.add_argument("--rounds", type=int, default=2000)
    parser.add_argument("--bulk-kib", type=int, default=1024)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="rfc2217-bench-")
    devices = os.path.join(folder, "dev")
    os.mkdir(devices)
    raw_com, telnet_com = 5, 6
    echo = [EchoDevice(os.path.join(devices, "COM%d" % n)) for n in (raw_com, telnet_com)]
    config = os.path.join(folder, "combridge.toml")
    with open(config, "w") as out:
        out.write('devices = "%s"\n[COM%d]\nbaud = 115200\n[COM%d]\nbaud = 115200\nprotocol = "rfc2217"\n'
                  % (devices, raw_com, telnet_com))
    control = pick_port_block(random.Random())
    env = dict(os.environ, COMBRIDGE_CONFIG=config, XDG_RUNTIME_DIR=folder)
    env.pop("COMBRIDGE_DEVICES", None)
    console = open(os.path.join(folder, "console.txt"), "wb")
    server = subprocess.Popen([args.binary, str(control)], env=env, stdout=console, stderr=subprocess.STDOUT)
    try:
        ctl = connect(control)
        for com in (raw_com, telnet_com):
            ctl.sendall(bytes([3, 0, com, 0]))
        results = {"raw": [], "rfc2217": []}
        clients = {}
        for name, com in (("raw", raw_com), ("rfc2217", telnet_com)):
            clients[name] = Client(connect(control + com), name == "rfc2217")
        size = args.bulk_kib * 1024
        for _ in range(args.repeats):
            for name in ("raw", "rfc2217"):
                client = clients[name]
                rt = round_trips(client, args.rounds)
                mixed = bulk(client, size, None)
                ff = bulk(client, size, 0xFF)
                results[name].append((rt, mixed, ff))
        print("%-8s %28s %18s %18s" % ("bridge", "16-byte round trip (us)", "echo MB/s no FF", "echo MB/s all FF"))
        for name in ("raw", "rfc2217"):
            for rt, mixed, ff in results[name]:
                print("%-8s %10.0f /%6.0f /%7.0f %18.2f %18.2f" % (name, rt[0], rt[1], rt[2], mixed, ff))
        ctl.sendall(bytes([1, 0, 0, 0]))  # stop
    finally:
        server.kill()
        server.wait()
        for device in echo:
            device.stop = True


if __name__ == "__main__":
    sys.exit(main())
