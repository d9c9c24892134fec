"""orbelin.exe under Wine when the display's resolution changes: a Wine virtual desktop, whose mode
a helper sets as the display settings do, on its own Xvfb screen and prefix."""
import argparse
import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_session as ws  # noqa: E402

EXE = RENDER = SET_MODE = None
display = None

LARGE = (640, 480)
SMALL = (320, 240)


def setUpModule():
    global display
    display = ws.WineDisplay(*LARGE)
    display.use_virtual_desktop()


def tearDownModule():
    if display:
        display.close()


def render(size):
    """The starting Julia set at that size."""
    out = subprocess.run([RENDER, "--size", "%dx%d" % size, "-o", "-"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, timeout=60, check=True).stdout
    w, h, rgb = ws.decode_ppm(out)
    assert (w, h) == size
    return rgb


def png_view(data):
    """The key=value pairs of the program's view chunk."""
    pos = 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"tEXt" and body.startswith(b"orbelin-view\0"):
            return dict(pair.split("=", 1) for pair in body[len(b"orbelin-view\0"):].decode().split())
    raise AssertionError("no orbelin-view chunk")


class DisplayChange(unittest.TestCase):
    def setUp(self):
        self.run_ = ws.OrbelinRun(display, EXE)
        self.addCleanup(self.run_.kill)

    def set_mode(self, size):
        r = subprocess.run([ws.WINE, SET_MODE, str(size[0]), str(size[1])], env=display.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        ws.wait_for(lambda: display.window_geometry(self.run_.window) == (0, 0) + size, 10,
                    "the window to cover the %dx%d screen" % size)

    def assertShows(self, size, what):
        """Waits for the starting frame at that size on the screen; returns the pixels shown."""
        expected = render(size)
        # mingw-w64's log and exp round differently from glibc's in a few calls (see test_wine.py).
        allowed = size[0] * size[1] // 10000
        capture = lambda: display.screen.capture(*size)  # noqa: E731
        try:
            ws.wait_for(lambda: ws.count_differences(capture(), expected) <= allowed, 10, what)
        except ws.TimeoutError_:
            self.fail("%s: %d pixels differ" % (what, ws.count_differences(capture(), expected)))
        return capture()

    def test_the_window_follows_a_new_resolution_and_f2_saves_that_size(self):
        self.assertEqual(display.window_geometry(self.run_.window), (0, 0) + LARGE)
        self.assertShows(LARGE, "the first frame")
        self.set_mode(SMALL)
        shown = self.assertShows(SMALL, "the whole frame at the smaller size")

        display.xdotool("key", "F2")
        folder = os.path.join(self.run_.workdir, "screenshots")
        pngs = lambda: [n for n in os.listdir(folder) if n.endswith(".png")] if os.path.isdir(folder) else []  # noqa: E731
        ws.wait_for(pngs, 10, "the screenshot")
        with open(os.path.join(folder, pngs()[0]), "rb") as f:
            data = f.read()
        w, h, rgb = ws.decode_png_rgb(data)
        self.assertEqual((w, h), SMALL)
        lower = rgb[len(rgb) // 2:]
        self.assertNotEqual(lower.count(0), len(lower), "the lower half is black")
        self.assertEqual(ws.count_differences(rgb, shown), 0, "the screenshot differs from the window")
        view = png_view(data)
        self.assertEqual((int(view["width"]), int(view["height"])), SMALL)

        # Back at the larger size the window grows with the screen and is repainted whole.
        self.set_mode(LARGE)
        self.assertShows(LARGE, "the whole frame at the larger size")
        display.xdotool("key", "Escape")
        self.assertEqual(self.run_.wait_exit(20), 0)


def main():
    global EXE, RENDER, SET_MODE
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True, help="the cross-built orbelin.exe")
    parser.add_argument("--render", required=True, help="the native orbelin-render")
    parser.add_argument("--set-mode", required=True, help="the cross-built set-display-mode.exe")
    parser.add_argument("--wine", default=ws.WINE, help="the Wine loader")
    parser.add_argument("--wineserver", default=ws.WINESERVER, help="the Wine server")
    args, rest = parser.parse_known_args()
    EXE, RENDER, SET_MODE = (os.path.abspath(p) for p in (args.exe, args.render, args.set_mode))
    ws.WINE, ws.WINESERVER = args.wine, args.wineserver
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
