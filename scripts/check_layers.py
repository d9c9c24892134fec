#!/usr/bin/env python3
"""Checks the include rules of src/ (docs/architecture.md draws them).

- a folder includes only the folders below it, apart from the few imports listed in UPWARD;
- no operating-system header and no operating-system #if outside src/platform/ and the tools'
  one system file (src/tools/process_<system>.cpp);
- no circle of includes between files, except among the files of one backend.
Prints every finding and exits 1 when there is any.
"""
import os
import re
import sys

# Which folders each folder may include; "platform/platform.h" is the window seam the app calls,
# the backends under platform/<system>/ stand above the app.
MAY_INCLUDE = {
    "view": set(),
    "render": {"view"},
    "overlay": {"view", "render"},
    "output": {"view", "render"},
    "app": {"view", "render", "overlay", "output", "platform/platform.h"},
    "platform": {"view", "render", "overlay", "output", "app", "platform"},
    "tools": {"view", "render", "overlay", "output"},
}
# Includes that run back up, each with its reason. Keep this list at two at most.
UPWARD = {
    ("render/paint.cpp", "overlay/hud.h"): "the paint cycle draws the heads-up display over the frame",
}
OS_HEADER = re.compile(
    r'#\s*include\s*<(unistd\.h|fcntl\.h|signal\.h|pthread\.h|dlfcn\.h|io\.h|direct\.h|windows\.h|'
    r'winsock2?\.h|sys/[^>]+|X11/[^>]+|linux/[^>]+)>', re.I)
OS_IF = re.compile(r'#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|_MSC_VER|'
                   r'__MINGW32__|__MINGW64__|__CYGWIN__)\b')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def os_code_allowed(rel):
    return rel.startswith("platform/") or re.fullmatch(r"tools/process_[a-z0-9]+\.cpp", rel) is not None


def folder_of(rel):
    return rel.split("/")[0]


def main():
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    src = os.path.normpath(sys.argv[1] if len(sys.argv) > 1 else src)
    files = {}
    for root, _, names in os.walk(src):
        for name in names:
            if name.endswith((".h", ".cpp")):
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    files[os.path.relpath(path, src).replace(os.sep, "/")] = f.read()

    problems = []
    graph = {}
    for rel, text in sorted(files.items()):
        here = folder_of(rel)
        graph[rel] = []
        for target in INCLUDE.findall(text):
            # Quoted includes name a file under src/, or one beside the including file.
            beside = os.path.normpath(os.path.join(os.path.dirname(rel), target)).replace(os.sep, "/")
            resolved = target if target in files else beside if beside in files else None
            if resolved is None:
                continue  # generated (version.h) or outside src/
            graph[rel].append(resolved)
            there = folder_of(resolved)
            if there == here:
                continue
            allowed = MAY_INCLUDE.get(here, set())
            if there in allowed or resolved in allowed or (rel, resolved) in UPWARD:
                continue
            problems.append("%s includes %s: %s may not include %s" % (rel, resolved, here, there))
        if not os_code_allowed(rel):
            for m in OS_HEADER.finditer(text):
                problems.append("%s includes the system header <%s>" % (rel, m.group(1)))
            for line in text.splitlines():
                if OS_IF.search(line):
                    problems.append("%s tests the system: %s" % (rel, line.strip()))
    for (a, b) in UPWARD:
        if a not in graph or b not in graph[a]:
            problems.append("listed upward include %s -> %s is gone: take it off the list" % (a, b))
    if len(UPWARD) > 2:
        problems.append("%d includes run back up; at most 2 may" % len(UPWARD))

    # Circles: a depth-first walk that reports each back edge once.
    state = {}
    stack = []

    def backend(rel):
        parts = rel.split("/")
        return parts[0] == "platform" and len(parts) > 2 and parts[1]

    def walk(node):
        state[node] = 1
        stack.append(node)
        for nxt in graph.get(node, []):
            if state.get(nxt) == 1:
                circle = stack[stack.index(nxt):] + [nxt]
                owners = {backend(f) for f in circle}
                if len(owners) != 1 or not next(iter(owners)):
                    problems.append("include circle: " + " -> ".join(circle))
            elif nxt not in state:
                walk(nxt)
        stack.pop()
        state[node] = 2

    for rel in sorted(graph):
        if rel not in state:
            walk(rel)

    for p in problems:
        print(p)
    print("%d files, %d includes checked: %s" % (len(files), sum(len(v) for v in graph.values()),
                                                   "%d problems" % len(problems) if problems else "all well"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
