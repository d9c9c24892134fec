#!/usr/bin/env python3
"""Key-to-screen latency of colour keys against a move, in a private Xvfb at 1920x1080.

Opens the explorer at a view (a shallow heavy one and docs/deep-1e1000.view), then alternates in
one run, for each pair of keys: Page Up / Page Down and F5 / F5 (colour changes, coloured from
the last frame's kept counts) and Right / Left (a move, iterated). Prints the median and the
95th percentile of key-to-new-frame and the ratio of the medians, move over colour key:

    python3 bench/recolour_latency.py --orbelin build/orbelin

Not a test: the figures depend on the machine and its load.
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness as h  # noqa: E402
import latency as lat  # noqa: E402

lat.KEYSYMS.update({"F5": 0xFFC2, "Prior": 0xFF55, "Next": 0xFF56, "d": 0x64, "s": 0x73, "p": 0x70})
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SHALLOW = ("mode=mandelbrot zoom=2000000 centerX=-0.74364388703715870 centerY=0.13182590420531197 cRe=0 cIm=0 "
           "hue=0 maxIter=20000 banding=0 width=1920 height=1080")
# Colour keys on a frame that carried the derivative: D and S (and P) recolour from its kept values.
SHADED = SHALLOW + " colouring=distance"
PAIRS = {"Page Up/Down": ("Prior", "Next"), "F5": ("F5", "F5"), "Right/Left (move)": ("Right", "Left")}
SHADED_PAIRS = {"S (slopes)": ("s", "s"), "D (distance)": ("d", "d"), "Page Up/Down": ("Prior", "Next"),
                "Right/Left (move)": ("Right", "Left")}


def frames_of(x, kb, win, there, back):
    # Quiet for longer than a heavy frame's preview stands on a loaded machine.
    a = lat.settle(x, win, quiet=3.0)
    kb.tap(there)
    b = lat.settle(x, win, quiet=3.0)
    kb.tap(back)
    if lat.settle(x, win, quiet=3.0) != a:
        raise RuntimeError("%s after %s did not give the first frame back" % (back, there))
    return a, b


def one(x, kb, win, key, want, timeout=120):
    time.sleep(0.15)
    t0 = time.monotonic()
    kb.tap(key)
    while lat.probe(x, win) != want:
        if time.monotonic() - t0 > timeout:
            raise TimeoutError("no new frame after %s" % key)
    return (time.monotonic() - t0) * 1e3


def run(x, kb, win, samples, pairs, cycle=None):
    """cycle: a key that steps through its frames and back to the first (P: the palettes)."""
    # The first full frame: a heavy one's preview can stand still for a second before it.
    lat.settle(x, win, quiet=4.0)
    frames = {}
    for name, keys in pairs.items():
        # A first frame taken at its preview (a loaded machine) is not given back: once more.
        for attempt in range(3):
            try:
                frames[name] = frames_of(x, kb, win, *keys)
                break
            except RuntimeError:
                if attempt == 2:
                    raise
    times = {name: [] for name in pairs}
    ring = []
    if cycle:
        ring.append(lat.settle(x, win))
        while True:
            kb.tap(cycle)
            f = lat.settle(x, win)
            if f == ring[0]:
                break
            ring.append(f)
        times["%s (%d frames round)" % (cycle.upper(), len(ring))] = []
    for i in range(samples):
        for name, (there, back) in pairs.items():
            a, b = frames[name]
            times[name].append(one(x, kb, win, there, b))
            times[name].append(one(x, kb, win, back, a))
        if cycle:
            for k in range(len(ring)):
                times["%s (%d frames round)" % (cycle.upper(), len(ring))].append(
                    one(x, kb, win, cycle, ring[(k + 1) % len(ring)]))
    move = statistics.median(times["Right/Left (move)"])
    for name, t in times.items():
        print("    %-18s new frame %s  min %7.1f ms  move/this %6.1fx" %
              (name, lat.summary(t), min(t), move / statistics.median(t)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--orbelin", default="build/orbelin")
    ap.add_argument("--samples", type=int, default=10)
    ap.add_argument("--deep-samples", type=int, default=3)
    args = ap.parse_args()
    server = h.XServer(lat.W, lat.H, 24)
    x = server.x
    kb = lat.Keyboard(x)
    scratch = tempfile.mkdtemp(prefix="orbelin-recolour-")
    shallow = os.path.join(scratch, "shallow.view")
    with open(shallow, "w") as f:
        f.write(SHALLOW + "\n")
    shaded = os.path.join(scratch, "shaded.view")
    with open(shaded, "w") as f:
        f.write(SHADED + "\n")
    print("1920x1080, all %d processors" % os.cpu_count())
    try:
        for name, view, samples, pairs, cycle in (
                ("shallow 2e6, limit 20000", shallow, args.samples, PAIRS, None),
                ("shallow 2e6, limit 20000, distance colouring", shaded, args.samples, SHADED_PAIRS, "p"),
                ("deep 1e1000, limit 8128", os.path.join(ROOT, "docs", "deep-1e1000.view"), args.deep_samples, PAIRS,
                 None)):
            prog = h.Program([os.path.abspath(args.orbelin), view], server, scratch, log_dir=scratch)
            try:
                win = x.find_window("Orbelin 0.03c", timeout=30)
                print("  %s" % name)
                run(x, kb, win, samples, pairs, cycle)
            finally:
                prog.stop()
    finally:
        server.stop()


if __name__ == "__main__":
    main()
