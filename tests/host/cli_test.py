#!/usr/bin/env python3
"""The `quellith` program from the outside: the shape of `info`, one-line
errors that leave no output file, exact pass-through at 8 and 16 bits, and a
numbered sequence rendered on several threads."""
import argparse
import os
import re
import shutil
import subprocess
import sys

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL " + what)


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True)


def test_info(q):
    r = run(q, "info")
    check(r.returncode == 0, f"info exits 0 (got {r.returncode}: {r.stderr.strip()})")
    out = r.stdout
    for heading in ["Registration", "Global setup", "About", "Parameters: 35"]:
        check(re.search(rf"^{re.escape(heading)}$", out, re.M) is not None,
              f"info has a section '{heading}'")
    for line in ["  name         Quellith", "  category     Brovane",
                 "  match name   BRV Quellith", "  entry point  EffectMain",
                 "  kind         eFKT 0x65464B54", "  API version  13.29",
                 "  version      0x00080001", "  out flags    0x02000004",
                 "  out flags 2  0x00000000", "  Quellith v1.0"]:
        check(re.search(rf"^{re.escape(line)}", out, re.M) is not None, f"info prints '{line}'")
    rows = re.findall(r"^\s+(\d+)\s{2}(layer|popup|group start|group end|float slider|color|angle|checkbox)\b",
                      out, re.M)
    check([int(i) for i, _ in rows] == list(range(35)), "info lists parameters 0 to 34 in order")
    check(re.search(r"^\s+6  float slider  IOR\s+1\.5\s+1 to 5\s+1 to 5\s+2\s+6$", out, re.M)
          is not None, "info prints the IOR row with default, ranges, precision and disk id")
    r = run(q, "info", "/no/such/plugin.so")
    check(r.returncode != 0 and r.stderr.count("\n") == 1 and "/no/such/plugin.so" in r.stderr,
          "info with a missing plug-in fails with one line naming it")


def test_errors(q, scenes, work):
    out = f"{work}/error-out.png"
    base = ["--layer", f"{scenes}/pill.png", "--source", f"{scenes}/background.png", "--out", out]
    cases = [
        (["--bogus", "1"], "unknown option --bogus"),
        (["--shadow-softness", "201"], "--shadow-softness 201 is out of range (0 to 200)"),
        (["--tint-color", "0,0,300"], "--tint-color needs R,G,B"),
        (["--layer", f"{work}/missing.png"], "cannot read layer"),
        (["--source", f"{work}/not-an-image.png"], "cannot read source"),
        (["--out", f"{work}/no/such/folder/x.png"], "cannot write"),
    ]
    with open(f"{work}/not-an-image.png", "w") as f:
        f.write("plain text")
    for extra, message in cases:
        if os.path.exists(out):
            os.remove(out)
        r = run(q, "render", *base, *extra)
        what = " ".join(extra)
        check(r.returncode != 0, f"'{what}' exits non-zero")
        check(message in r.stderr, f"'{what}' says '{message}' (said {r.stderr.strip()!r})")
        check(r.stderr.count("\n") == 1, f"'{what}' prints one line")
        check(not os.path.exists(out), f"'{what}' writes no output file")
    leftovers = [n for n in os.listdir(work) if ".tmp" in n]
    check(not leftovers, f"no temporary files are left behind ({leftovers})")


def compare(tool, tolerance, *pairs):
    r = run(tool, "--tolerance", str(tolerance), *[p for pair in pairs for p in pair])
    return r.returncode == 0, r.stdout.strip() + r.stderr.strip()


def test_pass_through_and_sequence(q, tool, scenes, work):
    """Without --source the layer passes through: at 8 bits the file's bytes
    are the host's, so the copy is exact; at 16 bits file values land on the
    host's 0-32768 scale and come back within 1, and a second pass is exact.
    A numbered sequence on two threads writes each frame."""
    out8, out16, again = f"{work}/pass8.png", f"{work}/pass16.png", f"{work}/pass16b.png"
    for layer, out in [(f"{scenes}/background.png", out8), (f"{scenes}/background16.png", out16),
                       (out16, again)]:
        r = run(q, "render", "--layer", layer, "--out", out)
        check(r.returncode == 0, f"pass-through of {layer} renders ({r.stderr.strip()})")

    for n in (1, 2, 3):
        shutil.copy(f"{scenes}/pill.png", f"{work}/seq_{n:03d}.png")
    r = run(q, "render", "--layer", f"{work}/seq_%03d.png", "--out", f"{work}/out_%04d.png",
            "--frames", "1-3", "--jobs", "2")
    check(r.returncode == 0, f"a sequence renders ({r.stderr.strip()})")
    check(not os.path.exists(f"{work}/out_0004.png"), "no frame past the range is written")

    ok, msg = compare(tool, 0, (f"{scenes}/background.png", out8), (out16, again),
                      *[(f"{scenes}/pill.png", f"{work}/out_{n:04d}.png") for n in (1, 2, 3)])
    check(ok, f"8-bit pass-through, second 16-bit pass and sequence frames are exact: {msg}")
    ok, msg = compare(tool, 1, (f"{scenes}/background16.png", out16))
    check(ok, f"16-bit pass-through is within 1: {msg}")

    r = run(q, "render", "--layer", f"{work}/seq_%03d.png", "--out", f"{work}/bad_%04d.png",
            "--frames", "2-5")
    check(r.returncode != 0 and re.search(r"cannot read layer \S*seq_00[45]\.png", r.stderr),
          f"a missing frame stops the sequence with its name ({r.stderr.strip()})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quellith", required=True)
    ap.add_argument("--compare", required=True)
    ap.add_argument("--scenes", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    test_info(a.quellith)
    test_errors(a.quellith, a.scenes, a.work)
    test_pass_through_and_sequence(a.quellith, a.compare, a.scenes, a.work)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
