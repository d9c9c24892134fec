#!/usr/bin/env python3
"""An input storm against the real explorer under a private Xvfb.

Tens of thousands of random key, button, motion and wheel events, with F2 and F3 among them,
sent within a bounded time. Afterwards the program must still answer, must not have grown
beyond a stated memory bound, must have written one log line and one whole PNG for every F2,
and must end with exit code 0 on Escape.

usage: test_storm.py ORBELIN INPUT_STORM EVENTS SECONDS RSS_GROWTH_MB
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

WIDTH, HEIGHT = 640, 480
F2_COUNT = 40
LOG_LINE = re.compile(rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d( -?\d+\.\d{6}| -?nan| -?inf){5} -?\d+ -?\d+ [012] \r\n")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for %d" % pid)


def main():
    orbelin, storm, events, seconds, growth_mb = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), \
        float(sys.argv[5])
    scratch = tempfile.mkdtemp(prefix="orbelin-storm-")
    work = os.path.join(scratch, "work")
    os.mkdir(work)
    with harness.XServer(WIDTH, HEIGHT) as server:
        program = harness.Program([orbelin], server, work)
        try:
            window = server.x.find_window("Orbelin 0.03c", timeout=20)
            harness.wait_until(lambda: server.x.map_state(window) == 2, timeout=20, what="the window to be mapped")
            keys = harness.Input(server)
            keys.move(WIDTH // 2, HEIGHT // 2)
            # A first F2 proves the program answers and lets its memory settle before measuring.
            keys.key("F2")
            log = os.path.join(work, "saved.txt")
            harness.wait_until(lambda: os.path.exists(log), timeout=30, what="the first log line")
            before = rss_kib(program.proc.pid)

            result = subprocess.run([storm, str(events), str(seconds), "20261222", str(F2_COUNT),
                                     str(WIDTH), str(HEIGHT)], env=server.env(), capture_output=True,
                                    timeout=seconds + 60, check=True, text=True)
            print(result.stdout.strip())
            sent, f2_sent = map(int, re.match(r"sent (\d+) events, F2 (\d+)", result.stdout).groups())
            assert sent >= events, "only %d events went out in %.0f s" % (sent, seconds)

            # One more F2 after the storm: when its line is there, every event before it was handled.
            keys.key("F2")
            expected = 1 + f2_sent + 1
            shots = os.path.join(work, "screenshots")

            def all_written():
                with open(log, "rb") as f:
                    lines = f.read().count(b"\n")
                pngs = [n for n in os.listdir(shots) if n.endswith(".png")] if os.path.isdir(shots) else []
                return lines == expected and len(pngs) == expected

            try:
                harness.wait_until(all_written, timeout=120, interval=0.2)
            except TimeoutError:
                with open(log, "rb") as f:
                    lines = f.read().count(b"\n")
                pngs = len(os.listdir(shots)) if os.path.isdir(shots) else 0
                raise AssertionError("after the storm: %d log lines and %d files in screenshots, expected %d each;"
                                     " program %s" % (lines, pngs, expected,
                                                      "running" if program.running() else "ended"))
            assert program.running(), "the program ended during the storm: %s" % program.stderr()

            with open(log, "rb") as f:
                data = f.read()
            lines = data.split(b"\n")[:-1]
            bad = [line for line in lines if not LOG_LINE.fullmatch(line + b"\n")]
            assert not bad, "malformed log lines: %r" % bad[:3]
            names = sorted(os.listdir(shots))
            assert all(n.startswith("Screen_") and n.endswith(".png") for n in names), names
            for name in names:
                image = harness.read_png(os.path.join(shots, name))
                assert (image.width, image.height) == (WIDTH, HEIGHT), name

            after = rss_kib(program.proc.pid)
            grown = (after - before) / 1024.0
            print("memory: %.1f MiB before the storm, %.1f MiB after (%+.1f MiB, bound %.0f MiB)"
                  % (before / 1024.0, after / 1024.0, grown, growth_mb))
            assert grown < growth_mb, "memory grew by %.1f MiB" % grown

            keys.key("Escape")
            code = program.wait(timeout=30)
            assert code == 0, "exit code %d after Escape: %s" % (code, program.stderr())
            assert program.stdout() == "", "unexpected output: %r" % program.stdout()
            print("storm: %d events, %d screenshots, all held" % (sent, expected))
        finally:
            program.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
