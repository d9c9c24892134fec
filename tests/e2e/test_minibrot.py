#!/usr/bin/env python3
"""N and Shift+N in the X11 explorer: zoom to the minibrot nearest the pointer.

The views the explorer lands on are read back from F2's saved-views.txt and checked against
literal nuclei, against `orbelin-render --locate minibrot` from the same pointer point, and the
window's pixels against orbelin-render of the same view.

Environment: ORBELIN and ORBELIN_RENDER, as CTest sets them.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
from test_x11 import FRAME_TIMEOUT, H, ORBELIN, RENDER, TITLE, W, check_tools  # noqa: E402

SANITIZED = os.environ.get("ORBELIN_SANITIZED", "0") in ("1", "ON", "TRUE", "true")
MANDEL_ZOOM = 0.165
NUCLEUS_3 = Decimal("-1.7548776662466927600495")
DOCS_VIEW = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "deep-1e1000.view")
# Pointer positions (on a 960x540 window) whose presses in turn go deeper, as found with
# orbelin-render --locate: periods 3, 16, 82, 491 and 2946, the last at about 5e39.
DEEP_PRESSES = [(281, 270), (360, 70), (840, 270), (120, 470), (120, 170)]


def view_of(line):
    return dict(pair.split("=", 1) for pair in line.split())


def status_white(image):
    """The white pixels of the status line's rows: its text (the picture has no pure white)."""
    return {(x, y) for y in range(image.height - 24, image.height - 16) for x in range(image.width)
            if image.pixel(x, y) == (255, 255, 255)}


def shows_note(shown, plain, note):
    """Whether `shown`'s status line is plain's (the display without a note) moved left to make room
    for "   " + note at its end, the render time's field apart."""
    shift = 8 * len("   " + note)
    w, h = shown.width, shown.height
    tail = len("   %d x %d" % (w, h)) + len(" s")
    t1 = w - 16 - 8 * tail
    t0 = t1 - 8 * len("0.000000")
    a, b = status_white(shown), status_white(plain)
    for y in range(h - 24, h - 16):
        for x in range(shift, w - 16):
            if t0 - 1 <= x <= t1 + 1:
                continue
            if ((x, y) in b) != ((x - shift, y) in a):
                return False
    return any(w - 16 - shift <= x < w - 16 for x, _ in a)


class MinibrotTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        check_tools()
        cls.server = h.XServer(W, H, 24)
        cls.x = cls.server.x

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.prog = None
        self.input = h.Input(self.server)
        self.input.move(W - 1, H - 1)
        self.scratch = tempfile.mkdtemp(prefix="orbelin-minibrot-e2e-")
        self.cwd = os.path.join(self.scratch, "work")
        os.mkdir(self.cwd)
        self.views = os.path.join(self.cwd, "saved-views.txt")

    def tearDown(self):
        if self.prog is not None:
            self.prog.stop()
        outcome = getattr(self, "_outcome", None)
        if outcome is not None and not getattr(outcome, "success", True):
            sys.stderr.write("kept %s\n" % self.scratch)
            return
        shutil.rmtree(self.scratch, ignore_errors=True)

    def start_mandelbrot(self):
        self.prog = h.Program([os.path.abspath(ORBELIN)], self.server, self.cwd, log_dir=self.scratch)
        self.win = self.x.find_window(TITLE, timeout=FRAME_TIMEOUT)
        self.input.key("Tab")
        start = h.render(RENDER, ["--mode", "mandelbrot", "--size", "%dx%d" % (W, H)])
        h.wait_for_image(lambda: self.x.get_image(self.win), start, timeout=FRAME_TIMEOUT, what="the Mandelbrot set")
        return start

    def noted(self):
        """F2's view line (F2 notes the view the window is at, whatever its frame shows)."""
        before = self.saved_lines()
        self.input.key("F2")
        h.wait_until(lambda: len(self.saved_lines()) > len(before), timeout=FRAME_TIMEOUT, what="F2's line")
        return self.saved_lines()[-1]

    def saved_lines(self):
        if not os.path.exists(self.views):
            return []
        with open(self.views) as f:
            return [line for line in f.read().split("\n") if line]

    def press_until_moved(self, keys, old_line, timeout=3 * FRAME_TIMEOUT):
        """Presses the keys, then notes the view each time the window changes until it has moved.
        (Input that never pauses would keep the loop from taking the search's outcome.)"""
        shown = self.x.get_image(self.win)
        self.input.key(keys)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            image = self.x.get_image(self.win)
            if image == shown:
                time.sleep(0.05)
                continue
            shown = image
            line = self.noted()
            if view_of(line)["zoom"] != view_of(old_line)["zoom"]:
                return line
        raise AssertionError("the view never moved after %s" % keys)

    def settled_as(self, line):
        """The window once it shows the noted view as orbelin-render draws it."""
        view_file = os.path.join(self.scratch, "noted.view")
        with open(view_file, "w") as f:
            f.write(line)
        expected = h.render(RENDER, ["--from-view", view_file])
        return h.wait_for_image(lambda: self.x.get_image(self.win), expected, timeout=3 * FRAME_TIMEOUT,
                                save_to=self.scratch, what="orbelin-render of the noted view")

    def test_n_near_the_period_3_minibrot_lands_on_its_nucleus(self):
        self.start_mandelbrot()
        px = round(W / 2 + (float(NUCLEUS_3) + 0.5) * W * MANDEL_ZOOM)
        py = H // 2
        start_line = self.noted()
        self.input.move(px, py)
        line = self.press_until_moved("n", start_line)
        v = view_of(line)
        pixel = 1 / (W * Decimal(v["zoom"]))
        self.assertLess(abs(Decimal(v["centerX"]) - NUCLEUS_3), pixel, line)
        self.assertLess(abs(Decimal(v["centerY"])), pixel, line)
        # About half the width: the minibrot is some 0.019 across.
        self.assertGreater(float(v["zoom"]), 8)
        self.assertLess(float(v["zoom"]), 16)
        # The renderer's search from the same point finds the same view.
        s = 1.0 / (W * MANDEL_ZOOM)
        point = "%r,%r" % (-0.5 + (px - W / 2.0) * s, (py - H / 2.0) * s)
        located = subprocess.run([RENDER, "--locate", "minibrot", "--zoom", repr(MANDEL_ZOOM), "--center", point,
                                  "--size", "%dx%d" % (W, H)], capture_output=True, text=True, timeout=30)
        self.assertEqual(located.returncode, 0, located.stderr)
        found = view_of(located.stdout)
        self.assertEqual(found.pop("period"), "3")
        for key in ("zoom", "centerX", "centerY", "maxIter"):
            self.assertEqual(found[key], v[key], key)
        shown = self.settled_as(line)
        # The display names the period at the end of its status line: the line is that much longer.
        self.input.key("F3")
        plain = h.render(RENDER, ["--from-view", os.path.join(self.scratch, "noted.view"), "--hud", "--hud-time=0"])
        band = (0, H - 26, W, H - 14)
        with_hud = h.wait_for_image(lambda: self.x.get_image(self.win), plain, timeout=FRAME_TIMEOUT, ignore=(band,),
                                    what="the display over the same frame")
        self.assertNotEqual(with_hud, shown)
        self.assertTrue(shows_note(with_hud, plain, "minibrot period 3"))

    def test_presses_from_chosen_points_pass_1e30_within_ten_and_ten_seconds(self):
        if (W, H) != (960, 540):
            self.skipTest("the pointer positions are for a 960x540 window")
        self.start_mandelbrot()
        line = self.noted()
        t0 = time.monotonic()
        presses = 0
        for x, y in DEEP_PRESSES:
            self.input.move(x, y)
            line = self.press_until_moved("n", line)
            presses += 1
            if Decimal(view_of(line)["zoom"]) > Decimal("1e30"):
                break
        elapsed = time.monotonic() - t0
        sys.stderr.write("%d presses, %.2f s: %s\n" % (presses, elapsed, " ".join(line.split()[:2])))
        self.assertGreater(Decimal(view_of(line)["zoom"]), Decimal("1e30"), line)
        self.assertLessEqual(presses, 10)
        if not SANITIZED:
            self.assertLess(elapsed, 10.0)
        self.settled_as(line)

    def test_shift_n_goes_halfway_and_a_failed_search_leaves_the_view(self):
        self.start_mandelbrot()
        start_line = self.noted()
        px = round(W / 2 + (float(NUCLEUS_3) + 0.5) * W * MANDEL_ZOOM)
        self.input.move(px, H // 2)
        line = self.press_until_moved("shift+n", start_line)
        v = view_of(line)
        # The geometric middle of 0.165 and the minibrot's zoom (about 11.7).
        self.assertGreater(float(v["zoom"]), 1.2)
        self.assertLess(float(v["zoom"]), 1.6)
        self.settled_as(line)
        # Far outside the set: nothing is found, the view stays, the status line says so.
        self.input.key("F3")
        self.input.move(W - 2, 2)
        self.input.key("n")
        time.sleep(0.5)
        after = self.noted()
        self.assertEqual(view_of(after)["zoom"], v["zoom"])
        self.assertEqual(view_of(after)["centerX"], v["centerX"])
        view_file = os.path.join(self.scratch, "noted.view")
        plain = h.render(RENDER, ["--from-view", view_file, "--hud", "--hud-time=0"])
        band = (0, H - 26, W, H - 14)
        shown = h.wait_for_image(lambda: self.x.get_image(self.win), plain, timeout=FRAME_TIMEOUT, ignore=(band,),
                                 what="the same view with the display")
        h.wait_until(lambda: shows_note(self.x.get_image(self.win), plain, "no minibrot found near the point"),
                     timeout=FRAME_TIMEOUT, what="the note")
        del shown

    def test_escape_stops_a_search_and_the_next_escape_quits(self):
        # At 1e1000 a search takes a good part of a second: the Escape right after N meets it.
        deep_view = os.path.join(self.scratch, "deep.view")
        with open(DOCS_VIEW) as f:
            text = f.read().strip()
        fields = [kv for kv in text.split() if not kv.startswith(("maxIter=", "width=", "height="))]
        with open(deep_view, "w") as f:
            f.write(" ".join(fields + ["maxIter=300", "width=%d" % W, "height=%d" % H]) + "\n")
        self.prog = h.Program([os.path.abspath(ORBELIN), deep_view], self.server, self.cwd, log_dir=self.scratch)
        self.win = self.x.find_window(TITLE, timeout=FRAME_TIMEOUT)
        before = self.noted()
        self.input.move(W // 2, H // 2)
        self.input.key("n", "Escape")
        time.sleep(1.5)
        self.assertTrue(self.prog.running(), "the first Escape stops the search, not the program")
        self.assertEqual(view_of(self.noted())["zoom"], view_of(before)["zoom"], "a stopped search moves nothing")
        self.input.key("Escape")
        self.assertEqual(self.prog.wait(FRAME_TIMEOUT), 0)
        self.assertEqual(self.prog.stderr(), "")


if __name__ == "__main__":
    unittest.main()
