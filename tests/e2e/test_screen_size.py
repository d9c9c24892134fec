#!/usr/bin/env python3
"""The explorer when the screen changes size under it (RandR, as a display settings change does it).

Same environment as test_x11.py. Exits 77 (a skip for CTest) when xrandr is missing or the
server cannot change its size.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
import test_x11 as t  # noqa: E402

SMALL = (640, 480)


class ScreenSizeTest(t.ExplorerCase):
    def resize(self, width, height):
        try:
            self.server.resize_screen(width, height)
        except RuntimeError as e:
            self.skipTest(str(e))
        h.wait_until(lambda: self.x.geometry(self.win) == (0, 0, width, height), timeout=t.FRAME_TIMEOUT,
                     what="the window to cover the %dx%d screen" % (width, height))
        self.view.width, self.view.height = width, height

    def test_the_window_follows_the_screen_and_f2_saves_the_new_size(self):
        self.start()
        self.resize(*SMALL)
        self.expect("the whole frame at the smaller size")
        # The display names the new size; a key moves by the new pixel scale.
        self.input.key("F3", "Right")
        self.view.hud = 1
        self.view.arrow("Right")
        self.expect("the display and a step at the smaller size")
        self.input.key("F3")
        self.view.hud = 0
        shown = self.expect("the display off")

        self.input.key("F2")
        folder = os.path.join(self.cwd, "screenshots")
        pngs = lambda: [n for n in os.listdir(folder) if n.endswith(".png")] if os.path.isdir(folder) else []  # noqa: E731
        h.wait_until(pngs, timeout=t.FRAME_TIMEOUT, what="the screenshot")
        path = os.path.join(folder, pngs()[0])
        image = h.read_png(path)
        self.assertEqual((image.width, image.height), SMALL)
        lower = image.crop(0, SMALL[1] // 2, SMALL[0], SMALL[1])
        self.assertNotEqual(lower.rgb.count(0), len(lower.rgb), "the lower half is black")
        self.assertEqual(image, shown)
        view = t.png_view(path)
        self.assertEqual((int(view["width"]), int(view["height"])), SMALL)
        self.assertEqual(h.render(t.RENDER, ["--from-png", path]), shown, "the chunk's view renders the same frame")

        # Back at the starting size the window grows with the screen and is repainted whole.
        self.resize(t.W, t.H)
        self.expect("the whole frame at the starting size")
        self.quit()


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.skipped and len(result.skipped) == result.testsRun else 0)
