#!/usr/bin/env python3
"""The plug-in libraries export exactly EffectMain and PluginDataEntryFunction,
undecorated: Quellith.so by `nm -D`, Quellith.dll by its export directory."""
import argparse
import re
import subprocess
import sys

EXPECTED = ["EffectMain", "PluginDataEntryFunction"]


def so_exports(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True,
                         check=True).stdout
    return sorted(line.split()[-1] for line in out.splitlines() if line.strip())


def dll_exports(path, objdump):
    out = subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=True).stdout
    names, in_table = [], False
    for line in out.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_table = True
            continue
        if in_table:
            m = re.match(r"\s+\[\s*\d+\]\s+(\S+)", line)
            if not m:
                break
            names.append(m.group(1))
    return sorted(names)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--so")
    ap.add_argument("--dll")
    ap.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    a = ap.parse_args()
    status = 0
    for label, names in ([("Quellith.so", so_exports(a.so))] if a.so else []) + \
                        ([("Quellith.dll", dll_exports(a.dll, a.objdump))] if a.dll else []):
        print(f"{label}: {' '.join(names)}")
        if names != EXPECTED:
            print(f"FAIL {label} exports {names}, expected {EXPECTED}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
