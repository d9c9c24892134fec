#!/usr/bin/env python3
"""Two builds' fast frames side by side: runs kernel_bench of build A and of build B in turn
(the order random each round), each for a few interleaved fast-only frames of one view, and
prints the minimum and the median of every frame of each, and B/A of both.

    bench/kernel_ab.py A/kernel_bench B/kernel_bench --view julia-default --rounds 6 \
        --frames 5 [--cpu 9] [--colouring=cycle:64 --sse2]
"""
import argparse
import random
import statistics
import subprocess


def frames(binary, view, count, cpu, extra):
    # kernel_bench prints one line a view: name, plain min/med, fast min/med, ratios.
    cmd = [binary, f"--interleave={count}", f"--only={view}", "--fast-only", *extra]
    if cpu is not None:
        cmd = ["taskset", "-c", str(cpu), *cmd]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    row = [line.split() for line in out.splitlines() if line.startswith(view)][0]
    return float(row[3]), float(row[4])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("a")
    p.add_argument("b")
    p.add_argument("--view", required=True)
    p.add_argument("--rounds", type=int, default=6)
    p.add_argument("--frames", type=int, default=5)
    p.add_argument("--cpu", type=int)
    o, extra = p.parse_known_args()
    o.extra = [x for x in extra if x != "--"]
    rng = random.Random(1)
    got = {"a": [], "b": []}
    for _ in range(o.rounds):
        order = ["a", "b"]
        rng.shuffle(order)
        for k in order:
            got[k].append(frames(getattr(o, k), o.view, o.frames, o.cpu, o.extra))
    amin = min(m for m, _ in got["a"])
    bmin = min(m for m, _ in got["b"])
    amed = statistics.median(m for _, m in got["a"])
    bmed = statistics.median(m for _, m in got["b"])
    print(f"{o.view:17} {' '.join(o.extra):24} a min {amin:7.1f} b min {bmin:7.1f} b/a {bmin / amin:5.2f}   "
          f"a med {amed:7.1f} b med {bmed:7.1f} b/a {bmed / amed:5.2f}   ms, {o.rounds} runs x {o.frames} frames")


if __name__ == "__main__":
    main()
