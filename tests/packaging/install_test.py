#!/usr/bin/env python3
"""The release packages installed and run as a user gets them.

prefix      `cmake --install` into a prefix with a space in its name, the
            tree then moved elsewhere: `quellith info` finds the plug-in and
            `quellith render` the image-format module relative to the moved
            program; the sample renders as in the build tree; the manual
            page lists every option of `quellith render --help`.
deb-install the .deb (CPack) installed with `apt-get install ./...deb` into a
            fresh Debian 12 root (debootstrap --variant=minbase, made once
            in the build folder and copied), which must fetch every
            dependency itself from the Debian mirror.
deb-run     inside that root, as a new user: `quellith info`, the bundled
            sample rendered from the installed files (PNG, and TIFF through
            the image-format module) equal to the build tree's frame,
            `nubrel_clipboard --version`.
deb-frei0r  ffmpeg installed from the mirror finds the packaged frei0r
            filter in /usr/lib/frei0r-1 without being told where.
deb-remove  `apt-get remove` leaves none of the package's files and no dpkg
            record; then the root is deleted.
zip         the Windows .zip (CPack, from the mingw build) unpacked into a
            folder with a space in its name: `quellith.exe info` loads the
            Quellith.dll inside it, a frame of the sample rendered there under
            Wine equals the Linux frame, `nubrel_clipboard.exe --version`.

The deb-* parts need root (for the root's devices, chroot and namespaces)
and exit 77 (skipped) without it. Each prints how long its steps took.
"""
import argparse
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

SKIP = 77
SUITE = "bookworm"
STEP_TIMEOUT = 1500  # seconds for one step (debootstrap, apt-get over the network)
# The root is thrown away after the run: dpkg need not sync every file it unpacks.
APT_INSTALL = "apt-get install -y -q --no-install-recommends -o DPkg::Options::=--force-unsafe-io"

failures = []
started = time.monotonic()


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL " + what, flush=True)


def note(what):
    print(f"[{time.monotonic() - started:6.1f} s] {what}", flush=True)


def run(cmd, cwd=None, env=None, timeout=STEP_TIMEOUT):
    """(exit code, stdout, stderr). Output goes to files, not pipes: Wine and
    apt may leave background processes holding inherited handles."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=err, timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        text = [f.read().decode("utf-8", "replace").replace("\r\n", "\n") for f in (out, err)]
    return code, text[0], text[1]


def must(cmd, what, **kw):
    code, out, err = run(cmd, **kw)
    if code != 0:
        print(out[-4000:])
        print(err[-4000:])
        failures.append(f"{what} (exit {code})")
        finish()
    return out


def finish():
    note("done" if not failures else f"{len(failures)} failure(s)")
    for f in failures:
        print("  " + f)
    sys.exit(1 if failures else 0)


def sample_args(examples):
    return ["--layer", f"{examples}/shape.png", "--source", f"{examples}/background.png",
            "--quality", "high", "--shadow"]


def reference_frame(a, work):
    """The sample rendered by the build tree's quellith."""
    out = f"{work}/reference.png"
    must([a.quellith, "render"] + sample_args(a.examples) + ["--out", out],
         "the build tree renders the sample")
    return out


def same_pixels(a, expected, actual, what, host_steps=0):
    code, out, err = run([a.compare, "--host-steps", str(host_steps), expected, actual])
    check(code == 0, f"{what}: {out.strip()} {err.strip()}")


def plugin_line(info):
    m = re.search(r"^Plug-in: (.*)$", info, re.M)
    return m.group(1).strip() if m else ""


def cpack(config, dest, pattern):
    shutil.rmtree(dest, ignore_errors=True)
    must(["cpack", "--config", config, "-B", dest], f"cpack --config {config}")
    found = glob.glob(f"{dest}/{pattern}")
    check(len(found) == 1, f"one {pattern} from cpack, found {found}")
    if not found:
        finish()
    return found[0]


# ---------------------------------------------------------------- prefix


def test_prefix(a):
    work = a.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    first = f"{work}/first prefix"
    must(["cmake", "--install", a.build, "--prefix", first], "cmake --install --prefix")
    note("installed")
    # Moved after installing: nothing may point back at the install prefix
    # or the build tree.
    prefix = f"{work}/moved prefix"
    os.rename(first, prefix)
    q = f"{prefix}/bin/quellith"
    libdir = glob.glob(f"{prefix}/lib/**/Quellith.so", recursive=True)
    check(len(libdir) == 1, f"one Quellith.so under {prefix}/lib: {libdir}")

    info = must([q, "info"], "installed quellith info", cwd=work)
    found = os.path.realpath(plugin_line(info))
    check(libdir and found == os.path.realpath(libdir[0]),
          f"quellith info loads {libdir[0] if libdir else '?'}, not {found}")

    examples = f"{prefix}/share/doc/quellith/examples"
    ref = reference_frame(a, work)
    png = f"{work}/installed.png"
    must([q, "render"] + sample_args(examples) + ["--out", png], "installed quellith render",
         cwd=work)
    same_pixels(a, ref, png, "the installed program's frame against the build tree's")
    # A TIFF goes through the image-format module: the dynamic loader names
    # the file it opens.
    tif = f"{work}/installed.tif"
    env = dict(os.environ, LD_DEBUG="files")
    code, _, err = run([q, "render"] + sample_args(examples) + ["--out", tif], cwd=work, env=env)
    check(code == 0 and os.path.exists(tif), "installed quellith writes a TIFF")
    loaded = re.findall(r"calling init: (.*quellith_image_formats\.so)$", err, re.M)
    module = glob.glob(f"{prefix}/lib/**/quellith_image_formats.so", recursive=True)
    check(len(loaded) == 1 and module and os.path.realpath(loaded[0]) == os.path.realpath(module[0]),
          f"the image-format module loaded from the moved prefix: {loaded}")
    same_pixels(a, ref, tif, "the TIFF frame against the build tree's PNG")

    out = must([f"{prefix}/bin/nubrel_clipboard", "--version"], "nubrel_clipboard --version")
    check(out == f"nubrel_clipboard {a.version}\n", f"nubrel_clipboard --version says {out!r}")

    # The manual page is written from the program's own option table.
    page = f"{prefix}/share/man/man1/quellith.1.gz"
    check(os.path.exists(page) and os.path.exists(f"{prefix}/share/man/man1/nubrel_clipboard.1.gz"),
          "both manual pages installed")
    if os.path.exists(page):
        with gzip.open(page, "rt", encoding="utf-8") as f:
            roff = f.read().replace("\\-", "-")
        options = re.findall(r"^\s+(--[a-z0-9-]+)", must([q, "render", "--help"], "render --help"),
                             re.M)
        check(len(options) > 20, f"render --help lists the options ({len(options)})")
        missing = [o for o in options if o not in roff]
        check(not missing, f"quellith.1 lists every option of render --help; missing {missing}")
    finish()


# ---------------------------------------------------------------- Debian root


def mirror():
    """The Debian mirror this machine's apt uses (deb.debian.org otherwise)."""
    texts = []
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*")):
        try:
            with open(path, encoding="utf-8") as f:
                texts.append(f.read())
        except OSError:
            pass
    for text in texts:
        for m in re.finditer(r"(?:^deb\s+(?:\[[^]]*\]\s+)?|^URIs:\s*)(\S+)", text, re.M):
            uri = m.group(1).rstrip("/")
            if not uri.endswith("-security"):
                return uri
    return "http://deb.debian.org/debian"


def in_root(root, script, user=None, timeout=STEP_TIMEOUT):
    """Runs a shell script inside the root, in namespaces of its own (its own
    /proc, which goes away with it), with a clean environment."""
    cmd = ["unshare", "--fork", "--pid", "--mount", "--mount-proc", f"--root={root}",
           "/usr/bin/env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8",
           "DEBIAN_FRONTEND=noninteractive"]
    if user:
        cmd += ["HOME=/home/" + user, "runuser", "-u", user, "--", "sh", "-c",
                "cd \"$HOME\" && " + script]
    else:
        cmd += ["HOME=/root", "sh", "-c", script]
    return run(cmd, timeout=timeout)


def in_root_must(root, script, what, user=None):
    code, out, err = in_root(root, script, user)
    if code != 0:
        print(out[-4000:])
        print(err[-4000:])
        failures.append(f"{what} (exit {code})")
        finish()
    return out


def need_root():
    if os.geteuid() != 0:
        print("SKIP: installing the .deb into a Debian root needs root (chroot, devices, "
              "namespaces); CI runs the tests as root")
        sys.exit(SKIP)
    for tool in ("debootstrap", "unshare", "cpack"):
        if not shutil.which(tool):
            failures.append(f"{tool} not found (scripts/install-deps.sh installs it)")
            finish()


def base_root(a):
    """A minimal Debian 12 root, made once in the build folder and kept."""
    base = f"{a.state}/debian12-base"
    if os.path.exists(f"{base}/.complete"):
        return base
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(a.state, exist_ok=True)
    uri = mirror()
    note(f"debootstrap --variant=minbase {SUITE} from {uri} (once per build folder)")
    must(["debootstrap", "--variant=minbase", SUITE, base, uri], "debootstrap")
    # The suite's updates and security archives, as on an installed machine.
    security = re.sub(r"/debian$", "/debian-security", uri)
    with open(f"{base}/etc/apt/sources.list", "w", encoding="utf-8") as f:
        f.write(f"deb {uri} {SUITE} main\ndeb {uri} {SUITE}-updates main\n")
        if security != uri:
            f.write(f"deb {security} {SUITE}-security main\n")
    open(f"{base}/.complete", "w").close()
    note("base root ready")
    return base


def test_deb_install(a):
    need_root()
    root = f"{a.state}/root"
    shutil.rmtree(root, ignore_errors=True)
    work = a.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    deb = cpack(f"{a.build}/CPackConfig.cmake", f"{work}/cpack", "*.deb")
    note(f"packaged {os.path.basename(deb)}")
    fields = must(["dpkg-deb", "-f", deb, "Package", "Version", "Depends"], "dpkg-deb -f")
    check(f"Version: {a.version}\n" in fields, f"the package's version is {a.version}")
    # Dependencies read from the linked libraries: the image-format module's
    # OpenImageIO, the host's libpng, the clipboard helper's X11.
    for lib in ("libopenimageio", "libpng16-16", "libx11-6", "libstdc++6", "libc6"):
        check(re.search(rf"Depends:.*\b{re.escape(lib)}", fields),
              f"Depends names {lib}: {fields.strip()}")

    base = base_root(a)
    must(["cp", "-a", base, root], "copying the base root")
    shutil.copy("/etc/resolv.conf", f"{root}/etc/resolv.conf")
    # Packages fetched by earlier runs, to spare the mirror.
    cache = f"{a.state}/apt-archives"
    os.makedirs(cache, exist_ok=True)
    for f in glob.glob(f"{cache}/*.deb"):
        shutil.copy(f, f"{root}/var/cache/apt/archives/")
    os.makedirs(f"{root}/tmp/pkg")
    shutil.copy(deb, f"{root}/tmp/pkg/")
    name = os.path.basename(deb)
    note("root copied")

    in_root_must(root, "apt-get update -qq", "apt-get update")
    note("apt-get update")
    out = in_root_must(root, f"{APT_INSTALL} ./tmp/pkg/{name}",
                       "apt-get install ./" + name)
    fetched = len(re.findall(r"^Setting up ", out, re.M))
    note(f"apt-get install ./{name}: {fetched} packages set up")
    for f in glob.glob(f"{root}/var/cache/apt/archives/*.deb"):
        if not os.path.exists(f"{cache}/{os.path.basename(f)}"):
            shutil.copy(f, cache)
    status = in_root_must(root, "dpkg-query -W -f='${Status}' quellith", "dpkg-query")
    check(status == "install ok installed", f"quellith installed: {status}")
    files = in_root_must(root, "dpkg -L quellith", "dpkg -L quellith")
    with open(f"{a.state}/package-files.txt", "w", encoding="utf-8") as f:
        f.write(files)
    finish()


def installed_root(a):
    root = f"{a.state}/root"
    if not os.path.exists(f"{a.state}/package-files.txt"):
        failures.append("the package is not installed in the root (packaging_deb_install failed)")
        finish()
    return root


def test_deb_run(a):
    need_root()
    root = installed_root(a)
    work = a.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    in_root(root, "userdel -r tester 2>/dev/null; useradd -m tester")

    with open(f"{a.state}/package-files.txt", encoding="utf-8") as f:
        files = f.read().split()
    plugins = [p for p in files if p.endswith("/Quellith.so")]
    check(len(plugins) == 1, f"the package holds one Quellith.so: {plugins}")
    info = in_root_must(root, "quellith info", "quellith info as a new user", user="tester")
    loaded = plugin_line(info)
    check(plugins and os.path.normpath(loaded) == plugins[0],
          f"quellith info loads {plugins[0] if plugins else '?'}, not {loaded}")
    check("Registration" in info, "quellith info prints the registration")
    note("quellith info")

    examples = "/usr/share/doc/quellith/examples"
    args = " ".join(f"'{x}'" for x in sample_args(examples))
    in_root_must(root, f"quellith render {args} --out glass.png && quellith render {args} "
                 "--out glass.tif", "quellith render of the bundled sample", user="tester")
    ref = reference_frame(a, work)
    for name in ("glass.png", "glass.tif"):
        shutil.copy(f"{root}/home/tester/{name}", f"{work}/{name}")
        same_pixels(a, ref, f"{work}/{name}", f"{name} from the installed package against the "
                    "build tree's frame")
    note("sample rendered (PNG, TIFF)")

    out = in_root_must(root, "nubrel_clipboard --version", "nubrel_clipboard --version",
                       user="tester")
    check(out == f"nubrel_clipboard {a.version}\n", f"nubrel_clipboard --version says {out!r}")
    finish()


def test_deb_frei0r(a):
    need_root()
    root = installed_root(a)
    with open(f"{a.state}/package-files.txt", encoding="utf-8") as f:
        files = f.read().split()
    filters = [p for p in files if re.search(r"/frei0r-1/quellith_panel\.so$", p)]
    if not filters:
        print("SKIP: the package holds no frei0r plug-ins (lib/frei0r-1/quellith_panel.so): "
              "this tree does not build them")
        sys.exit(SKIP)
    work = a.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    in_root_must(root, f"{APT_INSTALL} ffmpeg",
                 "apt-get install ffmpeg")
    note("ffmpeg installed")
    # The rounded panel over a flat colour; FREI0R_PATH unset, so ffmpeg has
    # to find the filter where it searches by itself.
    in_root(root, "id tester >/dev/null 2>&1 || useradd -m tester")
    # Raw RGB out, read here without an image library.
    in_root_must(root, "ffmpeg -v error -f lavfi -i color=c=0x3366aa:s=320x240 -vf "
                 "'format=rgba,frei0r=filter_name=quellith_panel:filter_params=|0.5|0.5|0.6|0.35|0.048' "
                 "-frames:v 1 -f rawvideo -pix_fmt rgb24 -y panel.rgb", "ffmpeg with the frei0r filter",
                 user="tester")
    with open(f"{root}/home/tester/panel.rgb", "rb") as f:
        rgb = f.read()
    check(len(rgb) == 320 * 240 * 3, f"one 320x240 frame from ffmpeg ({len(rgb)} bytes)")
    pixel = lambda x, y: tuple(rgb[(y * 320 + x) * 3:(y * 320 + x) * 3 + 3])
    corner, centre = pixel(2, 2), pixel(160, 120)
    near = lambda p, q: max(abs(x - y) for x, y in zip(p, q)) <= 3
    check(near(corner, (0x33, 0x66, 0xaa)), f"outside the panel the input is kept: {corner}")
    check(not near(centre, corner), f"the panel's glass is drawn: centre {centre}, corner {corner}")
    note("ffmpeg ran the packaged frei0r filter")
    finish()


def test_deb_remove(a):
    need_root()
    root = f"{a.state}/root"
    try:
        if not os.path.exists(f"{a.state}/package-files.txt"):
            print("SKIP: nothing installed to remove")
            sys.exit(SKIP)
        with open(f"{a.state}/package-files.txt", encoding="utf-8") as f:
            files = f.read().split()
        in_root_must(root, "rm -rf /tmp/pkg && apt-get remove -y -q quellith", "apt-get remove")
        note("apt-get remove quellith")
        code, status, _ = in_root(root, "dpkg-query -W -f='${Status}' quellith")
        check(code != 0 or status.startswith("unknown ok not-installed"),
              f"dpkg keeps no record of quellith after remove: {status!r}")
        left = [p for p in files if os.path.lexists(root + p) and not os.path.isdir(root + p)]
        check(not left, f"no file of the package left: {left}")
        # Folders of its own go too; shared ones (/usr/bin) stay.
        own = [p for p in files if re.search(r"/(quellith|doc/quellith)(/|$)", p)
               and os.path.isdir(root + p)]
        check(not own, f"no folder of the package left: {own}")
        stray = []
        for top in ("etc", "usr", "opt", "var/lib/dpkg/info"):
            for dirpath, dirnames, filenames in os.walk(f"{root}/{top}"):
                for n in dirnames + filenames:
                    if re.search(r"quellith|nubrel", n, re.I):
                        stray.append(os.path.join(dirpath, n)[len(root):])
        check(not stray, f"nothing named after the package left: {stray}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
        for f in ("package-files.txt",):
            if os.path.exists(f"{a.state}/{f}"):
                os.remove(f"{a.state}/{f}")
    finish()


# ---------------------------------------------------------------- Windows


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def test_zip(a):
    if not a.windows_build:
        print("SKIP: no Windows build folder")
        sys.exit(SKIP)
    work = a.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    archive = cpack(f"{a.windows_build}/CPackConfig.cmake", f"{work}/cpack", "*.zip")
    note(f"packaged {os.path.basename(archive)}")
    dest = f"{work}/Program Files/Quellith test"
    with zipfile.ZipFile(archive) as z:
        names = z.namelist()
        z.extractall(dest)
    tops = {n.split("/")[0] for n in names}
    check(len(tops) == 1, f"the archive holds one folder: {sorted(tops)}")
    folder = f"{dest}/{sorted(tops)[0]}"
    for f in ("Quellith.dll", "quellith.exe", "nubrel_clipboard.exe", "README.md", "INSTALL.txt",
              "examples/shape.png", "examples/background.png"):
        check(os.path.isfile(f"{folder}/{f}"), f"the archive holds {f}")
    # As built: the DLL in the archive is the build's, byte for byte.
    with open(f"{folder}/Quellith.dll", "rb") as x, \
            open(f"{a.windows_build}/effect/Quellith.dll", "rb") as y:
        check(x.read() == y.read(), "Quellith.dll in the archive is the one built")

    exe = f"{folder}/quellith.exe"
    # From another folder, so the plug-in is found beside the program, not in
    # the current folder.
    code, info, err = run([a.wine, exe, "info"], cwd=work)
    check(code == 0, f"quellith.exe info under Wine ({err.strip()[-500:]})")
    loaded = plugin_line(info).replace("\\", "/")
    check(loaded.lower().endswith("/quellith test/" + os.path.basename(folder).lower()
                                  + "/quellith.dll"),
          f"quellith.exe info loads the Quellith.dll in the archive's folder: {loaded}")
    note("quellith.exe info")

    # One frame of the sample, with paths relative to the unpacked folder.
    out = f"{work}/windows.png"
    args = ["--layer", "examples\\shape.png", "--source", "examples\\background.png",
            "--quality", "high", "--shadow", "--out", wine_path(out)]
    code, _, err = run([a.wine, exe, "render"] + args, cwd=folder)
    check(code == 0 and os.path.exists(out), f"quellith.exe render under Wine ({err.strip()[-500:]})")
    if os.path.exists(out):
        # The renderer computes the same bits on every build.
        same_pixels(a, reference_frame(a, work), out, "the Windows frame against the Linux frame")
    note("quellith.exe render")

    code, out, err = run([a.wine, f"{folder}/nubrel_clipboard.exe", "--version"], cwd=work)
    check(code == 0 and out == f"nubrel_clipboard {a.version}\n",
          f"nubrel_clipboard.exe --version says {out!r} ({err.strip()[-300:]})")
    finish()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("part", choices=["prefix", "deb-install", "deb-run", "deb-frei0r",
                                     "deb-remove", "zip"])
    ap.add_argument("--build", required=True, help="the native build folder")
    ap.add_argument("--windows-build", default="")
    ap.add_argument("--version", required=True)
    ap.add_argument("--quellith", required=True, help="the build tree's quellith")
    ap.add_argument("--compare", required=True)
    ap.add_argument("--examples", required=True)
    ap.add_argument("--state", required=True, help="the Debian roots and apt's downloads")
    ap.add_argument("--work", required=True)
    ap.add_argument("--wine", default=shutil.which("wine") or "wine")
    a = ap.parse_args()
    {"prefix": test_prefix, "deb-install": test_deb_install, "deb-run": test_deb_run,
     "deb-frei0r": test_deb_frei0r, "deb-remove": test_deb_remove, "zip": test_zip}[a.part](a)


if __name__ == "__main__":
    main()
