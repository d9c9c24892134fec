#!/usr/bin/env python3
"""The X11 explorer end to end: real program, private Xvfb, XTest input, pixels and files read back.

Every expected picture is a headless render of the same view by orbelin-render; the view is
tracked here with the same double operations the program performs, so the frames must match
byte for byte (with the display on, all but the render time of its status line).

Environment: ORBELIN, ORBELIN_RENDER, ORBELIN_ARROW (the e2e-drag-arrow helper), ORBELIN_FAIL_MALLOC
(the malloc shim) and ORBELIN_SANITIZED, as CTest sets them; optionally ORBELIN_E2E_SIZE (default
960x540). Run one group with `test_x11.py KeysTest`.
"""

import datetime
import math
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

ORBELIN = os.environ.get("ORBELIN", "build/orbelin")
RENDER = os.environ.get("ORBELIN_RENDER", "build/orbelin-render")
ARROW = os.environ.get("ORBELIN_ARROW", "build/tests/e2e/e2e-drag-arrow")
W, H = (int(v) for v in os.environ.get("ORBELIN_E2E_SIZE", "960x540").split("x"))
TITLE = "Orbelin 0.03c"
# Sanitizer builds render several times slower.
FRAME_TIMEOUT = 20.0

MODES = ["julia", "mandelbrot", "newton"]
# zoom, centerX, centerY, cRe, cIm, hue, maxIter
START = [
    [0.22, 0.0, 0.0, -0.8, 0.15912, 310.0, 512],
    [0.165, -0.5, 0.0, 0.0, 0.0, 324.0, 256],
    [2e-08, 0.0, 0.0, 0.0, 0.0, 246.0, 54],
]
ZOOM, CX, CY, CRE, CIM, HUE, ITER = range(7)


class View:
    """What the picture depends on, changed with the program's own double operations."""

    def __init__(self):
        self.records = [list(r) for r in START]
        self.mode = 0
        self.hud = 0
        self.banding = 0
        self.colouring = "seed"
        self.period = None  # auto
        self.slopes = 0
        self.slope_angle = 45
        self.palette = None  # a shipped palette's file, or the built-in ring
        # The window's size, which is the screen's.
        self.width, self.height = W, H

    @property
    def p(self):
        return self.records[self.mode]

    def pixel_scale(self):
        return 1.0 / (self.width * self.p[ZOOM])

    def arrow(self, key):
        s = self.pixel_scale()
        axis, sign = {"Left": (CX, -1), "Right": (CX, 1), "Up": (CY, -1), "Down": (CY, 1)}[key]
        self.p[axis] = self.p[axis] - s if sign < 0 else self.p[axis] + s

    def julia_constant(self, key):
        axis, sign = {"Left": (CRE, -1), "Right": (CRE, 1), "Up": (CIM, 1), "Down": (CIM, -1)}[key]
        self.p[axis] = self.p[axis] - 0.0001 if sign < 0 else self.p[axis] + 0.0001

    def home(self):
        self.p[CY] = 0.0
        self.p[CX] = 0.0 if self.mode == 0 else -0.5

    def hue_up(self):
        self.p[HUE] += 1
        if self.p[HUE] > 360:
            self.p[HUE] = 0.0

    def hue_down(self):
        self.p[HUE] -= 1
        if not self.p[HUE] >= 0:
            self.p[HUE] = 360.0

    def recentre(self, x, y):
        s = self.pixel_scale()
        self.p[CX] = self.p[CX] + (x - self.width / 2.0) * s
        self.p[CY] = self.p[CY] + (y - self.height / 2.0) * s

    def julia_at(self, x, y):
        """J: Mandelbrot to the Julia set of the point under (x, y), and back."""
        if self.mode == 0:
            self.mode = 1
            return
        s = self.pixel_scale()
        j = self.records[0]
        j[CRE] = self.p[CX] + (x - self.width / 2.0) * s
        j[CIM] = self.p[CY] + (y - self.height / 2.0) * s
        j[ZOOM], j[CX], j[CY] = START[0][ZOOM], START[0][CX], START[0][CY]
        self.mode = 0

    def wheel(self, delta):
        self.p[ZOOM] = self.p[ZOOM] * math.pow(1.1, delta * 0.008333333333333333)

    def zoom_about(self, x, y, factor):
        """A right click: the plane point under (x, y) stays there."""
        s = self.pixel_scale()
        px = self.p[CX] + (x - self.width / 2.0) * s
        py = self.p[CY] + (y - self.height / 2.0) * s
        self.p[ZOOM] = self.p[ZOOM] * factor
        s1 = self.pixel_scale()
        self.p[CX] = px - (x - self.width / 2.0) * s1
        self.p[CY] = py - (y - self.height / 2.0) * s1

    def pan(self, origin, start, end):
        s = self.pixel_scale()
        self.p[CX] = origin[0] - (end[0] - start[0]) * s
        self.p[CY] = origin[1] - (end[1] - start[1]) * s

    def render_args(self):
        p = self.p
        args = ["--mode=" + MODES[self.mode], "--size=%dx%d" % (self.width, self.height), "--zoom=%r" % p[ZOOM],
                "--center=%r,%r" % (p[CX], p[CY]), "--c=%r,%r" % (p[CRE], p[CIM]), "--hue=%r" % p[HUE],
                "--max-iter=%d" % p[ITER]]
        if self.banding:
            args.append("--banding")
        if self.colouring == "cycle":
            args.append("--colouring=cycle")
            if self.period is not None:
                args.append("--colour-period=%r" % self.period)
        elif self.colouring == "distance":
            args.append("--colouring=distance")
        if self.slopes:
            args += ["--slopes=%r" % self.slopes, "--slope-angle=%r" % self.slope_angle]
        if self.palette:
            args.append("--palette=" + self.palette)
        if self.hud:
            args += ["--hud", "--hud-time=0"]
        return args

    def time_field(self):
        """Where the status line prints the render time: the one part no headless render can know."""
        if not self.hud:
            return ()
        # The line is right-aligned at width - 16 and ends with "t = 0.000000 s   W x H".
        tail = len("   %d x %d" % (self.width, self.height)) + len(" s")
        x1 = self.width - 16 - 8 * tail
        x0 = x1 - 8 * len("0.000000")
        return ((x0, self.height - 24, x1 + 1, self.height - 15),)


_renders = {}


def windows_icon_argb():
    """The pixels of resources/orbelin.ico (one 64x64 32-bit image), as 0xAARRGGBB rows top down."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "orbelin.ico")
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 6 + 12)[0] + 40
    rows = [struct.unpack_from("<64I", data, offset + 256 * y) for y in range(64)]
    return [p for row in reversed(rows) for p in row]


def png_view(path):
    """The key=value pairs of the view a PNG of the program holds in its tEXt chunk."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"tEXt" and body.startswith(b"orbelin-view\0"):
            text = body[len(b"orbelin-view\0"):].decode()
            return dict(pair.split("=", 1) for pair in text.split())
    raise AssertionError("%s holds no orbelin-view chunk" % path)


def expected_frame(view):
    args = tuple(view.render_args())
    if args not in _renders:
        _renders[args] = h.render(RENDER, list(args))
    return _renders[args]


def auto_period(view):
    """The period the cycling colouring's auto choice finds for the view, as the renderer writes it."""
    with tempfile.TemporaryDirectory() as d:
        saved = os.path.join(d, "v.txt")
        subprocess.run([RENDER] + view.render_args() + ["-o", os.path.join(d, "v.ppm"), "--save-view", saved],
                       check=True, stderr=subprocess.DEVNULL, timeout=30)
        with open(saved) as f:
            return float(f.read().split("colourPeriod=")[1])


def arrow_pixels(start, end, shift=False, hud=False):
    """The arrow the program draws for a move to end, and its tip after the snaps."""
    cmd = [ARROW, str(W), str(H), str(start[0]), str(start[1]), str(end[0]), str(end[1])]
    if shift:
        cmd.append("--shift")
    if hud:
        cmd.append("--hud")
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, timeout=30).stdout.decode().split("\n")
    tip = tuple(int(v) for v in out[0].split()[1:3])
    return tip, [tuple(int(v) for v in line.split()) for line in out[1:] if line]


def check_tools():
    missing = [t for t in ("Xvfb", "xdotool", "setpriv") if shutil.which(t) is None]
    if missing:
        raise RuntimeError("%s not installed: run `bash scripts/deps.sh test`" % ", ".join(missing))


class ExplorerCase(unittest.TestCase):
    """One private Xvfb per group; every test starts the program afresh in its own folder."""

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
        # Nothing held over from a test that failed halfway.
        self.input.button_up(1)
        for key in ("Shift_L", "Control_R", "Control_L", "Alt_L"):
            self.input.key_up(key)
        # Park the pointer where no test presses, so a stray click cannot land anywhere.
        self.input.move(W - 1, H - 1)
        self.scratch = tempfile.mkdtemp(prefix="orbelin-e2e-")
        self.cwd = os.path.join(self.scratch, "work")
        os.mkdir(self.cwd)

    def tearDown(self):
        if self.prog is not None:
            self.prog.stop()
        outcome = getattr(self, "_outcome", None)
        if outcome is not None and not getattr(outcome, "success", True):
            # Kept for a look: the program's output and the last actual/expected frames.
            sys.stderr.write("kept %s\n" % self.scratch)
            if self.prog is not None:
                sys.stderr.write("program stderr:\n%s\n" % self.prog.stderr())
            return
        shutil.rmtree(self.scratch, ignore_errors=True)

    def start(self, user=None, cwd=None):
        self.prog = h.Program([os.path.abspath(ORBELIN)], self.server, cwd or self.cwd, user=user,
                              log_dir=self.scratch)
        self.win = self.x.find_window(TITLE, timeout=FRAME_TIMEOUT)
        self.view = View()
        self.shown = self.expect("the first frame")
        return self.win

    def window_image(self):
        return self.x.get_image(self.win)

    def expect(self, what, image=None, ignore=()):
        """Waits until the window shows the view (or the image given); returns what it shows."""
        if image is None:
            image = expected_frame(self.view)
            ignore = tuple(ignore) + self.view.time_field()
        self.shown = h.wait_for_image(self.window_image, image, timeout=FRAME_TIMEOUT, ignore=ignore,
                                      save_to=self.scratch, what=what)
        return self.shown

    def wait_pointer(self, hidden):
        h.wait_until(lambda: self.x.pointer_hidden() == hidden, timeout=FRAME_TIMEOUT,
                     what="the pointer to be %s" % ("hidden" if hidden else "shown"))

    def open_box(self, title):
        """Waits for the program's message box and for it to take the keyboard."""
        box = self.x.find_window(title, timeout=FRAME_TIMEOUT)
        h.wait_until(lambda: self.x.input_focus() == box, timeout=FRAME_TIMEOUT, what="the box to take the keys")
        return box

    def quit(self, key="Escape"):
        self.input.key(key)
        self.assertEqual(self.prog.wait(FRAME_TIMEOUT), 0)
        self.assertEqual(self.prog.stderr(), "")

    # Drags: the arrow is checked against the frame it was drawn over.

    def press(self, x, y):
        self.input.move(x, y)
        self.input.button_down(1)
        # The press repaints; the move that follows must find that paint done, as a user's would.
        time.sleep(0.5)
        self.drag_start = (x, y)
        self.drag_origin = (self.view.p[CX], self.view.p[CY])
        self.under_arrow = self.expect("the frame after the press")

    def move_with_arrow(self, x, y, shift=False):
        tip, pixels = arrow_pixels(self.drag_start, (x, y), shift=shift, hud=bool(self.view.hud))
        self.input.move(x, y)
        self.expect("the arrow to %s" % (tip,), image=self.under_arrow.inverted(pixels),
                    ignore=self.view.time_field())
        return tip


class WindowTest(ExplorerCase):
    def test_window_covers_the_screen_and_shows_the_first_frame(self):
        w = self.start()
        self.assertEqual(self.x.geometry(w), (0, 0, W, H))
        self.assertEqual(self.x.get_property(w, "WM_CLASS")[2], b"orbelin\0OrbelinFullScreenClass\0")
        self.assertEqual(self.x.get_text_property(w, "WM_NAME"), TITLE)
        self.assertEqual(self.x.get_text_property(w, "_NET_WM_NAME"), TITLE)
        state = self.x.get_cardinals(w, "_NET_WM_STATE")
        self.assertIn(self.x.intern_atom("_NET_WM_STATE_FULLSCREEN"), state)
        motif = self.x.get_cardinals(w, "_MOTIF_WM_HINTS")
        self.assertEqual((motif[0] & 2, motif[2]), (2, 0), "decorations must be off")
        icon = self.x.get_cardinals(w, "_NET_WM_ICON")
        self.assertEqual((icon[0], icon[1], len(icon)), (64, 64, 2 + 64 * 64))
        self.assertEqual(icon[2:], windows_icon_argb(), "the same icon as the Windows program's")
        protocols = self.x.get_cardinals(w, "WM_PROTOCOLS")
        self.assertIn(self.x.intern_atom("WM_DELETE_WINDOW"), protocols)
        # The arrow cursor over the window, not a hidden one.
        self.input.move(W // 3, H // 3)
        self.wait_pointer(hidden=False)
        self.quit()

    def test_close_request_ends_with_exit_code_0(self):
        w = self.start()
        self.x.send_delete_window(w)
        self.assertEqual(self.prog.wait(FRAME_TIMEOUT), 0)
        self.assertEqual(self.prog.stderr(), "")

    def test_exposed_part_is_repainted_and_nothing_is_erased(self):
        self.start()
        self.view.mode = 1
        self.input.key("Tab")
        frame = self.expect("Mandelbrot")
        # A covered part comes back from a repaint of that part alone.
        cover = self.x.cover(100, 50, 200, 120)
        self.x.destroy(cover)
        self.expect("the uncovered part repainted", image=frame)
        self.quit()

    def test_help_and_version_need_no_display(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)

        def run(*args):
            return subprocess.run([ORBELIN] + list(args), env=env, cwd=self.cwd, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=30)

        r = run("--help")
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertTrue(r.stdout.startswith(b"Usage: orbelin "), r.stdout[:80])
        for action in (b"Right click", b"* and /", b"Escape"):
            self.assertIn(action, r.stdout)
        r = run("--version")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"orbelin 0.03c\n", b""))
        for args in (["--bogus"], ["--help", "--version"], ["-"]):
            r = run(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual((r.stdout, len(r.stderr.splitlines())), (b"", 1), args)
        self.assertEqual(os.listdir(self.cwd), [])

    def test_no_display_is_an_error(self):
        env = dict(os.environ)
        for display in (None, ":%d" % (self.server.number + 57)):
            env.pop("DISPLAY", None)
            if display:
                env["DISPLAY"] = display
            r = subprocess.run([ORBELIN], env=env, cwd=self.cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=30)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn(b"display", r.stderr)
            self.assertEqual(r.stdout, b"")


class KeysTest(ExplorerCase):
    def test_tab_cycles_the_modes_and_each_keeps_its_record(self):
        self.start()
        self.input.key("Right")
        self.view.arrow("Right")
        self.expect("Julia moved right")
        for key in ("Tab", "Down", "Tab", "Home", "Tab", "Tab"):
            self.input.key(key)
            if key == "Tab":
                self.view.mode = (self.view.mode + 1) % 3
            elif key == "Home":
                self.view.home()
            else:
                self.view.arrow(key)
            self.expect("%s after %s" % (MODES[self.view.mode], key))
        self.assertEqual(self.view.mode, 1)
        self.quit()

    def test_view_keys(self):
        self.start()
        v = self.view
        # Each row: keys sent, the change to the view, what the step shows.
        steps = [
            (["Left"], lambda: v.arrow("Left"), "Left"),
            (["Up"], lambda: v.arrow("Up"), "Up"),
            (["Down", "Down"], lambda: (v.arrow("Down"), v.arrow("Down")), "Down twice"),
            (["Right"], lambda: v.arrow("Right"), "Right"),
            (["Home"], v.home, "Home"),
            (["KP_Left", "KP_Up"], lambda: (v.arrow("Left"), v.arrow("Up")), "keypad arrows, NumLock off"),
            (["KP_Home"], v.home, "keypad Home"),
            (["equal", "shift+equal", "KP_Add"], lambda: v.p.__setitem__(ITER, v.p[ITER] + 3), "three plus keys"),
            (["minus", "KP_Subtract"] * 3, lambda: v.p.__setitem__(ITER, v.p[ITER] - 6), "six minus keys"),
            (["Prior"] * 50, lambda: [v.hue_up() for _ in range(50)], "hue up to 360"),
            (["Prior"], v.hue_up, "hue 360 -> 0"),
            (["Next"], v.hue_down, "hue 0 -> 360"),
            (["Next", "Next"], lambda: (v.hue_down(), v.hue_down()), "hue 358"),
            (["KP_Prior", "KP_Next", "KP_Next"], v.hue_down, "keypad Page Up/Down"),
            (["F5"], lambda: setattr(v, "colouring", "cycle"), "cycling colouring, auto period"),
            (["F6"], lambda: setattr(v, "period", auto_period(v) / 2), "period halved from the auto one"),
            (["F7", "F7"], lambda: setattr(v, "period", v.period * 4), "period doubled twice"),
            (["F5"], lambda: setattr(v, "colouring", "seed"), "seed colouring again"),
            (["F4"], lambda: setattr(v, "banding", 1), "banding on"),
            (["F3"], lambda: setattr(v, "hud", 1), "display on"),
            (["Tab"], lambda: setattr(v, "mode", 1), "Mandelbrot with the display"),
            (["F4"], lambda: setattr(v, "banding", 0), "banding off"),
            (["Tab", "Home"], lambda: (setattr(v, "mode", 2), v.home()), "Newton after Home"),
            (["F3"], lambda: setattr(v, "hud", 0), "display off"),
        ]
        for keys, change, what in steps:
            self.input.key(*keys)
            change()
            self.expect(what)
        self.assertEqual(v.p[CX], -0.5)
        self.quit()

    def test_colouring_keys(self):
        self.start()
        v = self.view
        palettes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "palettes")
        shipped = [os.path.join(palettes, n) for n in ("dusk.txt", "ember.map", "glacier.txt")]
        steps = [
            (["d"], lambda: setattr(v, "colouring", "distance"), "D: distance colouring"),
            (["s"], lambda: setattr(v, "slopes", 0.5), "S: slope shading"),
            (["shift+s"], lambda: setattr(v, "slope_angle", 90), "Shift+S: the light turned"),
            (["p"], lambda: setattr(v, "palette", shipped[0]), "P: the first shipped palette"),
            (["P", "p"], lambda: setattr(v, "palette", shipped[2]), "P twice: the last one"),
            (["d", "s"], lambda: (setattr(v, "colouring", "seed"), setattr(v, "slopes", 0)), "D and S off"),
            (["p"], lambda: setattr(v, "palette", None), "P: the built-in palette again"),
        ]
        for keys, change, what in steps:
            self.input.key(*keys)
            change()
            self.expect(what)
        self.quit()

    def test_a_held_key_applies_once_per_press_event(self):
        self.start()
        # A second client sees the same key events the program gets, auto-repeats included.
        self.x.select_input(self.win, 1)  # KeyPress
        self.x.take_events()
        self.input.key_down("Right")
        time.sleep(1.2)
        self.input.key_up("Right")
        time.sleep(0.2)
        presses = [e for e in self.x.take_events() if e[0] == 2]
        self.assertGreaterEqual(len(presses), 3, "the server repeats a held key")
        self.assertEqual(len({keycode for _, keycode in presses}), 1)
        for _ in presses:
            self.view.arrow("Right")
        self.expect("%d moves for %d press events" % (len(presses), len(presses)))
        self.quit()

    def test_space_recentres_on_the_pointer(self):
        self.start()
        for x, y in ((W // 2, H // 2), (W // 4, H - 40), (W - 3, 7)):
            self.input.move(x, y)
            self.input.key("space")
            self.view.recentre(x, y)
            self.expect("re-centred on (%d, %d)" % (x, y))
        self.quit()

    def test_right_ctrl_changes_the_julia_constant_and_left_ctrl_does_not(self):
        self.start()
        self.input.key_down("Control_R")
        self.input.key("Left", "Up", "Up")
        for key in ("Left", "Up", "Up"):
            self.view.julia_constant(key)
        # Held right Ctrl: these are no commands; Home still is.
        self.input.key("Tab", "F3", "F4", "Prior", "equal", "KP_Subtract", "space")
        self.input.key("Right")
        self.view.julia_constant("Right")
        self.input.key_up("Control_R")
        self.expect("c changed with right Ctrl")
        self.input.key("ctrl+Right")
        self.view.arrow("Right")
        self.expect("left Ctrl + Right moves the view")
        self.input.key_down("Control_R")
        self.input.key("Home")
        self.view.home()
        self.input.key_up("Control_R")
        self.expect("Home with right Ctrl")
        self.quit()

    def test_keys_that_are_no_commands_change_nothing(self):
        self.start()
        self.input.key("F3")
        self.view.hud = 1
        before = self.expect("the display on")
        self.input.key("alt+Tab", "alt+Right", "alt+F3", "alt+Prior", "alt+equal", "F10", "F8", "F12", "z",
                       "1", "Return", "BackSpace", "Shift_L", "Control_L", "Insert", "End")
        self.input.key_down("Control_R")
        self.input.key("Tab", "F2", "F3", "F4", "Prior", "Next", "equal", "KP_Subtract", "space")
        self.input.key_up("Control_R")
        # The box comes after them all. Not one of them repainted: a paint would have printed
        # another render time.
        self.input.key("F1")
        box = self.open_box("Info")
        bx, by, bw, bh = self.x.geometry(box)
        self.assertEqual(h.describe_diff(self.window_image().diff(before, ignore=((bx, by, bx + bw, by + bh),)),
                                         self.window_image(), before), "images are equal")
        self.input.key("Return")
        h.wait_until(lambda: box not in self.x.top_level_windows(), timeout=FRAME_TIMEOUT, what="the box to close")
        self.assertEqual(os.listdir(self.cwd), [], "F2 with right Ctrl wrote nothing")
        self.input.key("F3")
        self.view.hud = 0
        # With NumLock on the keypad types digits, except with Shift, as on Windows.
        self.input.key("Num_Lock", "KP_Left", "KP_Up", "KP_Home", "KP_Prior", "shift+KP_Right", "Num_Lock")
        self.view.arrow("Right")
        # What the window shows now must be the effect of these two alone.
        self.input.key("Down")
        self.view.arrow("Down")
        self.expect("Shift+keypad Right and Down after the keys that do nothing")
        # Alt+Escape is no command either: the program stays.
        self.input.key("alt+Escape")
        self.input.key("Up")
        self.view.arrow("Up")
        self.expect("Up after Alt+Escape")
        self.assertTrue(self.prog.running(), "Alt+Escape ended the program")
        self.quit()


class MouseTest(ExplorerCase):
    def test_drag_pans_with_a_live_arrow_and_a_hidden_pointer(self):
        self.start()
        self.press(300, 200)
        self.wait_pointer(hidden=True)
        self.move_with_arrow(340, 175)
        self.move_with_arrow(240, 260)  # the old arrow erased, the new one drawn
        self.move_with_arrow(1, H - 2)  # the head reaches past the edge: clipped
        self.input.move(250, 230)
        self.input.button_up(1)
        self.view.pan(self.drag_origin, self.drag_start, (250, 230))
        self.expect("the pan after the release")
        self.wait_pointer(hidden=False)
        self.quit()

    def test_shift_drag_snaps_to_45_degrees(self):
        self.start()
        self.input.key("Tab")
        self.view.mode = 1
        self.expect("Mandelbrot")
        self.input.key_down("Shift_L")
        self.press(400, 300)
        self.move_with_arrow(450, 315, shift=True)
        tip = self.move_with_arrow(405, 188, shift=True)
        self.assertEqual(tip[0], 400, "(5, -112) snaps straight up")
        self.input.move(430, 270)  # (30, -30) stays
        self.input.move(455, 255)  # (55, -45) becomes 45 degrees up-right
        self.input.button_up(1)
        self.input.key_up("Shift_L")
        end, _ = arrow_pixels(self.drag_start, (455, 255), shift=True)
        self.assertEqual(end, (400 + int(math.hypot(55, 45) * math.cos(-math.pi / 4)),
                               300 + int(math.hypot(55, 45) * math.sin(-math.pi / 4))))
        self.view.pan(self.drag_origin, self.drag_start, end)
        self.expect("the snapped pan")
        # A drag without Shift at the release is not snapped, whatever the moves were.
        self.input.key_down("Shift_L")
        self.press(100, 100)
        self.move_with_arrow(160, 110, shift=True)
        self.input.key_up("Shift_L")
        self.input.move(160, 110)
        self.input.button_up(1)
        self.view.pan(self.drag_origin, self.drag_start, (160, 110))
        self.expect("the unsnapped pan")
        self.quit()

    def test_centre_snap_with_the_display_on(self):
        self.start()
        self.input.key("F3")
        self.view.hud = 1
        self.expect("the display on")
        cx, cy = W // 2, H // 2
        self.press(cx - 200, cy + 100)
        tip = self.move_with_arrow(cx + 15, cy - 10)
        self.assertEqual(tip, (cx, cy))
        tip = self.move_with_arrow(cx + 17, cy)
        self.assertEqual(tip, (cx + 17, cy), "17 pixels off is outside the snap")
        tip = self.move_with_arrow(cx - 16, cy + 16)
        self.assertEqual(tip, (cx, cy))
        # The release pans by its own point, not the snapped one.
        self.input.button_up(1)
        self.view.pan(self.drag_origin, self.drag_start, (cx - 16, cy + 16))
        self.expect("the pan by the release point")
        self.quit()

    def test_wheel_zooms_at_once_also_during_a_drag(self):
        self.start()
        self.input.click(4)
        self.view.wheel(120)
        self.expect("one notch in")
        self.input.click(5, repeat=3)
        for _ in range(3):
            self.view.wheel(-120)
        self.expect("three notches out")
        # Horizontal wheel buttons do nothing (the right one zooms, the middle one held too).
        self.input.click(6)
        self.input.click(7)
        # During a drag: keys move the view until the release puts the centre back.
        self.press(500, 300)
        self.input.key("Right", "Right", "Up")
        for key in ("Right", "Right", "Up"):
            self.view.arrow(key)
        self.expect("keys during a drag")
        self.input.click(4)
        self.view.wheel(120)
        self.expect("a notch during a drag applies at once")
        self.input.button_up(1)
        self.view.pan(self.drag_origin, self.drag_start, (500, 300))
        self.expect("the release at the press point restores the centre, keeps the zoom")
        # A press without a move, twice (a double click): two drags, pointer shown after.
        self.input.click(1, repeat=2)
        self.input.key("Left")
        self.view.arrow("Left")
        self.expect("Left after a double click")
        self.assertFalse(self.x.pointer_hidden())
        self.quit()

    def test_the_release_pans_the_record_active_then(self):
        self.start()
        self.press(400, 200)
        julia_origin = self.drag_origin
        self.input.key("Tab")
        self.view.mode = 1
        self.expect("Mandelbrot during the drag")
        self.input.move(430, 180)
        self.input.button_up(1)
        # The Mandelbrot record gets the Julia centre of the press, moved with its own zoom.
        self.view.pan(julia_origin, self.drag_start, (430, 180))
        self.expect("Mandelbrot panned from the Julia centre")
        self.input.key("Tab", "Tab")
        self.view.mode = 0
        self.expect("Julia as it was")
        self.quit()

    def test_other_buttons_during_a_drag_change_nothing(self):
        self.start()
        self.press(200, 200)
        # Another button's press and release are no drag events; the left one is still held.
        self.input.click(3)
        self.move_with_arrow(260, 220)
        self.input.button_up(1)
        self.view.pan(self.drag_origin, self.drag_start, (260, 220))
        self.expect("the pan")
        self.wait_pointer(hidden=False)
        self.quit()

    def test_uncovering_during_a_drag_repaints_only_that_part(self):
        self.start()
        self.press(100, 100)
        self.move_with_arrow(300, 160)
        arrow = self.shown
        cover = self.x.cover(W - 300, H - 200, 250, 150)
        self.x.destroy(cover)
        self.expect("the arrow intact after a repaint elsewhere", image=arrow)
        self.move_with_arrow(320, 200)  # no ghost of the old arrow
        self.input.button_up(1)
        self.view.pan(self.drag_origin, self.drag_start, (320, 200))
        self.expect("the pan")
        self.quit()


class NavigationTest(ExplorerCase):
    def test_right_click_zooms_about_the_pointer_and_f2_keeps_that_view(self):
        self.start()
        self.input.key("Tab")
        self.view.mode = 1
        self.expect("Mandelbrot")
        for x, y, shift in ((700, 150, False), (700, 150, False), (123, 456, False), (900, 20, True)):
            self.input.move(x, y)
            if shift:
                self.input.key_down("Shift_L")
            self.input.click(3)
            if shift:
                self.input.key_up("Shift_L")
            self.view.zoom_about(x, y, 0.5 if shift else 2.0)
            self.expect("a right click at (%d, %d)%s" % (x, y, " with Shift" if shift else ""))
        # * and /, on the keypad and on the main keyboard, double and halve the limit.
        self.input.key("KP_Multiply", "asterisk", "slash")
        self.view.p[ITER] = 512
        shown = self.expect("the limit doubled twice and halved")
        self.input.key("F2")
        folder = os.path.join(self.cwd, "screenshots")
        shots = h.wait_until(lambda: [n for n in os.listdir(folder) if n.endswith(".png")]
                             if os.path.isdir(folder) else None, timeout=FRAME_TIMEOUT, what="the screenshot")
        path = os.path.join(folder, shots[0])
        view = png_view(path)
        p = self.view.p
        self.assertEqual(view["mode"], "mandelbrot")
        self.assertEqual(float(view["zoom"]), 0.165 * 4)
        self.assertEqual((float(view["centerX"]), float(view["centerY"])), (p[CX], p[CY]))
        self.assertEqual(int(view["maxIter"]), 512)
        self.assertEqual(h.read_png(path), shown)
        # J: the Julia set of the point under the pointer, then back to this view.
        self.input.move(250, 400)
        self.input.key("j")
        self.view.julia_at(250, 400)
        self.expect("the Julia set of the point under the pointer")
        self.input.key("J")
        self.view.julia_at(250, 400)
        self.assertEqual(self.expect("the Mandelbrot view again"), shown)
        self.quit()

    def test_r_after_tab_and_zoom_restores_the_record(self):
        self.start()
        self.input.key("Right", "Prior")
        self.view.arrow("Right")
        self.view.hue_up()
        self.input.key("Tab")
        self.view.mode = 1
        self.input.click(4, repeat=2)
        self.view.wheel(120)
        self.view.wheel(120)
        self.input.move(300, 100)
        self.input.click(3)
        self.view.zoom_about(300, 100, 2.0)
        self.input.key("Down", "KP_Multiply", "Next", "F4")
        self.view.arrow("Down")
        self.view.p[ITER] *= 2
        self.view.hue_down()
        self.view.banding = 1
        self.expect("Mandelbrot moved, zoomed, recoloured")
        self.input.key("r")
        self.view.records[1] = list(START[1])
        self.expect("the Mandelbrot record back at its start, banding still on")
        self.input.key("Tab", "Tab")
        self.view.mode = 0
        self.expect("Julia as it was left: R reset only the active record")
        self.quit()

    def test_h_shows_the_keys_in_a_box_and_changes_nothing(self):
        self.start()
        before = self.shown
        self.input.key("h")
        box = self.open_box("Keys and mouse")
        bx, by, bw, bh = self.x.geometry(box)
        self.assertTrue(bw <= W and bh <= H, (bw, bh))
        text = self.x.get_image(box)
        self.assertGreater(len(set(text.rgb[i:i + 3] for i in range(0, len(text.rgb), 3))), 2,
                           "the box shows its text")
        self.input.key("Return")
        h.wait_until(lambda: box not in self.x.top_level_windows(), timeout=FRAME_TIMEOUT, what="the box to close")
        self.expect("the frame as before the box", image=before)
        self.quit()


LOG_LINE = re.compile(rb"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) ((?:-?\d+\.\d{6} ){5})(-?\d+) (-?\d+) ([012]) \r\n$")


class FilesTest(ExplorerCase):
    def log_lines(self):
        with open(os.path.join(self.cwd, "saved.txt"), "rb") as f:
            data = f.read()
        lines = data.split(b"\r\n")
        self.assertEqual(lines[-1], b"", "the log ends in CR LF")
        return [line + b"\r\n" for line in lines[:-1]]

    def screenshots(self):
        # Final names only: a picture being written still has its temporary name.
        folder = os.path.join(self.cwd, "screenshots")
        return sorted(n for n in os.listdir(folder) if n.endswith(".png")) if os.path.isdir(folder) else []

    def wait_for_files(self, lines, shots):
        h.wait_until(lambda: len(self.screenshots()) >= shots and os.path.exists(os.path.join(self.cwd, "saved.txt"))
                     and len(self.log_lines()) >= lines, timeout=FRAME_TIMEOUT, what="the files of F2")
        self.assertEqual(len(self.screenshots()), shots)
        self.assertEqual(len(self.log_lines()), lines)
        self.assertEqual(sorted(os.listdir(os.path.join(self.cwd, "screenshots"))), self.screenshots(),
                         "no temporary left once the pictures are there")

    def check_line(self, line, fields, before, after):
        m = LOG_LINE.match(line)
        self.assertIsNotNone(m, line)
        stamp = datetime.datetime.strptime(m.group(1).decode(), "%Y-%m-%d %H:%M:%S")
        self.assertTrue(before.replace(microsecond=0) <= stamp <= after, (stamp, before, after))
        self.assertEqual(line[20:-2], fields)

    def check_png(self, name, image, before, after):
        m = re.match(r"^Screen_(\d{8}_\d{6})(_\d+)?\.png$", name)
        self.assertIsNotNone(m, name)
        stamp = datetime.datetime.strptime(m.group(1), "%Y%m%d_%H%M%S")
        self.assertTrue(before.replace(microsecond=0) <= stamp <= after, (stamp, before, after))
        self.assertEqual(h.read_png(os.path.join(self.cwd, "screenshots", name)), image, name)

    def test_f2_logs_the_view_and_saves_what_the_window_shows(self):
        self.start()
        before = datetime.datetime.now()
        self.input.key("F2")
        self.wait_for_files(1, 1)
        after = datetime.datetime.now()
        self.check_line(self.log_lines()[0], b"0.220000 0.000000 0.000000 -0.800000 0.159120 310 512 0 ", before, after)
        self.check_png(self.screenshots()[0], self.window_image(), before, after)
        self.assertEqual(self.window_image(), expected_frame(self.view), "F2 repaints nothing")
        first = self.screenshots()

        # Mandelbrot with the display: three in a row, in one second or two, none lost.
        self.input.key("Tab", "F3", "minus")
        self.view.mode, self.view.hud = 1, 1
        self.view.p[ITER] -= 1
        shown = self.expect("Mandelbrot with the display")
        before = datetime.datetime.now()
        self.input.key("F2", "F2", "F2")
        self.wait_for_files(4, 4)
        after = datetime.datetime.now()
        self.assertEqual(self.window_image(), shown, "no repaint: the render time stays")
        for line in self.log_lines()[1:]:
            self.check_line(line, b"0.165000 -0.500000 0.000000 0.000000 0.000000 324 255 1 ", before, after)
        shots = [n for n in self.screenshots() if n not in first]
        for name in shots:
            self.check_png(name, shown, before, after)
        # Three in at most two seconds: at least two share a second, so one needs a suffix.
        if after - before < datetime.timedelta(seconds=1):
            self.assertTrue(any(re.search(r"_\d{6}_[23]\.png$", n) for n in shots), shots)

        # Newton: its zoom is logged as 0.000000; during a drag the screenshot holds the arrow.
        self.input.key("Tab", "F3")
        self.view.mode, self.view.hud = 2, 0
        self.expect("Newton")
        self.press(200, 150)
        self.move_with_arrow(260, 180)
        with_arrow = self.shown
        self.input.key("F2")
        self.wait_for_files(5, 5)
        self.check_line(self.log_lines()[4], b"0.000000 0.000000 0.000000 0.000000 0.000000 246 54 2 ",
                        before, datetime.datetime.now())
        newest = max(self.screenshots(), key=lambda n: os.path.getmtime(os.path.join(self.cwd, "screenshots", n)))
        self.check_png(newest, with_arrow, before, datetime.datetime.now())
        self.input.button_up(1)
        self.view.pan(self.drag_origin, self.drag_start, (260, 180))
        self.expect("the pan")
        self.assertEqual([n for n in os.listdir(self.cwd) if n not in ("saved.txt", "saved-views.txt", "screenshots")], [])
        self.quit()

    def test_the_middle_button_held_zooms_toward_the_pointer(self):
        self.start()
        self.input.key("Tab")
        self.view.mode = 1
        shown = self.expect("Mandelbrot")
        p = self.view.p
        x, y = 700, 150
        s = self.view.pixel_scale()
        point = (p[CX] + (x - W / 2.0) * s, p[CY] + (y - H / 2.0) * s)
        self.input.move(x, y)
        self.input.button_down(2)
        time.sleep(2)
        self.input.button_up(2)
        time.sleep(0.3)
        self.input.key("F2")
        self.wait_for_files(1, 1)
        path = os.path.join(self.cwd, "screenshots", self.screenshots()[0])
        view = png_view(path)
        factor = float(view["zoom"]) / p[ZOOM]
        sys.stderr.write("a 2 s hold of the middle button zoomed by %.2f\n" % factor)
        # Each step is one real frame and takes at most a capped share of the time: where frames are
        # slow (the sanitizers on a busy machine), fewer steps zoom less.
        slow = os.environ.get("ORBELIN_SANITIZED", "0") in ("1", "ON", "TRUE", "true")
        self.assertTrue((1.3 if slow else 2.5) < factor < 4.5, factor)
        # The point under the pointer stayed there, within a pixel.
        s1 = 1.0 / (W * float(view["zoom"]))
        under = (float(view["centerX"]) + (x - W / 2.0) * s1, float(view["centerY"]) + (y - H / 2.0) * s1)
        self.assertLess(max(abs(under[0] - point[0]), abs(under[1] - point[1])), s1)
        image = h.read_png(path)
        self.assertNotEqual(image, shown)
        self.assertEqual(h.render(RENDER, ["--from-png", path]), image, "the renderer's frame of that view")
        self.quit()

    def test_screenshot_renders_again_from_its_own_chunk(self):
        # Newton, whose zoom the log cannot hold, moved, zoomed and banded: the screenshot's
        # embedded view gives the same frame back through the headless renderer.
        self.start()
        self.input.key("Tab", "Tab", "F4", "Right", "Right", "Prior")
        self.view.mode, self.view.banding = 2, 1
        self.view.arrow("Right")
        self.view.arrow("Right")
        self.view.hue_up()
        self.input.click(4, repeat=3)
        for _ in range(3):
            self.view.wheel(120)
        shown = self.expect("the view to note")
        self.input.key("F2")
        self.wait_for_files(1, 1)
        path = os.path.join(self.cwd, "screenshots", self.screenshots()[0])
        self.assertEqual(h.read_png(path), shown)
        self.assertEqual(h.render(RENDER, ["--from-png", path]), shown, "the chunk's view renders the same frame")
        self.quit()

    def test_log_in_a_read_only_folder_reports_and_still_runs(self):
        # Root writes anywhere: as root the program runs as an unprivileged user in root's folder.
        if os.geteuid() == 0:
            os.chmod(self.scratch, 0o755)
            user = "nobody"
        else:
            os.chmod(self.cwd, 0o555)
            user = None
        self.start(user=user)
        self.input.key("F2", "Right")
        self.view.arrow("Right")
        self.expect("still running after F2")
        self.assertEqual(self.prog.stdout(), "Failed to open file for writing. Error code: 13\n")
        self.assertEqual(os.listdir(self.cwd), [])
        self.input.key("Escape")
        self.assertEqual(self.prog.wait(FRAME_TIMEOUT), 0)
        self.assertEqual(self.prog.stderr(), "orbelin: cannot write saved-views.txt (error 13)\n")

    def test_f2_onto_fifos_without_a_reader_goes_on_at_once(self):
        # A FIFO that no process reads would hold an open for ever: the logs are refused at once,
        # F2 after F2, and the keys go on working; a FIFO in the place of the folder gets no picture.
        cases = (("log", ("saved.txt", "saved-views.txt"), 2, "Failed to open file for writing. Error code: 6\n" * 2,
                  "orbelin: cannot write saved-views.txt (error 6)\n" * 2),
                 ("folder", ("screenshots",), 0, "", ""))
        for name, fifos, shots, stdout, stderr in cases:
            with self.subTest(name):
                self.cwd = os.path.join(self.scratch, name)
                os.mkdir(self.cwd)
                for fifo in fifos:
                    os.mkfifo(os.path.join(self.cwd, fifo))
                self.start()
                self.input.key("F2", "Right", "F2", "Right")
                self.view.arrow("Right")
                self.view.arrow("Right")
                self.expect("the keys after F2 onto a FIFO")
                h.wait_until(lambda: len(self.screenshots()) == shots, timeout=FRAME_TIMEOUT, what="the pictures")
                self.input.key("Escape")
                self.assertEqual(self.prog.wait(FRAME_TIMEOUT), 0)
                self.assertEqual(self.prog.stdout(), stdout)
                self.assertEqual(self.prog.stderr(), stderr)
                for fifo in fifos:
                    self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(self.cwd, fifo)).st_mode), fifo)

    def test_f1_box_takes_the_keys_and_the_main_window_keeps_repainting(self):
        main = self.start()
        for closer in ("Return", "space", "Escape", "click"):
            self.input.key("F1")
            box = self.open_box("Info")
            self.assertEqual(self.x.transient_for(box), main)
            bx, by, bw, bh = self.x.geometry(box)
            self.assertEqual((bx + bw // 2 - W // 2, by + bh // 2 - H // 2), (0, 0), "the box is centred")
            # Keys go to the box, not to the explorer.
            self.input.key("Tab", "Right", "F3")
            # An uncovered part of the main window is repainted while the box is open.
            cover = self.x.cover(10, 10, 120, 80)
            self.x.destroy(cover)
            self.expect("the main window repaints under the box", image=expected_frame(self.view),
                        ignore=((bx, by, bx + bw, by + bh),))
            if closer == "click":
                self.input.move(bx + bw // 2, by + bh - 12 - 11)
                self.input.click(1)
            else:
                self.input.key(closer)
            h.wait_until(lambda: box not in self.x.top_level_windows(), timeout=FRAME_TIMEOUT, what="the box to close")
            self.expect("the area of the box repainted, nothing else changed (closed by %s)" % closer)
        self.assertTrue(self.prog.running())
        self.quit()


class FailuresTest(ExplorerCase):
    def test_close_request_while_the_box_is_open_ends_after_it(self):
        main = self.start()
        self.input.key("F1")
        self.open_box("Info")
        self.x.send_delete_window(main)
        time.sleep(0.3)
        self.assertTrue(self.prog.running())
        self.input.key("Return")
        self.assertEqual(self.prog.wait(FRAME_TIMEOUT), 0)

    def test_failed_frame_buffer_allocation_shows_the_error_and_exits_1(self):
        # Blocks of a frame buffer's size fail: through the sanitizer's allocator when it is in,
        # else through a preloaded malloc.
        if os.environ.get("ORBELIN_SANITIZED", "0") in ("1", "ON", "TRUE", "true"):
            env = {"ASAN_OPTIONS": "max_allocation_size_mb=1:allocator_may_return_null=1"}
        else:
            env = {"LD_PRELOAD": os.environ["ORBELIN_FAIL_MALLOC"], "ORBELIN_FAIL_MALLOC_AT": str(1 << 20)}
        self.assertGreater(W * H * 3, 1 << 20)
        self.prog = h.Program([os.path.abspath(ORBELIN)], self.server, self.cwd, env=env, log_dir=self.scratch)
        box = self.open_box("Error")
        _, _, bw, bh = self.x.geometry(box)

        def error_icon_shown():
            picture = self.x.get_image(box)
            return any(picture.pixel(x, y) == (0xC8, 0x28, 0x28) for y in range(bh) for x in range(bw // 3))

        h.wait_until(error_icon_shown, timeout=FRAME_TIMEOUT, what="the box's error icon")
        time.sleep(0.3)
        self.assertTrue(self.prog.running())
        self.input.key("Return")
        self.assertEqual(self.prog.wait(FRAME_TIMEOUT), 1)
        said = [line for line in self.prog.stderr().splitlines() if "AddressSanitizer failed to allocate" not in line]
        self.assertEqual(said, [])

    def test_input_storm_renders_the_final_view(self):
        self.start()
        keys = ["Right"] * 40 + ["Prior"] * 30 + ["equal"] * 20 + ["Down"] * 15
        self.input.key(*keys)
        for k in keys:
            if k in ("Right", "Down"):
                self.view.arrow(k)
            elif k == "Prior":
                self.view.hue_up()
            else:
                self.view.p[ITER] += 1
        self.input.click(4, repeat=5)
        for _ in range(5):
            self.view.wheel(120)
        self.expect("the final view after a burst of input")
        self.quit()


def as_depth16(image):
    """The picture as a 5-6-5 visual shows it, expanded the way a read-back expands it."""
    five = bytes(((v >> 3) * 255 + 15) // 31 for v in range(256))
    six = bytes(((v >> 2) * 255 + 31) // 63 for v in range(256))
    out = bytearray(image.rgb)
    out[0::3] = bytes(out[0::3]).translate(five)
    out[1::3] = bytes(out[1::3]).translate(six)
    out[2::3] = bytes(out[2::3]).translate(five)
    return h.Image(image.width, image.height, out)


class VisualsTest(unittest.TestCase):
    """Servers other than the usual one: no MIT-SHM (plain image transfer), and a 16-bit visual."""

    @classmethod
    def setUpClass(cls):
        check_tools()

    def run_program(self, server, convert):
        scratch = tempfile.mkdtemp(prefix="orbelin-e2e-")
        cwd = os.path.join(scratch, "work")
        os.mkdir(cwd)
        prog = h.Program([os.path.abspath(ORBELIN)], server, cwd, log_dir=scratch)
        try:
            inp = h.Input(server)
            win = server.x.find_window(TITLE, timeout=FRAME_TIMEOUT)
            view = View()
            capture = lambda: server.x.get_image(win)  # noqa: E731
            h.wait_for_image(capture, convert(expected_frame(view)), timeout=FRAME_TIMEOUT, what="the first frame")
            inp.key("Tab", "Right")
            view.mode = 1
            view.arrow("Right")
            h.wait_for_image(capture, convert(expected_frame(view)), timeout=FRAME_TIMEOUT, what="Mandelbrot")
            # A partial repaint and a drag's arrow.
            cover = server.x.cover(40, 30, 100, 60)
            server.x.destroy(cover)
            under = h.wait_for_image(capture, convert(expected_frame(view)), timeout=FRAME_TIMEOUT,
                                     what="the uncovered part")
            inp.move(300, 200)
            inp.button_down(1)
            time.sleep(0.3)
            _, pixels = arrow_pixels((300, 200), (350, 260))
            inp.move(350, 260)
            shown = h.wait_for_image(capture, under.inverted(pixels), timeout=FRAME_TIMEOUT, what="the arrow")
            inp.key("F2")
            folder = os.path.join(cwd, "screenshots")
            # Its final name, not the temporary it is written under.
            pngs = lambda: [n for n in os.listdir(folder) if n.endswith(".png")] if os.path.isdir(folder) else []
            h.wait_until(pngs, timeout=FRAME_TIMEOUT, what="the screenshot")
            self.assertEqual(h.read_png(os.path.join(folder, pngs()[0])), shown)
            inp.button_up(1)
            inp.key("Escape")
            self.assertEqual(prog.wait(FRAME_TIMEOUT), 0)
            self.assertEqual(prog.stderr(), "")
        finally:
            prog.stop()
            shutil.rmtree(scratch, ignore_errors=True)

    def test_without_mit_shm(self):
        with h.XServer(W, H, 24, extra_args=["-extension", "MIT-SHM"]) as server:
            self.run_program(server, lambda image: image)

    def test_16_bit_visual(self):
        with h.XServer(W, H, 16) as server:
            self.run_program(server, as_depth16)


if __name__ == "__main__":
    unittest.main()
