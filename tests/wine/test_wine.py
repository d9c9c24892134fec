"""End-to-end tests of orbelin.exe under Wine in Xvfb: real X input, whole-frame pixel checks."""
import argparse
import datetime
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_session as ws  # noqa: E402

EXE = RENDER = ARROW = None
display = None

WIDTH, HEIGHT = ws.SCREEN_WIDTH, ws.SCREEN_HEIGHT
START = {
    0: dict(zoom=0.22, cx=0.0, cy=0.0, cre=-0.8, cim=0.15912, hue=310.0, max_iter=512),
    1: dict(zoom=0.165, cx=-0.5, cy=0.0, cre=0.0, cim=0.0, hue=324.0, max_iter=256),
    2: dict(zoom=2e-08, cx=0.0, cy=0.0, cre=0.0, cim=0.0, hue=246.0, max_iter=54),
}
MODE_NAMES = {0: "julia", 1: "mandelbrot", 2: "newton"}
# The render time of the status line: characters 14 to 21 from its right end, which the
# display places 16 pixels from the right edge and 24 from the bottom (8x8 font, shadow +1).
# At most this many pixels of a frame may differ from the headless render (see assertScreen);
# every view of these tests matched exactly when this was written.
RENDER_TOLERANCE = WIDTH * HEIGHT // 10000
TIME_MASK = (WIDTH - 16 - 8 * 22, HEIGHT - 24, WIDTH - 16 - 8 * 14 + 1, HEIGHT - 24 + 9)


def setUpModule():
    global display
    display = ws.WineDisplay()


def tearDownModule():
    if display:
        display.close()


class Model:
    """What the explorer's state should be, changed by the same double operations as the program."""

    def __init__(self):
        self.params = {m: dict(p) for m, p in START.items()}
        self.mode = 0
        self.hud = False
        self.banding = False

    @property
    def p(self):
        return self.params[self.mode]

    def pixel(self):
        return 1.0 / (WIDTH * self.p["zoom"])

    def pan(self, dx, dy):
        s = self.pixel()
        self.p["cx"] = self.p["cx"] - dx * s
        self.p["cy"] = self.p["cy"] - dy * s

    def render_args(self):
        p = self.p
        args = ["--mode", MODE_NAMES[self.mode], "--zoom", repr(p["zoom"]), "--center", f"{p['cx']!r},{p['cy']!r}",
                "--c", f"{p['cre']!r},{p['cim']!r}", "--hue", repr(p["hue"]), "--max-iter", str(p["max_iter"])]
        if self.banding:
            args.append("--banding")
        if self.hud:
            args += ["--hud", "--hud-time", "0"]
        return args


def render(model):
    out = subprocess.run([RENDER, "--size", f"{WIDTH}x{HEIGHT}", "-o", "-", *model.render_args()],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60, check=True).stdout
    w, h, rgb = ws.decode_ppm(out)
    assert (w, h) == (WIDTH, HEIGHT)
    return rgb


def arrow(x0, y0, x1, y1, snap=False):
    """The tip after the handlers' snaps and the pixel set they invert."""
    args = [ARROW, str(x0), str(y0), str(x1), str(y1)] + (["--snap"] if snap else [])
    lines = subprocess.run(args, stdout=subprocess.PIPE, timeout=20, check=True).stdout.decode().splitlines()
    tip = tuple(int(v) for v in lines[0].split()[1:])
    points = [tuple(int(v) for v in line.split()) for line in lines[1:]]
    return tip, [(x, y) for x, y in points if 0 <= x < WIDTH and 0 <= y < HEIGHT]


def median_colour(pixels):
    return tuple(sorted(p[k] for p in pixels)[len(pixels) // 2] for k in range(3))


def masked(rgb, model):
    return ws.mask_box(rgb, WIDTH, *TIME_MASK) if model.hud else rgb


class ExplorerCase(unittest.TestCase):
    """One fresh run of orbelin.exe per test, ended and cleaned up whatever happens."""

    def setUp(self):
        self.run_ = ws.OrbelinRun(display, EXE)
        self.addCleanup(self.run_.kill)
        self.model = Model()
        display.xdotool("mousemove", WIDTH // 2, HEIGHT // 2)

    def assertScreen(self, expected, model=None, what="frame", timeout=10, tolerance=None):
        """Waits until the screen shows the expected frame (the render time masked with the display on).

        Against a headless render a handful of pixels may differ: where the fast colouring
        cannot prove its colour it calls log and exp of the C runtime, and mingw-w64's round
        differently from glibc's in up to one call in a thousand. Checks against the window's
        own pixels (arrows, screenshots) pass tolerance=0.
        """
        model = model or self.model
        allowed = RENDER_TOLERANCE if tolerance is None else tolerance
        expected = masked(expected, model)
        try:
            ws.wait_for(lambda: ws.count_differences(masked(display.capture(), model), expected) <= allowed,
                        timeout, what)
        except ws.TimeoutError_:
            shown = masked(display.capture(), model)
            self.fail(f"{what}: {ws.count_differences(shown, expected)} of {WIDTH * HEIGHT} pixels differ "
                      f"({allowed} allowed)")

    def assertModelShown(self, what):
        self.assertScreen(render(self.model), what=what)

    def settledScreen(self, model=None):
        """The window's own pixels once they show the model's frame."""
        model = model or self.model
        self.assertScreen(render(model), model=model, what="the settled frame")
        return display.capture()

    def assertExitsWithZero(self):
        self.assertEqual(self.run_.wait_exit(20), 0)
        ws.wait_for(lambda: not display.find_windows(ws.WINDOW_TITLE), 10, "the window to go")

    def key(self, *keys):
        display.xdotool("key", "--delay", "30", *keys)

    def press(self, x, y, *before):
        """Left button down at (x, y), then a pause so its repaint lands before the first move."""
        display.xdotool(*before, "mousemove", x, y, "mousedown", 1)
        time.sleep(0.3)


class StartupAndKeys(ExplorerCase):
    def test_window_covers_the_screen_and_shows_the_starting_julia_set(self):
        self.assertEqual(display.window_geometry(self.run_.window), (0, 0, WIDTH, HEIGHT))
        self.assertModelShown("first frame")
        # The status line prints the client size the program read: "320 x 240".
        self.key("F3")
        self.model.hud = True
        self.assertModelShown("display with the client size")

    def test_the_window_shows_icon_101(self):
        # Wine hands the class icon to the X server scaled to its own sizes, so compare what any
        # scaling keeps: transparent corners, an opaque middle and the median colour of the art.
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "resources", "orbelin.ico"), "rb") as f:
            ico = f.read()
        offset = struct.unpack_from("<I", ico, 18)[0] + 40
        art = [struct.unpack_from("<BBBB", ico, offset + 4 * i) for i in range(64 * 64)]
        want = median_colour([(r, g, b) for b, g, r, a in art if a == 255])
        icons = ws.wait_for(lambda: display.screen.window_icons(self.run_.window), 10, "_NET_WM_ICON")
        for w, h, pixels in icons:
            with self.subTest(size=(w, h)):
                alpha = lambda x, y: pixels[y * w + x] >> 24
                self.assertEqual([alpha(0, 0), alpha(w - 1, 0), alpha(0, h - 1), alpha(w - 1, h - 1)], [0] * 4)
                self.assertEqual(alpha(w // 2, h // 2), 255)
                got = median_colour([((p >> 16) & 255, (p >> 8) & 255, p & 255) for p in pixels if p >> 24 == 255])
                for g, e in zip(got, want):
                    self.assertAlmostEqual(g, e, delta=16, msg=f"median colour {got} against {want}")

    def test_every_command_key_changes_the_view_as_the_headless_render_shows(self):
        m = self.model

        def move(axis, sign):
            def act():
                m.p[axis] = m.p[axis] + m.pixel() if sign > 0 else m.p[axis] - m.pixel()
            return act

        def add(field, step):
            def act():
                m.p[field] += step
            return act

        def home():
            m.p["cy"] = 0.0
            m.p["cx"] = 0.0 if m.mode == 0 else -0.5

        def toggle(name):
            return lambda: setattr(m, name, not getattr(m, name))

        def next_mode():
            m.mode = (m.mode + 1) % 3

        def recentre(x, y):
            def act():
                s = m.pixel()
                m.p["cx"] = m.p["cx"] + (x - WIDTH / 2.0) * s
                m.p["cy"] = m.p["cy"] + (y - HEIGHT / 2.0) * s
            return act

        def nothing():
            pass

        # (keys pressed, what they do, pointer position or None); each row must change the picture.
        steps = [
            (["Right"], move("cx", +1), None),
            (["Right"], move("cx", +1), None),
            (["Down"], move("cy", +1), None),
            (["Left"], move("cx", -1), None),
            (["Up"], move("cy", -1), None),
            (["Up"], move("cy", -1), None),
            (["Home"], home, None),
            (["equal"], add("max_iter", +1), None),
            (["KP_Add"], add("max_iter", +1), None),
            (["minus"], add("max_iter", -1), None),
            (["KP_Subtract"], add("max_iter", -1), None),
            (["Prior"], add("hue", +1), None),
            (["Prior"], add("hue", +1), None),
            (["Next"], add("hue", -1), None),
            (["F4"], toggle("banding"), None),
            (["F3"], toggle("hud"), None),
            (["Right"], move("cx", +1), None),  # the status line follows the centre
            (["F3"], toggle("hud"), None),
            (["F4"], toggle("banding"), None),
            (["space"], recentre(250, 60), (250, 60)),
            (["Tab"], next_mode, None),
            (["Down"], move("cy", +1), None),
            (["Tab"], next_mode, None),
            (["equal"], add("max_iter", +1), None),
            (["Home"], home, None),
            (["Tab"], next_mode, None),  # Julia again, as it was left
            (["Control_L+Left"], move("cx", -1), None),  # the left Ctrl changes nothing
            (["Control_R+Left"], add("cre", -0.0001), None),
            (["Control_R+Right", "Control_R+Right"], lambda: (add("cre", 0.0001)(), add("cre", 0.0001)()), None),
            (["Control_R+Up"], add("cim", 0.0001), None),
            (["Control_R+Down", "Control_R+Down"], lambda: (add("cim", -0.0001)(), add("cim", -0.0001)()), None),
            # With the right Ctrl held only the arrows, Home and Escape act; Down shows the rest did nothing.
            (["Control_R+Tab", "Control_R+F3", "Control_R+F4", "Control_R+Prior", "Control_R+Next",
              "Control_R+equal", "Control_R+KP_Subtract", "Control_R+space", "Control_R+F1", "Control_R+F2", "Control_R+Down"],
             add("cim", -0.0001), (10, 10)),
            (["Control_R+Home"], home, None),
            # Keys that are no commands: nothing until Tab shows the Mandelbrot set as it was left.
            (["a", "5", "Return", "BackSpace", "F8", "F12", "Shift_L", "Tab"], next_mode, None),
        ]
        self.assertModelShown("first frame")
        previous = render(m)
        for keys, act, pointer in steps:
            with self.subTest(keys=keys):
                if pointer:
                    display.xdotool("mousemove", *pointer)
                act()
                expected = render(m)
                # Far more pixels than the tolerance must change, or a lost key could pass.
                changed = ws.count_differences(masked(expected, m), masked(previous, m))
                self.assertGreater(changed, 4 * RENDER_TOLERANCE, "fixture: the step must show")
                self.key(*keys)
                self.assertScreen(expected, what=f"after {' '.join(keys)}")
                previous = expected
        self.assertFalse(os.path.exists(os.path.join(self.run_.workdir, "saved.txt")), "right Ctrl+F2 logged")
        self.key("Escape")
        self.assertExitsWithZero()


class Mouse(ExplorerCase):
    def test_drag_shows_the_arrow_then_pans_by_the_drag(self):
        m = self.model
        frame = self.settledScreen()
        self.assertPointerVisible(True, "before the press")
        self.press(100, 80)
        self.assertPointerVisible(False, "during the drag")
        display.xdotool("mousemove", 170, 95)
        self.assertScreen(ws.invert_pixels(frame, WIDTH, arrow(100, 80, 170, 95)[1]), what="first arrow", tolerance=0)
        # The old arrow is erased before the new one is drawn.
        display.xdotool("mousemove", 130, 150)
        self.assertScreen(ws.invert_pixels(frame, WIDTH, arrow(100, 80, 130, 150)[1]), what="moved arrow",
                          tolerance=0)
        display.xdotool("mouseup", 1)
        m.pan(30, 70)
        self.assertModelShown("after the release")
        self.assertPointerVisible(True, "after the release")

    def test_with_the_display_on_the_arrow_snaps_to_the_centre_but_the_pan_does_not(self):
        m = self.model
        self.key("F3")
        m.hud = True
        frame = self.settledScreen()
        self.press(100, 80)
        # (165, 125) lies within 16 pixels of the centre (160, 120) on both axes.
        display.xdotool("mousemove", 165, 125)
        self.assertScreen(ws.invert_pixels(frame, WIDTH, arrow(100, 80, 160, 120)[1]), what="arrow to the centre",
                          tolerance=0)
        display.xdotool("mouseup", 1)
        m.pan(65, 45)
        self.assertModelShown("after the release")

    def assertPointerVisible(self, visible, when):
        if display.screen.cursor_visible() is None:
            self.fail("libXfixes is needed to see the pointer (scripts/deps.sh installs libxfixes3)")
        ws.wait_for(lambda: display.screen.cursor_visible() == visible, 5,
                    f"the pointer to be {'shown' if visible else 'hidden'} {when}")

    def test_shift_drag_snaps_arrow_and_pan_to_45_degrees(self):
        m = self.model
        frame = self.settledScreen()
        tip, pixels = arrow(60, 60, 110, 97, snap=True)
        self.assertEqual(tip, (103, 103))  # |(50, 37)| = 62.2 at 45 degrees: 43.98 each way
        self.press(60, 60, "keydown", "Shift_L")
        display.xdotool("mousemove", 110, 97)
        self.assertScreen(ws.invert_pixels(frame, WIDTH, pixels), what="snapped arrow", tolerance=0)
        display.xdotool("mouseup", 1, "keyup", "Shift_L")
        m.pan(tip[0] - 60, tip[1] - 60)
        self.assertModelShown("after the snapped release")
        # Without Shift the same drag pans by the vector itself.
        display.xdotool("mousemove", 60, 60, "mousedown", 1, "mousemove", 110, 97, "mouseup", 1)
        m.pan(50, 37)
        self.assertModelShown("after the plain release")

    def test_wheel_notches_zoom_about_the_centre(self):
        m = self.model
        self.assertScreen(render(m), what="first frame")
        for button, notches, exponent in [(4, 1, 1.0), (4, 2, 1.0), (5, 1, -1.0)]:
            with self.subTest(button=button, notches=notches):
                display.xdotool("mousemove", 40, 200, "click", "--repeat", notches, "--delay", 30, button)
                for _ in range(notches):
                    m.p["zoom"] = m.p["zoom"] * math.pow(1.1, exponent)
                self.assertModelShown(f"after {notches} notch(es) of button {button}")


class Files(ExplorerCase):
    LINE = re.compile(rb"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (.*) \r\n")

    def screenshots(self):
        # Final names only: a picture being written still has its temporary name.
        folder = os.path.join(self.run_.workdir, "screenshots")
        return sorted(n for n in os.listdir(folder) if n.endswith(".png")) if os.path.isdir(folder) else []

    def test_f2_logs_the_line_and_saves_the_window_with_the_drag_arrow(self):
        m = self.model
        log = os.path.join(self.run_.workdir, "saved.txt")
        frame = self.settledScreen()
        self.key("F2")
        ws.wait_for(lambda: len(self.screenshots()) == 1, 10, "the first screenshot")
        with open(log, "rb") as f:
            first = f.read()
        match = self.LINE.fullmatch(first)
        self.assertIsNotNone(match, first)
        self.assertEqual(match.group(2), b"0.220000 0.000000 0.000000 -0.800000 0.159120 310 512 0")
        stamp = datetime.datetime.strptime(match.group(1).decode(), "%Y-%m-%d %H:%M:%S")
        name = self.screenshots()[0]
        self.assertRegex(name, r"^Screen_\d{8}_\d{6}\.png$")
        shot_time = datetime.datetime.strptime(name[7:22], "%Y%m%d_%H%M%S")
        self.assertLessEqual(abs((shot_time - stamp).total_seconds()), 1)
        self.assertPng(name, frame)

        # Mid-drag the picture holds the arrow; the second line is appended after the first.
        self.key("Tab")
        m.mode = 1
        frame = self.settledScreen()
        self.press(200, 50)
        display.xdotool("mousemove", 120, 170)
        with_arrow = ws.invert_pixels(frame, WIDTH, arrow(200, 50, 120, 170)[1])
        self.assertScreen(with_arrow, what="arrow", tolerance=0)
        self.key("F2")
        ws.wait_for(lambda: len(self.screenshots()) == 2, 10, "the second screenshot")
        with open(log, "rb") as f:
            both = f.read()
        self.assertTrue(both.startswith(first))
        match = self.LINE.fullmatch(both[len(first):])
        self.assertIsNotNone(match, both)
        self.assertEqual(match.group(2), b"0.165000 -0.500000 0.000000 0.000000 0.000000 324 256 1")
        # A later name sorts last, also "_2" within the same second.
        self.assertPng(self.screenshots()[-1], with_arrow)
        # F2 asks for no repaint: the arrow stays until the release.
        self.assertScreen(with_arrow, what="arrow after F2", tolerance=0)
        display.xdotool("mouseup", 1)
        m.pan(-80, 120)
        self.assertModelShown("after the release")

    def test_f2_without_a_writable_log_says_so_once_and_still_saves_the_screenshot(self):
        # A folder in the log's place: the open fails as it does for a read-only file.
        self.run_.kill()
        run = ws.OrbelinRun(display, EXE, prepare=lambda folder: os.mkdir(os.path.join(folder, "saved.txt")))
        self.run_ = run
        self.addCleanup(run.kill)
        frame = self.settledScreen()
        self.key("F2")
        ws.wait_for(lambda: len(self.screenshots()) == 1, 10, "the screenshot")
        self.assertPng(self.screenshots()[0], frame)
        self.key("Escape")
        self.assertExitsWithZero()
        # msvcrt's standard output is in text mode, so the line ends in CR LF as on Windows.
        self.assertEqual(run.process.stdout.read(), b"Failed to open file for writing. Error code: 13\r\n")

    def assertPng(self, name, expected):
        with open(os.path.join(self.run_.workdir, "screenshots", name), "rb") as f:
            w, h, rgb = ws.decode_png_rgb(f.read())
        self.assertEqual((w, h), (WIDTH, HEIGHT))
        self.assertEqual(ws.count_differences(rgb, expected), 0, f"{name} differs from the window")


class BoxesAndExit(ExplorerCase):
    def test_f1_box_opens_over_the_window_and_closes_with_enter(self):
        frame = self.settledScreen()
        self.key("F1")
        box = ws.wait_for(lambda: display.find_windows("Info"), 10, "the Info box")[0]
        x, y, w, h = display.window_geometry(box)
        self.assertTrue(0 <= x and x + w <= WIDTH and 0 <= y and y + h <= HEIGHT, (x, y, w, h))
        self.assertNotEqual(display.capture(), frame)
        # The box's owner is disabled while it is open: a drag and a wheel notch on the main
        # window beside the box change nothing.
        a, b = self.pointsBeside((x, y, w, h))
        display.xdotool("mousemove", *a, "mousedown", 1, "mousemove", *b, "mouseup", 1, "click", 4)
        # No window manager: the keyboard follows the pointer, so it goes over the box.
        display.xdotool("mousemove", x + w // 2, y + h // 2)
        self.key("Return")
        ws.wait_for(lambda: not display.find_windows("Info"), 10, "the box to close")
        self.assertScreen(frame, what="the window repainted under the box", tolerance=0)
        self.key("Tab")
        self.model.mode = 1
        self.assertModelShown("keys reach the window again")
        self.key("Escape")
        self.assertExitsWithZero()

    @staticmethod
    def pointsBeside(box):
        """Two points of the main window 40 pixels apart that the box does not cover."""
        x, y, w, h = box
        for p in [(5, 5), (WIDTH - 50, 5), (5, HEIGHT - 10), (WIDTH - 50, HEIGHT - 10)]:
            q = (p[0] + 40, p[1])
            if all(not (x <= px < x + w and y <= py < y + h) for px, py in (p, q)):
                return p, q
        raise AssertionError(f"the box {box} leaves no room beside it")

    def test_close_requests_end_with_exit_code_zero(self):
        self.assertScreen(render(self.model), what="first frame")
        self.key("alt+F4")
        self.assertExitsWithZero()

    def test_window_manager_close_ends_with_exit_code_zero(self):
        self.assertScreen(render(self.model), what="first frame")
        display.screen.send_delete_window(self.run_.window)
        self.assertExitsWithZero()


class LongFrames(ExplorerCase):
    """On one worker thread, with the Julia constant next to the edge of the set and a limit of
    2^20, a frame takes seconds; input must not wait for it. Bounds are generous (Wine, slow
    machines); the figures printed are what was measured."""

    def setUp(self):
        self.run_ = ws.OrbelinRun(display, EXE, env={"OMP_NUM_THREADS": "1"})
        self.addCleanup(self.run_.kill)
        self.model = Model()
        display.xdotool("mousemove", WIDTH // 2, HEIGHT // 2)

    def startLongFrame(self):
        self.assertScreen(render(self.model), what="first frame")
        display.xdotool("keydown", "Control_R", "key", "--delay", "10", *["Left"] * 72, "keyup", "Control_R")
        for _ in range(72):
            self.model.p["cre"] = self.model.p["cre"] - 0.0001
        # The main keyboard's * (Shift+8 here) doubles as the keypad's does, and only once.
        display.xdotool("key", "--delay", "10", *(["KP_Multiply"] * 6 + ["asterisk"] * 5))
        self.model.p["max_iter"] *= 2 ** 11
        time.sleep(0.5)

    def test_escape_during_a_long_frame_ends_at_once(self):
        self.startLongFrame()
        sent = time.monotonic()
        self.key("Escape")
        self.assertEqual(self.run_.wait_exit(20), 0)
        took = time.monotonic() - sent
        sys.stderr.write(f"Escape to exit during a long frame under Wine: {took * 1e3:.0f} ms\n")
        self.assertLess(took, 3.0)

    def test_a_zoom_during_a_long_frame_is_taken_at_once(self):
        self.startLongFrame()
        display.xdotool("click", 4)
        self.model.p["zoom"] = self.model.p["zoom"] * 1.1
        display.xdotool("key", "--delay", "10", *(["KP_Divide"] * 6 + ["slash"] * 5))
        self.model.p["max_iter"] //= 2 ** 11
        sent = time.monotonic()
        self.assertModelShown("the frame of the last view")
        took = time.monotonic() - sent
        sys.stderr.write(f"last view shown {took * 1e3:.0f} ms after its key under Wine\n")
        self.assertLess(took, 5.0)
        self.key("Escape")
        self.assertExitsWithZero()


class StartFromFile(unittest.TestCase):
    """orbelin.exe FILE: a deep PNG's view on the window; a file without a view refused in a box."""

    # A branch point of the Mandelbrot set at 1e60 (docs/deep-1e1000.view, cut to 90 digits).
    DEEP = ["--mode", "mandelbrot", "--zoom", "1e60", "--max-iter", "3000", "--hue", "250", "--center",
            "-1.010963638456221610257854457386225654638054428262534838769311776607808407404705842748212e-1,"
            "9.5628651080914150077109605772997743580983333651052917003431432150052465906571673252697841e-1"]

    def start(self, folder, *args):
        process = subprocess.Popen([ws.WINE, EXE, *args], cwd=folder, env=display.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)

        def end():
            if process.poll() is None:
                os.killpg(process.pid, 9)
                process.wait(10)
        self.addCleanup(end)
        return process

    def test_a_deep_png_opens_at_its_view(self):
        folder = tempfile.mkdtemp(prefix="start-", dir=display.root)
        size = ["--size", f"{WIDTH}x{HEIGHT}"]
        subprocess.run([RENDER, *self.DEEP, *size, "-o", os.path.join(folder, "deep.png")], timeout=60, check=True,
                       stderr=subprocess.DEVNULL)
        out = subprocess.run([RENDER, *self.DEEP, *size, "-o", "-"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=60, check=True).stdout
        expected = ws.decode_ppm(out)[2]
        process = self.start(folder, "deep.png")
        ws.wait_for(lambda: display.find_windows(ws.WINDOW_TITLE), 30, "the main window")
        ws.wait_for(lambda: ws.count_differences(display.capture(), expected) == 0, 30, "the PNG's view")
        display.xdotool("key", "Escape")
        self.assertEqual(process.wait(20), 0)

    def test_a_file_without_a_view_is_refused_in_a_box_with_exit_code_2(self):
        folder = tempfile.mkdtemp(prefix="start-", dir=display.root)
        with open(os.path.join(folder, "junk.txt"), "w") as f:
            f.write("not a view\n")
        process = self.start(folder, "junk.txt")
        box = ws.wait_for(lambda: display.find_windows("Error"), 30, "the error box")[0]
        self.assertEqual(display.find_windows(ws.WINDOW_TITLE), [])
        x, y, w, h = display.window_geometry(box)
        display.xdotool("mousemove", x + w // 2, y + h // 2)
        display.xdotool("key", "Return")
        self.assertEqual(process.wait(20), 2)


class Executable(unittest.TestCase):
    """The built file itself: a GUI program with icon 101 that needs no DLL beyond the system's."""

    SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "advapi32.dll", "shell32.dll"}

    def tool(self, name):
        path = shutil.which(f"x86_64-w64-mingw32-{name}")
        if not path:
            self.skipTest(f"x86_64-w64-mingw32-{name} not found")
        return path

    def test_imports_only_system_dlls_and_is_a_gui_program(self):
        out = subprocess.run([self.tool("objdump"), "-p", EXE], stdout=subprocess.PIPE, timeout=60,
                             check=True).stdout.decode()
        dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", out)}
        self.assertTrue(dlls, out[:500])
        self.assertLessEqual(dlls, self.SYSTEM_DLLS)
        self.assertRegex(out, r"Subsystem\s+00000002\s+\(Windows GUI\)")

    def test_icon_group_101_holds_the_committed_64x64_32_bit_image(self):
        # windres takes "-o -" for a file named "-", so the resources go through a folder of their own.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "orbelin.res")
            subprocess.run([self.tool("windres"), "-i", EXE, "-O", "res", "-o", path], timeout=60, check=True)
            with open(path, "rb") as f:
                res = f.read()
        resources = read_res(res)
        group = resources[(14, 101)]  # RT_GROUP_ICON
        reserved, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((reserved, kind, count), (0, 1, 1))
        width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6)
        self.assertEqual((width, height, colours, planes, bits), (64, 64, 0, 1, 32))
        image = resources[(3, icon_id)]  # RT_ICON
        ico_path = os.path.join(os.path.dirname(__file__), "..", "..", "resources", "orbelin.ico")
        with open(ico_path, "rb") as f:
            ico = f.read()
        ico_size, ico_offset = struct.unpack_from("<II", ico, 14)
        self.assertEqual(image, ico[ico_offset:ico_offset + ico_size])
        self.assertEqual(struct.unpack_from("<IiiHH", image), (40, 64, 128, 1, 32))


def read_res(data):
    """{(type id, name id): bytes} of a .res file with numeric types and names."""
    out, pos = {}, 0
    while pos + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, pos)
        ids = []
        at = pos + 8
        for _ in range(2):
            if struct.unpack_from("<H", data, at)[0] == 0xFFFF:
                ids.append(struct.unpack_from("<H", data, at + 2)[0])
                at += 4
            else:
                end = at
                while struct.unpack_from("<H", data, end)[0] != 0:
                    end += 2
                ids.append(data[at:end].decode("utf-16-le"))
                at = end + 2
        body = pos + header
        out[tuple(ids)] = data[body:body + size]
        pos = (body + size + 3) & ~3
    return out


def main():
    global EXE, RENDER, ARROW
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True, help="the cross-built orbelin.exe")
    parser.add_argument("--render", required=True, help="the native orbelin-render")
    parser.add_argument("--arrow", required=True, help="the native orbelin-arrow-pixels")
    parser.add_argument("--wine", default=ws.WINE, help="the Wine loader")
    parser.add_argument("--wineserver", default=ws.WINESERVER, help="the Wine server")
    args, rest = parser.parse_known_args()
    EXE, RENDER, ARROW = (os.path.abspath(p) for p in (args.exe, args.render, args.arrow))
    ws.WINE, ws.WINESERVER = args.wine, args.wineserver
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
