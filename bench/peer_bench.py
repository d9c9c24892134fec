#!/usr/bin/env python3
"""Orbelin's deep views side by side with a peer deep-zoom renderer (Fraktaler-3's batch mode).

    python3 bench/peer_bench.py --peer PATH/fraktaler-3 [--runs 3] [--cores 0-14]

For each view of the table, orbelin-render and the peer run alternating (ABBA), N runs each,
on the same cores (taskset) with the same thread count, and the script prints the min and the
median of each and the peer's time over Orbelin's. Times are whole processes: reference orbit,
pixels and writing the picture (Orbelin a PNG, the peer its raw EXR). Then Orbelin's pixels
are held against the MPFR oracle (`--kernel plain` on a central crop at the same pixel size):
at least 99 % of the crop's pixels must have the same colour.

The peer is not built here: pass the path of its batch binary (built from its public source
elsewhere, see bench/RESULTS.md for the version measured). Its wisdom (the number type for
each depth) comes from --wisdom FILE, or is made in the scratch folder by its own -W and -B
under the same taskset, as its README says to. Without --peer only Orbelin's side and the
oracle check run.

Views are bench/peer-views/*.view, in Orbelin's view-file format; the peer's parameter files
are written from them (same centre, zoom, size and iteration limit).
"""
import argparse
import decimal
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# name, view file, size override, oracle crop (w, h): even, so the crop's pixel centres are the
# full frame's; smaller where every oracle pixel costs seconds of MPFR.
TABLE = [
    ("chain-1e50 960x540", "chain-1e50.view", None, (48, 26)),
    ("chain-1e50 1920x1080", "chain-1e50.view", (1920, 1080), (48, 26)),
    ("bench-1e50 960x540", "bench-1e50.view", None, (48, 26)),
    ("misiurewicz-1e300", "misiurewicz-1e300.view", None, (48, 26)),
    ("misiurewicz-1e1000", "misiurewicz-1e1000.view", None, (32, 18)),
    ("misiurewicz-1e10000", "misiurewicz-1e10000.view", None, (8, 4)),
    # A frame so small that the 33 000-bit reference orbit is nearly all of the run.
    ("orbit-1e10000 16x8", "misiurewicz-1e10000.view", (16, 8), (8, 4)),
]


def die(message):
    # Bad arguments exit 2, as argparse's own do.
    print(message, file=sys.stderr)
    sys.exit(2)


def read_view(path):
    with open(path) as f:
        text = f.read().strip()
    v = dict(kv.split("=", 1) for kv in text.split())
    if v.get("mode") != "mandelbrot":
        die(f"{path}: only Mandelbrot views can go to the peer")
    return v


def parse_cores(text):
    cores = set()
    for piece in text.split(","):
        a, _, b = piece.partition("-")
        cores.update(range(int(a), int(b or a) + 1))
    return sorted(cores)


def peer_zoom(zoom, width, height):
    # Orbelin's zoom Z: the width spans 1/Z. The peer's zoom 1 spans 4 vertically.
    decimal.getcontext().prec = 30
    return format(decimal.Decimal(zoom) * 4 * width / height, "e")


def write_peer_params(path, v, width, height, out_base):
    it = int(v["maxIter"])
    lines = [
        'program = "fraktaler-3"',
        f'location.real = "{v["centerX"]}"',
        f'location.imag = "{v["centerY"]}"',
        f'location.zoom = "{peer_zoom(v["zoom"], width, height)}"',
        # Every iteration cap at the limit, so no pixel stops earlier than Orbelin's.
        f"bailout.iterations = {it}",
        f"bailout.maximum_reference_iterations = {it}",
        f"bailout.maximum_perturb_iterations = {it}",
        f"bailout.maximum_bla_steps = {it}",
        f"image.width = {width}",
        f"image.height = {height}",
        # One sample a pixel, as Orbelin's default; the peer then writes its raw EXR.
        "image.subframes = 1",
        f'render.filename = "{out_base}"',
        "",
        "[[formula]]",
        "power = 2",
        "",
    ]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def run(cmd, log, timeout):
    t0 = time.perf_counter()
    with open(log, "w") as f:
        p = subprocess.run(cmd, stdout=f, stderr=subprocess.STDOUT, timeout=timeout)
    dt = time.perf_counter() - t0
    if p.returncode != 0:
        with open(log) as f:
            tail = f.read()[-400:]
        raise RuntimeError(f"{' '.join(cmd[:4])}... exited {p.returncode}: {tail}")
    return dt


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    if not m:
        raise RuntimeError(f"{path}: not a binary PPM")
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, data[m.end():]


def same_colour(full, crop_w, crop_h, oracle):
    fw, fh, px = full
    ow, oh, opx = oracle
    assert (ow, oh) == (crop_w, crop_h)
    x0, y0 = (fw - crop_w) // 2, (fh - crop_h) // 2
    same = 0
    for y in range(crop_h):
        a = px[((y0 + y) * fw + x0) * 3:((y0 + y) * fw + x0 + crop_w) * 3]
        b = opx[y * crop_w * 3:(y + 1) * crop_w * 3]
        same += sum(1 for i in range(0, len(a), 3) if a[i:i + 3] == b[i:i + 3])
    return same / (crop_w * crop_h)


def build_exr_counts(scratch):
    # The peer's frame is a raw EXR; its counts are read by a small helper against OpenEXR.
    exe = os.path.join(scratch, "exr_counts")
    if os.path.exists(exe):
        return exe
    try:
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "OpenEXR"], capture_output=True,
                               text=True, check=True).stdout.split()
        subprocess.run(["g++", "-O2", "-std=c++17", os.path.join(HERE, "exr_counts.cpp"), "-o", exe] + flags,
                       check=True, capture_output=True)
        return exe
    except (OSError, subprocess.CalledProcessError):
        print("no OpenEXR development files (libopenexr-dev): the peer's counts are not checked")
        return None


def orbelin_mean(log, pixels):
    with open(log) as f:
        m = re.search(r", (\d+) iterations", f.read())
    return int(m.group(1)) / pixels if m else None


def peer_counts(exe, exr, limit):
    out = subprocess.run([exe, exr, str(limit)], capture_output=True, text=True)
    m = re.match(r"pixels (\d+) at-limit (\d+) mean ([0-9.]+)", out.stdout)
    return (int(m.group(2)), float(m.group(3))) if m else None


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--peer", help="the peer's batch binary (Fraktaler-3); without it Orbelin only")
    ap.add_argument("--wisdom", help="the peer's wisdom file (default: made by its -W and -B)")
    ap.add_argument("--orbelin", default=os.path.join(ROOT, "build", "orbelin-render"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--cores", default=f"0-{os.cpu_count() - 1}", help="taskset list, e.g. 0-7")
    ap.add_argument("--views", help="comma-separated names (or parts of names) of the table's rows")
    ap.add_argument("--scratch", help="folder for pictures, logs and the peer's files (default: a new temporary one)")
    ap.add_argument("--no-oracle", action="store_true", help="timings only")
    ap.add_argument("--oracle-only", action="store_true", help="the oracle check only")
    ap.add_argument("--timeout", type=float, default=900, help="seconds for one run")
    a = ap.parse_args()

    if not os.access(a.orbelin, os.X_OK):
        die(f"{a.orbelin}: no orbelin-render there (build first, or pass --orbelin)")
    if a.peer and not os.access(a.peer, os.X_OK):
        die(f"{a.peer}: not an executable")
    if a.runs < 1:
        die("--runs must be at least 1")
    cores = parse_cores(a.cores)
    threads = len(cores)
    taskset = ["taskset", "-c", ",".join(map(str, cores))]
    scratch = a.scratch or tempfile.mkdtemp(prefix="peer-bench-")
    os.makedirs(scratch, exist_ok=True)
    rows = [r for r in TABLE if not a.views or any(s in r[0] for s in a.views.split(","))]
    if not rows:
        die(f"--views {a.views}: no such row")

    print(f"scratch {scratch}; cores {a.cores} ({threads} threads each); {a.runs} runs each, alternating")
    print(f"before: {uptime()}")
    peer = None
    if a.peer and not a.oracle_only:
        peer = os.path.abspath(a.peer)
        wisdom = a.wisdom
        if not wisdom:
            wisdom = os.path.join(scratch, "wisdom.toml")
            if not os.path.exists(wisdom):
                print("peer wisdom: -W then -B (a few minutes)...", flush=True)
                run([peer, "-W", "-w", wisdom], os.path.join(scratch, "wisdom-W.log"), a.timeout)
                run(taskset + [peer, "-B", "-w", wisdom, "-P"], os.path.join(scratch, "wisdom-B.log"), 3600)
        print(f"peer {peer}, wisdom {wisdom}")
    elif not a.oracle_only:
        print("no --peer: Orbelin's times only")

    counts_exe = build_exr_counts(scratch) if peer else None
    results = []
    for name, view_file, size, crop in rows:
        v = read_view(os.path.join(HERE, "peer-views", view_file))
        w, h = size or (int(v["width"]), int(v["height"]))
        tag = re.sub(r"[^A-Za-z0-9]+", "-", name)
        view_path = os.path.join(HERE, "peer-views", view_file)
        orb_cmd = taskset + [a.orbelin, "--from-view", view_path, "--size", f"{w}x{h}",
                             "--threads", str(threads), "-o", os.path.join(scratch, f"{tag}.png")]
        row = {"name": name, "size": f"{w}x{h}", "iter": v["maxIter"], "orb": [], "peer": []}
        if not a.oracle_only:
            if peer:
                params = os.path.join(scratch, f"{tag}.f3.toml")
                write_peer_params(params, v, w, h, os.path.join(scratch, f"{tag}-peer"))
                peer_cmd = taskset + [peer, "-b", "-P", "-w", wisdom, params]
            for i in range(a.runs):
                order = ["orb", "peer"] if i % 2 == 0 else ["peer", "orb"]
                for who in order:
                    if who == "orb":
                        row["orb"].append(run(orb_cmd, os.path.join(scratch, f"{tag}-orb.log"), a.timeout))
                    elif peer and "peer_error" not in row:
                        try:
                            row["peer"].append(run(peer_cmd, os.path.join(scratch, f"{tag}-peer.log"), a.timeout))
                        except (RuntimeError, subprocess.TimeoutExpired) as e:
                            row["peer_error"] = str(e).splitlines()[0][:200]
            print_row(row, flush=True)
            # Both drew the same view: their mean counts (the limit inside) agree to a few
            # iterations (the escape radii differ).
            om = orbelin_mean(os.path.join(scratch, f"{tag}-orb.log"), w * h)
            pc = peer_counts(counts_exe, os.path.join(scratch, f"{tag}-peer.exr"), v["maxIter"]) \
                if counts_exe and row["peer"] else None
            if om is not None and pc:
                row["means"] = (om, pc[1])
                print(f"  mean count: orbelin {om:.1f}, peer {pc[1]:.1f} ({pc[0]} peer pixels at the limit)")
        if not a.no_oracle:
            cw, ch = crop
            full_ppm = os.path.join(scratch, f"{tag}-full.ppm")
            crop_ppm = os.path.join(scratch, f"{tag}-oracle.ppm")
            base = [a.orbelin, "--from-view", view_path, "--threads", str(threads)]
            run(taskset + base + ["--size", f"{w}x{h}", "-o", full_ppm], os.path.join(scratch, f"{tag}-full.log"), a.timeout)
            # The crop at the same pixel size: the zoom grows by the ratio of the widths.
            decimal.getcontext().prec = 40
            crop_zoom = format(decimal.Decimal(v["zoom"]) * w / cw, "e")
            t = run(taskset + base + ["--size", f"{cw}x{ch}", "--zoom", crop_zoom, "--kernel", "plain",
                                      "-o", crop_ppm], os.path.join(scratch, f"{tag}-oracle.log"), 4 * a.timeout)
            share = same_colour(read_ppm(full_ppm), cw, ch, read_ppm(crop_ppm))
            row["oracle"] = share
            verdict = "passes" if share >= 0.99 else "FAILS"
            print(f"  oracle: central {cw}x{ch} of Orbelin's frame against --kernel plain: "
                  f"{100 * share:.2f} % the same colour, {verdict} (oracle {t:.1f} s)", flush=True)
        results.append(row)
    print(f"after: {uptime()}")
    print_table(results)
    return 1 if any(r.get("oracle", 1) < 0.99 for r in results) else 0


def stats(ts):
    return (min(ts), statistics.median(ts)) if ts else (None, None)


def print_row(row, flush=False):
    om, od = stats(row["orb"])
    line = f"{row['name']:<22} {row['size']:>9} {row['iter']:>6} it: orbelin min {om:.3f} s median {od:.3f} s"
    pm, pd = stats(row["peer"])
    if pm is not None:
        line += f"; peer min {pm:.3f} s median {pd:.3f} s; peer/orbelin {pm / om:.2f}x (medians {pd / od:.2f}x)"
    if "peer_error" in row:
        line += f"; peer failed: {row['peer_error']}"
    print(line, flush=flush)


def print_table(results):
    print("\n| view | size | limit | Orbelin min / median | peer min / median | peer / Orbelin (min, median) | oracle |")
    print("|---|---|---|---|---|---|---|")
    for r in results:
        om, od = stats(r["orb"])
        pm, pd = stats(r["peer"])
        o = f"{om:.3f} / {od:.3f} s" if om is not None else "—"
        p = f"{pm:.3f} / {pd:.3f} s" if pm is not None else ("failed" if "peer_error" in r else "—")
        ratio = f"{pm / om:.2f}× / {pd / od:.2f}×" if pm is not None and om is not None else "—"
        orc = f"{100 * r['oracle']:.2f} %" if "oracle" in r else "—"
        print(f"| {r['name']} | {r['size']} | {r['iter']} | {o} | {p} | {ratio} | {orc} |")


if __name__ == "__main__":
    sys.exit(main())
