#!/usr/bin/env python3
"""Two explorers in one working directory, each on an X server of its own, F2 pressed in both at
the same time: one whole PNG for every log line (no picture takes another's name), and no
temporary file left.

usage: test_two_explorers.py ORBELIN PRESSES
"""
import os
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402


def main():
    orbelin, presses = sys.argv[1], int(sys.argv[2])
    scratch = tempfile.mkdtemp(prefix="orbelin-two-")
    work = os.path.join(scratch, "work")
    os.mkdir(work)
    programs = []
    with harness.XServer(160, 120) as first, harness.XServer(160, 120, first_display=130) as second:
        try:
            inputs = []
            for n, server in enumerate((first, second)):
                logs = os.path.join(scratch, "logs%d" % n)
                os.mkdir(logs)
                programs.append(harness.Program([orbelin], server, work, log_dir=logs))
                window = server.x.find_window("Orbelin 0.03c", timeout=20)
                harness.wait_until(lambda: server.x.map_state(window) == 2, timeout=20, what="the window to be mapped")
                inputs.append(harness.Input(server))
            # Both at once, so that the two claim names within the same seconds.
            storms = [threading.Thread(target=keys.key, args=["F2"] * presses) for keys in inputs]
            for t in storms:
                t.start()
            for t in storms:
                t.join()
            log = os.path.join(work, "saved.txt")
            shots = os.path.join(work, "screenshots")

            def counts():
                lines = open(log, "rb").read().count(b"\n") if os.path.exists(log) else 0
                names = os.listdir(shots) if os.path.isdir(shots) else []
                return lines, sorted(names)

            def pictures(names):
                return [n for n in names if n.startswith("Screen_") and n.endswith(".png")]

            # Done once every picture has its final name: a write in progress still shows as a
            # temporary beside the pictures that are finished.
            def done():
                lines, names = counts()
                return lines == 2 * presses and len(names) == 2 * presses and len(pictures(names)) == len(names)

            try:
                harness.wait_until(done, timeout=120, interval=0.2)
            except TimeoutError:
                lines, names = counts()
                left = [n for n in names if n not in pictures(names)]
                raise AssertionError("%d log lines and %d files in screenshots, expected %d each; not pictures: %s" %
                                     (lines, len(names), 2 * presses, left))
            lines, names = counts()
            for name in names:
                with open(os.path.join(shots, name), "rb") as f:
                    assert f.read(8) == b"\x89PNG\r\n\x1a\n", "%s is no PNG" % name
            for keys, program in zip(inputs, programs):
                keys.key("Escape")
                assert program.wait(20) == 0, "exit code %s" % program.proc.returncode
            print("two explorers: %d log lines, %d pictures" % (lines, len(names)))
        finally:
            for program in programs:
                program.stop()


if __name__ == "__main__":
    main()
