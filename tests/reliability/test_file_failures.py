#!/usr/bin/env python3
"""F2 against a file system that refuses, with the real explorer under a private Xvfb.

A read-only working directory, a full disk (a tiny tmpfs), a `screenshots` path that is a
file, and a log the user may not open. In each case the program keeps running and answers,
says on standard output what the log could not do, never leaves a truncated or temporary
file behind, and ends with exit code 0 on Escape. Needs root (mounts, another user); exits 77
(skipped) where it cannot mount.

usage: test_file_failures.py ORBELIN
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

WIDTH, HEIGHT = 320, 240
ORBELIN = sys.argv[1]
failures = []


def mount_tmpfs(path, size):
    return subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", path],
                          stderr=subprocess.DEVNULL).returncode == 0


def remount(path, mode):
    subprocess.run(["mount", "-o", "remount,%s" % mode, path], check=True)


def tree(root):
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        found += [os.path.normpath(os.path.join(rel, n)) for n in dirnames + filenames]
    return sorted(found)


def log_lines(work):
    try:
        with open(os.path.join(work, "saved.txt"), "rb") as f:
            return f.read().count(b"\r\n")
    except FileNotFoundError:
        return 0


class Session:
    """The explorer running in WORK; press() sends a key and waits until the program handled it."""

    def __init__(self, server, work, user=None):
        self.server, self.work = server, work
        self.program = harness.Program([ORBELIN], server, work, user=user, log_dir=os.path.dirname(work))
        self.window = server.x.find_window("Orbelin 0.03c", timeout=20)
        harness.wait_until(lambda: server.x.map_state(self.window) == 2, timeout=20, what="the window")
        self.keys = harness.Input(server)
        self.keys.move(WIDTH // 2, HEIGHT // 2)
        # The window is black until the first paint; a busy machine may map it well before.
        harness.wait_until(lambda: any(self.frame().rgb), timeout=30, what="the first frame")

    def frame(self):
        return self.server.x.get_image(self.window)

    def steady_frame(self):
        last = [None]

        def same_twice():
            time.sleep(0.1)
            now = self.frame()
            same = now == last[0]
            last[0] = now
            return now if same else None
        return harness.wait_until(same_twice, timeout=20, interval=0, what="a steady frame")

    def settle(self):
        # F3 twice flips the display on and off: once the frame is back, every earlier key was handled.
        before = self.steady_frame()
        self.keys.key("F3")
        harness.wait_until(lambda: self.frame() != before, timeout=20, what="F3 to show the display")
        self.keys.key("F3")
        harness.wait_for_image(self.frame, before, timeout=20, what="F3 to hide the display")

    def f2(self):
        self.keys.key("F2")
        self.settle()

    def finish(self, what):
        if not self.program.running():
            failures.append("%s: the program ended: %s" % (what, self.program.stderr()))
            return
        self.keys.key("Escape")
        code = self.program.wait(timeout=30)
        if code != 0:
            failures.append("%s: exit code %d: %s" % (what, code, self.program.stderr()))


def check(cond, message):
    if not cond:
        failures.append(message)


def png_ok(path):
    image = harness.read_png(path)
    return (image.width, image.height) == (WIDTH, HEIGHT)


def stop_and_unmount(session, work):
    # A program still running in the mount (after a failed check) keeps it busy.
    if session is not None and session.program.running():
        session.program.stop()
    subprocess.run(["umount", work])


def read_only_directory(server, scratch):
    work = os.path.join(scratch, "ro", "work")
    os.makedirs(work)
    if not mount_tmpfs(work, "1m"):
        return False
    s = None
    try:
        remount(work, "ro")
        s = Session(server, work)
        s.f2()
        check(s.program.stdout() == "Failed to open file for writing. Error code: 30\n",
              "read-only directory: stdout was %r" % s.program.stdout())
        check(tree(work) == [], "read-only directory: files appeared: %s" % tree(work))
        # Writable again: the next F2 works as usual.
        remount(work, "rw")
        s.f2()
        names = tree(work)
        check(len(names) == 4 and "saved.txt" in names and "saved-views.txt" in names and log_lines(work) == 1,
              "after remounting: %s" % names)
        shots = [n for n in names if n.endswith(".png")]
        check(len(shots) == 1 and png_ok(os.path.join(work, shots[0])), "after remounting: no whole PNG")
        s.finish("read-only directory")
    finally:
        stop_and_unmount(s, work)
    return True


def full_disk(server, scratch):
    work = os.path.join(scratch, "full", "work")
    os.makedirs(work)
    if not mount_tmpfs(work, "64k"):
        return False
    s = None
    try:
        # Room for the log line and the folder, not for a picture.
        filler = os.path.join(work, "filler")
        with open(filler, "wb") as f:
            f.write(b"\0" * (64 * 1024 - 12 * 1024))
        s = Session(server, work)
        s.f2()
        check(log_lines(work) == 1, "full disk: the log has %d lines" % log_lines(work))
        left = [n for n in tree(work) if n not in ("filler", "saved.txt", "saved-views.txt", "screenshots")]
        check(left == [], "full disk: left behind: %s" % left)
        os.remove(filler)
        s.f2()
        shots = [n for n in tree(work) if n.endswith(".png")]
        check(len(shots) == 1 and png_ok(os.path.join(work, shots[0])),
              "full disk freed: expected one whole PNG, found %s" % tree(work))
        check(s.program.stdout() == "", "full disk: stdout was %r" % s.program.stdout())

        # Now the log itself: it ends short of a page boundary, so the next line fits only in part.
        log = os.path.join(work, "saved.txt")
        with open(log, "rb") as f:
            old = f.read()
        old += b"#" * (4050 - len(old) - 2) + b"\r\n"
        with open(log, "wb") as f:
            f.write(old)
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT)
        try:
            while True:
                os.write(fd, b"\0" * 4096)
        except OSError:
            pass
        try:
            while True:
                os.write(fd, b"\0")
        except OSError:
            pass
        os.close(fd)
        s.f2()
        check(s.program.stdout() == "Failed to write to file. Error code: 28\n",
              "full disk, log: stdout was %r" % s.program.stdout())
        with open(log, "rb") as f:
            check(f.read() == old, "full disk, log: the log does not hold its whole lines alone")
        check(len([n for n in tree(work) if n.endswith(".png")]) == 1, "full disk, log: %s" % tree(work))
        s.finish("full disk")
    finally:
        stop_and_unmount(s, work)
    return True


def screenshots_is_a_file(server, scratch):
    work = os.path.join(scratch, "file", "work")
    os.makedirs(work)
    with open(os.path.join(work, "screenshots"), "wb") as f:
        f.write(b"not a folder")
    s = Session(server, work)
    s.f2()
    with open(os.path.join(work, "screenshots"), "rb") as f:
        check(f.read() == b"not a folder", "screenshots file: it was changed")
    check(tree(work) == ["saved-views.txt", "saved.txt", "screenshots"], "screenshots file: %s" % tree(work))
    check(log_lines(work) == 1, "screenshots file: no log line")
    check(s.program.stdout() == "", "screenshots file: stdout was %r" % s.program.stdout())
    s.finish("screenshots file")


def log_not_allowed(server, scratch):
    work = os.path.join(scratch, "user", "work")
    os.makedirs(work)
    for d in (scratch, os.path.dirname(work)):
        os.chmod(d, 0o755)
    shutil.chown(work, "nobody", "nogroup")
    log = os.path.join(work, "saved.txt")
    with open(log, "wb") as f:
        f.write(b"an older line\r\n")
    os.chmod(log, 0o444)
    s = Session(server, work, user="nobody")
    s.f2()
    check(s.program.stdout() == "Failed to open file for writing. Error code: 13\n",
          "log not allowed: stdout was %r" % s.program.stdout())
    with open(log, "rb") as f:
        check(f.read() == b"an older line\r\n", "log not allowed: the log changed")
    shots = [n for n in tree(work) if n.endswith(".png")]
    check(len(shots) == 1 and png_ok(os.path.join(work, shots[0])), "log not allowed: no screenshot: %s" % tree(work))
    s.finish("log not allowed")


def main():
    if os.geteuid() != 0:
        print("SKIP: needs root for mounts and a second user")
        return 77
    scratch = tempfile.mkdtemp(prefix="orbelin-files-")
    os.chmod(scratch, 0o755)
    try:
        with harness.XServer(WIDTH, HEIGHT) as server:
            if not read_only_directory(server, scratch):
                print("SKIP: cannot mount a tmpfs here")
                return 77
            full_disk(server, scratch)
            screenshots_is_a_file(server, scratch)
            log_not_allowed(server, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1
    print("file-system failures: all held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
