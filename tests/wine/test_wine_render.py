"""orbelin-render.exe under Wine against the native orbelin-render: the same files, bytes and
messages for the same options; the stop, the console bar, the imports."""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_session as ws  # noqa: E402

EXE = RENDER = DEEP_VIEW = APPEND_LINES = None
display = None


def setUpModule():
    global display
    display = ws.WineDisplay()


def tearDownModule():
    if display:
        display.close()


# Shallow views whose frames must come out byte for byte as on Linux. The PNG holds the view too.
SHALLOW = {
    "julia": ["--size", "160x120"],
    "mandelbrot": ["--mode", "mandelbrot", "--size", "150x100", "--zoom", "0.4", "--center", "-0.75,0.1"],
    "newton": ["--mode", "newton", "--size", "120x90"],
    "banding": ["--mode", "mandelbrot", "--size", "128x96", "--banding", "--max-iter", "700"],
    "aa 2": ["--size", "97x61", "--aa", "2", "--zoom", "0.5", "--c", "-0.4,0.6"],
    "hud": ["--mode", "newton", "--size", "200x150", "--hud", "--hud-time", "0"],
    "plain kernel": ["--mode", "mandelbrot", "--size", "90x70", "--kernel", "plain"],
    "bands of rows": ["--mode", "mandelbrot", "--size", "130x101", "--band-rows", "7", "--aa", "2"],
    "sequence": ["--size", "64x48", "--frames", "3", "--zoom-to", "2", "-o", "seq_%02d.png"],
    # Above 128 MiB the frame streams out in bands of about 32 MiB; a low limit keeps it quick.
    "streamed poster": ["--mode", "mandelbrot", "--size", "6100x6000", "--max-iter", "6", "--zoom", "0.3"],
}

# Options and files the program refuses, with its message, leaving no file behind.
BAD = [
    ["--bogus"],
    ["--size", "0x10"],
    ["--aa", "9"],
    ["--hud", "--band-rows", "4"],
    ["--from-png", "missing.png"],
    ["--frames", "3", "--zoom-to", "2", "-o", "no_number.png"],
    ["--from-log", "missing.txt"],
    ["--from-view", "missing.view:2"],
    ["--size", "10x10", "-o", "no_folder/out.png"],
]


class RenderCase(unittest.TestCase):
    """Runs of both programs in a scratch folder of their own."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="render-", dir=display.root)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def folder(self, name):
        path = os.path.join(self.dir, name)
        os.makedirs(path, exist_ok=True)
        return path

    def linux(self, args, cwd, **kw):
        return subprocess.run([RENDER, *args], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=120, **kw)

    def windows(self, args, cwd, **kw):
        return subprocess.run([ws.WINE, EXE, *args], cwd=cwd, env=display.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=180, **kw)

    def files(self, folder):
        out = {}
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                out[name] = f.read()
        return out


class Renders(RenderCase):
    def test_shallow_views_give_the_linux_files_byte_for_byte(self):
        for name, args in SHALLOW.items():
            with self.subTest(view=name):
                if "-o" not in args:
                    args = [*args, "-o", "out.png"]
                lin, win = self.folder(name + ".linux"), self.folder(name + ".windows")
                lr, wr = self.linux(args, lin), self.windows(args, win)
                self.assertEqual(lr.returncode, 0, lr.stderr)
                self.assertEqual(wr.returncode, 0, wr.stderr)
                want, got = self.files(lin), self.files(win)
                self.assertEqual(sorted(got), sorted(want))
                for file in want:
                    self.assertTrue(got[file] == want[file], f"{file} differs ({len(got[file])} bytes, "
                                                             f"{len(want[file])} on Linux)")
                # The same summary line, up to the times and the memory.
                summary = lambda err: re.sub(r"[0-9.]+ (s|MiB)", "N", err.decode().replace("\r\n", "\n"))
                self.assertEqual(summary(wr.stderr), summary(lr.stderr))

    def test_ppm_on_standard_output_is_binary(self):
        # Every 10 in the pixels must stay a 10 (a text-mode stream would add a 13 before it),
        # from the whole frame and from the stream of bands.
        for extra in ([], ["--band-rows", "5"]):
            with self.subTest(extra=extra):
                args = ["--mode", "mandelbrot", "--size", "96x64", "--hue", "10", *extra, "-o", "-"]
                want = self.linux(args, self.dir).stdout
                got = self.windows(args, self.dir).stdout
                self.assertIn(b"\n", want[20:])
                self.assertEqual(got, want)
                self.assertEqual(os.listdir(self.dir), [])

    def test_bad_options_exit_2_with_the_linux_message_and_no_file(self):
        for args in BAD:
            with self.subTest(args=args):
                lin, win = self.folder("bad.linux"), self.folder("bad.windows")
                lr, wr = self.linux(args, lin), self.windows(args, win)
                self.assertEqual(lr.returncode, 2)
                self.assertEqual(wr.returncode, 2)
                self.assertTrue(lr.stderr.startswith(b"orbelin-render: "), lr.stderr)
                self.assertEqual(wr.stderr.decode().replace("\r\n", "\n"), lr.stderr.decode())
                self.assertEqual(os.listdir(win), [])

    def test_video_is_refused_with_one_line_and_no_file(self):
        # The Windows program starts no ffmpeg: one line pointing to the numbered frames.
        wr = self.windows(["--size", "64x36", "--frames", "3", "--zoom-to", "2", "--video", "v.mp4"], self.dir)
        self.assertEqual(wr.returncode, 2)
        self.assertEqual(wr.stderr.decode().replace("\r\n", "\n"),
                         "orbelin-render: --video: this build starts no ffmpeg; write numbered frames with -o and "
                         "join them with ffmpeg\n")
        self.assertEqual(os.listdir(self.dir), [])

    def test_from_png_renders_a_linux_png_again_to_the_same_bytes(self):
        args = ["--mode", "mandelbrot", "--size", "123x77", "--zoom", "3.7", "--center", "-0.7436,0.1318",
                "--hue", "77.5", "--max-iter", "900", "--banding", "-o", "linux.png"]
        self.assertEqual(self.linux(args, self.dir).returncode, 0)
        wr = self.windows(["--from-png", "linux.png", "-o", "again.png"], self.dir)
        self.assertEqual(wr.returncode, 0, wr.stderr)
        files = self.files(self.dir)
        self.assertTrue(files["again.png"] == files["linux.png"], "the PNG rendered again differs")

    def test_ctrl_c_during_a_streamed_poster_leaves_no_file(self):
        # Wine turns SIGINT into the console's Ctrl+C event. Bands of one row with many steps
        # each keep the render going for long after the first bytes are out.
        args = ["--mode", "mandelbrot", "--size", "4000x4000", "--band-rows", "1", "--max-iter", "100000",
                "--zoom", "0.3", "--threads", "2", "-o", "poster.png"]
        process = subprocess.Popen([ws.WINE, EXE, *args], cwd=self.dir, env=display.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            # The temporary beside the final name: .orbelin-XXXXXXXX.tmp.
            ws.wait_for(lambda: any(n.startswith(".orbelin-") and n.endswith(".tmp")
                                    and os.path.getsize(os.path.join(self.dir, n))
                                    for n in os.listdir(self.dir)), 60, "the poster's first bytes")
            process.send_signal(signal.SIGINT)
            process.wait(30)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait(10)
            process.stderr.close()
        # Ended as the console's Ctrl+C ends a program, STATUS_CONTROL_C_EXIT (its low byte here).
        self.assertEqual(process.returncode, 0xC000013A & 0xFF)
        self.assertEqual(os.listdir(self.dir), [])

    def test_progress_bar_only_on_a_console(self):
        args = ["--mode", "mandelbrot", "--size", "400x300", "--max-iter", "2000", "--threads", "2", "-o", "bar.png"]
        piped = self.windows(args, self.dir)
        self.assertEqual(piped.returncode, 0)
        self.assertNotIn(b"%", piped.stderr)
        # Under script(1) standard error is a terminal, and Wine gives the program a console.
        command = " ".join(f"'{a}'" for a in [ws.WINE, EXE, *args])
        shown = subprocess.run(["script", "-qec", command, "/dev/null"], cwd=self.dir, env=display.env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=120)
        self.assertEqual(shown.returncode, 0, shown.stdout[-500:])
        # The console redraws the line in its own way: keep the printed characters only.
        text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|[\r\n]", b"", shown.stdout)
        self.assertRegex(text, rb"\[#{30}\] 100% 300/300 rows")

    def test_memory_figures_come_from_the_system(self):
        # The probe of the free memory lets a whole 4000x4000 frame be held; the peak is the
        # working set's, so it counts the frame.
        wr = self.windows(["--mode", "newton", "--size", "4000x4000", "--max-iter", "3", "-o", "big.ppm"], self.dir)
        self.assertEqual(wr.returncode, 0, wr.stderr)
        peak = float(re.search(rb"peak memory ([0-9.]+) MiB", wr.stderr).group(1))
        self.assertGreater(peak, 4000 * 4000 * 4 / 2**20)
        self.assertEqual(os.path.getsize(os.path.join(self.dir, "big.ppm")), len(b"P6\n4000 4000\n255\n") + 48000000)


def ppm_pixels(data):
    w, h, rgb = ws.decode_ppm(data)
    return [rgb[i:i + 3] for i in range(0, len(rgb), 3)]


class DeepViews(RenderCase):
    """The deep engine against the Linux one: libm may differ by an ulp, so pixels, not hashes."""

    def test_a_reference_saved_on_linux_serves_windows(self):
        # The orbits are MPFR's, rounded to doubles: the same bytes on both systems, so the hosts
        # of a spread render may run either.
        seq = ["--from-view", DEEP_VIEW, "--size", "32x18", "--colouring", "cycle", "--frames", "2",
               "--zoom-to", "1e1001"]
        lr = self.linux([*seq, "--save-reference", "linux.orb", "-o", "l_%01d.ppm"], self.dir)
        wr = self.windows([*seq, "--save-reference", "windows.orb", "-o", "w_%01d.ppm"], self.dir)
        self.assertEqual(lr.returncode, 0, lr.stderr)
        self.assertEqual(wr.returncode, 0, wr.stderr)
        files = self.files(self.dir)
        self.assertEqual(files["windows.orb"], files["linux.orb"])
        loaded = self.windows([*seq, "--reference", "linux.orb", "-o", "v_%01d.ppm"], self.dir)
        self.assertEqual(loaded.returncode, 0, loaded.stderr)
        files = self.files(self.dir)
        for k in (0, 1):
            self.assertEqual(files[f"v_{k}.ppm"], files[f"w_{k}.ppm"], f"frame {k}")

    def test_deep_views_match_the_linux_colours(self):
        with open(DEEP_VIEW) as f:
            view = f.read()
        centre = re.search(r"centerX=(\S+) centerY=(\S+)", view).groups()
        for zoom, limit in (("1e100", "3000"), ("1e1000", "12000")):
            with self.subTest(zoom=zoom):
                args = ["--mode", "mandelbrot", "--size", "64x64", "--zoom", zoom, "--center", ",".join(centre),
                        "--max-iter", limit, "--deep", "on", "-o", "-"]
                lr, wr = self.linux(args, self.dir), self.windows(args, self.dir)
                self.assertEqual(wr.returncode, 0, wr.stderr)
                want, got = ppm_pixels(lr.stdout), ppm_pixels(wr.stdout)
                self.assertEqual(len(got), 64 * 64)
                self.assertGreater(len(set(want)), 4, "the Linux frame is flat: no deep view")
                same = sum(a == b for a, b in zip(got, want))
                self.assertGreaterEqual(same, 0.995 * len(want), f"{same} of {len(want)} pixels equal")


class Lists(RenderCase):
    """A list of views read back, and lines appended to one by two processes at once."""

    def test_from_view_takes_view_n_of_a_list_as_on_linux(self):
        views = ["mode=julia zoom=0.5 centerX=0.1 centerY=0 cRe=-0.4 cIm=0.6 hue=20 maxIter=300 banding=0 "
                 "width=40 height=30",
                 "mode=mandelbrot zoom=0.3 centerX=-0.5 centerY=0 cRe=0 cIm=0 hue=100 maxIter=200 banding=1 "
                 "width=30 height=20"]
        text = ("\r\n" + views[0] + "\r\n\r\n" + views[1] + "\r\n\r\n").encode()
        for arg in ("list.txt", "list.txt:1", "list.txt:2"):
            with self.subTest(arg=arg):
                lin, win = self.folder(arg.replace(":", "_") + ".linux"), self.folder(arg.replace(":", "_") + ".windows")
                for folder in (lin, win):
                    with open(os.path.join(folder, "list.txt"), "wb") as f:
                        f.write(text)
                args = ["--from-view", arg, "-o", "out.png"]
                lr, wr = self.linux(args, lin), self.windows(args, win)
                self.assertEqual(lr.returncode, 0, lr.stderr)
                self.assertEqual(wr.returncode, 0, wr.stderr)
                self.assertEqual(self.files(win), self.files(lin))

    def test_lines_of_two_processes_never_mix(self):
        if not APPEND_LINES:
            self.skipTest("no --append-lines helper given")
        length, each = 70000, 150
        go = os.path.join(self.dir, "list.txt.go")
        runs = [subprocess.Popen([ws.WINE, APPEND_LINES, "list.txt", letter, str(each), str(length)], cwd=self.dir,
                                 env=display.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                for letter in "ab"]
        # Both wait for this file, so that their writes overlap.
        time.sleep(1)
        open(go, "wb").close()
        for run in runs:
            _, err = run.communicate(timeout=120)
            self.assertEqual(run.returncode, 0, err)
        with open(os.path.join(self.dir, "list.txt"), "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 2 * each * length)
        whole = [b"a" * (length - 1) + b"\n", b"b" * (length - 1) + b"\n"]
        lines = [data[i:i + length] for i in range(0, len(data), length)]
        self.assertEqual([lines.count(w) for w in whole], [each, each])


class Executable(unittest.TestCase):
    def test_a_console_program_importing_only_system_dlls(self):
        objdump = shutil.which("x86_64-w64-mingw32-objdump")
        if not objdump:
            self.skipTest("x86_64-w64-mingw32-objdump not found")
        out = subprocess.run([objdump, "-p", EXE], stdout=subprocess.PIPE, timeout=60, check=True).stdout.decode()
        dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", out)}
        self.assertTrue(dlls, out[:500])
        self.assertLessEqual(dlls, {"kernel32.dll", "msvcrt.dll"})
        self.assertRegex(out, r"Subsystem\s+00000003\s+\(Windows CUI\)")


def main():
    global EXE, RENDER, DEEP_VIEW
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True, help="the cross-built orbelin-render.exe")
    parser.add_argument("--render", required=True, help="the native orbelin-render")
    parser.add_argument("--deep-view", required=True, help="a view file with a deep centre")
    parser.add_argument("--append-lines", help="the cross-built append-lines.exe (tests/wine/append_lines.cpp)")
    parser.add_argument("--wine", default=ws.WINE, help="the Wine loader")
    parser.add_argument("--wineserver", default=ws.WINESERVER, help="the Wine server")
    args, rest = parser.parse_known_args()
    global APPEND_LINES
    EXE, RENDER, DEEP_VIEW = (os.path.abspath(p) for p in (args.exe, args.render, args.deep_view))
    APPEND_LINES = args.append_lines and os.path.abspath(args.append_lines)
    ws.WINE, ws.WINESERVER = args.wine, args.wineserver
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
