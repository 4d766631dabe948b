#!/usr/bin/env python3
"""End-to-end tests of nubrel_clipboard.exe under Wine, on Wine's real clipboard.

Each group is one TestCase class, run as its own ctest entry:

  wine_clipboard_tests.py --windows-build-dir DIR --work-dir DIR GROUP

Groups: CommandLine, Binary, Copy, Budget, PasteFormats, DibTable, Busy, FileOutput.
The environment must already be set up for Wine (scripts/wine-env.sh): a
prefix, a display and a persistent wineserver. Written PNG files are decoded
here with Pillow, independently of the imaging component that wrote them.
"""

import argparse
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
WINE = shutil.which("wine") or "wine"
TIMEOUT = 120
# Wine turns the host's command-line bytes into UTF-16 by the locale: UTF-8
# here, so that paths outside ASCII reach the program intact.
WINE_ENV = dict(os.environ, LC_ALL="C.UTF-8")

# Set by main().
HELPER = None   # nubrel_clipboard.exe
FIXTURE = None  # clipboard_fixture.exe
WORK = None     # scratch folder of this group


def win(path):
    """The Windows name of a host path (Wine maps the host's root to Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def fixture_file(*parts):
    return os.path.join(FIXTURES, *parts)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def line(text):
    # The C runtime writes its text-mode streams with CR LF line ends.
    return (text + "\r\n").encode()


def usage(program):
    return b"".join(line(t) for t in [
        "Usage:",
        f"  {program} paste <destination.png>",
        f"  {program} copy <source.png>",
        f"  {program} --help",
        f"  {program} --version",
    ])


class Result:
    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


def run(args, cwd=None):
    # Output goes to files, not pipes: a Wine program may start Wine's own
    # background processes, which inherit its handles and would keep a pipe
    # open long after the program has exited.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run([WINE] + args, cwd=cwd or WORK, env=WINE_ENV,
                              stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=TIMEOUT).returncode
        out.seek(0)
        err.seek(0)
        return Result(code, out.read(), err.read())


def helper(*args, cwd=None):
    return run([HELPER] + list(args), cwd=cwd)


def run_fixture(args):
    # The fixture only arranges or reads the clipboard around the program
    # under test. Under a loaded machine Wine has, rarely, ended it with a
    # non-zero code and nothing on stderr before it did anything; the same
    # call then succeeds, so it gets two more tries, each one reported.
    for attempt in range(3):
        result = run([FIXTURE] + args)
        if result.returncode == 0:
            return result
        print(f"fixture {args[0]}: exit {result.returncode}, stderr {result.stderr!r}"
              f" (try {attempt + 1} of 3)", file=sys.stderr)
    raise AssertionError(f"fixture {args[0]} failed three times: {result.stderr!r}")


def set_clipboard(*items):
    run_fixture(["set"] + list(items))


def dump_clipboard(directory):
    """[(format id, name, size)] in enumeration order; blocks saved in directory."""
    os.makedirs(directory, exist_ok=True)
    for name in ("png.bin", "dib.bin", "dibv5.bin"):
        if os.path.exists(os.path.join(directory, name)):
            os.remove(os.path.join(directory, name))
    result = run_fixture(["dump", win(directory)])
    formats = []
    for text in result.stdout.decode().splitlines():
        number, name, size = text.split()
        formats.append((int(number), name, int(size)))
    return formats


def rgba_pixels(path):
    with Image.open(path) as image:
        return image.size, list(image.convert("RGBA").getdata())


def rgba_from_bgra(data):
    return [(data[i + 2], data[i + 1], data[i], data[i + 3]) for i in range(0, len(data), 4)]


def dib_case_lines():
    with open(fixture_file("dib", "cases.txt")) as f:
        return [l.split() for l in f if l.strip()]


class WineTestCase(unittest.TestCase):
    """Keeps one Wine program running for the whole group: Wine discards the
    window station, and the clipboard's contents with it, once no program is
    left, which would empty the clipboard between two steps of a case."""

    keeper = None

    @classmethod
    def setUpClass(cls):
        # The keeper also brings up Wine's desktop process before any test
        # runs, so that no test's program is the one that starts it.
        cls.keeper_output = tempfile.TemporaryFile()
        cls.keeper = subprocess.Popen([WINE, FIXTURE, "idle"], cwd=WORK, stdin=subprocess.PIPE,
                                      stdout=cls.keeper_output, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + TIMEOUT
        while True:
            cls.keeper_output.seek(0)
            if cls.keeper_output.read().startswith(b"ready"):
                break
            if cls.keeper.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the Wine session keeper did not start")
            time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        cls.keeper.stdin.close()
        cls.keeper.wait(timeout=TIMEOUT)
        cls.keeper_output.close()

    def setUp(self):
        self.dir = os.path.join(WORK, self.id().split(".")[-1])
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)

    def assertOutcome(self, result, code, stdout=b"", stderr=b""):
        self.assertEqual((result.returncode, result.stdout, result.stderr), (code, stdout, stderr))

    def paste(self, name="out.png"):
        destination = os.path.join(self.dir, name)
        result = helper("paste", win(destination))
        self.assertOutcome(result, 0, line("image saved"))
        return destination


class CommandLineTests(WineTestCase):
    """Arguments, usage and version, with command lines given exactly (the
    usage text repeats argument 0 as it was typed)."""

    def run_line(self, command_line):
        return run([FIXTURE, "run", HELPER, command_line])

    def test_usage_and_version_table(self):
        program = "nubrel_clipboard"
        cases = [
            # (arguments after the program, exit code, stdout, stderr)
            ("--help", 0, b"", usage(program)),
            ("-h", 0, b"", usage(program)),
            ("--version", 0, line("nubrel_clipboard 1.0.0"), b""),
            ("", 1, b"", usage(program)),
            ("--HELP", 1, b"", usage(program)),
            ("-help", 1, b"", usage(program)),
            ("-H", 1, b"", usage(program)),
            ('"--help "', 1, b"", usage(program)),
            ('" --help"', 1, b"", usage(program)),
            ("--Version", 1, b"", usage(program)),
            ("--version extra", 1, b"", usage(program)),
            ("help", 1, b"", usage(program)),
            ('""', 1, b"", usage(program)),
            ("paste", 1, b"", usage(program)),
            ("copy", 1, b"", usage(program)),
            ("PASTE out.png", 1, b"", usage(program)),
            ("Copy in.png", 1, b"", usage(program)),
            ("paste out.png extra", 1, b"", usage(program)),
            ("copy a b c", 1, b"", usage(program)),
        ]
        for arguments, code, stdout, stderr in cases:
            with self.subTest(arguments=arguments):
                self.assertOutcome(self.run_line(f"{program} {arguments}".rstrip()),
                                   code, stdout, stderr)

    def test_usage_repeats_the_program_path_as_typed(self):
        for typed, shown in [
            (r"..\tools\nubrel_clipboard.exe", r"..\tools\nubrel_clipboard.exe"),
            (r'"C:\Program Files\Nubrel\nubrel_clipboard.exe"',
             r"C:\Program Files\Nubrel\nubrel_clipboard.exe"),
        ]:
            with self.subTest(typed=typed):
                self.assertOutcome(self.run_line(typed + " -h"), 0, b"", usage(shown))
                self.assertOutcome(self.run_line(typed + " bogus"), 1, b"", usage(shown))

    def test_version_when_started_by_wine(self):
        self.assertOutcome(helper("--version"), 0, line("nubrel_clipboard 1.0.0"))


class BinaryTests(unittest.TestCase):
    """The executable's imports, subsystem, version resource and manifest."""

    def test_imports_only_the_system_libraries(self):
        objdump = shutil.which("x86_64-w64-mingw32-objdump")
        if not objdump:
            self.skipTest("x86_64-w64-mingw32-objdump not installed")
        headers = subprocess.run([objdump, "-p", HELPER], stdout=subprocess.PIPE, check=True,
                                 timeout=TIMEOUT).stdout.decode()
        dlls = {l.split(":", 1)[1].strip().lower() for l in headers.splitlines()
                if "DLL Name:" in l}
        # msvcrt.dll is the system C runtime that mingw-w64 programs use.
        self.assertLessEqual(dlls, {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll",
                                    "ole32.dll", "msvcrt.dll"})
        self.assertIn("ole32.dll", dlls)
        self.assertRegex(headers, r"Subsystem\s+00000003\s+\(Windows CUI\)")
        self.assertRegex(headers, r"MajorSubsystemVersion\s+6\n")
        self.assertRegex(headers, r"MinorSubsystemVersion\s+0\n")
        self.assertRegex(headers, r"file format pei-x86-64")

    def test_version_resource_and_manifest(self):
        data = read(HELPER)
        for key, value in [("FileDescription", "Nubrel clipboard helper"),
                           ("ProductName", "Nubrel"),
                           ("FileVersion", "1.0.0"),
                           ("ProductVersion", "1.0.0"),
                           ("InternalName", "nubrel_clipboard"),
                           ("OriginalFilename", "nubrel_clipboard.exe")]:
            with self.subTest(key=key):
                k = (key + "\0").encode("utf-16le")
                v = (value + "\0").encode("utf-16le")
                # Key, padding to a 4-byte boundary, value.
                self.assertTrue(k + v in data or k + b"\0\0" + v in data)
        self.assertIn(b'level="asInvoker"', data)
        self.assertIn(b'uiAccess="false"', data)


class CopyTests(WineTestCase):
    """copy: formats placed, their bytes, and every failure."""

    def test_png_goes_on_as_its_own_bytes_and_a_premultiplied_bottom_up_dib(self):
        source = fixture_file("images", "alpha_2x3.png")
        self.assertOutcome(helper("copy", win(source)), 0, line("image copied"))
        formats = dump_clipboard(self.dir)
        self.assertEqual([name for _, name, _ in formats[:2]], ["PNG", "CF_DIB"])
        self.assertGreaterEqual(formats[0][0], 0xC000)  # a registered format
        self.assertEqual(read(os.path.join(self.dir, "png.bin")), read(source))
        # Source pixels (blue, green, red, alpha), top row first:
        #   (200,100,50,128) (255,0,0,255) / (10,20,30,0) (255,255,255,255)
        #   / (30,20,10,255) (0,0,255,64)
        # premultiplied by (c * a + 127) / 255 and stored bottom row first.
        header = struct.pack("<IiiHHIIiiII", 40, 2, 3, 1, 32, 0, 24, 0, 0, 0, 0)
        rows = bytes([30, 20, 10, 255, 0, 0, 64, 64,
                      0, 0, 0, 0, 255, 255, 255, 255,
                      100, 50, 25, 128, 255, 0, 0, 255])
        self.assertEqual(read(os.path.join(self.dir, "dib.bin")), header + rows)

    def test_copy_then_paste_gives_back_the_source_bytes(self):
        source = fixture_file("images", "alpha_2x3.png")
        self.assertOutcome(helper("copy", win(source)), 0, line("image copied"))
        self.assertEqual(read(self.paste()), read(source))

    def test_source_path_outside_ascii(self):
        source = os.path.join(self.dir, "Quelle ü 日本.png")
        shutil.copyfile(fixture_file("images", "alpha_2x3.png"), source)
        self.assertOutcome(helper("copy", win(source)), 0, line("image copied"))
        self.assertEqual(read(self.paste()), read(source))

    def test_bmp_and_jpeg_sources(self):
        bmp = fixture_file("images", "colours_3x2.bmp")
        self.assertOutcome(helper("copy", win(bmp)), 0, line("image copied"))
        dump_clipboard(self.dir)
        self.assertEqual(read(os.path.join(self.dir, "png.bin")), read(bmp))
        # Opaque, so premultiplying changes nothing; bottom row first.
        self.assertEqual(read(os.path.join(self.dir, "dib.bin"))[40:], bytes([
            30, 20, 10, 255, 100, 150, 200, 255, 3, 2, 1, 255,
            0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255]))
        # The "PNG" block holds BMP bytes, so paste falls back to the DIB.
        size, pixels = rgba_pixels(self.paste("bmp.png"))
        self.assertEqual(size, (3, 2))
        self.assertEqual(pixels, [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255),
                                  (10, 20, 30, 255), (200, 150, 100, 255), (1, 2, 3, 255)])

        jpeg = fixture_file("images", "blocks_16x8.jpg")
        self.assertOutcome(helper("copy", win(jpeg)), 0, line("image copied"))
        dump_clipboard(self.dir)
        self.assertEqual(read(os.path.join(self.dir, "png.bin")), read(jpeg))
        size, pixels = rgba_pixels(self.paste("jpeg.png"))
        expected_size, expected = rgba_pixels(jpeg)
        self.assertEqual(size, expected_size)
        for got, want in zip(pixels, expected):
            self.assertEqual(got[3], 255)
            self.assertLessEqual(max(abs(a - b) for a, b in zip(got[:3], want[:3])), 3)

    def test_multi_frame_source_copies_its_first_frame(self):
        self.assertOutcome(helper("copy", win(fixture_file("images", "two_frames.gif"))), 0,
                           line("image copied"))
        dump_clipboard(self.dir)
        dib = read(os.path.join(self.dir, "dib.bin"))
        self.assertEqual(struct.unpack("<ii", dib[4:12]), (4, 2))
        self.assertEqual(dib[40:], bytes([0, 0, 255, 255]) * 8)  # red

    def test_unreadable_and_undecodable_sources_leave_the_clipboard_alone(self):
        empty = os.path.join(self.dir, "empty.png")
        open(empty, "wb").close()
        too_big = os.path.join(self.dir, "too_big.png")
        at_limit = os.path.join(self.dir, "at_limit.png")
        for path, size in ((too_big, 64 * 1024 * 1024 + 1), (at_limit, 64 * 1024 * 1024)):
            with open(path, "wb") as f:
                f.truncate(size)
        unreadable = line("Could not read source image file")
        undecodable = line("Could not decode source image file")
        cases = [
            (fixture_file("images", "not_an_image.txt"), undecodable),
            (empty, unreadable),
            (os.path.join(self.dir, "missing.png"), unreadable),
            (self.dir, unreadable),  # a directory
            (too_big, unreadable),
            (at_limit, undecodable),  # 64 MiB is read, then fails to decode
        ]
        for path, message in cases:
            with self.subTest(path=os.path.basename(path)):
                set_clipboard("text=marker")
                self.assertOutcome(helper("copy", win(path)), 3, b"", message)
                names = [name for _, name, _ in dump_clipboard(self.dir)]
                self.assertIn("CF_UNICODETEXT", names)
                self.assertNotIn("PNG", names)


def run_measured(args):
    """Like run(), and the seconds and peak resident MiB of the Wine process,
    which becomes the Windows program itself."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        process = subprocess.Popen([WINE] + args, cwd=WORK, env=WINE_ENV, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=err)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        seconds = time.monotonic() - start
        out.seek(0)
        err.seek(0)
        return Result(process.returncode, out.read(), err.read()), seconds, usage.ru_maxrss / 1024


class BudgetTests(WineTestCase):
    """Images that declare more pixels than the helper's budget are refused
    before their pixels exist, by copy and by paste of a copied file."""

    BOMBS = ("bomb_16384.png", "bomb_16384_rle8.bmp")

    def test_copy_refuses_bombs_in_bounded_time_and_memory(self):
        for name in self.BOMBS:
            with self.subTest(name):
                set_clipboard("text=marker")
                result, seconds, peak = run_measured([HELPER, "copy", win(fixture_file("images", name))])
                self.assertOutcome(result, 3, b"", line("Could not decode source image file"))
                print(f"  copy {name}: {seconds:.1f} s, peak {peak:.0f} MiB", file=sys.stderr)
                self.assertLess(seconds, 60)
                self.assertLess(peak, 400)
                self.assertNotIn("PNG", [name for _, name, _ in dump_clipboard(self.dir)])

    def test_paste_of_a_copied_bomb_file_is_no_image(self):
        destination = os.path.join(self.dir, "out.png")
        for name in self.BOMBS:
            with self.subTest(name):
                set_clipboard("hdrop=" + win(fixture_file("images", name)))
                result, seconds, peak = run_measured([HELPER, "paste", win(destination)])
                self.assertOutcome(result, 2, b"", line("No image data found on the clipboard"))
                print(f"  paste {name}: {seconds:.1f} s, peak {peak:.0f} MiB", file=sys.stderr)
                self.assertLess(seconds, 60)
                self.assertLess(peak, 400)
                self.assertFalse(os.path.exists(destination))


class PasteFormatsTests(WineTestCase):
    """paste: the order of the five formats and what each yields."""

    def test_nothing_usable_leaves_the_destination_alone(self):
        destination = os.path.join(self.dir, "out.png")
        no_image = line("No image data found on the clipboard")
        for items in ([], ["text=just text"],
                      ["hdrop=" + win(fixture_file("images", "not_an_image.txt")) + "|"
                       + win(fixture_file("images", "alpha_2x3.png"))]):
            with self.subTest(items=items):
                set_clipboard(*items)
                self.assertOutcome(helper("paste", win(destination)), 2, b"", no_image)
                self.assertFalse(os.path.exists(destination))

    def test_registered_png_is_passed_through_before_the_dib(self):
        png = fixture_file("images", "alpha_2x3.png")
        set_clipboard("png=" + win(png),
                      "dib=" + win(fixture_file("dib", "h40_rgb_32_bottomup_opaque.dib")))
        self.assertEqual(read(self.paste()), read(png))

    def test_registered_data_that_is_not_png_falls_back_to_the_dib(self):
        not_png = os.path.join(self.dir, "short.bin")
        with open(not_png, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a")  # the signature, one byte short of 8
        dib = "dib=" + win(fixture_file("dib", "h40_rgb_32_bottomup_opaque.dib"))
        expected = rgba_from_bgra(read(fixture_file("expected", "opaque.bgra")))
        for data in (not_png, fixture_file("images", "blocks_16x8.jpg")):
            with self.subTest(data=os.path.basename(data)):
                set_clipboard("png=" + win(data), dib)
                self.assertEqual(rgba_pixels(self.paste()), ((5, 4), expected))

    def test_rejected_dib_goes_on_to_the_dibv5(self):
        v5 = "dibv5=" + win(fixture_file("dib", "h124_bitfields_32_topdown_premultiplied.dib"))
        expected = rgba_from_bgra(read(fixture_file("expected", "premultiplied.bgra")))
        rejected = [name for name, _, _, kind in dib_case_lines() if kind == "reject"]
        self.assertGreaterEqual(len(rejected), 10)
        for name in rejected:
            with self.subTest(dib=name):
                set_clipboard("dib=" + win(fixture_file("dib", name + ".dib")), v5)
                self.assertEqual(rgba_pixels(self.paste()), ((5, 4), expected))

    def test_dibv5_alone(self):
        set_clipboard(
            "dibv5=" + win(fixture_file("dib", "h124_bitfields_32_topdown_premultiplied.dib")))
        expected = rgba_from_bgra(read(fixture_file("expected", "premultiplied.bgra")))
        self.assertEqual(rgba_pixels(self.paste()), ((5, 4), expected))

    def test_bitmap_alone(self):
        set_clipboard("bitmap=" + win(fixture_file("dib", "h40_rgb_32_bottomup_opaque.dib")))
        expected = rgba_from_bgra(read(fixture_file("expected", "opaque.bgra")))
        self.assertEqual(rgba_pixels(self.paste()), ((5, 4), expected))

    def test_first_file_of_a_copied_file_list(self):
        jpeg = fixture_file("images", "blocks_16x8.jpg")
        png = fixture_file("images", "alpha_2x3.png")
        gif = fixture_file("images", "two_frames.gif")
        text = fixture_file("images", "not_an_image.txt")
        with self.subTest(first="jpeg"):
            set_clipboard(f"hdrop={win(jpeg)}|{win(text)}")
            size, pixels = rgba_pixels(self.paste())
            expected_size, expected = rgba_pixels(jpeg)
            self.assertEqual(size, expected_size)
            for got, want in zip(pixels, expected):
                self.assertLessEqual(max(abs(a - b) for a, b in zip(got, want)), 3)
        with self.subTest(first="png, re-encoded"):
            set_clipboard(f"hdrop={win(png)}")
            self.assertEqual(rgba_pixels(self.paste()), rgba_pixels(png))
        with self.subTest(first="two-frame gif"):
            set_clipboard(f"hdrop={win(gif)}")
            self.assertEqual(rgba_pixels(self.paste()), ((4, 2), [(255, 0, 0, 255)] * 8))


class DibTableTests(WineTestCase):
    """Every accepted DIB of the fixture table, put on the real clipboard as
    CF_DIB, comes out as a PNG with the expected straight pixels."""

    def test_table(self):
        cases = [c for c in dib_case_lines() if c[3] != "reject"]
        self.assertEqual(len(cases), 72)
        for name, width, height, expected in cases:
            with self.subTest(dib=name):
                set_clipboard("dib=" + win(fixture_file("dib", name + ".dib")))
                size, pixels = rgba_pixels(self.paste())
                self.assertEqual(size, (int(width), int(height)))
                self.assertEqual(pixels,
                                 rgba_from_bgra(read(fixture_file("expected", expected + ".bgra"))))


class BusyTests(WineTestCase):
    """Another program holds the clipboard open past the retry window."""

    def test_copy_and_paste_give_up_and_leave_the_contents(self):
        holder = subprocess.Popen([WINE, FIXTURE, "set", "--hold-until-input", "text=marker"],
                                  cwd=WORK, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            source = fixture_file("images", "alpha_2x3.png")
            destination = os.path.join(self.dir, "out.png")
            self.assertOutcome(helper("copy", win(source)), 4, b"",
                               line("Could not open the clipboard"))
            self.assertOutcome(helper("paste", win(destination)), 2, b"",
                               line("No image data found on the clipboard"))
            self.assertFalse(os.path.exists(destination))
        finally:
            holder.stdin.write(b"\n")
            holder.stdin.close()
            holder.wait(timeout=TIMEOUT)
        self.assertEqual(holder.returncode, 0)
        names = [name for _, name, _ in dump_clipboard(self.dir)]
        self.assertIn("CF_UNICODETEXT", names)
        self.assertNotIn("PNG", names)


class FileOutputTests(WineTestCase):
    """paste's atomic write: directories, replacement, and failures that keep
    the old file and leave no temporary file."""

    def setUp(self):
        super().setUp()
        self.png = fixture_file("images", "alpha_2x3.png")
        set_clipboard("png=" + win(self.png))

    def assertNoTemporaryFiles(self, *directories):
        for directory in directories:
            self.assertEqual(glob.glob(os.path.join(directory, "nbf*")), [])

    def test_destinations_that_are_written(self):
        cases = [
            # (destination as given, working directory, file that must appear)
            ("out.png", self.dir, os.path.join(self.dir, "out.png")),
            (win(os.path.join(self.dir, "new", "deeper", "out.png")), self.dir,
             os.path.join(self.dir, "new", "deeper", "out.png")),
            (r"rel/sub\mixed/out.png", self.dir,
             os.path.join(self.dir, "rel", "sub", "mixed", "out.png")),
            (os.path.join(self.dir, "unix", "style.png"), self.dir,
             os.path.join(self.dir, "unix", "style.png")),
            (win(os.path.join(self.dir, "Bilder ü", "日本 €.png")), self.dir,
             os.path.join(self.dir, "Bilder ü", "日本 €.png")),
        ]
        for given, cwd, expected in cases:
            with self.subTest(destination=given):
                self.assertOutcome(helper("paste", given, cwd=cwd), 0, line("image saved"))
                self.assertEqual(read(expected), read(self.png))
                self.assertNoTemporaryFiles(cwd, os.path.dirname(expected))

    def test_existing_file_is_replaced_whole(self):
        destination = os.path.join(self.dir, "out.png")
        with open(destination, "wb") as f:
            f.write(b"x" * 10000)
        self.assertEqual(read(self.paste()), read(self.png))
        self.assertNoTemporaryFiles(self.dir)

    def test_failed_writes_keep_the_old_state(self):
        failed = line("Could not write clipboard image to file")
        with self.subTest(destination="empty"):
            self.assertOutcome(helper("paste", "", cwd=self.dir), 3, b"", failed)
            self.assertEqual(os.listdir(self.dir), [])
        with self.subTest(destination="a directory"):
            directory = os.path.join(self.dir, "adir")
            os.makedirs(os.path.join(directory, "inside"))
            self.assertOutcome(helper("paste", win(directory)), 3, b"", failed)
            self.assertEqual(os.listdir(directory), ["inside"])
            self.assertNoTemporaryFiles(self.dir)
        with self.subTest(destination="locked by another program"):
            locked = os.path.join(self.dir, "locked.png")
            with open(locked, "wb") as f:
                f.write(b"old contents")
            holder = subprocess.Popen([WINE, FIXTURE, "lock", win(locked)], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                self.assertEqual(holder.stdout.readline().strip(), b"locked")
                self.assertOutcome(helper("paste", win(locked)), 3, b"", failed)
            finally:
                holder.stdin.write(b"\n")
                holder.stdin.close()
                holder.wait(timeout=TIMEOUT)
            self.assertEqual(read(locked), b"old contents")
            self.assertNoTemporaryFiles(self.dir)
        with self.subTest(destination="read-only"):
            # Wine ignores the read-only attribute when it renames over a
            # file (and root ignores permission bits), so the host's
            # immutable flag stands in for a read-only file.
            readonly = os.path.join(self.dir, "readonly.png")
            with open(readonly, "wb") as f:
                f.write(b"old contents")
            if subprocess.run(["chattr", "+i", readonly], stderr=subprocess.DEVNULL).returncode:
                self.skipTest("the file system does not support the immutable flag")
            try:
                self.assertOutcome(helper("paste", win(readonly)), 3, b"", failed)
            finally:
                subprocess.run(["chattr", "-i", readonly])
            self.assertEqual(read(readonly), b"old contents")
            self.assertNoTemporaryFiles(self.dir)


def main():
    global HELPER, FIXTURE, WORK
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows-build-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("group")
    options = parser.parse_args()
    HELPER = os.path.join(options.windows_build_dir, "clipboard", "windows", "nubrel_clipboard.exe")
    FIXTURE = os.path.join(options.windows_build_dir, "tests", "clipboard", "windows",
                           "clipboard_fixture.exe")
    for program in (HELPER, FIXTURE):
        if not os.path.isfile(program):
            print(f"missing {program}: build the Windows tree first", file=sys.stderr)
            return 1
    WORK = os.path.abspath(options.work_dir)
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    suite = unittest.defaultTestLoader.loadTestsFromName(options.group + "Tests",
                                                         sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
