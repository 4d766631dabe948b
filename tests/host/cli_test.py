#!/usr/bin/env python3
"""The `quellith` program from the outside: the shape of `info`, one-line
errors that leave no output file, exact pass-through at 8 and 16 bits, a
numbered sequence rendered on several threads, and a table of hostile cases
(full disk, planted links, wide frame fields, decompression bombs, devices
and pipes, interrupted runs) that must each end in one line and damage
nothing."""
import argparse
import filecmp
import os
import re
import resource
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import time
import zlib

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL " + what)


def run(*args, limit_as=None, timeout=None):
    def limit():
        if limit_as:
            resource.setrlimit(resource.RLIMIT_AS, (limit_as, limit_as))
    try:
        return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout,
                              preexec_fn=limit if limit_as else None)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(args, -1, "", f"timed out after {timeout} s\n")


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
        # The source decodes beside the layer; a frame failing on both names the layer.
        (["--layer", f"{work}/missing.png", "--source", f"{work}/not-an-image.png"],
         "cannot read layer"),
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


def test_still_inputs(q, scenes, work):
    """A layer or source without a frame number is the same file on every
    frame (decoded once for the run and shared by its workers, and a still
    source scaled for --over-source once): every frame of such a sequence,
    on one thread or two, at 8 and 16 bits, is byte for byte the frame
    rendered on its own, also when one file is both layer and source."""
    pill, bg, bg16 = f"{scenes}/pill.png", f"{scenes}/background.png", f"{scenes}/background16.png"
    cases = [
        ("still layer and source", ["--layer", pill, "--source", bg], 4),
        ("still layer and 16-bit source at --depth 16",
         ["--layer", pill, "--source", bg16, "--depth", "16"], 4),
        ("numbered layer, still source", ["--layer", f"{work}/seq_%03d.png", "--source", bg], 3),
        ("one still as layer and source", ["--layer", pill, "--source", pill], 3),
        ("still layer and source, over the source",
         ["--layer", pill, "--source", bg, "--over-source"], 3),
        ("still layer and 16-bit source at --depth 16, over the source",
         ["--layer", pill, "--source", bg16, "--depth", "16", "--over-source"], 3),
    ]
    for name, inputs, frames in cases:
        d = f"{work}/still-{len(os.listdir(work))}"
        os.makedirs(d)
        for n in range(1, frames + 1):
            r = run(q, "render", *inputs, "--out", f"{d}/one_%02d.png", "--frames", f"{n}-{n}")
            check(r.returncode == 0, f"{name}: frame {n} renders alone ({r.stderr.strip()})")
        for jobs in ("1", "2"):
            r = run(q, "render", *inputs, "--out", f"{d}/j{jobs}_%02d.png",
                    "--frames", f"1-{frames}", "--jobs", jobs)
            check(r.returncode == 0, f"{name}: --jobs {jobs} renders ({r.stderr.strip()})")
            for n in range(1, frames + 1):
                same = filecmp.cmp(f"{d}/one_{n:02d}.png", f"{d}/j{jobs}_{n:02d}.png",
                                   shallow=False)
                check(same, f"{name}: frame {n} of --jobs {jobs} is the frame rendered alone")


def test_destinations(q, scenes, work):
    """An output that names an input (by the same path, another path, a hard
    link or a symbolic link), or an existing thing that is not a regular file,
    is refused with one line before anything is written; a sequence checks
    each frame's files. Each case: its arguments, the phrase, and what must
    still hold afterwards."""
    d = f"{work}/dest"
    os.makedirs(f"{d}/sub")
    pill, bg = f"{scenes}/pill.png", f"{scenes}/background.png"
    for name, src in [("a.png", pill), ("b.png", bg)] + [(f"seq_{n}.png", pill) for n in (1, 2, 3)]:
        shutil.copy(src, f"{d}/{name}")
    os.link(f"{d}/a.png", f"{d}/hard.png")
    os.symlink("a.png", f"{d}/sym.png")
    os.link(f"{d}/seq_2.png", f"{d}/o_2.png")
    os.mkfifo(f"{d}/fifo.png")
    os.mkdir(f"{d}/dir.png")
    before = {n: open(f"{d}/{n}", "rb").read() for n in ("a.png", "b.png", "seq_2.png")}
    unchanged = lambda: all(open(f"{d}/{n}", "rb").read() == b for n, b in before.items())
    layer_a, both = ["--layer", f"{d}/a.png"], ["--layer", pill, "--source", f"{d}/b.png"]
    cases = [
        ("the layer itself", layer_a + ["--out", f"{d}/a.png"], "is the layer"),
        ("the layer by another path", layer_a + ["--out", f"{d}/sub/../a.png"], "is the layer"),
        ("a hard link to the layer", layer_a + ["--out", f"{d}/hard.png"], "is the layer"),
        ("a symbolic link to the layer", layer_a + ["--out", f"{d}/sym.png"], "is the layer"),
        ("the source", both + ["--out", f"{d}/./b.png"], "is the source"),
        ("the source, over it", both + ["--over-source", "--out", f"{d}/b.png"], "is the source"),
        ("a frame that is its layer", ["--layer", f"{d}/seq_%d.png", "--out", f"{d}/o_%d.png",
                                       "--frames", "1-3", "--jobs", "1"], "is the layer"),
        ("a FIFO", layer_a + ["--out", f"{d}/fifo.png"], "not a regular file"),
        ("a folder", layer_a + ["--out", f"{d}/dir.png"], "not a regular file"),
    ]
    if os.geteuid() == 0:
        os.mknod(f"{d}/null.png", 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        cases.append(("a device node", layer_a + ["--out", f"{d}/null.png"], "not a regular file"))
    for what, args, phrase in cases:
        r = run(q, "render", *args, timeout=60)
        check(r.returncode == 1 and r.stderr.count("\n") == 1 and phrase in r.stderr,
              f"{what} as --out: one line saying '{phrase}' ({r.returncode}, {r.stderr!r})")
        check(unchanged(), f"{what} as --out: every input is intact")
        check(not temporaries(d), f"{what} as --out: no temporary left ({temporaries(d)})")
    check(stat.S_ISFIFO(os.lstat(f"{d}/fifo.png").st_mode) and os.path.islink(f"{d}/sym.png") and
          os.path.isdir(f"{d}/dir.png"), "the FIFO, the link and the folder are still there")
    if os.geteuid() == 0:
        check(stat.S_ISCHR(os.lstat(f"{d}/null.png").st_mode), "the device node is still there")
    check(os.path.exists(f"{d}/o_1.png") and not os.path.exists(f"{d}/o_3.png"),
          "the sequence stops at the frame whose output is its layer")


def test_output_names(q, scenes, work):
    """One rule for --out, alone or with --frames: printf's. "%%" is a percent
    sign, a sequence has exactly one frame field, and anything else after a
    percent sign is refused with one line."""
    d = f"{work}/names"
    os.makedirs(d)
    pill = f"{scenes}/pill.png"
    cases = [
        (["--out", f"{d}/pc_%%.png"], ["pc_%.png"], ""),
        (["--out", f"{d}/pc_%%_%d.png", "--frames", "1-2"], ["pc_%_1.png", "pc_%_2.png"], ""),
        (["--out", f"{d}/two_%d_%d.png", "--frames", "1-2"], [], "more than one frame number"),
        (["--out", f"{d}/50%.png"], [], "write %% for a percent sign"),
        (["--out", f"{d}/50%_%d.png", "--frames", "1-2"], [], "write %% for a percent sign"),
        (["--out", f"{d}/s_%d.png"], [], "give --frames"),
    ]
    for args, made, phrase in cases:
        for n in os.listdir(d):
            os.remove(f"{d}/{n}")
        r = run(q, "render", "--layer", pill, *args)
        what = " ".join(args)
        if phrase:
            check(r.returncode == 2 and r.stderr.count("\n") == 1 and phrase in r.stderr,
                  f"'{what}' is refused with one line saying '{phrase}' ({r.stderr!r})")
        else:
            check(r.returncode == 0, f"'{what}' renders ({r.stderr.strip()})")
        check(sorted(os.listdir(d)) == made, f"'{what}' writes {made} ({sorted(os.listdir(d))})")


def test_messages_stay_one_line(q, work):
    """Control characters in a path are shown escaped: every error is one line."""
    for name, shown in [("no\nsuch.png", "no\\nsuch.png"), ("tab\tand\rcr.png", "tab\\tand\\rcr.png"),
                        ("esc\x1b[2J.png", "esc\\x1b[2J.png"), ("c1\u009b2J.png", "c1\\u009b2J.png")]:
        r = run(q, "render", "--layer", f"{work}/{name}", "--out", f"{work}/never.png")
        check(r.returncode == 1 and r.stderr.count("\n") == 1 and shown in r.stderr
              and not re.search("[\r\x1b\x9b]", r.stderr),
              f"a layer named {name!r}: one line showing {shown!r} ({r.stderr!r})")


def peak_rss(args):
    """Runs a program; gives its exit status, its error text and its peak
    resident memory in bytes."""
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, err, usage.ru_maxrss * 1024


def test_short_png(q, work, sanitized):
    """A PNG whose image data cannot fill the pixels it declares, at any
    compression, is refused before its image memory is taken: a few bytes
    that declare 16384 x 16384 (1 GiB as an 8-bit world, 2 GiB at 16 bits),
    also when a large text chunk pads the file."""
    d = f"{work}/short"
    os.makedirs(d)
    for bits, colour, padding in [(8, 6, 0), (16, 6, 0), (8, 0, 0), (8, 6, 600000)]:
        path = f"{d}/short{bits}_{colour}_{padding}.png"
        idat = zlib.compressobj(9).compress(b"\0" * 64)  # a stream that stops short
        text = png_chunk(b"tEXt", b"Comment\0" + b"x" * padding) if padding else b""
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" +
                    png_chunk(b"IHDR", struct.pack(">IIBBBBB", 16384, 16384, bits, colour, 0, 0, 0)) +
                    text + png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b""))
        size = os.path.getsize(path)
        args = [q, "render", "--layer", path, "--out", f"{d}/o.png"]
        if sanitized:
            r = run(*args)
            code, err, rss = r.returncode, r.stderr, 0
        else:
            code, err, rss = peak_rss(args)
        what = f"a {size}-byte PNG declaring 16384 x 16384 at {bits} bits (colour type {colour})"
        check(code == 1 and err.count("\n") == 1 and f"bytes of image data, and it has {len(idat)})" in err,
              f"{what}: one line saying the image data is too short for its size ({err!r})")
        check(rss < 200 << 20, f"{what}: peak memory {rss >> 20} MiB stays under 200 MiB")


def test_leftover_temporaries(q, scenes, work):
    """A writer killed with SIGKILL leaves its temporary behind, named with
    its host and process id; a --skip-existing rerun over the folder removes
    the leftovers of dead writers on this host, and leaves alone those of a
    live writer and of other hosts (which may share the folder)."""
    d = f"{work}/leftovers"
    os.makedirs(d)
    noise = f"{d}/noise.png"
    write_png(noise, 1500, 1500, (b"\0" + os.urandom(1500 * 4) for _ in range(1500)))
    for n in (1, 2, 3):
        os.symlink(noise, f"{d}/in_{n}.png")
    base = [q, "render", "--layer", f"{d}/in_%d.png", "--out", f"{d}/out_%d.png",
            "--png-compression", "9", "--jobs", "1"]
    p = subprocess.Popen(base + ["--frames", "1-3"], stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not temporaries(d) and time.monotonic() < deadline and p.poll() is None:
        time.sleep(0.01)
    p.kill()
    p.wait()
    left = temporaries(d)
    host = re.sub(r"[^A-Za-z0-9-]", "_", socket.gethostname())[:64]
    m = re.fullmatch(r"\.(out_\d\.png)\.(.+)\.(\d+)\.[0-9a-f]{16}\.tmp", left[0]) if len(left) == 1 else None
    check(m and m.group(2) == host and int(m.group(3)) == p.pid,
          f"the killed writer's temporary names its host {host} and pid {p.pid} ({left})")
    if not m:
        return
    frame = m.group(1)
    # Planted beside it: a live writer's (this test's own pid) and another host's.
    live = f".{frame}.{host}.{os.getpid()}.0123456789abcdef.tmp"
    other = f".{frame}.{host}x.{p.pid}.0123456789abcdef.tmp"
    for n in (live, other):
        open(f"{d}/{n}", "w").close()
    r = run(*base, "--frames", "1-3", "--skip-existing")
    check(r.returncode == 0, f"the rerun renders ({r.stderr.strip()})")
    check(sorted(temporaries(d)) == sorted([live, other]),
          f"the rerun removes the dead writer's temporary only ({temporaries(d)})")
    check(all(os.path.exists(f"{d}/out_{n}.png") for n in (1, 2, 3)), "every frame is written")


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def write_png(path, width, height, rows, colour=6, idat=None):
    """An 8-bit PNG (RGBA, or grey with colour=0) from an iterator of raw
    rows, filter byte included, or from ready zlib data."""
    if idat is None:
        z = zlib.compressobj(6)
        idat = b"".join(z.compress(r) for r in rows) + z.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)) +
                png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b""))


def zeros_idat(rows, row_bytes, per_block=64):
    """zlib data for rows of zeros, built from one deflate block repeated
    (each ends in a full flush, so none refers back), in milliseconds where
    compressing a quarter gigabyte would take seconds."""
    chunk = b"\0" * (row_bytes * per_block)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
    end = c.flush(zlib.Z_FINISH)
    adler = 1
    for _ in range(rows // per_block):
        adler = zlib.adler32(chunk, adler)
    return b"\x78\xda" + block * (rows // per_block) + end + struct.pack(">I", adler)


def temporaries(folder):
    return [n for n in os.listdir(folder) if n.endswith(".tmp")]


def fill_up(folder):
    """Writes a filler file until the file system is full."""
    fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        while os.write(fd, b"\0" * 4096) > 0:
            pass
    except OSError:
        pass
    os.close(fd)


def test_hostile(q, scenes, work, sanitized):
    """Each case: the expected exit (0, or 'fail' for any non-zero), a phrase
    its one line must hold, and a check that nothing was damaged. Cases run
    under an address-space limit; a sanitizer build cannot start under one,
    and gets the same figure as --max-memory instead."""
    d = f"{work}/hostile"
    os.makedirs(d)
    pill, bg16 = f"{scenes}/pill.png", f"{scenes}/background16.png"

    # A decompression bomb: 16384 x 16384 in about 261 KB.
    bomb = f"{d}/bomb.png"
    write_png(bomb, 16384, 16384, None, colour=0, idat=zeros_idat(16384, 1 + 16384))
    # A PNG cut short, and one with a broken IDAT checksum.
    data = open(pill, "rb").read()
    open(f"{d}/truncated.png", "wb").write(data[:len(data) // 2])
    i = data.find(b"IDAT") + 6
    open(f"{d}/badcrc.png", "wb").write(data[:i] + bytes([data[i] ^ 0x55]) + data[i + 1:])
    os.mkfifo(f"{d}/fifo.png")
    # A planted link where the output goes: the link is replaced, its target kept.
    open(f"{d}/victim.txt", "w").write("precious")
    os.symlink("victim.txt", f"{d}/link.png")
    # A mode-600 file to be replaced.
    shutil.copy(pill, f"{d}/private.png")
    os.chmod(f"{d}/private.png", 0o600)
    # Frames for a run with far more jobs than memory allows threads.
    many = f"{d}/many"
    os.makedirs(many)

    cases = [
        # (what, args, expected exit, phrase, extra check)
        ("a bomb under a 4 GB limit", ["--layer", bomb, "--out", f"{d}/b.png"], "fail",
         "needs about", None),
        ("a bomb over --max-memory", ["--layer", bomb, "--out", f"{d}/b.png", "--max-memory",
                                      "1G"], "fail", "--max-memory allows", None),
        ("/dev/zero as the layer", ["--layer", "/dev/zero", "--out", f"{d}/z.png"], "fail",
         "not a regular file", None),
        ("a bomb as the source over --max-memory",
         ["--layer", pill, "--source", bomb, "--out", f"{d}/b.png", "--max-memory", "512M"],
         "fail", "with a 16384 x 16384 source", None),
        ("a FIFO as the source", ["--layer", pill, "--source", f"{d}/fifo.png",
                                  "--out", f"{d}/f.png"], "fail", "not a regular file", None),
        ("a truncated PNG", ["--layer", f"{d}/truncated.png", "--out", f"{d}/t.png"], "fail",
         "damaged", None),
        ("a PNG with a bad checksum", ["--layer", f"{d}/badcrc.png", "--out", f"{d}/t.png"],
         "fail", "damaged", None),
        ("an unknown extension", ["--layer", pill, "--out", f"{d}/x.foo"], "fail",
         f"cannot write {d}/x.foo: no image format", None),
        ("no extension", ["--layer", pill, "--out", f"{d}/noext"], "fail",
         f"cannot write {d}/noext:", None),
        ("a planted link at the output", ["--layer", pill, "--out", f"{d}/link.png"], 0, "",
         lambda: open(f"{d}/victim.txt").read() == "precious"
         and not os.path.islink(f"{d}/link.png")),
        ("a mode-600 file replaced", ["--layer", pill, "--out", f"{d}/private.png"], 0, "",
         lambda: stat.S_IMODE(os.stat(f"{d}/private.png").st_mode) == 0o600),
        ("a 48-digit frame field", ["--layer", pill, "--out", f"{d}/s%48d.png",
                                    "--frames", "1-3"], 0, "",
         lambda: len([n for n in os.listdir(d) if n.startswith("s ")]) == 3),
        ("--jobs 1000 under a 4 GB limit", ["--layer", pill, "--out", f"{many}/m%04d.png",
                                            "--frames", "1-600", "--jobs", "1000"], "any", "",
         None),
        # Too little room for the threads: one line, a clean exit, no abort.
        ("--jobs 1000 under a 600 MB limit", ["--layer", pill, "--out", f"{many}/m%04d.png",
                                              "--frames", "1-300", "--jobs", "1000"], "any", "",
         None, 600 << 20),
        ("a 16-bit frame as TIFF", ["--layer", bg16, "--out", f"{d}/deep.tif"], 0, "",
         lambda: os.path.getsize(f"{d}/deep.tif") > 0),
    ]
    for what, extra, expect, phrase, extra_check, *limit in cases:
        limit = limit[0] if limit else 4 << 30
        if sanitized and "--max-memory" not in extra:
            extra = extra + ["--max-memory", str(limit)]
        t0 = time.monotonic()
        r = run(q, "render", *extra, limit_as=None if sanitized else limit, timeout=60)
        took = time.monotonic() - t0
        if expect == "fail":
            check(r.returncode not in (0, -1), f"{what}: exits non-zero (got {r.returncode})")
        elif expect == "any":
            check(r.returncode in (0, 1), f"{what}: exits 0 or 1 (got {r.returncode})")
        else:
            check(r.returncode == expect, f"{what}: exits {expect} ({r.stderr.strip()})")
        check(r.stderr.count("\n") <= (1 if expect != 0 else 0),
              f"{what}: at most one line ({r.stderr!r})")
        check(phrase in r.stderr, f"{what}: says '{phrase}' ({r.stderr.strip()})")
        check(took < 20, f"{what}: ends in bounded time ({took:.1f} s)")
        if extra_check:
            check(extra_check(), f"{what}: nothing damaged")
        check(not temporaries(d) and not temporaries(many),
              f"{what}: no temporary file left ({temporaries(d)})")

    test_interrupted(q, d)
    test_full_disk(q, scenes, d)
    test_synced_before_rename(q, scenes, d)


def test_interrupted(q, d):
    """SIGINT and SIGTERM at several moments of a slow write leave no
    temporary file."""
    noise = f"{d}/noise.png"
    write_png(noise, 1500, 1500, (b"\0" + os.urandom(1500 * 4) for _ in range(1500)))
    for sig, delay in [(signal.SIGINT, 0.3), (signal.SIGTERM, 0.6), (signal.SIGINT, 0.9)]:
        p = subprocess.Popen([q, "render", "--layer", noise, "--out", f"{d}/slow.png",
                              "--png-compression", "9"], stderr=subprocess.DEVNULL)
        time.sleep(delay)
        p.send_signal(sig)
        p.wait(timeout=60)
        check(not temporaries(d), f"signal {sig} after {delay} s: no temporary file left")


def test_full_disk(q, scenes, d):
    """A full file system fails the write with one line; the old file stays
    byte for byte and no temporary remains, for PNG and the module's formats."""
    if os.geteuid() != 0:
        print("SKIP full-disk cases: they mount a small tmpfs, which needs root")
        return
    mnt = f"{d}/full"
    os.makedirs(mnt)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mnt],
                      capture_output=True).returncode != 0:
        print("SKIP full-disk cases: cannot mount a tmpfs here")
        return
    try:
        for ext in ("png", "tif", "jpg", "exr"):
            old = f"{mnt}/old.{ext}"
            open(old, "wb").write(b"the old file " + ext.encode())
        fill_up(mnt)
        for ext in ("png", "tif", "jpg", "exr"):
            old = f"{mnt}/old.{ext}"
            before = open(old, "rb").read()
            r = run(q, "render", "--layer", f"{scenes}/background16.png", "--out", old)
            check(r.returncode != 0, f"full disk .{ext}: exits non-zero ({r.stderr.strip()})")
            check(r.stderr.count("\n") == 1, f"full disk .{ext}: one line ({r.stderr!r})")
            check(open(old, "rb").read() == before, f"full disk .{ext}: the old file is intact")
            check(not temporaries(mnt), f"full disk .{ext}: no temporary ({temporaries(mnt)})")
    finally:
        subprocess.run(["umount", mnt])


def test_synced_before_rename(q, scenes, d):
    """The finished file's data is flushed to disk before it takes the
    destination's name, for PNG and the module's formats: after a crash an
    existing frame is a whole frame."""
    if shutil.which("strace") is None:
        print("SKIP sync order: strace is not installed")
        return
    for ext in ("png", "tif"):
        out, log = f"{d}/synced.{ext}", f"{d}/strace.{ext}.log"
        r = subprocess.run(["strace", "-f", "-o", log, "-e", "trace=fsync,fdatasync,rename,renameat,"
                            "renameat2", q, "render", "--layer", f"{scenes}/background16.png",
                            "--out", out], capture_output=True, text=True)
        if r.returncode != 0 and not os.path.exists(out):
            print(f"SKIP sync order: strace cannot trace here ({r.stderr.strip()[:120]})")
            return
        calls = [c for c in open(log).read().splitlines() if "resumed" not in c]
        synced = [i for i, c in enumerate(calls) if "sync(" in c]
        renamed = [i for i, c in enumerate(calls) if "rename" in c and out in c]
        check(len(renamed) == 1 and synced and synced[0] < renamed[0],
              f".{ext}: fsync before the rename into place ({calls})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quellith", required=True)
    ap.add_argument("--compare", required=True)
    ap.add_argument("--scenes", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--sanitized", action="store_true",
                    help="the programs are built with AddressSanitizer")
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    test_info(a.quellith)
    test_errors(a.quellith, a.scenes, a.work)
    test_pass_through_and_sequence(a.quellith, a.compare, a.scenes, a.work)
    test_still_inputs(a.quellith, a.scenes, a.work)
    test_hostile(a.quellith, a.scenes, a.work, a.sanitized)
    test_destinations(a.quellith, a.scenes, a.work)
    test_output_names(a.quellith, a.scenes, a.work)
    test_messages_stay_one_line(a.quellith, a.work)
    test_short_png(a.quellith, a.work, a.sanitized)
    test_leftover_temporaries(a.quellith, a.scenes, a.work)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
