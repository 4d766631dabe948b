#!/usr/bin/env python3
"""Golden frames: every scene at every quality and both depths (the cases of
quellith_render_cases), compared with its golden PNG.

Tolerance: one step of the host's scale per channel, that is 1 at 8 bits and
2 in the file's 0-65535 scale at 16 bits. A frame outside it fails, and a diff
image is written next to the rendered frames.

Goldens are never written by the test; scripts/make-goldens.sh writes them
(--write). With no goldens at all the test is skipped (exit 77).
"""
import argparse
import os
import shutil
import subprocess
import sys

SKIP = 77


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cases", required=True, help="quellith_render_cases")
    ap.add_argument("--compare", required=True, help="quellith_image_compare")
    ap.add_argument("--scenes", required=True)
    ap.add_argument("--golden", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--write", action="store_true", help="write the goldens instead")
    a = ap.parse_args()

    listing = subprocess.run([a.cases, "--list"], capture_output=True, text=True, check=True)
    names = [line.split("\t")[0] for line in listing.stdout.splitlines() if line]
    if not a.write:
        missing = [n for n in names if not os.path.exists(f"{a.golden}/{n}.png")]
        if len(missing) == len(names):
            print(f"no golden frames in {a.golden}; run scripts/make-goldens.sh")
            return SKIP
        if missing:
            print("FAIL missing golden frames: " + ", ".join(missing))
            return 1

    out_dir = a.golden if a.write else a.work
    if not a.write:
        shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(out_dir, exist_ok=True)
    r = subprocess.run([a.cases, a.scenes, out_dir])
    if r.returncode != 0:
        print("FAIL rendering the scenes")
        return 1
    if a.write:
        print(f"wrote {len(names)} golden frames to {a.golden}")
        return 0
    pairs = []
    for n in names:
        pairs += [f"{a.golden}/{n}.png", f"{a.work}/{n}.png"]
    c = subprocess.run([a.compare, "--host-steps", "1", "--diff-dir", a.work] + pairs)
    if c.returncode != 0:
        print(f"FAIL frames differ from their goldens (diff images in {a.work})")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
