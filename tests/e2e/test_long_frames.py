#!/usr/bin/env python3
"""Long frames in the X11 explorer: input is taken while a frame renders.

The program runs with one worker thread (OMP_NUM_THREADS=1) on a view whose frame takes seconds
there: the Julia constant moved next to the edge of the set, where the points inside converge so
slowly that each runs to a limit of 2^20. The bounds are generous, so a slow machine passes; the
figures they print are the measurement (bench/latency.py takes them properly).
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
import test_x11 as t  # noqa: E402

# The frame this view costs on one thread is some seconds on any machine; the frames the tests
# wait for cost a small part of it.
LONG_KEYS = ["Left"] * 72
DOUBLINGS = 11


class LongFrameTest(t.ExplorerCase):
    def start_single_threaded(self):
        self.prog = h.Program([os.path.abspath(t.ORBELIN)], self.server, self.cwd, env={"OMP_NUM_THREADS": "1"},
                              log_dir=self.scratch)
        self.win = self.x.find_window(t.TITLE, timeout=t.FRAME_TIMEOUT)
        self.view = t.View()
        self.expect("the first frame")

    def start_long_frame(self):
        """Moves to the long view; returns once its frame is under way."""
        self.input.key_down("Control_R")
        self.input.key(*LONG_KEYS)
        self.input.key_up("Control_R")
        for key in LONG_KEYS:
            self.view.julia_constant(key)
        self.input.key(*["KP_Multiply"] * DOUBLINGS)
        self.view.p[t.ITER] *= 2 ** DOUBLINGS
        time.sleep(0.5)
        self.assertTrue(self.prog.running())

    def test_escape_during_a_long_frame_ends_at_once(self):
        self.start_single_threaded()
        self.start_long_frame()
        sent = time.monotonic()
        self.input.key("Escape")
        self.assertEqual(self.prog.wait(t.FRAME_TIMEOUT), 0)
        took = time.monotonic() - sent
        sys.stderr.write("Escape to exit during a long frame: %.0f ms\n" % (took * 1e3))
        # The frame alone takes seconds; the program is meant to end within 50 ms.
        self.assertLess(took, 1.5)
        self.assertEqual(self.prog.stderr(), "")

    def test_close_request_during_a_long_frame_ends_at_once(self):
        self.start_single_threaded()
        self.start_long_frame()
        sent = time.monotonic()
        self.x.send_delete_window(self.win)
        self.assertEqual(self.prog.wait(t.FRAME_TIMEOUT), 0)
        self.assertLess(time.monotonic() - sent, 1.5)

    def test_uncovered_part_comes_from_the_kept_frame_during_a_long_frame(self):
        self.start_single_threaded()
        self.start_long_frame()
        # Wait for the previews to settle: the window then keeps one picture until the frame ends.
        h.wait_until(lambda: self.window_image() == self.window_image_after(0.5), timeout=t.FRAME_TIMEOUT,
                     what="a settled preview")
        before = self.window_image()
        cover = self.x.cover(100, 50, 300, 200)
        self.x.destroy(cover)
        sent = time.monotonic()
        self.expect("the uncovered part repainted from the kept frame", image=before)
        took = time.monotonic() - sent
        sys.stderr.write("uncovered part repainted after %.0f ms\n" % (took * 1e3))
        self.assertLess(took, 1.5)
        self.quit()

    def window_image_after(self, seconds):
        time.sleep(seconds)
        return self.window_image()

    def test_a_zoom_during_a_long_frame_is_taken_at_once(self):
        self.start_single_threaded()
        self.start_long_frame()
        # A zoom, then the limit back down: the last view is cheap, the ones before it are not.
        self.input.click(4)
        self.view.wheel(120)
        self.input.key(*["KP_Divide"] * DOUBLINGS)
        self.view.p[t.ITER] //= 2 ** DOUBLINGS
        sent = time.monotonic()
        self.expect("the frame of the last view")
        took = time.monotonic() - sent
        sys.stderr.write("last view shown %.0f ms after its key\n" % (took * 1e3))
        # The two stale frames would have cost seconds each before this one could start.
        self.assertLess(took, 3.0)
        self.quit()

    def f2_note_shown(self):
        """Whether the window shows F2's note over its bottom right corner: white text on black."""
        text = " F2: saving when the frame is finished "
        x0, x1 = t.W - 16 - 8 * len(text), t.W - 16
        image = self.window_image()
        band = [image.pixel(x, y) for y in range(t.H - 56, t.H - 44) for x in range(x0, x1)]
        return set(band) == {(0, 0, 0), (255, 255, 255)}

    def test_f2_during_a_long_frame_waits_for_it_and_escape_still_ends_at_once(self):
        self.start_single_threaded()
        self.start_long_frame()
        self.input.key("F2")
        h.wait_until(self.f2_note_shown, timeout=t.FRAME_TIMEOUT, what="the note that F2 waits")
        self.assertEqual(os.listdir(self.cwd), [], "nothing written before the frame is finished")
        folder = os.path.join(self.cwd, "screenshots")
        pngs = lambda: [n for n in os.listdir(folder) if n.endswith(".png")] if os.path.isdir(folder) else None
        shots = h.wait_until(pngs,
                             timeout=120, what="the screenshot (the frame takes seconds, more so sanitized)")
        self.assertEqual(h.read_png(os.path.join(folder, shots[0])), t.expected_frame(self.view),
                         "the screenshot is the finished frame")
        # Another long frame, F2 again, and Escape before that frame is done.
        self.input.key("Right")
        self.view.arrow("Right")
        self.input.key("F2")
        h.wait_until(self.f2_note_shown, timeout=t.FRAME_TIMEOUT, what="the note of the second F2")
        sent = time.monotonic()
        self.input.key("Escape")
        self.assertEqual(self.prog.wait(t.FRAME_TIMEOUT), 0)
        self.assertLess(time.monotonic() - sent, 1.5)
        self.assertEqual(self.prog.stderr(),
                         "orbelin: F2 saved nothing: the window closed before its frame was finished\n")
        self.assertEqual(pngs(), shots)


class ArrowOverNewFrameTest(t.ExplorerCase):
    def test_a_wheel_turn_during_a_drag_shows_the_arrow_over_the_new_frame(self):
        self.start()
        self.press(300, 200)
        self.move_with_arrow(420, 260)
        self.input.click(4)
        self.view.wheel(120)
        tip, pixels = t.arrow_pixels(self.drag_start, (420, 260))
        self.expect("the new frame with the arrow drawn over it", image=t.expected_frame(self.view).inverted(pixels))
        # The next move takes that arrow away cleanly: no ghost on the new frame.
        self.under_arrow = t.expected_frame(self.view)
        self.move_with_arrow(440, 250)
        self.input.button_up(1)
        self.view.pan(self.drag_origin, self.drag_start, (440, 250))
        self.expect("the pan with the new zoom")
        self.quit()


if __name__ == "__main__":
    unittest.main()
