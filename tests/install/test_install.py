#!/usr/bin/env python3
"""Installing into a scratch prefix and building the Debian package, from a configured build.

    test_install.py install BUILD_DIR SOURCE_DIR
    test_install.py package BUILD_DIR SOURCE_DIR

install: `cmake --install` into a scratch prefix, then every file a desktop needs is checked:
the programs run, the desktop entry and the AppStream metainfo pass their validators, the icon
theme gets every size from 64 up and the 64-pixel one is the Windows icon's image, and the man
pages come from the programs' --help.
package: `cpack -G DEB` into a scratch folder; the package lists the same files, depends on the
libraries the programs link, and its programs run from the unpacked tree.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

MODE, BUILD, SOURCE = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
ICON_SIZES = (64, 128, 256, 512)
EXPECTED = (
    ["usr/bin/orbelin", "usr/bin/orbelin-render", "usr/share/applications/orbelin.desktop",
     "usr/share/metainfo/org.orbelin.Orbelin.metainfo.xml", "usr/share/man/man1/orbelin.1",
     "usr/share/man/man1/orbelin-render.1"]
    + ["usr/share/icons/hicolor/%dx%d/apps/orbelin.png" % (s, s) for s in ICON_SIZES]
    # The shipped palettes, which the explorer's P finds beside its bin folder.
    + ["usr/share/orbelin/palettes/" + n for n in ("LICENSE.txt", "dusk.txt", "ember.map", "glacier.txt")])


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600, **kw)


def png_rgba(path):
    """(width, height, [0xAARRGGBB ...]) of an 8-bit RGBA, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat = 8, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 6, 0), (path, depth, colour, interlace)
        elif kind == b"IDAT":
            idat.append(body)
    raw = zlib.decompress(b"".join(idat))
    stride, prev, out = 4 * w, bytearray(4 * w), []
    for y in range(h):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else (b if pb <= pc else c))) & 255
        out += [line[x + 3] << 24 | line[x] << 16 | line[x + 1] << 8 | line[x + 2] for x in range(0, stride, 4)]
        prev = line
    return w, h, out


def ico_argb(path):
    """The one 64x64 32-bit image of resources/orbelin.ico, rows top down."""
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 6 + 12)[0] + 40
    rows = [struct.unpack_from("<64I", data, offset + 256 * y) for y in range(64)]
    return [p for row in reversed(rows) for p in row]


class Installed(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="orbelin-install-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def check_tree(self, root):
        for name in EXPECTED:
            self.assertTrue(os.path.isfile(os.path.join(root, name)), name)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        for program in ("orbelin", "orbelin-render"):
            r = run([os.path.join(root, "usr/bin", program), "--version"], env=env)
            self.assertEqual((r.returncode, r.stdout), (0, b"%s 0.03c\n" % program.encode()))

    def test_install_into_a_scratch_prefix(self):
        prefix = os.path.join(self.scratch, "usr")
        r = run(["cmake", "--install", BUILD, "--prefix", prefix])
        self.assertEqual(r.returncode, 0, r.stdout.decode(errors="replace"))
        self.check_tree(self.scratch)
        share = os.path.join(prefix, "share")
        r = run(["desktop-file-validate", os.path.join(share, "applications/orbelin.desktop")])
        self.assertEqual((r.returncode, r.stdout), (0, b""), r.stdout.decode(errors="replace"))
        r = run(["appstreamcli", "validate", "--no-net", os.path.join(share, "metainfo/org.orbelin.Orbelin.metainfo.xml")])
        self.assertEqual(r.returncode, 0, r.stdout.decode(errors="replace"))
        for size in ICON_SIZES:
            w, h, argb = png_rgba(os.path.join(share, "icons/hicolor/%dx%d/apps/orbelin.png" % (size, size)))
            self.assertEqual((w, h), (size, size))
            # A disc of the art on a transparent square, at every size.
            self.assertEqual((argb[0] >> 24, argb[size // 2 * size + size // 2] >> 24), (0, 255), size)
            if size == 64:
                self.assertEqual(argb, ico_argb(os.path.join(SOURCE, "resources/orbelin.ico")),
                                 "the 64-pixel icon is the Windows icon's image")
        with open(os.path.join(share, "man/man1/orbelin.1"), "rb") as f:
            page = f.read()
        for part in (b".SH NAME", b"orbelin \\- fast full-screen fractal explorer", b"Right click", b".SH FILES"):
            self.assertIn(part, page)
        with open(os.path.join(share, "man/man1/orbelin-render.1"), "rb") as f:
            page = f.read()
        for part in (b".SH SYNOPSIS", b"\\-\\-from\\-png", b"\\-\\-version"):
            self.assertIn(part, page)
        self.assertEqual(os.listdir(self.scratch), ["usr"], "nothing outside the prefix")

    def test_debian_package(self):
        out = os.path.join(self.scratch, "package")
        r = run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out])
        self.assertEqual(r.returncode, 0, r.stdout.decode(errors="replace"))
        debs = [n for n in os.listdir(out) if n.endswith(".deb")]
        self.assertEqual(debs, ["orbelin_0.03c_amd64.deb"])
        deb = os.path.join(out, debs[0])
        listing = run(["dpkg-deb", "-c", deb]).stdout.decode()
        files = sorted(line.split()[-1][2:] for line in listing.splitlines() if not line.startswith("d"))
        self.assertEqual(files, sorted(EXPECTED))
        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout.decode()
        for library in ("libc6", "libgomp1", "zlib1g", "libx11-6", "libxext6", "libxrandr2"):
            self.assertIn(library, depends)
        tree = os.path.join(self.scratch, "unpacked")
        self.assertEqual(run(["dpkg-deb", "-x", deb, tree]).returncode, 0)
        self.check_tree(tree)


if __name__ == "__main__":
    test = "test_install_into_a_scratch_prefix" if MODE == "install" else "test_debian_package"
    result = unittest.TextTestRunner(verbosity=2).run(Installed(test))
    sys.exit(0 if result.wasSuccessful() else 1)
