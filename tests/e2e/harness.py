"""End-to-end harness: a private Xvfb, a program under test, real input, pixels and files read back.

Program-agnostic and standard-library only (plus the `Xvfb`, `xdotool` and `xrandr` programs), so the same
harness drives the native X11 build and a Windows build under Wine.

API
---
XServer(width=320, height=240, depth=24, extra_args=(), first_display=90)
    Starts `Xvfb :N -screen 0 WxHxD -ac -nolisten tcp` on the first free N >= first_display and
    waits until it accepts connections. Attributes: display (":N"), number, width, height, x (an
    XConnection to it). stop() kills it (idempotent). Usable as a context manager.
    env(extra=None) -> a copy of os.environ with DISPLAY set (and XAUTHORITY removed).
    resize_screen(width, height) -> the screen's new size through RandR (`xrandr --fb`), as a
    display settings change makes it; Xvfb allows sizes up to the starting one. Raises
    RuntimeError when xrandr is missing or the server refuses.

Program(argv, server, cwd, env=None, user=None)
    Starts argv (a list, e.g. ["/path/orbelin"] or ["wine", "orbelin.exe"]) on the server, in cwd,
    with stdout and stderr captured to files in cwd's parent scratch folder. user="nobody" runs it
    through `setpriv` without privileges (uid nobody, gid nogroup, no groups). Methods:
    wait(timeout) -> exit code (raises TimeoutError), running(), stop() (kills, idempotent),
    stdout(), stderr() (text so far).

XConnection(display)
    A minimal X11 protocol client over the Unix socket (no Xlib needed). Methods:
    intern_atom(name), get_property(window, name) -> (type_atom, format, bytes) or None,
    get_text_property(window, name), top_level_windows(), find_window(title, timeout),
    geometry(window) -> (x, y, w, h), map_state(window), get_image(window, x, y, w, h) -> Image,
    send_delete_window(window) (a WM_PROTOCOLS / WM_DELETE_WINDOW ClientMessage as a window
    manager sends it), cover(x, y, w, h) -> a mapped override-redirect window (destroy(window)
    uncovers and exposes what it hid), sync(), get_cardinals(window, name) -> list of 32-bit
    values, transient_for(window), input_focus() -> window, select_input(window, mask)
    and take_events() -> [(code, detail)] (events a second client sees), cursor_image() -> (w, h, ARGB list) through XFIXES,
    pointer_hidden() (the shown cursor is fully transparent).

Input (real XTest events through xdotool): Input(server) with key(*keysyms), key_down(keysym),
    key_up(keysym), move(x, y), button_down(n), button_up(n), click(n, repeat=1), type_keys(list).
    Keysyms are X names: "Tab", "Control_R", "KP_Add", "shift+equal", "alt+Tab".

Image(width, height, rgb)
    rgb: bytes, 3 per pixel, rows top to bottom. pixel(x, y), inverted(points), diff(other,
    ignore=[(x0, y0, x1, y1), ...]) -> list of differing (x, y), crop(x0, y0, x1, y1), to_ppm().
    parse_ppm(bytes) -> Image; read_png(path) -> Image (8-bit RGB or RGBA, non-interlaced).

render(tool, args) -> Image: runs `tool *args -o -` (binary PPM on stdout), e.g. orbelin-render.

wait_for_image(capture, expected, timeout=5, ignore=(), save_to=None) -> Image
    Polls capture() until it equals expected outside the ignored rectangles; on timeout raises
    AssertionError with the count, bounding box and first differing pixels (and writes
    actual/expected PPMs into save_to when given).
wait_until(predicate, timeout=5, interval=0.02, what="condition") -> the predicate's truthy value.
"""

import os
import shutil
import socket
import struct
import subprocess
import time
import zlib

DEFAULT_TIMEOUT = 5.0


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, interval=0.02, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


# ---------------------------------------------------------------------------------------------
# Images


class Image:
    def __init__(self, width, height, rgb):
        if len(rgb) != width * height * 3:
            raise ValueError("image data is %d bytes, expected %d" % (len(rgb), width * height * 3))
        self.width = width
        self.height = height
        self.rgb = bytes(rgb)

    def __eq__(self, other):
        return (isinstance(other, Image) and self.width == other.width and self.height == other.height
                and self.rgb == other.rgb)

    def __repr__(self):
        return "Image(%dx%d)" % (self.width, self.height)

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def inverted(self, points):
        """A copy with each listed pixel inverted (255 - v per channel); points outside are skipped."""
        out = bytearray(self.rgb)
        for x, y in points:
            if 0 <= x < self.width and 0 <= y < self.height:
                i = 3 * (y * self.width + x)
                for k in range(3):
                    out[i + k] = 255 - out[i + k]
        return Image(self.width, self.height, out)

    def crop(self, x0, y0, x1, y1):
        rows = [self.rgb[3 * (y * self.width + x0):3 * (y * self.width + x1)] for y in range(y0, y1)]
        return Image(x1 - x0, y1 - y0, b"".join(rows))

    def diff(self, other, ignore=()):
        """Pixels (x, y) that differ, outside the ignored rectangles (x0, y0, x1, y1), ends exclusive."""
        if (self.width, self.height) != (other.width, other.height):
            raise AssertionError("sizes differ: %dx%d vs %dx%d" % (self.width, self.height, other.width,
                                                                   other.height))
        w = self.width
        out = []
        row = 3 * w
        for y in range(self.height):
            a = self.rgb[y * row:(y + 1) * row]
            b = other.rgb[y * row:(y + 1) * row]
            if a == b:
                continue
            for x in range(w):
                if a[3 * x:3 * x + 3] != b[3 * x:3 * x + 3]:
                    if not any(r[0] <= x < r[2] and r[1] <= y < r[3] for r in ignore):
                        out.append((x, y))
        return out

    def to_ppm(self):
        return b"P6\n%d %d\n255\n" % (self.width, self.height) + self.rgb


def describe_diff(points, actual, expected, limit=6):
    if not points:
        return "images are equal"
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    first = ", ".join("(%d,%d) got %s want %s" % (x, y, actual.pixel(x, y), expected.pixel(x, y))
                      for x, y in points[:limit])
    return "%d pixels differ within x %d..%d, y %d..%d; first: %s" % (len(points), min(xs), max(xs), min(ys),
                                                                       max(ys), first)


def parse_ppm(data):
    """Binary PPM (P6, maxval 255)."""
    fields = []
    i = 0
    while len(fields) < 4:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while data[i:i + 1] not in (b"\n", b""):
                i += 1
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not a binary 8-bit PPM")
    w, h = int(fields[1]), int(fields[2])
    start = i + 1
    return Image(w, h, data[start:start + 3 * w * h])


def read_png(path):
    """Decodes an 8-bit RGB or RGBA non-interlaced PNG (what screenshot writers produce)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is not a PNG file" % path)
    pos = 8
    idat = []
    width = height = None
    channels = 3
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace != 0:
                raise ValueError("unsupported PNG: depth %d colour type %d interlace %d" % (depth, colour,
                                                                                           interlace))
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    prev = bytearray(stride)
    out = bytearray()
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 255
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 255
        elif kind == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                a = line[i - channels] if i >= channels else 0
                b = prev[i]
                c = prev[i - channels] if i >= channels else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        elif kind != 0:
            raise ValueError("bad PNG filter type %d" % kind)
        out += line
        prev = line
    if channels == 4:
        rgb = bytearray(width * height * 3)
        rgb[0::3] = out[0::4]
        rgb[1::3] = out[1::4]
        rgb[2::3] = out[2::4]
        out = rgb
    return Image(width, height, out)


def render(tool, args, timeout=120):
    """Runs a headless renderer that writes binary PPM to standard output with `-o -`."""
    r = subprocess.run([tool] + list(args) + ["-o", "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout)
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (tool, r.returncode, r.stderr.decode(errors="replace")))
    return parse_ppm(r.stdout)


def wait_for_image(capture, expected, timeout=DEFAULT_TIMEOUT, ignore=(), save_to=None, what="the frame"):
    deadline = time.monotonic() + timeout
    while True:
        actual = capture()
        if actual == expected:
            return actual
        points = actual.diff(expected, ignore) if (actual.width, actual.height) == (expected.width,
                                                                                     expected.height) else None
        if points == []:
            return actual
        if time.monotonic() > deadline:
            if save_to:
                with open(os.path.join(save_to, "actual.ppm"), "wb") as f:
                    f.write(actual.to_ppm())
                with open(os.path.join(save_to, "expected.ppm"), "wb") as f:
                    f.write(expected.to_ppm())
            if points is None:
                raise AssertionError("%s: window is %dx%d, expected %dx%d" % (what, actual.width, actual.height,
                                                                              expected.width, expected.height))
            raise AssertionError("%s never appeared within %.1f s: %s" % (what, timeout,
                                                                          describe_diff(points, actual, expected)))
        time.sleep(0.02)


# ---------------------------------------------------------------------------------------------
# A minimal X11 protocol client


class XError(Exception):
    pass


def _pad(n):
    return (4 - n % 4) % 4


class XConnection:
    def __init__(self, display):
        number = int(display.lstrip(":").split(".")[0])
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(10)
        self.sock.connect("/tmp/.X11-unix/X%d" % number)
        self.seq = 0
        self._buf = b""
        self._atoms = {}
        self.events = []  # raw 32-byte events of the windows selected with select_input
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = self._read(8)
        if head[0] != 1:
            extra = self._read(struct.unpack("<H", head[6:8])[0] * 4)
            raise XError("connection refused: %s" % extra[:head[1]].decode(errors="replace"))
        body = self._read(struct.unpack("<H", head[6:8])[0] * 4)
        (self.id_base, self.id_mask) = struct.unpack("<II", body[4:12])
        vendor_len, _max_req, n_screens, n_formats = struct.unpack("<HHBB", body[16:22])
        self.image_byte_order = body[22]
        pos = 32 + vendor_len + _pad(vendor_len)
        self.formats = {}
        for _ in range(n_formats):
            depth, bpp, scan_pad = struct.unpack("<BBB", body[pos:pos + 3])
            self.formats[depth] = (bpp, scan_pad)
            pos += 8
        self.root, = struct.unpack("<I", body[pos:pos + 4])
        self.width, self.height = struct.unpack("<HH", body[pos + 20:pos + 24])
        root_visual, = struct.unpack("<I", body[pos + 32:pos + 36])
        self.root_depth = body[pos + 38]
        n_depths = body[pos + 39]
        pos += 40
        self.visuals = {}
        for _ in range(n_depths):
            depth, n_visuals = struct.unpack("<BxH", body[pos:pos + 4])
            pos += 8
            for _ in range(n_visuals):
                vid, vclass, _bits, _entries, r, g, b = struct.unpack("<IBBHIII", body[pos:pos + 20])
                self.visuals[vid] = (depth, vclass, r, g, b)
                pos += 24
        self.root_visual = root_visual
        self._next_id = 0

    def close(self):
        self.sock.close()

    # Transport

    def _read(self, n):
        while len(self._buf) < n:
            chunk = self.sock.recv(max(65536, n - len(self._buf)))
            if not chunk:
                raise XError("the X server closed the connection")
            self._buf += chunk
        out, self._buf = self._buf[:n], self._buf[n:]
        return out

    def _send(self, data):
        self.sock.sendall(data)
        self.seq = (self.seq + 1) & 0xFFFF
        return self.seq

    def _reply(self, seq):
        while True:
            head = self._read(32)
            code = head[0]
            got_seq = struct.unpack("<H", head[2:4])[0]
            if code == 0:
                if got_seq == seq:
                    raise XError("X error %d on request %d (value 0x%x)" % (head[1], head[10],
                                                                          struct.unpack("<I", head[4:8])[0]))
                continue
            if code == 1:
                extra = self._read(struct.unpack("<I", head[4:8])[0] * 4)
                if got_seq == seq:
                    return head + extra
                continue
            self.events.append(head)  # an event that came before the reply

    def _request(self, opcode, data1, body):
        length = 1 + (len(body) + _pad(len(body))) // 4
        return self._send(struct.pack("<BBH", opcode, data1, length) + body + b"\0" * _pad(len(body)))

    def sync(self):
        """Round trip; raises the error of any earlier request that failed."""
        seq_before = self.seq
        seq = self._request(43, 0, b"")  # GetInputFocus
        while True:
            head = self._read(32)
            got_seq = struct.unpack("<H", head[2:4])[0]
            if head[0] == 0 and got_seq != seq:
                raise XError("X error %d on an earlier request (request code %d, sequence %d after %d)" %
                             (head[1], head[10], got_seq, seq_before))
            if head[0] == 1:
                self._read(struct.unpack("<I", head[4:8])[0] * 4)
                if got_seq == seq:
                    return
            elif head[0] != 0:
                self.events.append(head)

    def new_id(self):
        self._next_id += 1
        return self.id_base | (self._next_id & self.id_mask)

    # Requests

    def intern_atom(self, name):
        if name not in self._atoms:
            raw = name.encode()
            seq = self._request(16, 0, struct.pack("<HH", len(raw), 0) + raw)
            self._atoms[name] = struct.unpack("<I", self._reply(seq)[8:12])[0]
        return self._atoms[name]

    def get_property(self, window, name, max_longs=1 << 20):
        seq = self._request(20, 0, struct.pack("<IIIII", window, self.intern_atom(name), 0, 0, max_longs))
        r = self._reply(seq)
        fmt = r[1]
        ptype, _after, n = struct.unpack("<III", r[8:20])
        if ptype == 0:
            return None
        return ptype, fmt, r[32:32 + n * max(fmt // 8, 1)]

    def get_text_property(self, window, name):
        p = self.get_property(window, name)
        return None if p is None else p[2].decode("utf-8", errors="replace")

    def get_cardinals(self, window, name):
        p = self.get_property(window, name)
        if p is None or p[1] != 32:
            return None
        return list(struct.unpack("<%dI" % (len(p[2]) // 4), p[2]))

    def atom_name(self, atom):
        seq = self._request(17, 0, struct.pack("<I", atom))
        r = self._reply(seq)
        n = struct.unpack("<H", r[8:10])[0]
        return r[32:32 + n].decode()

    def query_tree(self, window):
        seq = self._request(15, 0, struct.pack("<I", window))
        r = self._reply(seq)
        n = struct.unpack("<H", r[16:18])[0]
        return list(struct.unpack("<%dI" % n, r[32:32 + 4 * n]))

    def top_level_windows(self):
        return self.query_tree(self.root)

    def title_of(self, window):
        try:
            return self.get_text_property(window, "_NET_WM_NAME") or self.get_text_property(window, "WM_NAME")
        except XError:
            return None  # the window went away meanwhile

    def map_state(self, window):
        """0 unmapped, 1 unviewable, 2 viewable."""
        seq = self._request(3, 0, struct.pack("<I", window))
        return self._reply(seq)[26]

    def find_window(self, title, timeout=DEFAULT_TIMEOUT, viewable=True):
        def look():
            for w in self.top_level_windows():
                if self.title_of(w) == title:
                    try:
                        if not viewable or self.map_state(w) == 2:
                            return w
                    except XError:
                        pass
            return None

        return wait_until(look, timeout, what="a window titled %r" % title)

    def geometry(self, window):
        seq = self._request(14, 0, struct.pack("<I", window))
        r = self._reply(seq)
        x, y, w, h = struct.unpack("<hhHH", r[12:20])
        return x, y, w, h

    def get_image(self, drawable, x=0, y=0, w=None, h=None):
        if w is None or h is None:
            _, _, gw, gh = self.geometry(drawable)
            w = gw if w is None else w
            h = gh if h is None else h
        seq = self._request(73, 2, struct.pack("<IhhHHI", drawable, x, y, w, h, 0xFFFFFFFF))
        r = self._reply(seq)
        depth = r[1]
        visual = struct.unpack("<I", r[8:12])[0] or self.root_visual
        data = r[32:]
        return self._to_rgb(data, w, h, depth, visual)

    def _to_rgb(self, data, w, h, depth, visual):
        bpp, scan_pad = self.formats[depth]
        _, _, rm, gm, bm = self.visuals[visual]
        line = ((w * bpp + scan_pad - 1) // scan_pad) * scan_pad // 8
        out = bytearray(w * h * 3)
        if bpp == 32 and all(m in (0xFF, 0xFF00, 0xFF0000, 0xFF000000) for m in (rm, gm, bm)):
            def byte_of(mask):
                shift = mask.bit_length() - 8
                return shift // 8 if self.image_byte_order == 0 else 3 - shift // 8
            packed = data if line == 4 * w else b"".join(data[y * line:y * line + 4 * w] for y in range(h))
            out[0::3] = packed[byte_of(rm)::4]
            out[1::3] = packed[byte_of(gm)::4]
            out[2::3] = packed[byte_of(bm)::4]
            return Image(w, h, out)
        if bpp not in (16, 32):
            raise XError("unsupported pixel size %d bits" % bpp)

        def channel(mask):
            shift = (mask & -mask).bit_length() - 1
            bits = bin(mask).count("1")
            return mask, shift, bits

        chans = [channel(m) for m in (rm, gm, bm)]
        nbytes = bpp // 8
        order = "<" if self.image_byte_order == 0 else ">"
        fmt = order + ("H" if nbytes == 2 else "I")
        i = 0
        for y in range(h):
            row = data[y * line:y * line + nbytes * w]
            for (v,) in struct.iter_unpack(fmt, row):
                for k, (mask, shift, bits) in enumerate(chans):
                    c = (v & mask) >> shift
                    out[i + k] = c >> (bits - 8) if bits >= 8 else (c * 255 + ((1 << bits) - 1) // 2) // ((1 << bits) - 1)
                i += 3
        return Image(w, h, out)

    def extension_opcode(self, name):
        raw = name.encode()
        seq = self._request(98, 0, struct.pack("<HH", len(raw), 0) + raw)  # QueryExtension
        r = self._reply(seq)
        if not r[8]:
            raise XError("the server has no %s extension" % name)
        return r[9]

    def cursor_image(self):
        """The cursor the pointer shows now, as (width, height, [0xAARRGGBB, ...])."""
        if not hasattr(self, "_xfixes"):
            self._xfixes = self.extension_opcode("XFIXES")
            seq = self._request(self._xfixes, 0, struct.pack("<II", 4, 0))  # XFixesQueryVersion
            self._reply(seq)
        seq = self._request(self._xfixes, 4, b"")  # XFixesGetCursorImage
        r = self._reply(seq)
        w, h = struct.unpack("<HH", r[12:16])
        return w, h, list(struct.unpack("<%dI" % (w * h), r[32:32 + 4 * w * h]))

    def pointer_hidden(self):
        _, _, pixels = self.cursor_image()
        return all(p >> 24 == 0 for p in pixels)

    def select_input(self, window, mask):
        """Also receive the window's events of the mask (e.g. 1 for KeyPress), as a second client."""
        self._request(2, 0, struct.pack("<III", window, 0x800, mask))  # ChangeWindowAttributes: event-mask
        self.sync()

    def take_events(self):
        """(code, detail) of every event received so far, oldest first; the list is emptied."""
        self.sync()
        out = [(e[0] & 0x7F, e[1]) for e in self.events]
        self.events = []
        return out

    def input_focus(self):
        seq = self._request(43, 0, b"")  # GetInputFocus
        return struct.unpack("<I", self._reply(seq)[8:12])[0]

    def transient_for(self, window):
        p = self.get_property(window, "WM_TRANSIENT_FOR")
        return None if p is None else struct.unpack("<I", p[2][:4])[0]

    def send_delete_window(self, window):
        """What a window manager sends on a close request: WM_PROTOCOLS with WM_DELETE_WINDOW."""
        protocols = self.intern_atom("WM_PROTOCOLS")
        delete = self.intern_atom("WM_DELETE_WINDOW")
        event = struct.pack("<BBHII5I", 33, 32, 0, window, protocols, delete, 0, 0, 0, 0)
        self._request(25, 0, struct.pack("<II", window, 0) + event)  # SendEvent, no mask: to the owner
        self.sync()

    def cover(self, x, y, w, h, pixel=0x00FF00FF):
        """Maps a plain override-redirect window; destroying it exposes what it covered."""
        wid = self.new_id()
        # CreateWindow: depth from parent, InputOutput, CopyFromParent visual; back-pixel, override-redirect.
        body = struct.pack("<IIhhHHHHI", wid, self.root, x, y, w, h, 0, 1, 0)
        body += struct.pack("<III", 0x0002 | 0x0200, pixel, 1)
        self._request(1, 0, body)
        self._request(8, 0, struct.pack("<I", wid))  # MapWindow
        self.sync()
        return wid

    def destroy(self, window):
        self._request(4, 0, struct.pack("<I", window))
        self.sync()


# ---------------------------------------------------------------------------------------------
# The server and the program


def _display_free(n):
    return not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n)


class XServer:
    def __init__(self, width=320, height=240, depth=24, extra_args=(), first_display=90, timeout=10):
        self.width, self.height, self.depth = width, height, depth
        self.proc = None
        self.x = None
        n = first_display
        deadline = time.monotonic() + timeout
        while True:
            while not _display_free(n):
                n += 1
            log = open(os.devnull, "wb")
            proc = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "%dx%dx%d" % (width, height, depth), "-ac",
                                     "-nolisten", "tcp", "-noreset"] + list(extra_args),
                                    stdout=log, stderr=log, start_new_session=True)
            log.close()
            try:
                # Another run may have taken the number first: then Xvfb exits and the next is tried.
                # Until it has exited, the socket may be the other run's server: only the lock
                # file, holding the owner's process id, tells whose server it is.
                self.x = wait_until(lambda: proc.poll() is not None or self._try_connect(n, proc.pid),
                                    timeout=timeout, what="Xvfb :%d to accept connections" % n)
            except TimeoutError:
                proc.kill()
                proc.wait()
                raise
            if isinstance(self.x, XConnection):
                self.proc = proc
                self.number = n
                self.display = ":%d" % n
                return
            self.x = None
            if time.monotonic() > deadline:
                raise RuntimeError("could not start Xvfb")
            n += 1

    @staticmethod
    def _try_connect(n, pid):
        try:
            with open("/tmp/.X%d-lock" % n) as f:
                if int(f.read().strip() or 0) != pid:
                    return None
        except (OSError, ValueError):
            return None
        if not os.path.exists("/tmp/.X11-unix/X%d" % n):
            return None
        try:
            return XConnection(":%d" % n)
        except (OSError, XError):
            return None

    def env(self, extra=None):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env.pop("XAUTHORITY", None)
        if extra:
            env.update(extra)
        return env

    def resize_screen(self, width, height):
        if shutil.which("xrandr") is None:
            raise RuntimeError("xrandr is not installed")
        query = subprocess.run(["xrandr", "--query"], env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=10, check=True).stdout.decode()
        outputs = [line.split()[0] for line in query.splitlines() if " connected" in line]
        # Xvfb's outputs have one mode, of the starting size: on at that size, off at any other
        # (a screen smaller than an output's mode is refused).
        on = (width, height) == (self.width, self.height)
        cmd = ["xrandr", "--fb", "%dx%d" % (width, height)]
        for name in outputs:
            cmd += ["--output", name, "--auto" if on else "--off"]
        r = subprocess.run(cmd, env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
        if r.returncode != 0:
            raise RuntimeError("xrandr refused %dx%d: %s" % (width, height, r.stderr.decode().strip()))
        return wait_until(lambda: self.x.geometry(self.x.root)[2:] == (width, height) and (width, height),
                          what="the screen to be %dx%d" % (width, height))

    def stop(self):
        if self.x is not None:
            self.x.close()
            self.x = None
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
        if self.proc is not None:
            self.proc.wait()
        self.proc = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Program:
    def __init__(self, argv, server, cwd, env=None, user=None, log_dir=None):
        self.argv = list(argv)
        log_dir = log_dir or os.path.dirname(os.path.abspath(cwd))
        self.out_path = os.path.join(log_dir, "stdout.txt")
        self.err_path = os.path.join(log_dir, "stderr.txt")
        cmd = list(argv)
        if user is not None:
            group = "nogroup" if user == "nobody" else user
            cmd = ["setpriv", "--reuid=%s" % user, "--regid=%s" % group, "--clear-groups", "--"] + cmd
        out = open(self.out_path, "wb")
        err = open(self.err_path, "wb")
        self.proc = subprocess.Popen(cmd, cwd=cwd, env=server.env(env) if server else env, stdout=out, stderr=err,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        out.close()
        err.close()

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError("%s still running after %.1f s" % (self.argv[0], timeout))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")


class Input:
    """Real input through XTest (xdotool without --window)."""

    def __init__(self, server):
        if shutil.which("xdotool") is None:
            raise RuntimeError("xdotool is not installed")
        self.env = server.env()

    def _run(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, check=True, timeout=10,
                       stdout=subprocess.DEVNULL)

    def key(self, *keysyms):
        self._run("key", "--delay", "0", *keysyms)

    def key_down(self, keysym):
        self._run("keydown", keysym)

    def key_up(self, keysym):
        self._run("keyup", keysym)

    def move(self, x, y):
        self._run("mousemove", x, y)

    def button_down(self, n=1):
        self._run("mousedown", n)

    def button_up(self, n=1):
        self._run("mouseup", n)

    def click(self, n=1, repeat=1):
        self._run("click", "--repeat", repeat, "--delay", "1", n)
