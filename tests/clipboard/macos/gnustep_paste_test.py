#!/usr/bin/env python3
"""The macOS clipboard helper's AppKit glue, built against GNUstep, pasting
from GNUstep's general pasteboard.

Usage: gnustep_paste_test.py HELPER WRITER X11_HELPER [unittest arguments]

HELPER is nubrel_clipboard built from the macOS sources against GNUstep,
WRITER our GNUstep program that puts data on the general pasteboard, and
X11_HELPER the Linux build, which pastes the same content from an X11
CLIPBOARD served by xclip for the comparison cases.

Everything runs privately: an Xvfb of its own, GNUstep's pasteboard server
(gpbs) started and stopped here by its process id, a temporary HOME for
GNUstep's defaults and a temporary folder for its message ports, so neither a
user's pasteboard nor another run is touched.
"""
import base64
import ctypes
import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image

# The X11 build's test has the same fixtures.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "linux"))
from x11_paste_test import pattern_image, png_bytes  # noqa: E402

HELPER = WRITER = X11_HELPER = None
XCLIP = shutil.which("xclip")
ENV = None
ROOT = None
SERVERS = []  # Xvfb and gpbs, stopped in reverse order
NO_IMAGE = b"No image data found on the clipboard\n"
SAVED = b"image saved\n"
WRITE_FAILED = b"Could not write clipboard image to file"


def die_with_parent():
    # A server outlives nothing: if this script is killed (a ctest timeout),
    # the kernel stops the servers too.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def private_gnustep_config(folder):
    """GNUstep's configuration with every tools folder pointing at an empty
    one: a client that cannot reach the pasteboard server then fails instead
    of launching gpbs and gdnc daemons of its own."""
    system = subprocess.run(["gnustep-config", "--variable=GNUSTEP_CONFIG_FILE"], capture_output=True,
                            text=True, check=True).stdout.strip()
    lines = []
    if system and os.path.exists(system):
        with open(system) as config:
            lines = [line for line in config.read().splitlines() if "TOOLS=" not in line]
    no_tools = os.path.join(folder, "no-tools")
    os.mkdir(no_tools)
    for domain in ("SYSTEM", "NETWORK", "LOCAL"):
        lines += ["GNUSTEP_%s_TOOLS=%s" % (domain, no_tools), "GNUSTEP_%s_ADMIN_TOOLS=%s" % (domain, no_tools)]
    path = os.path.join(folder, "GNUstep.conf")
    with open(path, "w") as config:
        config.write("\n".join(lines) + "\n")
    return path, no_tools


def start_servers():
    global ENV, ROOT
    ROOT = tempfile.mkdtemp(prefix="nubrel-gnustep-")
    home, temporary = os.path.join(ROOT, "home"), os.path.join(ROOT, "tmp")
    os.mkdir(home)
    os.mkdir(temporary, 0o700)  # GNUstep keeps its message ports only in a private folder
    config, no_tools = private_gnustep_config(ROOT)
    xvfb_program, gpbs_program = shutil.which("Xvfb"), shutil.which("gpbs")

    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen([xvfb_program, "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
                             "-screen", "0", "64x64x24"], pass_fds=(write_end,), preexec_fn=die_with_parent,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    SERVERS.append(xvfb)
    os.close(write_end)
    with os.fdopen(read_end) as reader:
        number = reader.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")

    # No PATH either: GNUstep also looks for its daemons there.
    ENV = {key: value for key, value in os.environ.items()
           if not key.startswith("GNUSTEP_") and key not in ("XAUTHORITY", "TMP", "TMPDIR")}
    ENV.update(DISPLAY=":" + number, HOME=home, TEMP=temporary, GNUSTEP_CONFIG_FILE=config, PATH=no_tools)

    # --no-fork keeps gpbs at the process id started here. Clients run only
    # once it has registered its name.
    gpbs = subprocess.Popen([gpbs_program, "--no-fork"], env=ENV, preexec_fn=die_with_parent,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    SERVERS.append(gpbs)
    names = os.path.join(temporary, "NSMessagePort", "names")
    deadline = time.monotonic() + 20
    while not (os.path.isdir(names) and os.listdir(names)):
        if gpbs.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("gpbs did not start")
        time.sleep(0.05)


def stop_servers():
    while SERVERS:
        server = SERVERS.pop()
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    if ROOT:
        shutil.rmtree(ROOT, ignore_errors=True)


def stop_and_exit(signum, _frame):
    stop_servers()
    os._exit(128 + signum)


def setUpModule():
    signal.signal(signal.SIGTERM, stop_and_exit)
    signal.signal(signal.SIGINT, stop_and_exit)
    try:
        start_servers()
    except BaseException:
        stop_servers()
        raise


def tearDownModule():
    stop_servers()


def tiff_bytes(image, **options):
    out = io.BytesIO()
    image.save(out, "TIFF", **options)
    return out.getvalue()


def pixels(png):
    image = Image.open(io.BytesIO(png))
    return image.size, list(image.convert("RGBA").getdata())


def html_with_img(source):
    return ('<html><body><p>copied</p><img alt="x" src="%s"></body></html>' % source).encode()


PATTERN = pattern_image(5, 4)
OTHER = pattern_image(3, 2)


class PasteboardCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="case-", dir=ROOT)
        self.owners = []

    def tearDown(self):
        for owner in self.owners:
            owner.terminate()
            owner.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as out:
            out.write(data)
        return self.path(name)

    def put(self, offers):
        """Puts (type, bytes) pairs on the general pasteboard, declared in this
        order; "png", "tiff" and "html" stand for the system's type names."""
        arguments = [WRITER]
        for index, (kind, data) in enumerate(offers):
            arguments.append("%s=%s" % (kind, self.write("offer%d" % index, data)))
        subprocess.run(arguments, env=ENV, check=True, timeout=30)

    def paste(self, destination=None, program=None, cwd=None):
        destination = self.path("out.png") if destination is None else destination
        run = subprocess.run([program or HELPER, "paste", destination], env=ENV, cwd=cwd,
                             capture_output=True, timeout=30)
        return run.returncode, run.stdout, run.stderr

    def assert_saved(self, destination=None, program=None):
        destination = destination or self.path("out.png")
        self.assertEqual(self.paste(destination, program), (0, SAVED, b""))
        with open(destination, "rb") as saved:
            return saved.read()

    def assert_no_image(self, cwd=None):
        self.assertEqual(self.paste(cwd=cwd), (2, b"", NO_IMAGE))
        self.assertFalse(os.path.exists(self.path("out.png")))


class Sources(PasteboardCase):
    def test_png_is_written_byte_for_byte(self):
        png = png_bytes(PATTERN, compress_level=9)
        self.put([("png", png)])
        self.assertEqual(self.assert_saved(), png)

    def test_tiff_keeps_its_pixels_and_alpha(self):
        for name, image, options in (("RGBA LZW", PATTERN, {"compression": "tiff_lzw"}),
                                     ("RGB", PATTERN.convert("RGB"), {})):
            with self.subTest(name):
                self.put([("tiff", tiff_bytes(image, **options))])
                self.assertEqual(pixels(self.assert_saved()), pixels(png_bytes(image)))

    def test_png_before_tiff_before_html(self):
        png = png_bytes(PATTERN)
        tiff = tiff_bytes(OTHER)
        turned = png_bytes(OTHER.rotate(90, expand=True))
        html = html_with_img("data:image/png;base64," + base64.b64encode(turned).decode())
        # Declared in the reverse order: the helper's order of sources decides.
        self.put([("html", html), ("tiff", tiff), ("png", png)])
        self.assertEqual(self.assert_saved(), png)
        self.put([("html", html), ("tiff", tiff)])
        self.assertEqual(pixels(self.assert_saved()), pixels(png_bytes(OTHER)))

    def test_empty_pasteboard(self):
        self.put([])
        self.assert_no_image()


class WebContent(PasteboardCase):
    def test_img_sources(self):
        png, tiff = png_bytes(PATTERN), tiff_bytes(PATTERN, compression="tiff_lzw")
        local = self.write("local.png", png)
        cases = [("data: PNG", "data:image/png;base64," + base64.b64encode(png).decode()),
                 ("data: TIFF, upper-case marker", "data:image/tiff;BASE64," + base64.b64encode(tiff).decode()),
                 ("file:// URL", "file://" + local)]
        for name, source in cases:
            with self.subTest(name):
                self.put([("html", html_with_img(source))])
                self.assertEqual(pixels(self.assert_saved()), pixels(png))
                os.remove(self.path("out.png"))

    def test_html_found_by_type_name_on_the_item(self):
        # Not one of the system's HTML types: only the item's type list finds it.
        png = png_bytes(PATTERN)
        self.put([("text/html", html_with_img("data:image/png;base64," + base64.b64encode(png).decode()))])
        self.assertEqual(pixels(self.assert_saved()), pixels(png))

    def test_sources_that_give_no_image(self):
        # Relative sources are not resolved, not even against the working
        # folder, where the files are; a space makes no URL at all.
        self.write("local.png", png_bytes(PATTERN))
        self.write("local copy.png", png_bytes(PATTERN))
        for source in ("local.png", "local copy.png", "file://" + self.path("missing.png")):
            with self.subTest(source):
                self.put([("html", html_with_img(source))])
                self.assert_no_image(cwd=self.folder)


class Destinations(PasteboardCase):
    def test_the_write_replaces_the_file_whole(self):
        png = png_bytes(PATTERN)
        self.put([("png", png)])
        old = self.write("existing.png", b"old contents, longer than the new ones " * 100)
        os.link(old, self.path("link.png"))
        self.assertEqual(self.assert_saved(old), png)
        with open(self.path("link.png"), "rb") as link:
            self.assertEqual(link.read(), b"old contents, longer than the new ones " * 100)
        self.assertEqual(self.assert_saved(self.path("caf\u00e9.png")), png)
        self.assertEqual(sorted(os.listdir(self.folder)),
                         ["caf\u00e9.png", "existing.png", "link.png", "offer0"])

    def test_failures_leave_the_destination(self):
        self.put([("png", png_bytes(PATTERN))])
        os.mkdir(self.path("folder"))
        self.write("folder/kept", b"kept")
        for destination in (self.path("folder"), self.path("missing/out.png")):
            with self.subTest(destination):
                code, out, err = self.paste(destination)
                # GNUstep logs its own line about the failed rename first.
                self.assertEqual((code, out), (3, b""))
                self.assertTrue(err.endswith(b"\n") and err.splitlines()[-1].startswith(WRITE_FAILED), err)
        self.assertEqual(os.listdir(self.path("folder")), ["kept"])
        self.assertEqual(sorted(os.listdir(self.folder)), ["folder", "offer0"])
        self.assertEqual(self.paste(""), (1, b"", b"Invalid destination path\n"))
        self.put([])
        self.assertEqual(self.paste(""), (2, b"", NO_IMAGE))


class Contract(PasteboardCase):
    def test_usage_and_version_lines_are_the_shared_ones(self):
        # The X11 build prints the same texts plus its copy line.
        def run(program, *arguments):
            done = subprocess.run([program, *arguments], env=ENV, capture_output=True, timeout=30)
            return done.returncode, done.stdout, done.stderr.replace(os.fsencode(program), b"P")

        usage = b"Usage:\n  P paste <destination.png>\n  P --help\n  P --version\n"
        x11_usage = run(X11_HELPER, "--help")[2]
        self.assertEqual(x11_usage.replace(b"  P copy <source.png>\n", b""), usage)
        self.assertEqual(run(HELPER, "--version"), run(X11_HELPER, "--version"))
        self.assertEqual(run(HELPER, "--version"), (0, b"nubrel_clipboard 1.0.0\n", b""))
        for arguments, code in ((["--help"], 0), (["-h"], 0), ([], 1), (["copy", "x.png"], 1),
                                (["PASTE", "x.png"], 1)):
            self.assertEqual(run(HELPER, *arguments), (code, b"", usage), arguments)


class SameAsX11Build(PasteboardCase):
    """The Linux build pastes the same content from an X11 CLIPBOARD: the PNG
    unchanged, the other images to the same pixels."""

    def own_with_xclip(self, target, data):
        source = self.write("xclip-offer", data)
        owner = subprocess.Popen([XCLIP, "-quiet", "-selection", "clipboard", "-t", target, "-i", source],
                                 env=ENV, preexec_fn=die_with_parent, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.owners.append(owner)
        for _ in range(200):
            listing = subprocess.run([XCLIP, "-o", "-selection", "clipboard", "-t", "TARGETS"], env=ENV,
                                     capture_output=True)
            if target.encode() in listing.stdout.split():
                return
            time.sleep(0.05)
        self.fail("xclip did not take the clipboard")

    def assert_same_result(self, kind, target, data, expected):
        self.put([(kind, data)])
        ours = self.assert_saved(self.path("gnustep.png"))
        self.own_with_xclip(target, data)
        theirs = self.assert_saved(self.path("x11.png"), X11_HELPER)
        if kind == "png":
            self.assertEqual(ours, theirs)
        self.assertEqual(pixels(ours), pixels(expected))
        self.assertEqual(pixels(theirs), pixels(expected))

    def test_same_results(self):
        png = png_bytes(PATTERN, compress_level=9)
        html = html_with_img("data:image/png;base64," + base64.b64encode(png).decode())
        opaque = PATTERN.convert("RGB")
        cases = [("png", "image/png", png, png), ("html", "text/html", html, png),
                 ("tiff", "image/tiff", tiff_bytes(opaque, compression="tiff_lzw"), png_bytes(opaque))]
        for kind, target, data, expected in cases:
            with self.subTest(kind):
                self.assert_same_result(kind, target, data, expected)

    @unittest.expectedFailure
    def test_tiff_with_unassociated_alpha(self):
        """The X11 build's TIFF decoder (gdk-pixbuf) hands over colours
        multiplied by alpha for unassociated alpha, so its half-transparent
        pixels come out darker than the file's; this build keeps them."""
        self.assert_same_result("tiff", "image/tiff", tiff_bytes(PATTERN, compression="tiff_lzw"),
                                png_bytes(PATTERN))

if __name__ == "__main__":
    HELPER, WRITER, X11_HELPER = (os.path.abspath(path) for path in sys.argv[1:4])
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]], verbosity=2)
