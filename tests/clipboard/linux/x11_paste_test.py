#!/usr/bin/env python3
"""nubrel_clipboard paste on a real X11 CLIPBOARD, under a private Xvfb.

Usage: x11_paste_test.py PROGRAM OWNER [unittest arguments, e.g. -k Sources]

PROGRAM is the nubrel_clipboard build under test, OWNER our test-only
clipboard owner; xclip serves single-target cases as an independent peer.
"""
import base64
import gzip
import http.server
import io
import os
import random
import resource
import select
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

from PIL import Image

PROGRAM = OWNER = None
ENV = None
XVFB = None
NO_IMAGE = b"No image data found on the clipboard\n"
SAVED = b"image saved\n"
COPIED = b"image copied\n"
# The address space the helper gets in the hostile cases: room for its
# libraries plus one transfer at the 256 MiB limit and its growth.
ADDRESS_SPACE = 1536 << 20
# Set for a build with the sanitizers, whose memory figures mean little.
SANITIZED = os.environ.get("NUBREL_SANITIZED") == "1"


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


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_declaring(width, height, rows=0):
    """A grey PNG header declaring width x height; `rows` zero rows of image
    data (none: no IDAT chunk at all)."""
    png = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
    if rows:
        png += png_chunk(b"IDAT", zlib.compress(bytes(rows * (width + 1)), 9))
    return png + png_chunk(b"IEND", b"")


def gif_with_frames(canvas, frames):
    """A GIF of the given canvas whose frames (x, y, width, height, colour
    index) each fill their rectangle; index 0 is transparent, 1 red, 2 green."""
    palette = bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
    gif = b"GIF89a" + struct.pack("<HHBBB", canvas[0], canvas[1], 0xF1, 0, 0) + palette
    for x, y, width, height, index in frames:
        gif += b"!\xf9\x04\x01\x0a\x00\x00\x00" + b"," + struct.pack("<HHHHB", x, y, width, height, 0)
        # 3-bit codes, a clear code before each pixel so the code size stays put.
        bits = count = 0
        coded = bytearray()
        for code in [4, index] * (width * height) + [5]:
            bits |= code << count
            count += 3
            while count >= 8:
                coded.append(bits & 255)
                bits >>= 8
                count -= 8
        if count:
            coded.append(bits & 255)
        gif += b"\x02"
        for start in range(0, len(coded), 255):
            gif += bytes([len(coded[start:start + 255])]) + coded[start:start + 255]
        gif += b"\x00"
    return gif + b";"


def pdf_with_forms(size, depth, fan_out):
    """A size x size point page that fills the page fan_out ** depth times
    through nested form objects: a few hundred bytes, a long time to draw."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /XObject << /F 5 0 R >> >>"
               b" /Contents 4 0 R >>" % (size, size)]
    page = b"/F Do\n"
    objects.append(b"<< /Length %d >>\nstream\n" % len(page) + page + b"endstream")
    for level in range(depth):
        number = 5 + level
        if level + 1 < depth:
            body = b"/F Do\n" * fan_out
            resources = b"/Resources << /XObject << /F %d 0 R >> >>" % (number + 1)
        else:
            body = b"0.5 g 0 0 %d %d re f\n" % (size, size) * fan_out
            resources = b""
        objects.append(b"<< /Type /XObject /Subtype /Form /BBox [0 0 %d %d] %s /Length %d >>\nstream\n"
                       % (size, size, resources, len(body)) + body + b"endstream")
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

    def run_measured(self, arguments, stdin=subprocess.DEVNULL, limit=60):
        """Runs the program with a capped address space; returns its exit code,
        output, error output, seconds and peak resident size in MiB."""
        def cap():
            # AddressSanitizer reserves terabytes of address space up front.
            if not SANITIZED:
                resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            start = time.monotonic()
            process = subprocess.Popen([PROGRAM, *arguments], env=ENV, stdin=stdin, stdout=out, stderr=err,
                                       preexec_fn=cap)
            killer = threading.Timer(limit, process.kill)
            killer.start()
            _, status, usage = os.wait4(process.pid, 0)
            killer.cancel()
            process.returncode = os.waitstatus_to_exitcode(status)
            seconds = time.monotonic() - start
            out.seek(0)
            err.seek(0)
            return process.returncode, out.read(), err.read(), seconds, usage.ru_maxrss / 1024

    def assert_no_image_within_bounds(self, seconds, mebibytes, stdin=subprocess.DEVNULL):
        code, out, err, took, peak = self.run_measured(["paste", self.path("out.png")], stdin=stdin)
        self.assertEqual((code, out, err), (2, b"", NO_IMAGE))
        self.assertLess(took, seconds * (3 if SANITIZED else 1))
        if not SANITIZED:  # shadow memory and quarantine change the figures
            self.assertLess(peak, mebibytes)
        self.assertFalse(os.path.exists(self.path("out.png")))
        return took, peak

    def serve_http(self, handler_class):
        """A loopback HTTP server for this case; returns its port."""
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_class)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return server.server_port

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


    def test_gif_first_frame_on_its_canvas(self):
        # A 10 x 10 canvas whose first frame fills only 4 x 4 of it.
        gif = gif_with_frames((10, 10), [(3, 3, 4, 4, 1), (0, 0, 2, 2, 2)])
        expected = Image.new("RGBA", (10, 10), (0, 0, 0, 0))
        expected.paste((255, 0, 0, 255), (3, 3, 7, 7))
        self.own([("image/gif", gif)])
        self.assert_pixels(self.assert_saved(), expected)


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


def firefox_selection(html, page):
    """The targets Firefox offers for a copied selection, in its order."""
    text = b"selected text"
    return [("text/html", b'<meta http-equiv="content-type" content="text/html; charset=utf-8">' + html),
            ("text/_moz_htmlcontext", "<html><body></body></html>".encode("utf-16-le")),
            ("text/_moz_htmlinfo", "0,0".encode("utf-16-le")),
            ("text/x-moz-url-priv", page.encode("utf-16-le")),
            ("UTF8_STRING", text), ("COMPOUND_TEXT", text), ("TEXT", text), ("STRING", text),
            ("text/plain;charset=utf-8", text), ("text/plain", text)]


def chromium_selection(html, page):
    """The targets Chromium offers for a copied selection, in its order."""
    text = b"selected text"
    return [("text/html", b"<meta charset='utf-8'>" + html), ("chromium/x-source-url", page.encode()),
            ("UTF8_STRING", text), ("COMPOUND_TEXT", text), ("TEXT", text), ("STRING", text),
            ("text/plain;charset=utf-8", text), ("text/plain", text)]


class Browsers(ClipboardCase):
    def test_unescaped_and_relative_addresses_from_both_browsers(self):
        image = pattern_image(3, 2)
        os.mkdir(self.path("pics"))
        self.write("pics/space name.png", png_bytes(image))
        self.write("pics/it's here.png", png_bytes(image))
        page = "file://%s/page one.html" % self.folder
        cases = [
            # Firefox writes addresses as they are, spaces and all.
            ("firefox absolute", firefox_selection, '<img src="file://%s/pics/space name.png">' % self.folder),
            ("firefox relative", firefox_selection, '<img alt="" src="pics/it\'s here.png">'),
            ("chromium relative", chromium_selection, '<img src="pics/space%20name.png">'),
            ("chromium dot segments", chromium_selection, '<img src="./x/../pics/space name.png">'),
        ]
        for name, selection, html in cases:
            with self.subTest(name):
                self.own(selection(html.encode(), page))
                self.assert_pixels(self.assert_saved(), image)
                os.remove(self.path("out.png"))
                self.clear_clipboard()

    def test_http_addresses_escaped_and_resolved(self):
        image = pattern_image(2, 2)
        body = png_bytes(image)
        requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        port = self.serve_http(Handler)
        page = "http://127.0.0.1:%d/site/page.html" % port
        cases = [
            (firefox_selection, '<img src="http://127.0.0.1:%d/a b/caf\u00e9.png?q=x y&amp;n=%%41">' % port,
             "/a%20b/caf%C3%A9.png?q=x%20y&n=%41"),
            (chromium_selection, '<img src="../img/b c.png">', "/img/b%20c.png"),
            (firefox_selection, "<img src='//127.0.0.1:%d/net path.png'>" % port, "/net%20path.png"),
        ]
        for selection, html, path in cases:
            with self.subTest(path):
                self.own(selection(html.encode(), page))
                self.assert_pixels(self.assert_saved(), image)
                self.assertEqual(requests[-1].lower(), path.lower())
                os.remove(self.path("out.png"))
                self.clear_clipboard()

    def test_what_real_pages_hold(self):
        shown = pattern_image(3, 2)
        shown_path = self.write("shown.png", png_bytes(shown))
        fallback_path = self.write("fallback.png", png_bytes(pattern_image(2, 2)))
        img = '<img src="file://%s">' % shown_path
        cases = [
            # The element's own source, not its error handler's.
            ("onerror fallback", firefox_selection, "file://%s/page.html" % self.folder,
             '<img src="file://%s" onerror="this.src=\'file://%s\'">' % (shown_path, fallback_path)),
            ("title holding src=", chromium_selection, "file://%s/page.html" % self.folder,
             '<img title="src=\'file://%s\'" src="file://%s">' % (fallback_path, shown_path)),
            # Firefox copies an inline <svg> without its children; an icon
            # that draws nothing visible is no image either.
            ("empty inline svg beside the img", firefox_selection, "file://%s/page.html" % self.folder,
             '<svg width="24" height="24"></svg>' + img),
            ("invisible inline svg beside the img", chromium_selection, "file://%s/page.html" % self.folder,
             '<svg width="24" height="24"><rect width="24" height="24" fill-opacity="0"/></svg>' + img),
            # Page addresses no URL parser resolves against: an absolute source needs none.
            ("about:blank", chromium_selection, "about:blank", img),
            ("firefox null principal", firefox_selection,
             "moz-nullprincipal:{0b8c5b2e-1111-4222-8333-944445555666}", img),
        ]
        for name, selection, page, html in cases:
            with self.subTest(name):
                self.own(selection(html.encode(), page))
                self.assert_pixels(self.assert_saved(), shown)
                os.remove(self.path("out.png"))
                self.clear_clipboard()

    def test_relative_address_without_a_source_is_no_image(self):
        self.write("pic.png", png_bytes(pattern_image(2, 2)))
        html = b'<img src="pic.png">'
        for selection in (firefox_selection, chromium_selection):
            with self.subTest(selection.__name__):
                self.own([target for target in selection(html, "") if target[0] != "text/x-moz-url-priv"
                          and target[0] != "chromium/x-source-url"])
                # Not even against the working directory, where pic.png lies.
                run = subprocess.run([PROGRAM, "paste", "out.png"], env=ENV, cwd=self.folder,
                                     capture_output=True, timeout=120)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (2, b"", NO_IMAGE))
                self.assertFalse(os.path.exists(self.path("out.png")))
                self.clear_clipboard()

    def test_closing_quote_matches_the_opening_one(self):
        image = pattern_image(2, 3)
        self.write("it's.png", png_bytes(image))
        # The common form of SVG in a data: URL: brackets escaped, attributes single-quoted.
        svg = ("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='6' height='4'%3E"
               "%3Crect width='6' height='4' fill='%2300ff00'/%3E%3C/svg%3E")
        cases = [
            ('<img src="%s">' % svg, None),
            ('<img src="file://%s/it\'s.png">' % self.folder, image),
            ("<img title='x' src='file://%s/it\'s.png'>" % self.folder, None),  # cut at the apostrophe
        ]
        for html, expected in cases:
            with self.subTest(html):
                self.own([("text/html", html.encode())])
                if html.startswith("<img title"):
                    self.assert_no_image()
                elif expected is None:
                    saved = Image.open(io.BytesIO(self.assert_saved())).convert("RGBA")
                    self.assertEqual((saved.size, saved.getpixel((3, 2))), ((6, 4), (0, 255, 0, 255)))
                else:
                    self.assert_pixels(self.assert_saved(), expected)
                if os.path.exists(self.path("out.png")):
                    os.remove(self.path("out.png"))
                self.clear_clipboard()


class Hostile(ClipboardCase):
    """Crafted clipboard contents end in bounded time and memory, with no image."""

    def test_local_files_that_are_not_regular(self):
        os.mkfifo(self.path("fifo"))
        read_end, write_end = os.pipe()  # a standard input that never ends
        try:
            for source in ("/dev/zero", "/dev/stdin", self.path("fifo"), self.folder):
                with self.subTest(source):
                    self.own([("text/html", ('<img src="file://%s">' % source).encode())])
                    self.assert_no_image_within_bounds(seconds=20, mebibytes=400, stdin=read_end)
                    self.clear_clipboard()
        finally:
            os.close(read_end)
            os.close(write_end)

    def test_decompression_bombs(self):
        svg = b'<svg xmlns="http://www.w3.org/2000/svg" width="32000" height="32000"/>'
        pdf = pdf_100_by_50().replace(b"/MediaBox [0 0 100 50]", b"/MediaBox [0 0 20000 20000]")
        big = png_bytes(Image.new("L", (16384, 16384)), optimize=True)
        self.assertLess(len(big), 1 << 20)
        cases = [
            ("svg", [("image/svg+xml", svg)]),
            ("pdf", [("application/pdf", pdf)]),
            ("png under another image target", [("image/x-bitmap", big)]),
            ("png in a data: URL", [("text/html", b'<img src="data:image/png;base64,' + base64.b64encode(big) +
                                     b'">')]),
            ("svg in a data: URL", [("text/html", b'<img src="data:image/svg+xml;base64,' +
                                     base64.b64encode(svg) + b'">')]),
        ]
        for name, offers in cases:
            with self.subTest(name):
                self.own(offers)
                self.assert_no_image_within_bounds(seconds=20, mebibytes=400)
                self.clear_clipboard()

    def test_the_pixel_budget_leaves_room_for_8k(self):
        self.own([("image/svg+xml", b'<svg xmlns="http://www.w3.org/2000/svg" width="7680" height="4320">'
                                    b'<rect width="1" height="1"/></svg>')])
        self.assertEqual(Image.open(io.BytesIO(self.assert_saved())).size, (7680, 4320))
        self.fresh()
        png = png_declaring(8192, 8192, rows=8192)
        self.own([("image/png", png)])
        self.assertEqual(self.assert_saved(), png)

    def test_png_taken_unchanged_is_checked_like_any_other(self):
        cases = [
            ("2^31-1 squared, 45 bytes", png_declaring(2 ** 31 - 1, 2 ** 31 - 1)),
            ("100000 squared", png_declaring(100000, 100000, rows=1)),
            ("one column past the budget", png_declaring(8193, 8192, rows=1)),
            ("no image data", png_declaring(2, 2)),
        ]
        for name, png in cases:
            with self.subTest(name):
                self.own([("image/png", png)])
                self.assert_no_image_within_bounds(seconds=20, mebibytes=400)
                self.clear_clipboard()

    def test_data_that_is_not_what_its_target_says(self):
        bmp = io.BytesIO()
        image = pattern_image(3, 3).convert("RGB")
        image.save(bmp, "BMP")
        good = png_bytes(pattern_image(40, 30))
        cut = good[:len(good) // 2]
        noise = Image.effect_noise((40, 40), 50).convert("RGB")
        noise_bmp, lossy_webp, lossless_webp = io.BytesIO(), io.BytesIO(), io.BytesIO()
        noise.save(noise_bmp, "BMP")
        noise.save(lossy_webp, "WEBP", quality=90)
        noise.save(lossless_webp, "WEBP", lossless=True)
        noise_bmp, lossy_webp, lossless_webp = noise_bmp.getvalue(), lossy_webp.getvalue(), lossless_webp.getvalue()
        # 8-bit run-length coded, 2 x 2: two runs per row, then the end of the bitmap.
        rle_bmp = (b"BM" + struct.pack("<IHHI", 14 + 40 + 8 + 10, 0, 0, 14 + 40 + 8) +
                   struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 8, 1, 10, 0, 0, 2, 0) +
                   bytes([0, 0, 255, 0, 255, 255, 255, 0]) + bytes([2, 0, 0, 0, 2, 1, 0, 0, 0, 1]))
        rle_image = Image.new("RGB", (2, 2), (255, 0, 0))
        rle_image.paste((255, 255, 255), (0, 0, 2, 1))
        cases = [
            ("text as image/png, then a bitmap", [("image/png", b"just some text, not a PNG at all"),
                                                  ("image/bmp", bmp.getvalue())], image),
            ("text as image/png alone", [("image/png", b"just some text, not a PNG at all")], None),
            ("cut PNG as image/jpeg", [("image/jpeg", cut)], None),
            ("cut PNG as image/png is no PNG either", [("image/png", good[:20])], None),
            ("cut BMP", [("image/bmp", noise_bmp[:-500])], None),
            ("whole run-length BMP", [("image/bmp", rle_bmp)], rle_image),
            ("cut run-length BMP", [("image/bmp", rle_bmp[:-6])], None),
            ("cut lossy WebP", [("image/webp", lossy_webp[:len(lossy_webp) * 2 // 3])], None),
            ("cut lossless WebP", [("image/webp", lossless_webp[:len(lossless_webp) - 8])], None),
        ]
        for name, offers, expected in cases:
            with self.subTest(name):
                self.own(offers)
                if expected is None:
                    self.assert_no_image()
                else:
                    self.assert_pixels(self.assert_saved(), expected)
                self.fresh()


class TransferLimits(ClipboardCase):
    """Owners and servers that send without end, or the same target many times,
    end in bounded time and memory with no image."""

    def test_endless_and_oversized_http_bodies(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                if self.path == "/declared":
                    self.send_header("Content-Length", str(4 << 30))
                self.end_headers()
                block = b"\x89PNG" * (1 << 18)
                try:
                    while True:
                        self.wfile.write(block)
                except OSError:
                    pass

            def log_message(self, *arguments):
                pass

        port = self.serve_http(Handler)
        for path in ("/endless", "/declared"):
            with self.subTest(path):
                self.own([("text/html", b'<img src="http://127.0.0.1:%d%s">' % (port, path.encode()))])
                # The body's buffer grows toward the 256 MiB limit, never past it.
                took, peak = self.assert_no_image_within_bounds(seconds=60, mebibytes=400)
                print("  %s: %.1f s, peak %.0f MiB" % (path, took, peak), file=sys.stderr)
                self.clear_clipboard()

    def test_endless_incr_owner(self):
        self.own([("image/png", b"\x89PNG" * (1 << 18))], "--endless", "--chunk", str(1 << 20))
        took, peak = self.assert_no_image_within_bounds(seconds=60, mebibytes=400)
        print("  endless INCR: %.1f s, peak %.0f MiB" % (took, peak), file=sys.stderr)

    def test_each_listed_target_is_read_once(self):
        noise = Image.frombytes("RGB", (1500, 1500), random.Random(9).randbytes(1500 * 1500 * 3))
        jpeg = io.BytesIO()
        noise.save(jpeg, "JPEG", quality=90)
        # A JPEG without its end, decoded in full before it is refused, listed 20000 times.
        self.own([("image/jpeg", jpeg.getvalue()[:-2])], "--list-times", "20000", "--chunk", str(1 << 20))
        took, _ = self.assert_no_image_within_bounds(seconds=20, mebibytes=400)
        print("  20000 listings: %.1f s" % took, file=sys.stderr)

    def test_one_target_held_at_a_time_and_one_limit_for_the_run(self):
        # Twelve HTML-typed targets of 24 MiB that are no UTF-8, 288 MiB together.
        blob = b"\xff" * (24 << 20)
        self.own([("text/x-part%d-html" % number, blob) for number in range(12)], "--chunk", str(1 << 20))
        took, peak = self.assert_no_image_within_bounds(seconds=60, mebibytes=200)
        print("  twelve large HTML targets: %.1f s, peak %.0f MiB" % (took, peak), file=sys.stderr)


class Deadlines(ClipboardCase):
    """Drawings and owners that would take minutes end by their time limits, with no image."""

    def test_documents_that_take_long_or_much_to_draw(self):
        embedded = png_bytes(Image.new("L", (16384, 16384)), optimize=True)
        cases = [
            ("svg filter at 8192 squared",
             b'<svg xmlns="http://www.w3.org/2000/svg" width="8192" height="8192"><filter id="f">'
             b'<feMorphology radius="3000"/></filter><rect width="8192" height="8192" filter="url(#f)"/></svg>'),
            ("svg holding a 16384 squared raster",
             b'<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><image width="64" height="64" '
             b'href="data:image/png;base64,' + base64.b64encode(embedded) + b'"/></svg>'),
            ("pdf filling its page 8000 times", pdf_with_forms(5000, 3, 20)),
        ]
        for name, document in cases:
            with self.subTest(name):
                target = "application/pdf" if document.startswith(b"%PDF") else "image/svg+xml"
                self.own([(target, document)])
                took, peak = self.assert_no_image_within_bounds(seconds=30, mebibytes=1100)
                print("  %s: %.1f s, peak %.0f MiB" % (name, took, peak), file=sys.stderr)
                self.clear_clipboard()

    def test_trickling_owners_meet_the_read_and_run_deadlines(self):
        # One byte every 3 s: each chunk well within the wait for an answer.
        self.own([("image/png", png_bytes(pattern_image(2, 2))[:40])],
                 "--incr-above", "0", "--chunk", "1", "--chunk-delay-ms", "3000")
        took, _ = self.assert_no_image_within_bounds(seconds=35, mebibytes=400)
        print("  trickling target: %.1f s" % took, file=sys.stderr)
        self.clear_clipboard()
        # Three targets each read within its own deadline, together past the run's.
        self.own([("image/x-%s" % name, b"BM" + bytes(10)) for name in "abc"],
                 "--incr-above", "0", "--chunk", "1", "--chunk-delay-ms", "1500")
        took, _ = self.assert_no_image_within_bounds(seconds=48, mebibytes=400)
        print("  three trickling targets: %.1f s" % took, file=sys.stderr)


class Destinations(ClipboardCase):
    def test_only_regular_files_are_replaced(self):
        png = png_bytes(pattern_image(2, 2))
        self.own([("image/png", png)])
        os.mkfifo(self.path("fifo"))
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(self.path("socket"))
        self.addCleanup(listener.close)
        nodes = {"fifo": stat.S_ISFIFO, "socket": stat.S_ISSOCK}
        if os.geteuid() == 0:
            # A private null device, so no test ever writes near the system's.
            os.mknod(self.path("null"), stat.S_IFCHR | 0o666, os.makedev(1, 3))
            nodes["null"] = stat.S_ISCHR
        for name, kind in nodes.items():
            with self.subTest(name):
                self.assertEqual(self.paste(self.path(name)),
                                 (3, b"", b"Could not write clipboard image to file: Not a regular file\n"))
                self.assertTrue(kind(os.lstat(self.path(name)).st_mode))
        self.assertFalse([name for name in os.listdir(self.folder) if name.startswith(".nubrel")])

    def test_permission_bits_are_kept(self):
        png = png_bytes(pattern_image(2, 2))
        self.own([("image/png", png)])
        for mode in (0o600, 0o640, 0o755):
            with self.subTest(oct(mode)):
                existing = self.write("existing-%o.png" % mode, b"old")
                os.chmod(existing, mode)
                self.assertEqual(self.assert_saved(existing), png)
                self.assertEqual(stat.S_IMODE(os.stat(existing).st_mode), mode)
        old_mask = os.umask(0o027)
        try:
            self.assert_saved(self.path("new.png"))
        finally:
            os.umask(old_mask)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("new.png")).st_mode), 0o640)


    def test_refused_destinations(self):
        png = png_bytes(pattern_image(2, 2))
        self.own([("image/png", png)])
        failed = b"Could not write clipboard image to file: "
        # Read-only as the Windows build's read-only attribute is: kept, even by root.
        readonly = self.write("readonly.png", b"old")
        os.chmod(readonly, 0o444)
        self.assertEqual(self.paste(readonly), (3, b"", failed + b"Permission denied\n"))
        with open(readonly, "rb") as kept:
            self.assertEqual(kept.read(), b"old")
        os.mkdir(self.path("folder"))
        for destination in (self.path("folder"), self.path("folder") + "/", self.path("new folder") + "/"):
            with self.subTest(destination):
                self.assertEqual(self.paste(destination), (3, b"", failed + b"Is a directory\n"))
        self.assertEqual(sorted(os.listdir(self.folder)), ["folder", "offer0", "readonly.png"])
        self.assertEqual(os.listdir(self.path("folder")), [])

    def test_missing_folders_long_names_and_owners(self):
        png = png_bytes(pattern_image(2, 2))
        self.own([("image/png", png)])
        # Missing folders are made, as the Windows build makes them, with the
        # mode any new folder gets.
        old_mask = os.umask(0o027)
        try:
            self.assertEqual(self.assert_saved(self.path("made/on the/way.png")), png)
        finally:
            os.umask(old_mask)
        for folder in ("made", "made/on the"):
            self.assertEqual(stat.S_IMODE(os.stat(self.path(folder)).st_mode), 0o750)
        # A name of the longest length a folder takes.
        longest = self.path("n" * 251 + ".png")
        self.assertEqual(self.assert_saved(longest), png)
        if os.geteuid() == 0:
            # Root replacing another user's file leaves it that user's.
            theirs = self.write("theirs.png", b"old")
            os.chown(theirs, 65534, 65534)
            os.chmod(theirs, 0o640)
            self.assertEqual(self.assert_saved(theirs), png)
            status = os.stat(theirs)
            self.assertEqual((status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)), (65534, 65534, 0o640))


def owner_processes(source):
    """Process ids of our program serving `copy SOURCE`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                arguments = cmdline.read().split(b"\0")
        except OSError:
            continue
        if arguments[:3] == [PROGRAM.encode(), b"copy", source.encode()]:
            found.append(int(entry))
    return found


class Copy(ClipboardCase):
    def copy(self, source, env=None):
        run = subprocess.run([PROGRAM, "copy", source], env=env or ENV, capture_output=True, timeout=60)
        return run.returncode, run.stdout, run.stderr

    def read_back(self, target):
        return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target], env=ENV,
                              capture_output=True, timeout=60).stdout

    def targets(self):
        return self.read_back("TARGETS").split()

    def test_png_is_offered_byte_for_byte_and_pastes_back(self):
        png = png_bytes(pattern_image(5, 4), compress_level=9)
        source = self.write("source.png", png)
        start = time.monotonic()
        # Returns at once, its output pipes closed, while the owner serves on.
        self.assertEqual(self.copy(source), (0, COPIED, b""))
        self.assertLess(time.monotonic() - start, 10)
        self.assertEqual(self.targets(), [b"TARGETS", b"TIMESTAMP", b"image/png"])
        self.assertEqual(self.read_back("image/png"), png)
        self.assertEqual(self.assert_saved(), png)

    def test_other_formats_offer_png_and_their_own_type(self):
        image = pattern_image(4, 3).convert("RGB")
        bmp = io.BytesIO()
        image.save(bmp, "BMP")
        cases = [("source.bmp", bmp.getvalue(), b"image/bmp", image),
                 ("source.svg", svg_square(8), b"image/svg+xml", None)]
        for name, data, own_type, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.copy(self.write(name, data)), (0, COPIED, b""))
                self.assertEqual(self.targets(), [b"TARGETS", b"TIMESTAMP", b"image/png", own_type])
                self.assertEqual(self.read_back(own_type.decode()), data)
                png = self.read_back("image/png")
                if expected is not None:
                    self.assert_pixels(png, expected)
                else:
                    rendered = Image.open(io.BytesIO(png)).convert("RGBA")
                    self.assertEqual((rendered.size, rendered.getpixel((4, 4))), ((8, 8), (0, 0, 255, 255)))
                self.assertEqual(self.assert_saved(), png)
                os.remove(self.path("out.png"))

    def test_owner_is_detached_and_keeps_no_descriptor_of_the_caller(self):
        source = self.write("source.png", png_bytes(pattern_image(2, 2)))
        read_end, write_end = os.pipe()
        try:
            # As `copy source 5>&1 | wc -c`: the caller's reader waits for the end of the pipe.
            run = subprocess.run([PROGRAM, "copy", source], env=ENV, capture_output=True, pass_fds=(write_end,),
                                 timeout=60)
            os.close(write_end)
            self.assertEqual((run.returncode, run.stdout, run.stderr), (0, COPIED, b""))
            ready, _, _ = select.select([read_end], [], [], 10)
            self.assertEqual(ready, [read_end])
            self.assertEqual(os.read(read_end, 1), b"")
        finally:
            os.close(read_end)
        owners = owner_processes(source)
        self.assertEqual(len(owners), 1)
        self.assertEqual(os.readlink("/proc/%d/cwd" % owners[0]), "/")
        self.assertNotEqual(os.getsid(owners[0]), os.getsid(0))
        self.assertEqual(sorted(os.listdir("/proc/%d/fd" % owners[0]))[:3], ["0", "1", "2"])
        self.assertEqual(os.readlink("/proc/%d/fd/0" % owners[0]), "/dev/null")

    def test_what_photos_and_drawings_hold(self):
        # A photo stored on its side, 8 x 4 with its left half blue, tagged
        # "turn 90 degrees clockwise": upright it is 4 x 8, blue on top.
        photo = Image.new("RGB", (8, 4), (255, 0, 0))
        photo.paste((0, 0, 255), (0, 0, 4, 4))
        exif = Image.Exif()
        exif[0x0112] = 6
        jpeg = io.BytesIO()
        photo.save(jpeg, "JPEG", quality=95, exif=exif.tobytes())
        self.assertEqual(self.copy(self.write("photo.jpg", jpeg.getvalue())), (0, COPIED, b""))
        upright = Image.open(io.BytesIO(self.read_back("image/png"))).convert("RGB")
        self.assertEqual(upright.size, (4, 8))
        top, bottom = upright.getpixel((2, 1)), upright.getpixel((2, 6))
        self.assertTrue(top[2] > 200 and top[0] < 60 and bottom[0] > 200 and bottom[2] < 60, (top, bottom))
        # A GIF whose first frame covers part of its canvas.
        gif = gif_with_frames((10, 10), [(3, 3, 4, 4, 1)])
        expected = Image.new("RGBA", (10, 10), (0, 0, 0, 0))
        expected.paste((255, 0, 0, 255), (3, 3, 7, 7))
        self.assertEqual(self.copy(self.write("frame.gif", gif)), (0, COPIED, b""))
        self.assert_pixels(self.read_back("image/png"), expected)
        # Compressed SVG.
        svgz = gzip.compress(svg_square(8))
        self.assertEqual(self.copy(self.write("drawing.svgz", svgz)), (0, COPIED, b""))
        self.assertEqual(self.targets(), [b"TARGETS", b"TIMESTAMP", b"image/png", b"image/svg+xml-compressed"])
        self.assertEqual(self.read_back("image/svg+xml-compressed"), svgz)
        rendered = Image.open(io.BytesIO(self.read_back("image/png"))).convert("RGBA")
        self.assertEqual((rendered.size, rendered.getpixel((4, 4))), ((8, 8), (0, 0, 255, 255)))

    def test_20_mb_image_through_incr(self):
        rng = random.Random(7)
        side = 2240
        png = png_bytes(Image.frombytes("RGBA", (side, side), rng.randbytes(side * side * 4)), compress_level=0)
        self.assertGreater(len(png), 20 * 1000 * 1000)
        self.assertEqual(self.copy(self.write("big.png", png)), (0, COPIED, b""))
        # Past the server's 16 MiB request limit, only INCR can carry it.
        self.assertEqual(self.read_back("image/png"), png)
        self.assertEqual(self.assert_saved(), png)

    def test_owner_leaves_when_another_client_takes_the_clipboard(self):
        source = self.write("source.png", png_bytes(pattern_image(2, 2)))
        self.assertEqual(self.copy(source), (0, COPIED, b""))
        owners = owner_processes(source)
        self.assertEqual(len(owners), 1)
        replacement = png_bytes(pattern_image(3, 3))
        self.own_with_xclip("image/png", replacement)
        for _ in range(100):
            if not owner_processes(source):
                break
            time.sleep(0.05)
        self.assertEqual(owner_processes(source), [])
        self.assertEqual(self.assert_saved(), replacement)

    def test_failures(self):
        os.mkfifo(self.path("fifo"))
        big = self.write("big.png", b"")
        os.truncate(big, (64 << 20) + 1)
        bomb = png_bytes(Image.new("L", (16384, 16384)), optimize=True)
        no_display = dict(ENV)
        no_display.pop("DISPLAY")
        read, decode = b"Could not read source image file\n", b"Could not decode source image file\n"
        cases = [
            (self.path("missing.png"), ENV, 3, read),
            (self.folder, ENV, 3, read),
            (self.path("fifo"), ENV, 3, read),
            ("/dev/zero", ENV, 3, read),
            (self.write("empty.png", b""), ENV, 3, read),
            (big, ENV, 3, read),
            (self.write("text.png", b"not an image"), ENV, 3, decode),
            (self.write("cut.png", png_bytes(pattern_image(9, 9))[:60]), ENV, 3, decode),
            (self.write("bomb.png", bomb), ENV, 3, decode),
            (self.write("fine.png", png_bytes(pattern_image(2, 2))), no_display, 4,
             b"Could not open the clipboard\n"),
        ]
        for source, env, code, message in cases:
            with self.subTest(source):
                self.assertEqual(self.copy(source, env=env), (code, b"", message))
        self.assertEqual(self.targets(), [])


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
        os.mkdir(self.path("folder"))
        self.assertEqual(self.paste(self.path("folder")),
                         (3, b"", b"Could not write clipboard image to file: Is a directory\n"))
        # An existing file is replaced whole, and nothing else is left behind.
        self.write("existing.png", b"old contents that are longer than the new ones" * 100)
        self.assertEqual(self.assert_saved(self.path("existing.png")), png)
        self.assertEqual(sorted(os.listdir(self.folder)), ["existing.png", "folder", "offer0"])
        self.assertEqual(os.listdir(self.path("folder")), [])
        self.assertEqual(self.assert_saved(self.path("caf\u00e9.png")), png)

    def test_arguments(self):
        program = PROGRAM
        usage = ("Usage:\n  {0} paste <destination.png>\n  {0} copy <source.png>\n  {0} --help\n"
                 "  {0} --version\n".format(program)).encode()
        cases = [([], 1, b"", usage), (["--help"], 0, b"", usage), (["-h"], 0, b"", usage),
                 (["--version"], 0, b"nubrel_clipboard 1.0.0\n", b""), (["copy"], 1, b"", usage),
                 (["PASTE", "x.png"], 1, b"", usage), (["COPY", "x.png"], 1, b"", usage)]
        for arguments, code, out, err in cases:
            run = subprocess.run([program, *arguments], env=ENV, capture_output=True)
            self.assertEqual((run.returncode, run.stdout, run.stderr), (code, out, err), arguments)


if __name__ == "__main__":
    PROGRAM, OWNER = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
