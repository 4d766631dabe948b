#!/usr/bin/env python3
"""The Windows build under Wine against the Linux build.

info:   `quellith.exe info` loads Quellith.dll and prints the same
        registration, global setup, About text and parameter table as
        `quellith info` on Linux; the DLL's property list holds the 13
        properties in order, each with vendor 8BIM and id 0, and its
        eVER, eGLO, eGL2 and eSVR equal what global setup and registration
        report.
render: `quellith.exe render` (WIC for the files) renders every golden-frame
        case like the Linux build (quellith_render_cases), sample for sample
        (the renderer computes the same bits on every build); a sequence with a still layer and source on two
        threads writes every frame byte for byte as it is rendered alone.
"""
import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

PIPL_KEYS = ["kind", "name", "catg", "8664", "ePVR", "eSVR", "eVER", "eINF", "eGLO", "eGL2",
             "eMNA", "aeFL", "eURL"]

TIMEOUT = 300  # seconds for one program, Wine's start-up included

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL " + what)


def wine_path(path):
    """A Unix path as Wine's Z: drive sees it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(cmd):
    # Output goes to files, not pipes: a Wine program may start Wine's own
    # background processes, which inherit its handles and would hold a pipe
    # open long after the program has exited.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=TIMEOUT).returncode
        out.seek(0)
        err.seek(0)
        text = [f.read().decode("utf-8", "replace").replace("\r\n", "\n") for f in (out, err)]
    return code, text[0], text[1]


def sections(text):
    """Section heading -> its lines (the plug-in path line dropped)."""
    out, current = {}, None
    for line in text.splitlines():
        if line.startswith("Plug-in:"):
            continue
        if line and not line.startswith(" "):
            current = line
            out[current] = []
        elif current is not None and line:
            out[current].append(line.rstrip())
    return out


def value(lines, label):
    for line in lines:
        if line.strip().startswith(label):
            return line.strip()[len(label):].strip()
    return None


def test_info(linux, winexe, wine):
    rc, lin, err = run([linux, "info"])
    check(rc == 0, f"linux info runs ({err.strip()})")
    rc, win, err = run([wine, winexe, "info"])
    check(rc == 0, f"quellith.exe info runs under Wine ({err.strip()})")
    ls, ws = sections(lin), sections(win)
    for heading in ["Registration", "Global setup", "About", "Parameters: 35"]:
        check(heading in ws and ws.get(heading) == ls.get(heading),
              f"'{heading}' is the same on Windows as on Linux:\n  linux {ls.get(heading)}\n"
              f"  wine  {ws.get(heading)}")

    pipl = next((v for k, v in ws.items() if k.startswith("Property list")), None)
    check(pipl is not None, "quellith.exe info prints the property list")
    if pipl is None:
        return
    props = []
    for line in pipl:
        m = re.match(r"\s+(\d+)\s+(\S{4}) (\S{4})\s+id (\d+)\s+length\s+(\d+)\s+(.*)$", line)
        if m:
            props.append(m.groups())
    check(value(pipl, "count") == "13", "the property list counts 13 properties")
    check([p[2] for p in props] == PIPL_KEYS, f"the properties come in order: {[p[2] for p in props]}")
    check(all(p[1] == "8BIM" and p[3] == "0" for p in props), "every property: vendor 8BIM, id 0")
    got = {p[2]: p[5] for p in props}
    reg, setup = ws.get("Registration", []), ws.get("Global setup", [])
    check(got.get("eVER") == (value(setup, "version") or "").split(" ")[0],
          f"eVER {got.get('eVER')} is the version global setup reports")
    check(got.get("eGLO") == value(setup, "out flags "), f"eGLO {got.get('eGLO')} is the out flags")
    check(got.get("eGL2") == value(setup, "out flags 2"), f"eGL2 {got.get('eGL2')} is out flags 2")
    check(got.get("eSVR") == value(reg, "API version"), f"eSVR {got.get('eSVR')} is the API version")
    check(got.get("name") == f'"{value(reg, "name")}"', "the property list's name is the registered one")
    check(got.get("eMNA") == f'"{value(reg, "match name")}"', "eMNA is the registered match name")
    check(got.get("catg") == f'"{value(reg, "category")}"', "catg is the registered category")
    check(got.get("8664") == f'"{value(reg, "entry point")}"', "8664 is the registered entry point")
    check(got.get("kind") == "eFKT", "kind is eFKT")


def test_render(cases, winexe, wine, compare, scene_dir, work):
    rc, listing, err = run([cases, "--list"])
    check(rc == 0, f"quellith_render_cases --list ({err.strip()})")
    lin_dir = f"{work}/linux"
    os.makedirs(lin_dir)
    rc, _, err = run([cases, scene_dir, lin_dir])
    check(rc == 0, f"the Linux build renders the cases ({err.strip()})")
    pairs = []
    for line in listing.splitlines():
        name, *args = line.split("\t")
        for i in range(1, len(args)):
            if args[i - 1] in ("--layer", "--source"):
                args[i] = wine_path(f"{scene_dir}/{args[i]}")
        win_out = f"{work}/{name}.png"
        rc, _, err = run([wine, winexe, "render"] + args + ["--out", wine_path(win_out)])
        check(rc == 0, f"{name}: quellith.exe render under Wine ({err.strip()})")
        pairs += [f"{lin_dir}/{name}.png", win_out]
    if not failures:
        rc, out, err = run([compare, "--tolerance", "0", "--diff-dir", work] + pairs)
        print(out.strip())
        check(rc == 0, f"Windows and Linux frames are equal sample for sample {err.strip()}")
    # A sequence with a still layer and source (decoded once and shared by
    # the workers) writes each frame as the frame rendered on its own.
    still = ["--layer", wine_path(f"{scene_dir}/pill.png"),
             "--source", wine_path(f"{scene_dir}/background.png")]
    for n in (1, 2, 3):
        rc, _, err = run([wine, winexe, "render"] + still +
                         ["--out", wine_path(f"{work}/one_%02d.png"), "--frames", f"{n}-{n}"])
        check(rc == 0, f"quellith.exe renders frame {n} alone ({err.strip()})")
    rc, _, err = run([wine, winexe, "render"] + still +
                     ["--out", wine_path(f"{work}/seq_%02d.png"), "--frames", "1-3", "--jobs", "2"])
    check(rc == 0, f"quellith.exe renders a still sequence on two threads ({err.strip()})")
    for n in (1, 2, 3):
        with open(f"{work}/one_{n:02d}.png", "rb") as a, open(f"{work}/seq_{n:02d}.png", "rb") as b:
            check(a.read() == b.read(), f"frame {n} of the still sequence is the frame alone")
    # An error under Wine is one line and leaves no file.
    out = f"{work}/never.png"
    rc, _, err = run([wine, winexe, "render", "--layer", wine_path(f"{scene_dir}/pill.png"),
                      "--out", wine_path(out), "--ior", "9"])
    check(rc != 0 and "--ior 9 is out of range" in err and not os.path.exists(out),
          f"an out-of-range value under Wine fails with one line ({err.strip()})")

    # quellith.exe writes through the same exclusive temporary as on Linux:
    # an existing output is replaced whole, a failure names the user's path
    # and leaves the old file, and no temporary is ever left behind.
    pill = wine_path(f"{scene_dir}/pill.png")
    data = open(f"{scene_dir}/pill.png", "rb").read()
    open(f"{work}/truncated.png", "wb").write(data[:len(data) // 2])
    kept = f"{work}/kept.png"
    open(kept, "wb").write(b"old")
    cases = [
        ("replacing an output", ["--layer", pill, "--out", wine_path(f"{work}/replaced.png")],
         True, ""),
        ("replacing it again", ["--layer", pill, "--out", wine_path(f"{work}/replaced.png")],
         True, ""),
        ("an unknown extension", ["--layer", pill, "--out", wine_path(f"{work}/x.foo")], False,
         "x.foo: no image format"),
        ("a truncated PNG", ["--layer", wine_path(f"{work}/truncated.png"), "--out",
                             wine_path(kept)], False, "cannot read layer"),
    ]
    for what, args, ok, phrase in cases:
        rc, _, err = run([wine, winexe, "render"] + args)
        lines = [l for l in err.splitlines() if l.startswith("quellith")]
        check((rc == 0) == ok and phrase in err and len(lines) == (0 if ok else 1),
              f"{what} under Wine ({rc}: {err.strip()})")
    check(open(kept, "rb").read() == b"old", "a failed render under Wine keeps the old file")
    check(os.path.getsize(f"{work}/replaced.png") > 0, "the replaced output under Wine is whole")
    left = [n for n in os.listdir(work) if n.endswith(".tmp")]
    check(not left, f"no temporary file left under Wine ({left})")
    test_destinations(winexe, wine, scene_dir, work)


def test_destinations(winexe, wine, scene_dir, work):
    """quellith.exe refuses, with one line, an output that names its layer
    (by the same path, another path, a hard link or a symbolic link), a FIFO,
    a folder or a device; and removes what a dead writer on this computer
    left beside a frame, but not another computer's."""
    d = f"{work}/dest"
    os.makedirs(f"{d}/sub")
    shutil.copy(f"{scene_dir}/pill.png", f"{d}/a.png")
    os.link(f"{d}/a.png", f"{d}/hard.png")
    os.symlink("a.png", f"{d}/sym.png")
    os.mkfifo(f"{d}/fifo.png")
    os.mkdir(f"{d}/dir.png")
    before = open(f"{d}/a.png", "rb").read()
    layer = ["--layer", wine_path(f"{d}/a.png")]
    cases = [(out, "is the layer") for out in ("a.png", "sub/../a.png", "hard.png", "sym.png")]
    cases += [("fifo.png", "not a regular file"), ("dir.png", "not a regular file")]
    for out, phrase in cases:
        rc, _, err = run([wine, winexe, "render"] + layer + ["--out", wine_path(f"{d}/{out}")])
        lines = [l for l in err.splitlines() if l.startswith("quellith")]
        check(rc == 1 and len(lines) == 1 and phrase in lines[0],
              f"{out} as --out under Wine: one line saying '{phrase}' ({rc}: {err.strip()})")
        intact = os.path.isfile(f"{d}/a.png") and open(f"{d}/a.png", "rb").read() == before
        check(intact, f"{out} as --out under Wine: the layer is intact")
    rc, _, err = run([wine, winexe, "render"] + layer + ["--out", "NUL.png"])
    check(rc == 1 and "NUL.png: not a regular file" in err, f"the NUL device as --out under Wine ({err.strip()})")
    check(stat.S_ISFIFO(os.lstat(f"{d}/fifo.png").st_mode) and os.path.islink(f"{d}/sym.png") and
          os.path.isdir(f"{d}/dir.png"), "the FIFO, the link and the folder are still there")

    rc, name, _ = run([wine, "cmd", "/c", "echo", "%COMPUTERNAME%"])
    host = re.sub(r"[^A-Za-z0-9-]", "_", name.strip())[:64]
    dead = f".out_1.png.{host}.4000000000.0123456789abcdef.tmp"
    other = f".out_1.png.{host}x.4000000000.0123456789abcdef.tmp"
    for n in (dead, other):
        open(f"{d}/{n}", "w").close()
    rc, _, err = run([wine, winexe, "render"] + layer +
                     ["--out", wine_path(f"{d}/out_%d.png"), "--frames", "1-1", "--skip-existing"])
    left = sorted(n for n in os.listdir(d) if n.endswith(".tmp"))
    check(rc == 0 and left == [other],
          f"a rerun under Wine removes the dead writer's temporary only ({rc}: {err.strip()}; {left})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quellith", required=True)
    ap.add_argument("--cases", required=True, help="quellith_render_cases")
    ap.add_argument("--windows-dir", required=True)
    ap.add_argument("--compare", required=True)
    ap.add_argument("--scenes", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--wine", default=shutil.which("wine") or "wine")
    ap.add_argument("part", choices=["info", "render"])
    a = ap.parse_args()
    winexe = f"{a.windows_dir}/host/quellith.exe"
    if not os.path.exists(winexe):
        print(f"no {winexe}: build the Windows tree first")
        return 1
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    if a.part == "info":
        test_info(a.quellith, winexe, a.wine)
    else:
        test_render(a.cases, winexe, a.wine, a.compare, a.scenes, a.work)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
