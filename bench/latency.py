#!/usr/bin/env python3
"""Key-to-screen latency of the X11 explorer, in a private Xvfb at 1920x1080.

Sends keys through XTest on its own X connection and polls one row and one column of the window
until they show the frame of the new view. For each of the starting views (Julia, Mandelbrot,
Newton) and a heavy view it alternates Right and Left, whose two frames it learns first, and
reports the median and the 95th percentile of key-to-first-change and key-to-new-frame; then
Escape during a frame of a heavier view. Run it on all processors and on two:

    python3 bench/latency.py --orbelin build/orbelin
    python3 bench/latency.py --orbelin build/orbelin --cpus 0,1

Deep views (--deep): a right click at a Mandelbrot view at 1e100 with limit 8192
(bench/minibrot-1e100.view) and a drag of 100 pixels at 1e1000 (docs/deep-1e1000.view), each
alternated with its way back (Shift + right click at the same point, the drag back), timed from
the button event to the window's whole frame being the final one. Each final frame is checked once
against orbelin-render of the view text the explorer's F2 notes. With --baseline OTHER, a second
explorer (another build) runs the same inputs in its own Xvfb, sample by sample alternating, and
the ratios of the medians are printed:

    python3 bench/latency.py --orbelin build/orbelin --deep --baseline /tmp/orbelin-before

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
           "KP_Multiply": 0xFFAA, "Shift_L": 0xFFE1, "F2": 0xFFBF}
HERE = os.path.dirname(os.path.abspath(__file__))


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

    def move(self, x, y):
        body = struct.pack("<BBHIIIIhhIHBB", 6, 0, 0, 0, 0, 0, 0, x, y, 0, 0, 0, 0)
        self.x._request(self.xtest, 2, body)

    def button(self, n, press):
        self.fake(4 if press else 5, n)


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


def probe_odd(x, win):
    """Row H/2 + 1 and column W/2 + 1: odd, so a preview of 2x2 blocks (whose points are the even
    pixels) differs there from the frame."""
    out = []
    for args in ((0, H // 2 + 1, W, 1), (W // 2 + 1, 0, 1, H)):
        seq = x._request(73, 2, struct.pack("<IhhHHI", win, *args, 0xFFFFFFFF))
        out.append(x._reply(seq)[32:])
    return b"".join(out)


def settle_on(x, win, look, quiet=1.0, timeout=120):
    last, since = look(x, win), time.monotonic()
    deadline = since + timeout
    while time.monotonic() < deadline:
        time.sleep(0.01)
        now = look(x, win)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return last
    raise TimeoutError("the window never settled")


class DeepRun:
    """One explorer in its own Xvfb on a view file, with the two inputs of a scenario, `there` and
    `back` (each a function of the Keyboard returning the time of its moving event). A way back
    need not give the first view back bit for bit (the rounding of a zoom out), so a first pass
    learns the final frame after each input of the whole sequence, and the timed pass replays the
    sequence from a fresh start."""

    def __init__(self, binary, view, there, back, render, label, inputs):
        self.label = label
        self.binary, self.view = os.path.abspath(binary), os.path.abspath(view)
        self.server = h.XServer(W, H, 24)
        self.x = self.server.x
        self.kb = Keyboard(self.x)
        self.scratch = "/tmp/orbelin-latency-%d-%s" % (os.getpid(), label)
        os.makedirs(self.scratch, exist_ok=True)
        self.acts = [there if i % 2 == 0 else back for i in range(inputs)]
        self.start()
        self.frames = []
        for i, act in enumerate(self.acts):
            act(self.kb)
            # Long enough for a loaded machine's gap between a preview and the frame.
            probe = settle_on(self.x, self.win, probe_odd, quiet=3.0)
            full = self.x.get_image(self.win, 0, 0, W, H)
            if i == 0:
                self.verified = self.check(full, render)
            self.frames.append((probe, hash(full.rgb)))
            if len(self.frames) > 1 and self.frames[-1] == self.frames[-2]:
                raise RuntimeError("%s: input %d changed nothing" % (label, i))
        self.prog.stop()
        self.start()
        self.done = 0

    def start(self):
        self.prog = h.Program([self.binary, self.view], self.server, self.scratch, log_dir=self.scratch)
        self.win = self.x.find_window("Orbelin 0.03c", timeout=30)
        settle_on(self.x, self.win, probe_odd)

    def check(self, full, render):
        """The settled frame against orbelin-render of the view F2 notes for it."""
        self.kb.tap("F2")
        path = os.path.join(self.scratch, "saved-views.txt")
        h.wait_until(lambda: os.path.exists(path) and open(path).read().endswith("\n"), timeout=30,
                     what="F2's view")
        view = os.path.join(self.scratch, "noted.view")
        with open(path) as f, open(view, "w") as out:
            out.write(f.read().splitlines()[-1] + "\n")
        os.remove(path)
        expected = h.render(render, ["--from-view", view])
        return full == expected

    def sample(self):
        """The next input of the sequence, timed to the whole final frame: (there or back, ms)."""
        want, want_full = self.frames[self.done]
        time.sleep(0.3)  # idle between inputs, as a user's
        if probe_odd(self.x, self.win) == want:
            raise RuntimeError("%s: the frame of input %d is shown before it" % (self.label, self.done))
        t0 = self.acts[self.done](self.kb)
        while True:
            now = probe_odd(self.x, self.win)
            t = time.monotonic()
            if now == want and hash(self.x.get_image(self.win, 0, 0, W, H).rgb) == want_full:
                break
            if t - t0 > 60:
                raise TimeoutError("%s: no final frame" % self.label)
        which = "there" if self.done % 2 == 0 else "back"
        self.done += 1
        return which, (t - t0) * 1e3

    def stop(self):
        self.prog.stop()
        self.server.stop()


def right_click(x, y, shift):
    def act(kb):
        kb.move(x, y)
        if shift:
            kb.down("Shift_L")
        kb.x.sync()
        t0 = time.monotonic()
        kb.button(3, True)
        kb.button(3, False)
        if shift:
            kb.up("Shift_L")
        kb.x.sync()
        return t0
    return act


def drag(x0, y0, x1, y1):
    def act(kb):
        kb.move(x0, y0)
        kb.button(1, True)
        kb.x.sync()
        time.sleep(0.05)
        kb.move(x1, y1)
        kb.x.sync()
        time.sleep(0.05)
        t0 = time.monotonic()
        kb.button(1, False)
        kb.x.sync()
        return t0
    return act


DEEP_SCENARIOS = (
    ("click 1e100 x2 @1200,400", os.path.join(HERE, "minibrot-1e100.view"), right_click(1200, 400, False),
     right_click(1200, 400, True)),
    ("drag 100 px at 1e1000", os.path.join(HERE, "..", "docs", "deep-1e1000.view"), drag(860, 540, 960, 540),
     drag(960, 540, 860, 540)),
)


def deep_main(args):
    render = os.path.join(os.path.dirname(os.path.abspath(args.orbelin)), "orbelin-render")
    builds = [("now", args.orbelin)] + ([("base", args.baseline)] if args.baseline else [])
    for name, view, there, back in DEEP_SCENARIOS:
        runs = []
        try:
            for label, binary in builds:
                runs.append(DeepRun(binary, view, there, back, render, label, 2 * args.deep_samples))
            times = {(r.label, w): [] for r in runs for w in ("there", "back")}
            for i in range(2 * args.deep_samples):
                order = runs if i % 4 < 2 else runs[::-1]
                for r in order:
                    which, ms = r.sample()
                    times[(r.label, which)].append(ms)
                    if args.verbose:
                        print("    %s %s %.1f ms" % (r.label, which, ms))
            print("  %s" % name)
            for r in runs:
                for w in ("there", "back"):
                    v = times[(r.label, w)]
                    print("    %-4s %-5s median %7.1f ms  min %7.1f ms  (n=%d)%s" % (
                        r.label, w, statistics.median(v), min(v), len(v),
                        "" if w == "back" else ("  final frame = orbelin-render: %s" % r.verified)))
            if len(runs) == 2:
                for w in ("there", "back"):
                    a, b = times[("now", w)], times[("base", w)]
                    print("    now/base %-5s median %.2f  min %.2f" % (w, statistics.median(a) / statistics.median(b),
                                                                    min(a) / min(b)))
        finally:
            for r in runs:
                r.stop()


def summary(values):
    values = sorted(values)
    return "median %7.1f ms  p95 %7.1f ms" % (statistics.median(values), values[int(0.95 * (len(values) - 1) + 0.5)])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--orbelin", default="build/orbelin")
    ap.add_argument("--cpus", help="taskset list, e.g. 0,1")
    ap.add_argument("--samples", type=int, default=30)
    ap.add_argument("--heavy-samples", type=int, default=8)
    ap.add_argument("--deep", action="store_true", help="the deep scenarios only")
    ap.add_argument("--deep-samples", type=int, default=10, help="inputs each way a deep scenario")
    ap.add_argument("--verbose", action="store_true", help="every deep sample")
    ap.add_argument("--baseline", help="another build's orbelin, alternated with --orbelin (deep)")
    args = ap.parse_args()
    if args.deep:
        print("1920x1080, all %d processors, deep views" % os.cpu_count())
        return deep_main(args)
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
