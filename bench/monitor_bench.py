#!/usr/bin/env python3
"""Bulk through one bridge with viewers of its traffic on the web view.

Starts build/combridge with its web view on (COMBRIDGE_WEB) and its console
in a file, opens one bridge to a pseudo-terminal and moves bulk each way,
in interleaved rounds, with:
  - no viewer;
  - a viewer that keeps up (combridge-ctl monitor, its output to /dev/null);
  - a viewer that reads nothing (combridge-ctl monitor stopped with SIGSTOP
    once it is attached).
Prints MB/s per case and the ratio to the run without a viewer, and the
server's resident memory after the runs. A benchmark reports; it checks
nothing.

    bench/monitor_bench.py [--binary build/combridge] [--ctl build/combridge-ctl] [--mib 16] [--rounds 3]
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import random

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_latency as bl  # noqa: E402

COM = 5


def log(message):
    print(f"[{time.strftime('%H:%M:%S')}] {message}", file=sys.stderr, flush=True)


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--binary", default=os.path.join(bl.ROOT, "build", "combridge"))
    ap.add_argument("--ctl", default=os.path.join(bl.ROOT, "build", "combridge-ctl"))
    ap.add_argument("--mib", type=int, default=16)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()

    rng = random.Random()
    port = bl.pick_port_block(rng)
    # The block's last port is beyond the bridge's: the web view's.
    web_port = port + bl.PORT_BLOCK - 1
    web = f"127.0.0.1:{web_port}"
    os.environ["COMBRIDGE_WEB"] = web
    workdir = tempfile.mkdtemp(prefix="combridge-monitor-bench-")
    server = bl.Combridge([args.binary], port, workdir, "combridge")
    viewer = None
    try:
        path = server.open_bridge(COM)
        size = args.mib << 20
        runs = {case: {"d2c": [], "c2d": []} for case in ("none", "reading", "stalled")}
        rss = {}
        for r in range(args.rounds):
            order = ["none", "reading", "stalled"]
            order = order[r % 3:] + order[:r % 3]
            for case in order:
                if case != "none":
                    viewer = bl.CLEAN.proc(subprocess.Popen(
                        [args.ctl, "monitor", str(COM), "--web", web],
                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
                    # Attached once it says it is monitoring.
                    viewer.stderr.readline()
                    if case == "stalled":
                        viewer.send_signal(signal.SIGSTOP)
                for d in ("d2c", "c2d"):
                    log(f"monitor bench: round {r + 1}, viewer {case}, {d}")
                    runs[case][d].append(bl.move(path, d, size, seed=r * 7 + len(case))["mb_s"])
                rss[case] = max(rss.get(case, 0), resident_kib(server.pid) or 0)
                if viewer:
                    if case == "stalled":
                        viewer.send_signal(signal.SIGCONT)
                    bl.CLEAN.end_proc(viewer)
                    viewer = None
        base = {d: statistics.median(runs["none"][d]) for d in ("d2c", "c2d")}
        print(f"\nbulk of {args.mib} MiB each way, {args.rounds} interleaved rounds, console in a file; "
              f"load {os.getloadavg()[0]:.1f}")
        print("| viewer | device->client MB/s (median; runs) | ratio | client->device MB/s (median; runs) | ratio "
              "| server VmRSS (KiB, max) |")
        print("|---|---|---|---|---|---|")
        for case in ("none", "reading", "stalled"):
            cells = []
            for d in ("d2c", "c2d"):
                m = statistics.median(runs[case][d])
                cells.append(f"{m:.1f} ({' / '.join(f'{v:.1f}' for v in runs[case][d])})")
                cells.append(f"{m / base[d]:.2f}")
            print(f"| {case} | " + " | ".join(cells) + f" | {rss[case]} |")
    finally:
        if viewer:
            viewer.send_signal(signal.SIGCONT)
        server.stop()
        bl.CLEAN.run()


if __name__ == "__main__":
    main()
