#!/usr/bin/env python3
"""Runs every shell example of README.md, in order, in a scratch copy of the repository.

    test_readme.py SOURCE_DIR BUILD_DIR

The copy's `build` is the build under test, so the examples run as typed from the top of the
repository, each as one `bash -e -o pipefail` script; HOME is a scratch folder too. A comment
line right before a block may say how the test treats it:

    <!-- readme-test: skip REASON -->            not run (the test command itself, benchmarks,
                                                 the Windows build, installing into the system)
    <!-- readme-test: replace OLD|NEW -->        run with OLD replaced by NEW, to keep posters
                                                 and sequences small; OLD must be in the block
    <!-- readme-test: press F2 in the explorer --> first start the explorer in a private Xvfb in
                                                 the copy, press F2 and quit, as the text says
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness as h  # noqa: E402

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
MARKER = re.compile(r"^\s*<!-- readme-test: (skip|replace|press F2 in the explorer)\s*(.*?)\s*-->\s*$")


def blocks(text):
    """(first line number, marker or None, script) of each ```sh block."""
    lines = text.split("\n")
    out = []
    i = 0
    while i < len(lines):
        m = re.match(r"^(\s*)```sh\s*$", lines[i])
        if not m:
            i += 1
            continue
        indent, start = m.group(1), i + 1
        j = start
        while j < len(lines) and lines[j].strip() != "```":
            j += 1
        if j == len(lines):
            raise AssertionError("README.md:%d: a shell block is not closed" % start)
        body = "\n".join(line[len(indent):] if line.startswith(indent) else line for line in lines[start:j])
        k = i - 1
        while k >= 0 and not lines[k].strip():
            k -= 1
        marker = MARKER.match(lines[k]) if k >= 0 else None
        if k >= 0 and "readme-test" in lines[k] and not marker:
            raise AssertionError("README.md:%d: unknown readme-test marker: %s" % (k + 1, lines[k]))
        out.append((start, marker.groups() if marker else None, body + "\n"))
        i = j + 1
    return out


def press_f2(repo, env):
    """What the README asks of the user before the file examples: F2 in the explorer."""
    with h.XServer(640, 360, 24) as server:
        prog = h.Program([os.path.join(repo, "build", "orbelin")], server, repo, env=env,
                         log_dir=os.path.dirname(repo))
        try:
            server.x.find_window("Orbelin 0.03c", timeout=30)
            time.sleep(1.0)  # the first frame is up before input is taken; give it a moment
            h.Input(server).key("F2")
            shots = os.path.join(repo, "screenshots")
            h.wait_until(lambda: os.path.exists(os.path.join(repo, "saved.txt")) and os.path.isdir(shots)
                         and any(n.endswith(".png") for n in os.listdir(shots)), timeout=30, what="the files of F2")
            h.Input(server).key("Escape")
            code = prog.wait(30)
        finally:
            prog.stop()
        if code != 0:
            raise AssertionError("the explorer ended with %d: %s" % (code, prog.stderr()))


def main():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        examples = blocks(f.read())
    scratch = tempfile.mkdtemp(prefix="orbelin-readme-")
    failures = []
    try:
        repo = os.path.join(scratch, "orbelin")
        shutil.copytree(SOURCE, repo, symlinks=True,
                        ignore=lambda d, names: [n for n in names if d == SOURCE and (n.startswith("build") or n == ".git")])
        os.symlink(BUILD, os.path.join(repo, "build"))
        home = os.path.join(scratch, "home")
        os.mkdir(home)
        env = dict(os.environ, HOME=home)
        env.pop("DISPLAY", None)
        ran = 0
        for line, marker, script in examples:
            kind, arg = marker if marker else (None, "")
            if kind == "skip":
                print("README.md:%d: skipped (%s)" % (line, arg))
                continue
            if kind == "replace":
                old, new = arg.split("|", 1)
                if old not in script:
                    failures.append("README.md:%d: the marker replaces '%s', which the block no longer holds" % (line, old))
                    continue
                script = script.replace(old, new)
            if kind == "press F2 in the explorer":
                press_f2(repo, env)
            started = time.monotonic()
            r = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=repo, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
            ran += 1
            print("README.md:%d: exit %d in %.1f s" % (line, r.returncode, time.monotonic() - started))
            if r.returncode != 0:
                failures.append("README.md:%d: exit %d\n%s\n--- output:\n%s" % (
                    line, r.returncode, script, r.stdout.decode(errors="replace")[-3000:]))
        if ran == 0:
            failures.append("no example ran")
        # Nothing the examples write may land outside the copy and its scratch home.
        stray = [n for n in os.listdir(BUILD) if n in ("packages", "seahorse.png", "saved.txt", "screenshots")]
        if stray:
            failures.append("examples wrote into the build folder: %s" % stray)
    finally:
        if failures:
            sys.stderr.write("kept %s\n" % scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
