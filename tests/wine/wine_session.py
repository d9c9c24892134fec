"""Runs orbelin.exe under Wine on its own Xvfb screen: prefix, display, input, pixels, files."""
import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib

SCREEN_WIDTH = 320
SCREEN_HEIGHT = 240
WINDOW_TITLE = "Orbelin 0.03c"

# The Wine loader and server; Debian's wine64 package installs them outside PATH.
WINE = shutil.which("wine") or shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"


class TimeoutError_(AssertionError):
    pass


def wait_for(predicate, timeout, what, interval=0.05):
    """Polls until predicate() is truthy; returns its value or fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError_(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


class _XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong),
        ("green_mask", ctypes.c_ulong),
        ("blue_mask", ctypes.c_ulong),
    ]


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class _XFixesCursorImage(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_short),
        ("y", ctypes.c_short),
        ("width", ctypes.c_ushort),
        ("height", ctypes.c_ushort),
        ("xhot", ctypes.c_ushort),
        ("yhot", ctypes.c_ushort),
        ("cursor_serial", ctypes.c_ulong),
        ("pixels", ctypes.POINTER(ctypes.c_ulong)),
        ("atom", ctypes.c_ulong),
        ("name", ctypes.c_char_p),
    ]


class XScreen:
    """A connection to the X server for reading the root's pixels (what the user sees)."""

    def __init__(self, display):
        self._x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x = self._x
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(_XEvent)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._dpy = x.XOpenDisplay(display.encode())
        if not self._dpy:
            raise RuntimeError(f"cannot open display {display}")
        self._root = x.XDefaultRootWindow(self._dpy)

    def capture(self, width=SCREEN_WIDTH, height=SCREEN_HEIGHT):
        """The root's top-left width x height pixels as RGB bytes, rows top to bottom."""
        all_planes = ctypes.c_ulong(-1).value
        image = self._x.XGetImage(self._dpy, self._root, 0, 0, width, height, all_planes, 2)  # ZPixmap
        if not image:
            raise RuntimeError("XGetImage failed")
        try:
            im = image.contents
            if im.bits_per_pixel != 32 or im.byte_order != 0 or im.red_mask != 0xFF0000:
                raise RuntimeError("expected a 24-bit TrueColor screen with 32-bit LSB-first pixels")
            raw = ctypes.string_at(im.data, im.bytes_per_line * height)
        finally:
            self._x.XDestroyImage(image)
        out = bytearray(width * height * 3)
        for y in range(height):
            row = raw[y * im.bytes_per_line:y * im.bytes_per_line + 4 * width]
            # BGRX to RGB
            out[y * width * 3 + 0:(y + 1) * width * 3:3] = row[2::4]
            out[y * width * 3 + 1:(y + 1) * width * 3:3] = row[1::4]
            out[y * width * 3 + 2:(y + 1) * width * 3:3] = row[0::4]
        return bytes(out)

    def cursor_visible(self):
        """Whether the pointer's current image has any opaque pixel; None without XFixes."""
        name = ctypes.util.find_library("Xfixes")
        if not name:
            return None
        xfixes = ctypes.CDLL(name)
        xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_XFixesCursorImage)
        xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        self._x.XFree.argtypes = [ctypes.c_void_p]
        image = xfixes.XFixesGetCursorImage(self._dpy)
        if not image:
            return None
        try:
            im = image.contents
            # ARGB pixels, one per unsigned long: opaque where alpha is not zero.
            return any(im.pixels[i] >> 24 for i in range(im.width * im.height))
        finally:
            self._x.XFree(image)

    def window_icons(self, window):
        """The window's _NET_WM_ICON images as (width, height, [0xAARRGGBB, ...]), as Wine sets them."""
        x = self._x
        x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                         ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_void_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        atom = x.XInternAtom(self._dpy, b"_NET_WM_ICON", 0)
        status = x.XGetWindowProperty(self._dpy, window, atom, 0, 1 << 20, 0, 6,  # XA_CARDINAL
                                      ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(count),
                                      ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data.value:
            return []
        try:
            # Format 32 comes as C longs, sign-extended from 32 bits.
            values = [v & 0xFFFFFFFF for v in ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[:count.value]]
        finally:
            x.XFree(data)
        icons, at = [], 0
        while at + 2 <= len(values):
            w, h = values[at], values[at + 1]
            icons.append((w, h, values[at + 2:at + 2 + w * h]))
            at += 2 + w * h
        return icons

    def send_delete_window(self, window):
        """What a window manager's close button sends: WM_PROTOCOLS with WM_DELETE_WINDOW."""
        x = self._x
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x.XInternAtom(self._dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x.XInternAtom(self._dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x.XSendEvent(self._dpy, window, 0, 0, ctypes.byref(event))
        x.XFlush(self._dpy)

    def close(self):
        if self._dpy:
            self._x.XCloseDisplay(self._dpy)
            self._dpy = None


def decode_ppm(data):
    """Width, height and RGB bytes of a binary PPM (P6, maxval 255)."""
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    if not m:
        raise ValueError("not a P6 PPM")
    w, h = int(m.group(1)), int(m.group(2))
    pixels = data[m.end():m.end() + 3 * w * h]
    if len(pixels) != 3 * w * h:
        raise ValueError("PPM cut short")
    return w, h, pixels


def decode_png_rgb(data):
    """Width, height and RGB bytes of an 8-bit RGB, non-interlaced PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    w, h, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 2 or interlace != 0:
        raise ValueError(f"PNG is not 8-bit RGB non-interlaced: {header}")
    raw = zlib.decompress(idat)
    stride = 3 * w
    out = bytearray(stride * h)
    prior = bytearray(stride)
    for y in range(h):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 3] if i >= 3 else 0
            b = prior[i]
            c = prior[i - 3] if i >= 3 else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                row[i] = (row[i] + pred) & 255
        out[y * stride:(y + 1) * stride] = row
        prior = row
    return w, h, bytes(out)


def invert_pixels(rgb, width, points):
    """The frame with each listed pixel inverted, as R2_NOT draws it."""
    out = bytearray(rgb)
    for x, y in points:
        at = 3 * (y * width + x)
        for k in range(3):
            out[at + k] ^= 0xFF
    return bytes(out)


def mask_box(rgb, width, left, top, right, bottom):
    """The frame with a rectangle blacked out (right and bottom exclusive)."""
    out = bytearray(rgb)
    for y in range(top, bottom):
        out[3 * (y * width + left):3 * (y * width + right)] = bytes(3 * (right - left))
    return bytes(out)


def count_differences(a, b):
    if a == b:
        return 0
    return sum(1 for i in range(0, min(len(a), len(b)), 3) if a[i:i + 3] != b[i:i + 3]) + abs(len(a) - len(b)) // 3


class WineDisplay:
    """One Xvfb screen and one fresh Wine prefix, booted once, for several program runs."""

    def __init__(self, width=SCREEN_WIDTH, height=SCREEN_HEIGHT):
        self.width, self.height = width, height
        self.root = tempfile.mkdtemp(prefix="orbelin-wine-")
        self.xvfb = None
        self.screen = None
        try:
            self._start_xvfb()
            self.env = dict(os.environ)
            self.env.update({
                "DISPLAY": self.display,
                "WINEPREFIX": os.path.join(self.root, "prefix"),
                "WINEDEBUG": "-all",
                "WINEDLLOVERRIDES": "mscoree,mshtml=",
                "WINEARCH": "win64",
            })
            self.env.pop("WAYLAND_DISPLAY", None)
            subprocess.run([WINE, "wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=120, check=True)
            self.screen = XScreen(self.display)
        except BaseException:
            self.close()
            raise

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.width}x{self.height}x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = -1
            number = b""
            deadline = time.monotonic() + 20
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or self.xvfb.poll() is not None:
                    raise RuntimeError("Xvfb did not start")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError("Xvfb did not report its display")
                number += chunk
            self.display = ":" + number.decode().strip()
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)

    def use_virtual_desktop(self):
        """Every later program runs in a Wine virtual desktop of the screen's size, whose
        resolution a program may change (ChangeDisplaySettings), as it cannot on Xvfb's one mode."""
        key = r"HKCU\Software\Wine\Explorer"
        for args in (["reg", "add", key, "/v", "Desktop", "/d", "Default", "/f"],
                     ["reg", "add", key + r"\Desktops", "/v", "Default", "/d", f"{self.width}x{self.height}", "/f"]):
            subprocess.run([WINE, *args], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60, check=True)
        # The desktop of the boot is not virtual: it must end for the next program to start one.
        for args in ([WINESERVER, "-k"], [WINESERVER, "-w"]):
            subprocess.run(args, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)

    def xdotool(self, *args):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=20)
        return result.stdout.decode()

    def find_windows(self, title):
        out = self.xdotool("search", "--onlyvisible", "--name", f"^{re.escape(title)}$")
        return [int(w) for w in out.split()]

    def window_geometry(self, window):
        """(x, y, width, height) of an X window, from xwininfo."""
        out = subprocess.run(["xwininfo", "-id", str(window)], env=self.env, stdout=subprocess.PIPE,
                             timeout=20, check=True).stdout.decode()
        field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", out).group(1))
        return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")

    def capture(self):
        return self.screen.capture(self.width, self.height)

    def close(self):
        if self.screen:
            self.screen.close()
            self.screen = None
        if getattr(self, "env", None):
            for args in ([WINESERVER, "-k"], [WINESERVER, "-w"]):
                try:
                    subprocess.run(args, env=self.env, timeout=30, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
                except (subprocess.TimeoutExpired, OSError):
                    pass
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait(10)
        shutil.rmtree(self.root, ignore_errors=True)


class OrbelinRun:
    """One run of orbelin.exe in a working folder of its own on a WineDisplay."""

    def __init__(self, display, exe, prepare=None, env=None):
        self.display = display
        self.workdir = tempfile.mkdtemp(prefix="run-", dir=display.root)
        if prepare:
            prepare(self.workdir)
        self.process = subprocess.Popen([WINE, exe], cwd=self.workdir, env=dict(display.env, **(env or {})),
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        try:
            self.window = wait_for(lambda: display.find_windows(WINDOW_TITLE), 30, "the main window")[0]
        except BaseException:
            self.kill()
            raise

    def wait_exit(self, timeout=20):
        """The exit code, once the process has ended."""
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError_(f"orbelin.exe still running after {timeout} s") from None
        return self.process.returncode

    def kill(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait(10)
        if self.process.stdout:
            self.process.stdout.close()
