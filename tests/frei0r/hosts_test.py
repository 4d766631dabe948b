#!/usr/bin/env python3
"""The frei0r plug-ins inside the real hosts, each frame against
`quellith render --over-source` of the same inputs and parameter values,
rendered in the same run, byte for byte in the pixels.

melt:   a two-track composition through the transition frei0r.quellith at
        1920 x 1080 (atsc_1080p_25) to PNG frames: the defaults; parameters
        set through their frei0r values (by index and by name, a colour);
        the defaults with real_time=-2 (one instance per render thread).
gst:    gst-launch-1.0 through frei0r-mixer-quellith (sink_0 source,
        sink_1 shape), defaults and a property set.
ffmpeg: the filter quellith_panel over a picture: with a PNG shape given
        positionally, and with the rounded rectangle (the test draws the
        same rectangle to a file for `quellith render`).
wine:   the Windows DLLs loaded under Wine render one frame through
        f0r_update2 (mixer) and f0r_update (panel) equal to the Linux
        libraries' frame.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 300
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL " + what)


def run(cmd, env=None, what=None):
    # Output to files, not pipes: Wine's background processes inherit handles.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env,
                              timeout=TIMEOUT).returncode
        out.seek(0)
        err.seek(0)
        text = [f.read().decode("utf-8", "replace") for f in (out, err)]
    if code != 0:
        print(f"{what or cmd[0]} exited {code}:\n{text[1][-2000:]}")
    check(code == 0, f"{what or ' '.join(cmd[:2])} runs")
    return code == 0, text[0], text[1]


class Kit:
    def __init__(self, a):
        self.a = a
        self.work = a.work
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.env = dict(os.environ, FREI0R_PATH=a.frei0r_dir,
                        # A registry of this run's own: GStreamer lists the
                        # frei0r elements it finds on FREI0R_PATH there.
                        GST_REGISTRY=os.path.join(self.work, "gst-registry.bin"))
        ok, text, _ = run([a.describe, "json"], what="quellith_frei0r_describe json")
        self.params = json.loads(text)["params"] if ok else []
        self.panel_params = json.loads(text)["panelParams"] if ok else 0

    def path(self, name):
        return os.path.join(self.work, name)

    def scaled(self, example, name, w, h):
        """An example image scaled to w x h, straight RGBA (ffmpeg's scaler)."""
        out = self.path(name)
        run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i",
             os.path.join(self.a.examples, example), "-vf", f"scale={w}:{h}", "-pix_fmt", "rgba",
             out], what=f"ffmpeg scales {example}")
        return out

    def options(self, values):
        """`quellith render` options for frei0r values {index: value}."""
        args = []
        for index, v in values.items():
            p = self.params[index]
            if p["type"] == "color":
                args += ["--" + p["option"], ",".join(str(round(c * 255)) for c in v)]
            elif p["type"] == "bool":
                if v >= 0.5:
                    args.append("--" + p["option"])
            elif p["items"]:
                n = len(p["items"])
                args += ["--" + p["option"], p["items"][round(v * (n - 1))].lower()]
            else:
                real = round((p["lo"] + v * (p["hi"] - p["lo"])) * 1e6) / 1e6
                args += ["--" + p["option"], repr(real)]
        return args

    def expected(self, name, shape, source, values=None):
        out = self.path(name)
        run([self.a.quellith, "render", "--layer", shape, "--source", source, "--over-source",
             "--out", out] + self.options(values or {}), what=f"quellith render {name}")
        return out

    def same(self, expected, actual, what):
        ok, text, _ = run([self.a.compare, "--tolerance", "0", "--diff-dir", self.work, expected,
                           actual], what=f"compare {what}")
        check(ok, f"{what}: {os.path.basename(actual)} equals {os.path.basename(expected)} "
                  f"({text.strip()})")


def test_melt(k):
    w, h = 1920, 1080
    bg = k.scaled("background.png", "bg.png", w, h)
    shape = k.scaled("shape.png", "shape.png", w, h)
    # Two frames each; the images are the profile's size, so MLT does not
    # letterbox them. pixbuf: the same decoder with or without a display.
    changed = {0: 0.0, 1: 0.25, 3: 0.25, 5: [1.0, 0.0, 0.5], 11: 0.5, 17: 1.0}
    name_of = {i: p["name"] for i, p in enumerate(k.params)}
    runs = [
        ("default", {}, [], []),
        # Index names, and one parameter by its own name.
        ("changed", changed,
         [f"{i}={v}" for i, v in changed.items() if i not in (5, 11)] +
         ["5=0xff0080ff", f"{name_of[11]}=0.5"], []),
        ("threads", {}, [], ["real_time=-2"]),
    ]
    refs = {}
    for label, values, props, consumer in runs:
        key = json.dumps(values, sort_keys=True)
        if key not in refs:
            refs[key] = k.expected(f"expected-{label}.png", shape, bg, values)
        pattern = k.path(f"melt-{label}-%02d.png")
        run(["melt", "-quiet", "-profile", "atsc_1080p_25", "pixbuf:" + bg, "out=1",
             "-track", "pixbuf:" + shape, "out=1",
             "-transition", "frei0r.quellith", "a_track=0", "b_track=1", "out=1"] + props +
            ["-consumer", "avformat:" + pattern, "vcodec=png"] + consumer,
            env=k.env, what=f"melt {label}")
        for frame in (1, 2):
            out = pattern % frame
            check(os.path.exists(out), f"melt {label} wrote frame {frame}")
            if os.path.exists(out):
                k.same(refs[key], out, f"melt {label} frame {frame}")


def gst_property(name):
    return "".join(c if c.isalnum() else "-" for c in name.lower())


def test_gst(k):
    w, h = 640, 360
    bg = k.scaled("background.png", "bg.png", w, h)
    shape = k.scaled("shape.png", "shape.png", w, h)

    def branch(path, pad):
        return ["filesrc", f"location={path}", "!", "pngdec", "!", "imagefreeze",
                "num-buffers=1", "!", "videoconvert", "!", f"video/x-raw,format=RGBA,width={w},"
                f"height={h},framerate=25/1", "!", f"mix.{pad}"]

    for label, values in (("default", {}), ("changed", {1: 0.25, 13: 0.75})):
        props = [f"{gst_property(k.params[i]['name'])}={v}" for i, v in values.items()]
        out = k.path(f"gst-{label}.png")
        run(["gst-launch-1.0", "-q", "frei0r-mixer-quellith", "name=mix"] + props +
            ["!", "videoconvert", "!", "video/x-raw,format=RGBA", "!", "pngenc", "!",
             "filesink", f"location={out}"] + branch(bg, "sink_0") + branch(shape, "sink_1"),
            env=k.env, what=f"gst-launch-1.0 {label}")
        k.same(k.expected(f"expected-{label}.png", shape, bg, values), out, f"gst {label}")


def test_ffmpeg(k):
    w, h = 640, 360  # a multiple of 16 wide: see the documentation
    bg = k.scaled("background.png", "bg.png", w, h)
    shape = k.scaled("shape.png", "shape.png", w, h)

    def panel(params, out):
        run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", bg, "-vf",
             f"frei0r=filter_name=quellith_panel:filter_params={params}", "-frames:v", "1", out],
            env=k.env, what=f"ffmpeg {os.path.basename(out)}")

    # The shape file alone, positionally: the effect's defaults.
    out = k.path("ffmpeg-file.png")
    panel(shape.replace(":", "\\:"), out)
    k.same(k.expected("expected-file.png", shape, bg), out, "ffmpeg with a shape file")

    # The rounded rectangle: centre, size (fractions), radius (1000 px at 1).
    cx, cy, rw, rh, radius = 0.4, 0.55, 0.5, 0.4, 0.03125
    out = k.path("ffmpeg-rect.png")
    panel(f"|{cx}|{cy}|{rw}|{rh}|{radius}", out)
    rect = k.path("rect.png")
    run([k.a.rectangle, str(w), str(h), str(cx), str(cy), str(rw), str(rh), str(radius * 1000),
         rect], what="frei0r_rectangle")
    k.same(k.expected("expected-rect.png", rect, bg), out, "ffmpeg with the rectangle")


def test_wine(k):
    wine = shutil.which("wine") or "wine"
    win = k.a.windows_dir
    exe = os.path.join(win, "tests", "frei0r", "frei0r_frame.exe")
    w, h = 320, 180
    bg = k.scaled("background.png", "bg.png", w, h)
    shape = k.scaled("shape.png", "shape.png", w, h)

    def winpath(p):
        return "Z:" + os.path.abspath(p).replace("/", "\\")

    cases = [("quellith", shape, ["1=0.25", "5=1,0,0.5"]),
             ("quellith_panel", "-", ["1=0.4", "5=0.03125", "7=0.25"])]
    for lib, shape_arg, params in cases:
        lin, wout = k.path(f"linux-{lib}.png"), k.path(f"windows-{lib}.png")
        run([k.a.frame, os.path.join(k.a.frei0r_dir, lib + ".so"), bg, shape_arg, lin] + params,
            what=f"frei0r_frame {lib}.so")
        run([wine, exe, winpath(os.path.join(win, "frei0r-1", lib + ".dll")), winpath(bg),
             shape_arg if shape_arg == "-" else winpath(shape_arg), winpath(wout)] + params,
            what=f"frei0r_frame.exe {lib}.dll under Wine")
        k.same(lin, wout, f"{lib}.dll under Wine")
        # ... and it is the glass, not the source passed through.
        code = subprocess.run([k.a.compare, "--tolerance", "0", bg, lin],
                              stdout=subprocess.DEVNULL, timeout=TIMEOUT).returncode
        check(code == 1, f"{lib}: the frame differs from the source")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host", choices=["melt", "gst", "ffmpeg", "wine"])
    ap.add_argument("--frei0r-dir", required=True)
    ap.add_argument("--quellith", required=True)
    ap.add_argument("--compare", required=True)
    ap.add_argument("--describe", required=True)
    ap.add_argument("--rectangle", required=True)
    ap.add_argument("--frame", required=True)
    ap.add_argument("--examples", required=True)
    ap.add_argument("--windows-dir")
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    needs = {"melt": "melt", "gst": "gst-launch-1.0", "ffmpeg": "ffmpeg", "wine": "wine"}
    if not shutil.which(needs[a.host]) or not shutil.which("ffmpeg"):
        print(f"SKIP: {needs[a.host]} is not installed (scripts/install-deps.sh)")
        return 77
    k = Kit(a)
    {"melt": test_melt, "gst": test_gst, "ffmpeg": test_ffmpeg, "wine": test_wine}[a.host](k)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
