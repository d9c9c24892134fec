#!/usr/bin/env python3
"""Key-to-screen latency of the X11 explorer, in a private Xvfb at 1920x1080.

Sends keys through XTest on its own X connection and polls one row and one column of the window
until they show the frame of the new view. For each of the starting views (Julia, Mandelbrot,
Newton) and a heavy view it alternates Right and Left, whose two frames it learns first, and
reports the median and the 95th percentile of key-to-first-change and key-to-new-frame; then
Escape during a frame of a heavier view. Run it on all processors and on two:

    python3 bench/latency.py --orbelin build/orbelin
    python3 bench/latency.py --orbelin build/orbelin --cpus 0,1

Not a test: the figures depend on the machine and its load.
"""

import argparse
import os
import statistics
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness as h  # noqa: E402

W, H = 1920, 1080
KEYSYMS = {"Right": 0xFF53, "Left": 0xFF51, "Tab": 0xFF09, "Escape": 0xFF1B, "Control_R": 0xFFE4,
           "KP_Multiply": 0xFFAA}


class Keyboard:
    """XTest FakeInput on the benchmark's own connection: the send time is the event's time."""

    def __init__(self, x):
        self.x = x
        self.xtest = x.extension_opcode("XTEST")
        seq = x._request(101, 0, struct.pack("<BBxx", 8, 248))  # GetKeyboardMapping
        r = x._reply(seq)
        per = r[1]
        syms = struct.unpack("<%dI" % ((len(r) - 32) // 4), r[32:])
        self.codes = {}
        for i in range(248):
            for s in syms[i * per:(i + 1) * per]:
                self.codes.setdefault(s, 8 + i)

    def fake(self, kind, detail):
        body = struct.pack("<BBHIIIIhhIHBB", kind, detail, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
        self.x._request(self.xtest, 2, body)

    def down(self, name):
        self.fake(2, self.codes[KEYSYMS[name]])

    def up(self, name):
        self.fake(3, self.codes[KEYSYMS[name]])

    def tap(self, name):
        self.down(name)
        self.up(name)
        self.x.sync()


def probe(x, win):
    """The raw pixels of the middle row and the middle column."""
    out = []
    for args in ((0, H // 2, W, 1), (W // 2, 0, 1, H)):
        seq = x._request(73, 2, struct.pack("<IhhHHI", win, *args, 0xFFFFFFFF))
        out.append(x._reply(seq)[32:])
    return b"".join(out)


def settle(x, win, quiet=1.0, timeout=120):
    """The probe once it has not changed for `quiet` seconds (longer than the gap between a heavy
    frame's finer preview and its full frame, which reached 0.3 s on 15 cores)."""
    last, since = probe(x, win), time.monotonic()
    deadline = since + timeout
    while time.monotonic() < deadline:
        time.sleep(0.01)
        now = probe(x, win)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return last
    raise TimeoutError("the window never settled")


def measure(x, kb, win, samples):
    """Alternates Right and Left; returns (first change, new frame) latencies in ms."""
    a = settle(x, win)
    kb.tap("Right")
    b = settle(x, win)
    kb.tap("Left")
    if settle(x, win) != a:
        raise RuntimeError("Left after Right did not give the first frame back")
    first, final = [], []
    shown, keys = a, [("Right", b), ("Left", a)]
    for i in range(samples):
        key, want = keys[i % 2]
        time.sleep(0.15)  # idle between keys, as a user's
        t0 = time.monotonic()
        kb.tap(key)
        changed = None
        while True:
            now = probe(x, win)
            t = time.monotonic()
            if changed is None and now != shown:
                changed = t
            if now == want:
                changed = changed or t
                break
            if t - t0 > 60:
                raise TimeoutError("no new frame after %s" % key)
        first.append((changed - t0) * 1e3)
        final.append((t - t0) * 1e3)
        shown = want
    return first, final


def summary(values):
    values = sorted(values)
    return "median %7.1f ms  p95 %7.1f ms" % (statistics.median(values), values[int(0.95 * (len(values) - 1) + 0.5)])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--orbelin", default="build/orbelin")
    ap.add_argument("--cpus", help="taskset list, e.g. 0,1")
    ap.add_argument("--samples", type=int, default=30)
    ap.add_argument("--heavy-samples", type=int, default=8)
    args = ap.parse_args()
    server = h.XServer(W, H, 24)
    x = server.x
    kb = Keyboard(x)
    cmd = [os.path.abspath(args.orbelin)]
    if args.cpus:
        cmd = ["taskset", "-c", args.cpus] + cmd
    scratch = "/tmp/orbelin-latency-%d" % os.getpid()
    os.makedirs(scratch, exist_ok=True)
    where = "processors %s" % args.cpus if args.cpus else "all %d processors" % os.cpu_count()
    print("1920x1080, %s" % where)
    try:
        prog = h.Program(cmd, server, scratch, log_dir=scratch)
        win = x.find_window("Orbelin 0.03c", timeout=30)
        for name in ("julia", "mandelbrot", "newton"):
            first, final = measure(x, kb, win, args.samples)
            print("  %-22s first change %s | new frame %s" % (name, summary(first), summary(final)))
            kb.tap("Tab")
        # Julia again, its constant next to the edge of the set and the limit raised: the points
        # inside converge slowly.
        kb.down("Control_R")
        for _ in range(74):
            kb.tap("Left")
        kb.up("Control_R")
        for _ in range(8):
            kb.tap("KP_Multiply")
        try:
            first, final = measure(x, kb, win, args.heavy_samples)
            print("  %-22s first change %s | new frame %s" % ("heavy (c -0.8074, 2^17)", summary(first),
                                                              summary(final)))
        except (TimeoutError, RuntimeError) as e:
            print("  heavy: %s" % e)
        # Escape 0.2 s into a frame that takes seconds (two more doublings, and a little closer).
        kb.down("Control_R")
        kb.tap("Right")
        kb.tap("Left")
        kb.tap("Left")
        kb.up("Control_R")
        for _ in range(3):
            kb.tap("KP_Multiply")
        time.sleep(0.2)
        t0 = time.monotonic()
        kb.tap("Escape")
        code = prog.proc.wait(30)
        print("  Escape during a long frame: %.1f ms to exit (code %d)" % ((time.monotonic() - t0) * 1e3, code))
    finally:
        prog.stop()
        server.stop()


if __name__ == "__main__":
    main()
