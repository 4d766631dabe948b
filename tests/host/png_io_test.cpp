// The libpng reader gives exactly what the format module's reader
// (OpenImageIO) gives for every kind of PNG: 1 to 16 bits, grey, palette,
// transparency chunks, interlacing; damaged files give one reason and print
// nothing; the writer round-trips at every compression level.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "io/image_formats.h"
#include "io/image_io.h"

namespace quellith::host {
namespace {

// Names are fixed and an earlier file is overwritten, so tests that may run at the same time must
// not share one.
std::string TempPath(const std::string& name) {
    return std::string(QUELLITH_TEST_OUTPUT_DIR) + "/" + name;
}

// One row of the kinds table. The depth counts bits per sample, or per index for a palette image,
// and trns asks for a transparency chunk.
struct PngKind {
    const char* name;
    int colour, depth;
    bool trns, interlaced;
};

// Writes a small file of `kind` with varied samples through libpng itself.
void WriteTestPng(const std::string& path, const PngKind& kind) {
    // Thirteen pixels do not fill whole bytes at 1, 2 or 4 bits for one channel, so those rows end
    // in a partly used byte that a reader has to handle.
    const int w = 13, h = 7;
    FILE* f = std::fopen(path.c_str(), "wb");
    // A failed assert returns from this helper alone; the calling test carries on.
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, kind.depth, kind.colour,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const int maxv = (1 << kind.depth) - 1;
    if (kind.colour == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[256];
        png_byte alpha[256];
        for (int i = 0; i < 256; ++i) {
            // The casts wrap, which keeps the entries varied: at index 15 the colour is 240, 120,
            // 78, and at index 16 red starts again from 0.
            palette[i] = {png_byte(i * 16), png_byte(255 - i * 9), png_byte(i * 5 + 3)};
            alpha[i] = png_byte(i * 17);
        }
        // The palette has exactly as many colours as the depth can index, so the random bytes
        // written below can never name a missing entry. At 4 bits that is 16 colours, and the
        // transparency chunk then covers the first 9.
        png_set_PLTE(png, info, palette, 1 << kind.depth);
        // Fewer alpha entries than colours: the rest are opaque.
        if (kind.trns) png_set_tRNS(png, info, alpha, (1 << kind.depth) / 2 + 1, nullptr);
    } else if (kind.trns) {
        png_color_16 key{};
        // A third of the maximum gives 85 at 8 bits and 21845 at 16. An RGB key at 8 bits is 85,
        // 0, 255.
        key.gray = png_uint_16(maxv / 3);
        key.red = png_uint_16(maxv / 3), key.green = 0, key.blue = png_uint_16(maxv);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    // The header, palette and transparency must be set before this call, because it writes them
    // out ahead of the pixel data.
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    // Rounds up to whole bytes: 13 grey pixels at 1 bit need 2 bytes, at 2 bits 4 bytes, and 13
    // RGBA pixels at 16 bits need 104.
    const std::size_t rowBytes = (std::size_t(w) * channels * kind.depth + 7) / 8;
    std::vector<png_byte> image(rowBytes * h);
    uint32_t s = 12345;
    for (std::size_t i = 0; i < image.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        image[i] = png_byte(s >> 24);
    }
    // Some samples equal to the transparency key.
    if (kind.trns && kind.colour == PNG_COLOR_TYPE_GRAY && kind.depth == 8) image[3] = png_byte(85);
    std::vector<png_bytep> rows(h);
    // These pointers lead into the image buffer, which must not be resized until the writing is
    // done. Given the rows as a whole, libpng makes the separate interlace passes itself.
    for (int y = 0; y < h; ++y) rows[y] = &image[std::size_t(y) * rowBytes];
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the buffered output; the tests read the file straight after this helper
    // returns.
    std::fclose(f);
}

// A file that cannot be opened gives an empty vector and no error. Tests that compare two files
// therefore assert that both writes succeeded first, or two missing files would count as equal.
std::vector<char> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void PutBytes(const std::string& path, const std::vector<char>& bytes) {
    // The stream is a temporary, so it is closed at the end of the statement and the file is
    // complete before the function returns.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

TEST(PngIo, LibpngReaderMatchesTheFormatModule) {
    // clang-format off
    const PngKind kinds[] = {
        {"grey1", PNG_COLOR_TYPE_GRAY, 1, false, false},
        {"grey2", PNG_COLOR_TYPE_GRAY, 2, false, false},
        {"grey4", PNG_COLOR_TYPE_GRAY, 4, false, false},
        {"grey8", PNG_COLOR_TYPE_GRAY, 8, false, false},
        {"grey8-trns", PNG_COLOR_TYPE_GRAY, 8, true, false},
        {"grey16", PNG_COLOR_TYPE_GRAY, 16, false, false},
        {"grey16-trns", PNG_COLOR_TYPE_GRAY, 16, true, false},
        {"greyalpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
        {"greyalpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
        {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false},
        {"rgb8-trns", PNG_COLOR_TYPE_RGB, 8, true, false},
        {"rgb16", PNG_COLOR_TYPE_RGB, 16, false, false},
        {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
        {"rgba16-interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, true},
        {"rgba8-interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, true},
        {"palette1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
        {"palette4", PNG_COLOR_TYPE_PALETTE, 4, false, false},
        {"palette4-trns", PNG_COLOR_TYPE_PALETTE, 4, true, false},
        {"palette8-trns", PNG_COLOR_TYPE_PALETTE, 8, true, true},
    };
    // clang-format on
    std::string error;
    ImageFormats* module = LoadImageFormats(error);
    ASSERT_NE(module, nullptr) << error;
    for (const PngKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string path = TempPath(std::string("kind-") + kind.name + ".png");
        WriteTestPng(path, kind);
        // Fresh images for each kind, so a reader that left a field unset could not pass on the
        // previous file's values.
        Image ours, theirs;
        ASSERT_TRUE(ReadImage(path, ours, error)) << error;
        ASSERT_TRUE(module->Read(path, theirs, {}, error)) << error;
        EXPECT_EQ(ours.width, theirs.width);
        EXPECT_EQ(ours.height, theirs.height);
        // The depth is compared separately because samples sit in 16-bit elements whatever the
        // depth, so the values alone would not show which one the reader reported.
        EXPECT_EQ(ours.bits, theirs.bits);
        EXPECT_EQ(ours.rgba, theirs.rgba);
        // A sink that takes 8-bit rows as bytes gets the same values.
        Image bytes;
        int wide = 0;
        RowSink sink;
        // Called before the first row: it sizes the image that the row callbacks then write into.
        // Returning true lets the reading go on.
        sink.begin = [&](int w, int h, int bits, std::string&) {
            bytes.Resize(w, h, bits);
            return true;
        };
        sink.row = [&](int y, const uint16_t* rgba) {
            ++wide;
            std::copy(rgba, rgba + std::size_t(bytes.width) * 4, bytes.Pixel(0, y));
        };
        sink.row8 = [&](int y, const uint8_t* rgba) {
            // Copying widens each byte without scaling, so 200 stays 200. That is the form an
            // 8-bit image has in memory, and it makes the comparison with the other reader fair.
            std::copy(rgba, rgba + std::size_t(bytes.width) * 4, bytes.Pixel(0, y));
        };
        ASSERT_TRUE(ReadImageRows(path, sink, error)) << error;
        EXPECT_EQ(bytes.rgba, theirs.rgba);
        // Proves which callback was used: an 8-bit file must deliver no wide rows, and a 16-bit
        // one must deliver all 7 of its rows that way.
        EXPECT_EQ(wide, bytes.bits == 8 ? 0 : bytes.height);
        std::remove(path.c_str());
    }
}

// The writer takes 8-bit rows as bytes where the source gives them, to the
// same file.
TEST(PngIo, ByteRowsWriteTheSameFile) {
    Image img;
    img.Resize(29, 6, 8);
    uint32_t s = 5;
    for (uint16_t& v : img.rgba) {
        s = s * 1664525u + 1013904223u;
        v = uint16_t((s >> 11) & 255u);
    }
    // Both sources start out the same, so size and depth agree. The second has its row callbacks
    // replaced, which leaves the path through the writer as the one difference.
    RowSource rows = RowsOf(img), bytes = RowsOf(img);
    // FAIL returns from the lambda, not from the test. The failure is recorded while the writer
    // goes on with a row that was never filled.
    bytes.row = [](int, uint16_t*) { FAIL() << "the wide rows were taken"; };
    bytes.row8 = [&](int y, uint8_t* rgba) {
        const uint16_t* in = img.Pixel(0, y);
        // Narrowing loses nothing here, because the samples were masked to 255 when the image was
        // filled.
        for (std::size_t i = 0; i < std::size_t(img.width) * 4; ++i) rgba[i] = uint8_t(in[i]);
    };
    // The same two sources are written once per level, so their callbacks must be able to start
    // again from row 0.
    for (int level : {0, 1, 6}) {
        SCOPED_TRACE(level);
        WriteSettings settings;
        settings.pngCompression = level;
        std::string error;
        ASSERT_TRUE(WriteRowsAtomic(TempPath("wide.png"), rows, error, settings)) << error;
        ASSERT_TRUE(WriteRowsAtomic(TempPath("bytes.png"), bytes, error, settings)) << error;
        EXPECT_EQ(Bytes(TempPath("wide.png")), Bytes(TempPath("bytes.png")));
    }
    std::remove(TempPath("wide.png").c_str());
    std::remove(TempPath("bytes.png").c_str());
}

TEST(PngIo, EveryCompressionLevelKeepsEveryValue) {
    for (int bits : {8, 16}) {
        Image img;
        img.Resize(31, 5, bits);
        uint32_t s = 7;
        for (uint16_t& v : img.rgba) {
            s = s * 1664525u + 1013904223u;
            // The shift leaves 23 bits, enough for the full 16-bit range, and drops the weakest
            // low bits of the generator.
            v = uint16_t((s >> 9) & (bits == 8 ? 255u : 65535u));
        }
        for (int level : {0, 1, 2, 6, 9}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, level " + std::to_string(level));
            const std::string path = TempPath("level.png");
            std::string error;
            WriteSettings settings;
            settings.pngCompression = level;
            ASSERT_TRUE(WriteImageAtomic(path, img, error, settings)) << error;
            // The file is read back by two independent readers. With our own alone, a mistake
            // shared by writer and reader would cancel out.
            Image back, module;
            ASSERT_TRUE(ReadImage(path, back, error)) << error;
            EXPECT_EQ(back.bits, bits);
            EXPECT_EQ(back.rgba, img.rgba);
            ASSERT_TRUE(LoadImageFormats(error)->Read(path, module, {}, error)) << error;
            EXPECT_EQ(module.rgba, img.rgba);
        }
    }
}

// Damaged files: one reason each and not a word on stderr; a bad checksum
// on an ancillary chunk is only a warning, and the file reads.
TEST(PngIo, DamagedFilesGiveOneReasonAndPrintNothing) {
    Image img;
    img.Resize(64, 64, 8);
    // The values stay below 251 and so fit in 8 bits; index 36 gives 252, which wraps to 1.
    for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = uint16_t(i * 7 % 251);
    const std::string good = TempPath("good.png");
    std::string error;
    ASSERT_TRUE(WriteImageAtomic(good, img, error)) << error;
    std::vector<char> bytes = Bytes(good);
    // The string is built from a range, so zero bytes do not end the search. The position found is
    // that of the chunk's type letters, and its data starts 4 bytes later.
    const std::size_t idat = std::string(bytes.begin(), bytes.end()).find("IDAT");
    ASSERT_NE(idat, std::string::npos);

    struct Case {
        const char* name;
        std::vector<char> bytes;
        bool reads;
    };
    std::vector<char> truncated(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2));
    std::vector<char> badCrc = bytes;
    // Offset 6 is the third data byte, just past the two-byte zlib header. XOR with a non-zero
    // value always changes it, while the chunk's length stays right.
    badCrc[idat + 6] ^= 0x55;  // inside the compressed data: the checksum no longer matches
    std::vector<char> badText = bytes;
    // A tEXt chunk with a wrong checksum, inserted after the header.
    const char text[] = {0, 0, 0, 4, 't', 'E', 'X', 't', 'a', 0, 'b', 'c', 1, 2, 3, 4};
    // The header chunk ends at byte 33: 8 for the signature, then 4 length, 4 type, 13 data and 4
    // checksum. The inserted bytes declare 4 bytes of data and end in the made-up checksum 1, 2,
    // 3, 4.
    badText.insert(badText.begin() + 33, text, text + sizeof text);
    const Case cases[] = {
        {"truncated", truncated, false},
        {"bad IDAT checksum", badCrc, false},
        {"bad tEXt checksum", badText, true},
        {"signature only", std::vector<char>(bytes.begin(), bytes.begin() + 8), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath("damaged.png");
        PutBytes(path, c.bytes);
        Image back;
        error.clear();
        // Capture surrounds the read alone, so output from elsewhere cannot fail the case. The
        // default handlers of libpng print to stderr, which is what this would catch.
        testing::internal::CaptureStderr();
        const bool read = ReadImage(path, back, error);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(read, c.reads) << error;
        EXPECT_EQ(printed, "");
        if (!c.reads) {
            EXPECT_NE(error.find("damaged"), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos);
        } else {
            // The extra chunk carries no pixel data, so accepting the file must give back the
            // original picture in full.
            EXPECT_EQ(back.rgba, img.rgba);
        }
    }
}

// Devices and pipes are refused before anything is read from them, and the
// size check runs before any pixel memory is taken.
TEST(PngIo, OnlyRegularFilesAndCheckedSizes) {
    const std::string fifo = TempPath("fifo.png");
    // Clears a pipe left by an interrupted run, since mkfifo fails when the name already exists.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The device never ends, and a plain blocking open of a pipe with no writer waits forever. A
    // reader that skipped the type check could hang here instead of failing.
    for (const std::string& path : {std::string("/dev/zero"), fifo}) {
        Image img;
        std::string error;
        EXPECT_FALSE(ReadImage(path, img, error)) << path;
        EXPECT_EQ(error, "not a regular file");
    }
    std::remove(fifo.c_str());

    const std::string path = TempPath("checked.png");
    Image img;
    img.Resize(40, 30, 16);
    std::string error;
    ASSERT_TRUE(WriteImageAtomic(path, img, error)) << error;
    Image back;
    int seenW = 0, seenH = 0, seenBits = 0;
    // The callback sees the size and depth, and by returning false it stops the read. Its text
    // must come back as the error unchanged.
    EXPECT_FALSE(ReadImage(path, back, error, [&](int w, int h, int bits, std::string& why) {
        seenW = w, seenH = h, seenBits = bits;
        why = "too big for the test";
        return false;
    }));
    EXPECT_EQ(error, "too big for the test");
    // Capacity is tested instead of size, because a buffer that was allocated and then cleared
    // would have size 0 yet still have taken the memory.
    EXPECT_EQ(back.rgba.capacity(), 0u);
    // Checks both sides in one number: 40 by 30 gives 40030, while swapped sides would give 30040.
    EXPECT_EQ(seenW * 1000 + seenH, 40030);
    EXPECT_EQ(seenBits, 16);
    int w, h, bits;
    // The three variables have no value until the probe fills them, so a failed probe must end the
    // test here.
    ASSERT_TRUE(ProbeImage(path, w, h, bits, error)) << error;
    EXPECT_EQ(w, 40);
    EXPECT_EQ(bits, 16);
}

}  // namespace
}  // namespace quellith::host
