#!/usr/bin/env python3
"""nubrel_clipboard paste on a real X11 CLIPBOARD, under a private Xvfb.

Usage: x11_paste_test.py PROGRAM OWNER [unittest arguments, e.g. -k Sources]

PROGRAM is the nubrel_clipboard build under test, OWNER our test-only
clipboard owner; xclip serves single-target cases as an independent peer.
"""
import base64
import http.server
import io
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from PIL import Image

PROGRAM = OWNER = None
ENV = None
XVFB = None
NO_IMAGE = b"No image data found on the clipboard\n"
SAVED = b"image saved\n"


def start_xvfb():
    # -noreset: the server would otherwise reset whenever its last client
    # leaves, between two cases, and refuse connections meanwhile.
    global XVFB, ENV
    read_end, write_end = os.pipe()
    XVFB = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
                             "-screen", "0", "64x64x24"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as reader:
        number = reader.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    ENV = dict(os.environ, DISPLAY=":" + number)
    ENV.pop("XAUTHORITY", None)


def setUpModule():
    start_xvfb()


def tearDownModule():
    XVFB.terminate()
    XVFB.wait()


def png_bytes(image, **options):
    out = io.BytesIO()
    image.save(out, "PNG", **options)
    return out.getvalue()


def pattern_image(width, height):
    """A small image whose every pixel differs, alpha included."""
    image = Image.new("RGBA", (width, height))
    for y in range(height):
        for x in range(width):
            image.putpixel((x, y), (40 * x + 10, 60 * y + 5, 200 - 30 * x, 255 - 50 * y))
    return image


def pdf_100_by_50():
    """One page of 100 x 50 points with the left half (50 x 50 pt) filled red."""
    content = b"1 0 0 rg 0 0 50 50 re f\n"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 50] /Contents 4 0 R >>",
               b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream"]
    pdf = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        pdf += b"%010d 00000 n \n" % offset
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(pdf)


def svg_square(size, colour="#0000ff"):
    """A square SVG of the given size whose middle 50% is filled."""
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{0}">'
            '<rect x="{1}" y="{1}" width="{2}" height="{2}" fill="{3}"/></svg>'
            .format(size, size / 4, size / 2, colour)).encode()


class ClipboardCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="nubrel-x11-")
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.terminate()
            server.wait()
            if server.stdout:
                server.stdout.close()
        self.clear_clipboard()
        shutil.rmtree(self.folder, ignore_errors=True)

    def fresh(self):
        """Empty clipboard and folder for the next sub-case."""
        self.tearDown()
        self.setUp()

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as out:
            out.write(data)
        return self.path(name)

    def clear_clipboard(self):
        # Our owner with nothing to offer takes the selection and leaves at
        # once when the next case's owner arrives; ending it drops ownership.
        owner = subprocess.Popen([OWNER], env=ENV, stdout=subprocess.PIPE)
        owner.stdout.readline()
        owner.terminate()
        owner.wait()
        owner.stdout.close()

    def own(self, targets, *options):
        """Serves (target, bytes) pairs with our owner, in this order."""
        arguments = [OWNER, *options]
        for index, (target, data) in enumerate(targets):
            arguments.append("%s=%s" % (target, self.write("offer%d" % index, data)))
        owner = subprocess.Popen(arguments, env=ENV, stdout=subprocess.PIPE)
        self.servers.append(owner)
        self.assertEqual(owner.stdout.readline(), b"ready\n")

    def own_with_xclip(self, target, data):
        source = self.write("xclip-offer", data)
        peer = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", source],
                                env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.servers.append(peer)
        # Ready once a reader gets the offered target back from it.
        for _ in range(200):
            listing = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], env=ENV,
                                     capture_output=True)
            if target.encode() in listing.stdout.split():
                return
            time.sleep(0.05)
        self.fail("xclip did not take the clipboard")

    def paste(self, destination=None, env=None):
        destination = self.path("out.png") if destination is None else destination
        run = subprocess.run([PROGRAM, "paste", destination], env=env or ENV, capture_output=True, timeout=120)
        return run.returncode, run.stdout, run.stderr

    def assert_saved(self, destination=None):
        code, out, err = self.paste(destination)
        self.assertEqual((code, out, err), (0, SAVED, b""))
        with open(destination or self.path("out.png"), "rb") as saved:
            return saved.read()

    def assert_no_image(self):
        self.assertEqual(self.paste(), (2, b"", NO_IMAGE))
        self.assertFalse(os.path.exists(self.path("out.png")))

    def assert_pixels(self, png, expected):
        decoded = Image.open(io.BytesIO(png)).convert("RGBA")
        self.assertEqual(decoded.size, expected.size)
        self.assertEqual(list(decoded.getdata()), list(expected.convert("RGBA").getdata()))


class Sources(ClipboardCase):
    def test_png_is_written_byte_for_byte(self):
        png = png_bytes(pattern_image(5, 4), compress_level=9)
        self.own_with_xclip("image/png", png)
        self.assertEqual(self.assert_saved(), png)

    def test_svg_is_rendered_at_its_size_on_transparency(self):
        for size, pixels in ((10.5, 11), (0.3, 1), (40, 40)):
            with self.subTest(size=size):
                self.own_with_xclip("image/svg+xml", svg_square(size))
                image = Image.open(io.BytesIO(self.assert_saved())).convert("RGBA")
                self.assertEqual(image.size, (pixels, pixels))
                if pixels >= 11:
                    self.assertEqual(image.getpixel((0, 0))[3], 0)
                    self.assertEqual(image.getpixel((pixels // 2, pixels // 2)), (0, 0, 255, 255))
                self.fresh()

    def test_pdf_is_rendered_at_one_and_a_half_on_white(self):
        self.own_with_xclip("application/pdf", pdf_100_by_50())
        image = Image.open(io.BytesIO(self.assert_saved())).convert("RGBA")
        self.assertEqual(image.size, (150, 75))
        self.assertEqual(image.getpixel((10, 37)), (255, 0, 0, 255))
        self.assertEqual(image.getpixel((70, 70)), (255, 0, 0, 255))
        self.assertEqual(image.getpixel((80, 37)), (255, 255, 255, 255))
        self.assertEqual(image.getpixel((149, 0)), (255, 255, 255, 255))

    def test_sources_in_their_fixed_order_across_several_targets(self):
        png = png_bytes(pattern_image(3, 3))
        html = b'<img src="data:image/png;base64,' + base64.b64encode(png_bytes(pattern_image(2, 2))) + b'">'
        # PNG wins over everything, wherever the owner lists it.
        self.own([("text/html", html), ("image/svg+xml", svg_square(8)), ("image/png", png)])
        self.assertEqual(self.assert_saved(), png)
        self.fresh()
        # SVG before the whole pasteboard's other images and before HTML.
        self.own([("text/html", html), ("image/bmp", b"BM broken"), ("image/svg+xml", svg_square(8))])
        self.assertEqual(Image.open(io.BytesIO(self.assert_saved())).size, (8, 8))

    def test_other_image_targets_in_the_owners_order(self):
        image = pattern_image(4, 3).convert("RGB")
        bmp = io.BytesIO()
        image.save(bmp, "BMP")
        gif = io.BytesIO()
        Image.new("RGB", (7, 7), (0, 255, 0)).save(gif, "GIF")
        self.own([("text/plain", b"hello"), ("image/gif", b"GIF89a broken"), ("image/bmp", bmp.getvalue()),
                  ("image/x-other-gif", gif.getvalue())])
        self.assert_pixels(self.assert_saved(), image)


class WebContent(ClipboardCase):
    def test_base64_img(self):
        image = pattern_image(4, 3)
        html = ('<html><body><p>x</p><IMG alt="a" SRC="data:image/png;BASE64,%s"></body></html>'
                % base64.b64encode(png_bytes(image)).decode())
        self.own_with_xclip("text/html", html.encode())
        self.assert_pixels(self.assert_saved(), image)

    def test_file_url_img(self):
        image = pattern_image(3, 2)
        source = self.write("source image.png", png_bytes(image))
        html = '<meta charset="utf-8"><img src="file://%s">' % source.replace(" ", "%20")
        self.own_with_xclip("text/html", html.encode())
        self.assert_pixels(self.assert_saved(), image)

    def test_http_url_img_with_entities_in_its_query(self):
        image = pattern_image(2, 3)
        body = png_bytes(image)
        requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                if self.path == "/to-file":
                    # A web page must not reach local files through a redirect.
                    self.send_response(302)
                    self.send_header("Location", "file://" + local_copy)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                found = self.path == "/pic.png?w=1&h=2"
                self.send_response(200 if found else 404)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Length", str(len(body) if found else 0))
                self.end_headers()
                if found:
                    self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        local_copy = self.write("local.png", body)
        server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            html = '<img src="http://127.0.0.1:%d/pic.png?w=1&amp;h=2">' % server.server_port
            self.own([("text/html", html.encode())])
            self.assert_pixels(self.assert_saved(), image)
            self.assertEqual(requests, ["/pic.png?w=1&h=2"])
            self.fresh()
            self.own([("text/html", b'<img src="http://127.0.0.1:%d/to-file">' % server.server_port)])
            self.assert_no_image()
            self.assertEqual(requests[-1], "/to-file")
        finally:
            server.shutdown()
            server.server_close()

    def test_html_found_by_target_name_in_owner_order(self):
        image = pattern_image(2, 2)
        html = '<img src="data:image/png;base64,%s">' % base64.b64encode(png_bytes(image)).decode()
        self.own([("text/plain", b"x"), ("text/_moz_htmlcontext", "<html>".encode("utf-16")),
                  ("application/x-Fragment-HTML", html.encode()), ("text/x-other-html", b"<p>no image</p>")])
        self.assert_pixels(self.assert_saved(), image)

    def test_inline_svg_without_namespace(self):
        html = b'<div><svg width="6" height="4"><rect width="6" height="4" fill="#00ff00"/></svg></div>'
        self.own_with_xclip("text/html", html)
        image = Image.open(io.BytesIO(self.assert_saved())).convert("RGBA")
        self.assertEqual(image.size, (6, 4))
        self.assertEqual(image.getpixel((3, 2)), (0, 255, 0, 255))

    def test_html_that_does_not_qualify_or_has_no_usable_image(self):
        image = base64.b64encode(png_bytes(pattern_image(2, 2))).decode()
        cases = [
            ("latin-1 text", '<p>caf\xe9</p><img src="data:image/png;base64,%s">' % image, "latin-1"),
            ("line break in base64", '<img src="data:image/png;base64,%s\n%s">' % (image[:8], image[8:]), "utf-8"),
            ("relative reference", '<img src="pic.png">', "utf-8"),
            ("unloadable scheme", '<img src="ftp://127.0.0.1/pic.png">', "utf-8"),
        ]
        for name, html, encoding in cases:
            with self.subTest(name):
                self.own([("text/html", html.encode(encoding))])
                self.assert_no_image()
                self.fresh()


class LargeTransfers(ClipboardCase):
    def test_20_mb_png_through_incr(self):
        rng = random.Random(5)
        side = 2240  # 2240 x 2240 x 4 bytes, stored without compression: just over 20 MB
        noise = Image.frombytes("RGBA", (side, side), rng.randbytes(side * side * 4))
        png = png_bytes(noise, compress_level=0)
        self.assertGreater(len(png), 20 * 1000 * 1000)
        self.own([("image/png", png)], "--chunk", "262144")
        self.assertEqual(self.assert_saved(), png)

    def test_5_mb_html_through_incr(self):
        image = pattern_image(3, 3)
        filler = "<p>" + "lorem ipsum dolor sit amet " * 40 + "</p>\n"
        html = filler * (5 * 1000 * 1000 // len(filler) + 1)
        html += '<img class="late" src="data:image/png;base64,%s">' % base64.b64encode(png_bytes(image)).decode()
        self.assertGreater(len(html), 5 * 1000 * 1000)
        self.own([("text/html", html.encode())])
        self.assert_pixels(self.assert_saved(), image)

    def test_xclip_incr(self):
        png = png_bytes(Image.frombytes("RGB", (700, 700), random.Random(3).randbytes(700 * 700 * 3)),
                        compress_level=0)
        self.own_with_xclip("image/png", png)
        self.assertEqual(self.assert_saved(), png)


class Contract(ClipboardCase):
    def test_no_owner_and_no_display(self):
        self.assert_no_image()
        for display in (None, ":999", "nonsense"):
            env = dict(ENV)
            env.pop("DISPLAY")
            if display:
                env["DISPLAY"] = display
            self.assertEqual(self.paste(env=env), (2, b"", NO_IMAGE))
        self.assertFalse(os.path.exists(self.path("out.png")))

    def test_owner_that_never_answers(self):
        self.own([("image/png", b"never sent")], "--silent")
        self.assert_no_image()

    def test_destination_checks_and_write_failures(self):
        png = png_bytes(pattern_image(2, 2))
        self.own([("image/png", png)])
        self.assertEqual(self.paste(""), (1, b"", b"Invalid destination path\n"))
        self.assertEqual(self.paste(self.path("bad\udcff.png")), (1, b"", b"Invalid destination path\n"))
        self.assertEqual(self.paste(self.path("missing/out.png")),
                         (3, b"", b"Could not write clipboard image to file: No such file or directory\n"))
        os.mkdir(self.path("folder"))
        self.assertEqual(self.paste(self.path("folder")),
                         (3, b"", b"Could not write clipboard image to file: Is a directory\n"))
        # An existing file is replaced whole, and nothing else is left behind.
        self.write("existing.png", b"old contents that are longer than the new ones" * 100)
        self.assertEqual(self.assert_saved(self.path("existing.png")), png)
        self.assertEqual(sorted(os.listdir(self.folder)), ["existing.png", "folder", "offer0"])
        self.assertEqual(self.assert_saved(self.path("caf\u00e9.png")), png)

    def test_arguments(self):
        program = PROGRAM
        usage = ("Usage:\n  {0} paste <destination.png>\n  {0} --help\n  {0} --version\n".format(program)).encode()
        cases = [([], 1, b"", usage), (["--help"], 0, b"", usage), (["-h"], 0, b"", usage),
                 (["--version"], 0, b"nubrel_clipboard 1.0.0\n", b""), (["copy", "x.png"], 1, b"", usage),
                 (["PASTE", "x.png"], 1, b"", usage)]
        for arguments, code, out, err in cases:
            run = subprocess.run([program, *arguments], env=ENV, capture_output=True)
            self.assertEqual((run.returncode, run.stdout, run.stderr), (code, out, err), arguments)


if __name__ == "__main__":
    PROGRAM, OWNER = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
