#!/usr/bin/env python3
"""Deep views in the X11 explorer: open one from a file, move at its precision, note it with F2,
also while its frame is still being drawn.

The pictures F2 writes are checked against the headless renderer, which reads the view back
from the screenshot's chunk and from the saved-views.txt line.

Environment: ORBELIN and ORBELIN_RENDER, as CTest sets them.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
from test_x11 import FRAME_TIMEOUT, H, ORBELIN, RENDER, TITLE, W, check_tools, png_view  # noqa: E402

# A branch point of the Mandelbrot set (docs/deep-1e1000.view, cut to 90 digits) at 1e60: past
# the doubles, and cheap enough for a slow machine.
CENTER = ("-1.010963638456221610257854457386225654638054428262534838769311776607808407404705842748212e-1,"
          "9.5628651080914150077109605772997743580983333651052917003431432150052465906571673252697841e-1")
DEEP_ARGS = ["--mode", "mandelbrot", "--zoom", "1e60", "--center", CENTER, "--max-iter", "3000", "--hue", "250"]
# Beside a point of the Julia set of Newton's method for z^3 - 1, at 1e30.
NEWTON_ARGS = ["--mode", "newton", "--zoom", "1e30", "--max-iter", "3000", "--center",
               "-5.37970618437231345181942077134564617025369023592258726475e-1,"
               "-1.73397371226955213381891361268433587962337251103283243541e-1"]


def blocky(image, block=4):
    """Whether every aligned block is one colour: a preview (of 8 or 4 pixel blocks), not the finished frame."""
    for by in range(0, image.height - block + 1, block * 5):
        for bx in range(0, image.width - block + 1, block * 3):
            first = image.pixel(bx, by)
            if any(image.pixel(bx + i, by + j) != first for j in range(block) for i in range(block)):
                return False
    return True


class DeepViewTest(unittest.TestCase):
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
        self.scratch = tempfile.mkdtemp(prefix="orbelin-deep-e2e-")
        self.cwd = os.path.join(self.scratch, "work")
        os.mkdir(self.cwd)

    def tearDown(self):
        if self.prog is not None:
            self.prog.stop()
        outcome = getattr(self, "_outcome", None)
        if outcome is not None and not getattr(outcome, "success", True):
            sys.stderr.write("kept %s\n" % self.scratch)
            return
        shutil.rmtree(self.scratch, ignore_errors=True)

    def settled(self, win, unlike):
        """The window's picture once it is a finished frame other than `unlike` and holds still."""
        last = None
        deadline = time.monotonic() + FRAME_TIMEOUT
        while time.monotonic() < deadline:
            image = self.x.get_image(win)
            if image == last and image != unlike and not blocky(image):
                return image
            last = image
            time.sleep(0.3)
        raise AssertionError("the window never settled on a new frame")

    def test_open_a_deep_png_zoom_pan_and_f2_render_back_to_the_screenshot(self):
        deep_png = os.path.join(self.scratch, "deep.png")
        subprocess_args = DEEP_ARGS + ["--size", "%dx%d" % (W, H)]
        opened = h.render(RENDER, subprocess_args)
        subprocess.run([RENDER] + subprocess_args + ["-o", deep_png], check=True, stderr=subprocess.DEVNULL)
        self.prog = h.Program([os.path.abspath(ORBELIN), deep_png], self.server, self.cwd, log_dir=self.scratch)
        win = self.x.find_window(TITLE, timeout=FRAME_TIMEOUT)
        # The first frame is the picture's view, drawn by the same engine.
        first = h.wait_for_image(lambda: self.x.get_image(win), opened, timeout=FRAME_TIMEOUT, save_to=self.scratch,
                                 what="the PNG's view")
        self.input.click(4)
        self.input.key("Right")
        shown = self.settled(win, first)
        self.input.key("F2")
        folder = os.path.join(self.cwd, "screenshots")
        views = os.path.join(self.cwd, "saved-views.txt")
        pngs = lambda: [n for n in os.listdir(folder) if n.endswith(".png")] if os.path.isdir(folder) else []
        h.wait_until(lambda: pngs() and os.path.exists(views), timeout=FRAME_TIMEOUT, what="the files of F2")
        shot = os.path.join(folder, pngs()[0])
        self.assertEqual(h.read_png(shot), shown, "the screenshot is what the window showed")
        with open(views) as f:
            lines = f.read().split("\n")
        self.assertEqual(len(lines), 2, "one line and its end")
        line = lines[0]
        # A notch is 1.1 exactly; the centre keeps every digit it moved by.
        self.assertIn("zoom=1.1e+60 ", line)
        self.assertIn(" precision=", line)
        view_file = os.path.join(self.scratch, "noted.view")
        with open(view_file, "w") as f:
            f.write(line)
        self.assertEqual(h.render(RENDER, ["--from-png", shot]), shown, "--from-png of the screenshot")
        self.assertEqual(h.render(RENDER, ["--from-view", view_file]), shown, "--from-view of the saved line")
        self.assertEqual(h.render(RENDER, ["--from-view", views + ":1"]), shown, "--from-view of the list")
        # And the noted line opens the explorer there again.
        self.input.key("Escape")
        self.assertEqual(self.prog.wait(FRAME_TIMEOUT), 0)
        self.assertEqual(self.prog.stderr(), "")
        self.prog = h.Program([os.path.abspath(ORBELIN), views + ":1"], self.server, self.cwd, log_dir=self.scratch)
        win = self.x.find_window(TITLE, timeout=FRAME_TIMEOUT)
        h.wait_for_image(lambda: self.x.get_image(win), shown, timeout=FRAME_TIMEOUT, what="the saved view")
        self.input.key("Escape")
        self.assertEqual(self.prog.wait(FRAME_TIMEOUT), 0)

    def test_a_deep_newton_view_opens_moves_and_renders_back_from_its_screenshot(self):
        png = os.path.join(self.scratch, "newton.png")
        args = NEWTON_ARGS + ["--size", "%dx%d" % (W, H)]
        opened = h.render(RENDER, args)
        subprocess.run([RENDER] + args + ["-o", png], check=True, stderr=subprocess.DEVNULL)
        self.prog = h.Program([os.path.abspath(ORBELIN), png], self.server, self.cwd, log_dir=self.scratch)
        win = self.x.find_window(TITLE, timeout=FRAME_TIMEOUT)
        first = h.wait_for_image(lambda: self.x.get_image(win), opened, timeout=FRAME_TIMEOUT, save_to=self.scratch,
                                 what="the Newton PNG's view")
        self.input.key("Right")
        shown = self.settled(win, first)
        self.input.key("F2")
        folder = os.path.join(self.cwd, "screenshots")
        pngs = lambda: [n for n in os.listdir(folder) if n.endswith(".png")] if os.path.isdir(folder) else []
        h.wait_until(lambda: pngs(), timeout=FRAME_TIMEOUT, what="the screenshot of F2")
        shot = os.path.join(folder, pngs()[0])
        h.wait_until(lambda: h.read_png(shot) == shown, timeout=FRAME_TIMEOUT, what="the screenshot is the window's")
        self.assertEqual(h.render(RENDER, ["--from-png", shot]), shown, "--from-png of the Newton screenshot")
        self.input.key("Escape")
        self.assertEqual(self.prog.wait(FRAME_TIMEOUT), 0)

    def test_a_takes_the_false_black_off_a_view_at_too_low_a_limit(self):
        # The seahorse valley at 1e10 with the start's limit of 256: the limit, not the set, makes
        # most of it black.
        args = ["--mode", "mandelbrot", "--zoom", "1e10", "--size", "%dx%d" % (W, H), "--center",
                "-0.743643887037158704752191506114774,0.131825904205311970493132056385139", "--max-iter", "256"]
        start = os.path.join(self.scratch, "start.png")
        subprocess.run([RENDER] + args + ["-o", start], check=True, stderr=subprocess.DEVNULL)
        before = h.read_png(start)
        self.prog = h.Program([os.path.abspath(ORBELIN), start], self.server, self.cwd, log_dir=self.scratch)
        win = self.x.find_window(TITLE, timeout=FRAME_TIMEOUT)
        h.wait_for_image(lambda: self.x.get_image(win), before, timeout=FRAME_TIMEOUT, what="the view at 256")
        self.input.move(W // 2, H // 2)
        self.input.key("a")
        shown = self.settled(win, before)
        # Held still for a while longer: the limit has stopped moving.
        time.sleep(1.0)
        self.assertEqual(self.x.get_image(win), shown)
        self.input.key("F2")
        folder = os.path.join(self.cwd, "screenshots")
        pngs = lambda: [n for n in os.listdir(folder) if n.endswith(".png")] if os.path.isdir(folder) else []
        h.wait_until(pngs, timeout=FRAME_TIMEOUT, what="the screenshot")
        shot = os.path.join(folder, pngs()[0])
        self.assertEqual(h.read_png(shot), shown)
        limit = int(png_view(shot)["maxIter"])
        self.assertGreater(limit, 256)
        self.assertEqual(h.render(RENDER, ["--from-png", shot]), shown, "the renderer's frame of that view")
        # The same limit the renderer chooses for the view, and far less black.
        auto = subprocess.run([RENDER] + args[:-2] + ["--max-iter", "auto", "--save-view", "-", "-o",
                                                      os.path.join(self.scratch, "auto.png")],
                              check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
        self.assertIn(" maxIter=%d " % limit, auto)
        black = lambda image: sum(1 for y in range(0, H, 4) for x in range(0, W, 4) if image.pixel(x, y) == (0, 0, 0))
        sys.stderr.write("A: limit 256 to %d, black samples %d to %d\n" % (limit, black(before), black(shown)))
        self.assertLess(black(shown) * 2, black(before))
        self.input.key("Escape")
        self.assertEqual(self.prog.wait(FRAME_TIMEOUT), 0)

    def test_a_long_deep_frame_shows_finer_blocks_before_it(self):
        # One thread and a frame of seconds: a 4-pixel preview comes after the 8-pixel one.
        args = ["--mode", "mandelbrot", "--zoom", "1e22", "--center",
                "-0.743643887037158704752191506114774,0.131825904205311970493132056385139", "--max-iter", "50000",
                "--size", "%dx%d" % (W, H)]
        deep_png = os.path.join(self.scratch, "deep.png")
        subprocess.run([RENDER] + args + ["-o", deep_png], check=True, stderr=subprocess.DEVNULL)
        first = h.read_png(deep_png)
        self.prog = h.Program([os.path.abspath(ORBELIN), deep_png], self.server, self.cwd,
                              env={"OMP_NUM_THREADS": "1"}, log_dir=self.scratch)
        win = self.x.find_window(TITLE, timeout=FRAME_TIMEOUT)
        h.wait_for_image(lambda: self.x.get_image(win), first, timeout=4 * FRAME_TIMEOUT, what="the PNG's view")
        # A new centre: a new reference, then the previews and the frame on the render thread.
        self.input.key("Right")
        seen = set()
        last, still = None, 0
        deadline = time.monotonic() + 4 * FRAME_TIMEOUT
        while time.monotonic() < deadline:
            image = self.x.get_image(win)
            state = None
            if image != first and len(set(image.rgb)) > 1:
                state = 8 if blocky(image, 8) else 4 if blocky(image, 4) else 1
                seen.add(state)
            still = still + 1 if image == last else 0
            last = image
            if state == 1 and still >= 5:
                break
            time.sleep(0.02)
        self.assertTrue({4, 1} <= seen, "4-pixel blocks, then the frame: %s" % sorted(seen))
        self.input.key("F2")
        folder = os.path.join(self.cwd, "screenshots")
        pngs = lambda: [n for n in os.listdir(folder) if n.endswith(".png")] if os.path.isdir(folder) else []
        h.wait_until(pngs, timeout=FRAME_TIMEOUT, what="the screenshot")
        shot = os.path.join(folder, pngs()[0])
        self.assertEqual(h.read_png(shot), last)
        self.assertEqual(h.render(RENDER, ["--from-png", shot]), last, "the finished frame is the renderer's")
        self.input.key("Escape")
        self.assertEqual(self.prog.wait(FRAME_TIMEOUT), 0)

    def test_colour_keys_after_a_deep_frame_show_the_renderers_frames(self):
        # F5, Page Up, F4 and Page Down recolour the kept counts: each frame is the renderer's of its view.
        deep_png = os.path.join(self.scratch, "deep.png")
        args = DEEP_ARGS + ["--size", "%dx%d" % (W, H)]
        subprocess.run([RENDER] + args + ["-o", deep_png], check=True, stderr=subprocess.DEVNULL)
        self.prog = h.Program([os.path.abspath(ORBELIN), deep_png], self.server, self.cwd, log_dir=self.scratch)
        win = self.x.find_window(TITLE, timeout=FRAME_TIMEOUT)
        h.wait_for_image(lambda: self.x.get_image(win), h.read_png(deep_png), timeout=FRAME_TIMEOUT,
                         save_to=self.scratch, what="the PNG's view")
        base = [a for a in args if a not in ("--hue", "250")]
        for key, extra in (("F5", ["--hue", "250", "--colouring", "cycle"]),
                           ("Prior", ["--hue", "251", "--colouring", "cycle"]),
                           ("F4", ["--hue", "251", "--colouring", "cycle", "--banding"]),
                           ("F5", ["--hue", "251", "--banding"]),
                           ("Next", ["--hue", "250", "--banding"])):
            self.input.key(key)
            h.wait_for_image(lambda: self.x.get_image(win), h.render(RENDER, base + extra), timeout=FRAME_TIMEOUT,
                             save_to=self.scratch, what="%s: %s" % (key, " ".join(extra)))
        self.input.key("Escape")
        self.assertEqual(self.prog.wait(FRAME_TIMEOUT), 0)
        self.assertEqual(self.prog.stderr(), "")

    def test_a_file_without_a_view_is_refused_before_any_window(self):
        junk = os.path.join(self.scratch, "junk.txt")
        with open(junk, "w") as f:
            f.write("not a view\n")
        for arg, message in ((junk, "orbelin: %s: not a view: malformed entry 'not'\n" % junk),
                             (junk + ":2", "orbelin: %s: no view 2 (it holds 1)\n" % junk)):
            self.prog = h.Program([os.path.abspath(ORBELIN), arg], self.server, self.cwd, log_dir=self.scratch)
            self.assertEqual(self.prog.wait(FRAME_TIMEOUT), 2)
            self.assertEqual(self.prog.stderr(), message)
            self.assertEqual(self.x.top_level_windows() and [w for w in self.x.top_level_windows()
                                                             if self.x.title_of(w) == TITLE], [])


# The size the fault was seen at: a 640-pixel screen clipped the refusal's box.
SMALL_W, SMALL_H = 640, 480


class HeldF2Test(unittest.TestCase):
    """F2 pressed while the frame of its view is still being drawn, on one worker thread."""

    @classmethod
    def setUpClass(cls):
        check_tools()
        cls.server = h.XServer(SMALL_W, SMALL_H, 24)
        cls.x = cls.server.x

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    setUp = DeepViewTest.setUp
    tearDown = DeepViewTest.tearDown

    def start(self, path):
        self.prog = h.Program([os.path.abspath(ORBELIN), path], self.server, self.cwd, env={"OMP_NUM_THREADS": "1"},
                              log_dir=self.scratch)
        return self.x.find_window(TITLE, timeout=FRAME_TIMEOUT)

    def screenshots(self):
        folder = os.path.join(self.cwd, "screenshots")
        # Only the pictures, not a file still being written under its temporary name.
        names = os.listdir(folder) if os.path.isdir(folder) else []
        return sorted(os.path.join(folder, n) for n in names if n.endswith(".png"))

    def test_f2_at_once_after_a_change_saves_the_finished_frame_of_the_new_view(self):
        deep_png = os.path.join(self.scratch, "deep.png")
        args = DEEP_ARGS + ["--size", "%dx%d" % (SMALL_W, SMALL_H)]
        subprocess.run([RENDER] + args + ["-o", deep_png], check=True, stderr=subprocess.DEVNULL)
        win = self.start(deep_png)
        h.wait_for_image(lambda: self.x.get_image(win), h.render(RENDER, args), timeout=FRAME_TIMEOUT,
                         save_to=self.scratch, what="the PNG's view")
        self.input.move(400, 300)
        # What changes the view, then F2 straight after it; each case starts from the one before.
        # The last one moves on again before the frame F2 waits for is shown.
        click, f2, f5 = (lambda: self.input.click(3)), (lambda: self.input.key("F2")), (lambda: self.input.key("F5"))
        cases = (("a right click", (click, f2), "2e+60", True),
                 ("F5, the cycling colouring", (f5, f2), "2e+60", True),
                 ("a right click, F2 and another right click", (click, f2, click), "4e+60", False))
        for n, (what, inputs, zoom, shown) in enumerate(cases, 1):
            for send in inputs:
                send()
            h.wait_until(lambda: len(self.screenshots()) == n, timeout=FRAME_TIMEOUT, what="the screenshot of " + what)
            shot = self.screenshots()[-1]
            saved = h.read_png(shot)
            self.assertFalse(blocky(saved), "%s: the screenshot is no preview" % what)
            # The whole frame, as the renderer draws the view of its own chunk.
            self.assertEqual(saved, h.render(RENDER, ["--from-png", shot]), "%s: --from-png of the screenshot" % what)
            self.assertEqual(png_view(shot)["zoom"], zoom, what)
            if shown:
                self.assertEqual(self.x.get_image(win), saved, "%s: the window shows what was saved" % what)
            noted = png_view(shot)
            if n > 1:
                self.assertIn("colourPeriod", noted, "%s: the chunk holds the period the frame used" % what)
                self.assertGreater(float(noted["colourPeriod"]), 0)
        with open(os.path.join(self.cwd, "saved-views.txt")) as f:
            self.assertEqual([line.split()[1] for line in f.read().split("\n") if line],
                             ["zoom=" + c[2] for c in cases])
        with open(os.path.join(self.cwd, "saved.txt"), "rb") as f:
            self.assertEqual(len(f.read().split(b"\r\n")), len(cases) + 1, "one log line a press")
        self.input.key("Escape")
        self.assertEqual(self.prog.wait(FRAME_TIMEOUT), 0)
        self.assertEqual(self.prog.stderr(), "")

    def test_a_view_that_cannot_be_drawn_says_so_in_a_box_that_fits_and_f2_saves_nothing(self):
        view = os.path.join(self.scratch, "huge.view")
        cx, cy = CENTER.split(",")
        with open(view, "w") as f:
            f.write("mode=mandelbrot zoom=1e60 centerX=%s centerY=%s cRe=0 cIm=0 hue=250 maxIter=2147483647 "
                    "banding=0 width=%d height=%d\n" % (cx, cy, SMALL_W, SMALL_H))
        self.start(view)
        for what in ("the refusal", "F2 on the refused view"):
            if what.startswith("F2"):
                self.input.key("F2")
            box = self.x.find_window("Error", timeout=FRAME_TIMEOUT)
            h.wait_until(lambda: self.x.input_focus() == box, timeout=FRAME_TIMEOUT, what="the box to take the keys")
            bx, by, bw, bh = self.x.geometry(box)
            self.assertTrue(0 <= bx and bx + bw <= SMALL_W, "%s: the box (%d wide at %d) fits" % (what, bw, bx))
            # Drawn once its edge is there, right and bottom.
            image = h.wait_until(lambda: (lambda i: i if i.pixel(bw - 1, bh - 1) == (0x40, 0x40, 0x40) else None)(
                self.x.get_image(box)), timeout=FRAME_TIMEOUT, what="the box's picture")
            # Every line of text ends inside the box, short of its margin.
            inked = [x for y in range(image.height) for x in range(image.width) if image.pixel(x, y) == (0, 0, 0)]
            self.assertLess(max(inked), bw - 16, "%s: the text stays inside the box" % what)
            self.input.key("Return")
            h.wait_until(lambda: box not in self.x.top_level_windows(), timeout=FRAME_TIMEOUT, what="the box to close")
        time.sleep(0.3)
        self.assertEqual(os.listdir(self.cwd), [], "F2 wrote nothing")
        self.input.key("Escape")
        self.assertEqual(self.prog.wait(FRAME_TIMEOUT), 0)


if __name__ == "__main__":
    unittest.main()
