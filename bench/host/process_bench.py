#!/usr/bin/env python3
"""Whole-process figures of `quellith`: start-up (`quellith info`), one 1080p
frame PNG -> PNG (the effect's output, and the frame over its source; each
at the default zlib level and at level 6), the same frame to TIFF, and
1080p sequences of --frames and of twice as many frames with --jobs 1 and
--jobs 2 (a still layer and source), and with --jobs 1 and a layer file
per frame. Each case runs --runs times; the table gives the median wall time, the peak resident memory
and the minor page faults of the process, as the kernel accounts them.
With --baseline, a second quellith (say, a build of an older commit) runs
each case in turn with the first, and the table adds its figures and the
ratio of the medians.

  bench/host/process_bench.py --quellith build/linux/host/quellith \\
      [--baseline OTHER/quellith] [--runs 5] [--frames 8] [--work /tmp/quellith-bench]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run_once(cmd, work):
    """Wall seconds, peak RSS in MiB, minor faults and CPU seconds of one
    run, from /usr/bin/time (the process's own figures, not its parent's)."""
    out = f"{work}/time.txt"
    t0 = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-o", out, "-f", "%M %R %U %S"] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - t0  # finer than time's own, which counts in 10 ms
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({r.returncode}): {r.stderr.strip()}")
    rss_kb, faults, user, system = open(out).read().split()[-4:]
    return wall, int(rss_kb) / 1024.0, int(faults), float(user) + float(system)


def baseline_args(args, work):
    """The same case writing elsewhere, so that each program's files stay apart."""
    return [x.replace(f"{work}/", f"{work}/baseline-") if x.startswith(f"{work}/") and
            (i > 0 and args[i - 1] == "--out") else x for i, x in enumerate(args)]


def make_inputs(work):
    """A 1920x1080 shape and background, scaled from the bundled sample by
    oiiotool (openimageio-tools)."""
    shape, bg = f"{work}/shape1080.png", f"{work}/background1080.png"
    for src, dst in [("shape.png", shape), ("background.png", bg)]:
        if not os.path.exists(dst):
            subprocess.run(["oiiotool", f"{ROOT}/examples/{src}", "--resize", "1920x1080",
                            "-o", dst], check=True)
    return shape, bg


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quellith", required=True)
    ap.add_argument("--baseline")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--frames", type=int, default=8)
    ap.add_argument("--work", default="/tmp/quellith-bench")
    a = ap.parse_args()
    os.makedirs(f"{a.work}/seq", exist_ok=True)
    os.makedirs(f"{a.work}/baseline-seq", exist_ok=True)
    shape, bg = make_inputs(a.work)
    frame = ["render", "--layer", shape, "--source", bg]
    seq = frame + ["--out", f"{a.work}/seq/f%03d.png", "--frames", f"1-{a.frames}"]
    # Twice as long: the cost of a run's first frames weighs half as much.
    long_frames = 2 * a.frames
    long_seq = frame + ["--out", f"{a.work}/seq/f%03d.png", "--frames", f"1-{long_frames}"]
    # The same sequence with a layer file per frame, each decoded on its own
    # frame (the stills above are decoded once per run).
    for n in range(1, a.frames + 1):
        numbered = f"{a.work}/layers/l{n:03d}.png"
        if not os.path.exists(numbered):
            os.makedirs(os.path.dirname(numbered), exist_ok=True)
            shutil.copyfile(shape, numbered)
    numbered_seq = ["render", "--layer", f"{a.work}/layers/l%03d.png", "--source", bg, "--out",
                    f"{a.work}/seq/f%03d.png", "--frames", f"1-{a.frames}"]
    # (name, arguments, output file whose size is reported, runs the baseline too)
    cases = [
        ("`quellith info`", ["info"], None, True),
        ("1080p PNG -> PNG", frame + ["--out", f"{a.work}/frame.png"], f"{a.work}/frame.png",
         True),
        ("1080p PNG -> PNG, --png-compression 6",
         frame + ["--out", f"{a.work}/frame6.png", "--png-compression", "6"],
         f"{a.work}/frame6.png", False),
        ("1080p PNG -> PNG over the source", frame + ["--over-source", "--out",
                                                      f"{a.work}/over.png"],
         f"{a.work}/over.png", True),
        ("1080p PNG -> PNG over the source, --png-compression 6",
         frame + ["--over-source", "--out", f"{a.work}/over6.png", "--png-compression", "6"],
         f"{a.work}/over6.png", False),
        ("1080p PNG -> TIFF", frame + ["--out", f"{a.work}/frame.tif"], None, True),
        (f"{a.frames} frames 1080p, --jobs 1", seq + ["--jobs", "1"], None, True),
        (f"{a.frames} frames 1080p, --jobs 2", seq + ["--jobs", "2"], None, True),
        (f"{long_frames} frames 1080p, --jobs 1", long_seq + ["--jobs", "1"], None, True),
        (f"{long_frames} frames 1080p, --jobs 2", long_seq + ["--jobs", "2"], None, True),
        (f"{a.frames} frames 1080p, a layer file per frame, --jobs 1",
         numbered_seq + ["--jobs", "1"], None, True),
    ]
    base = ["baseline wall s", "RSS MiB", "faults", "ratio"] if a.baseline else []
    head = ["case", "wall s", "cpu s", "peak RSS MiB", "minor faults"] + base + ["file"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    seq_wall = {}
    for name, args, out, with_base in cases:
        mine, theirs = [], []
        for i in range(a.runs + 1):  # the first run of each warms the caches
            m = run_once([a.quellith] + args, a.work)
            t = (run_once([a.baseline] + baseline_args(args, a.work), a.work)
                 if a.baseline and with_base else None)
            if i:
                mine.append(m)
                if t:
                    theirs.append(t)
        med = [statistics.median(x[k] for x in mine) for k in range(4)]
        row = [name, f"{med[0]:.3f}", f"{med[3]:.3f}", f"{med[1]:.1f}", f"{med[2]:.0f}"]
        if a.baseline:
            if theirs:
                bm = [statistics.median(x[k] for x in theirs) for k in range(3)]
                ratio = statistics.median(m[0] / t[0] for m, t in zip(mine, theirs))
                row += [f"{bm[0]:.3f}", f"{bm[1]:.1f}", f"{bm[2]:.0f}", f"{ratio:.2f}x"]
            else:
                row += ["", "", "", ""]
        row.append(f"{os.path.getsize(out) / 1e6:.2f} MB" if out else "")
        print("| " + " | ".join(row) + " |")
        if "--jobs" in args and args[2] == shape:
            seq_wall[(args[args.index("--frames") + 1], args[-1])] = med[0]
    print()
    for frames in (a.frames, long_frames):
        one, two = seq_wall.get((f"1-{frames}", "1")), seq_wall.get((f"1-{frames}", "2"))
        if one and two:
            print(f"--jobs 2 renders {one / two:.2f}x the frames per second of --jobs 1 "
                  f"for {frames} frames ({os.cpu_count()} cores)")


if __name__ == "__main__":
    main()
