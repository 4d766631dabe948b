// BgraFromPackedDib and DibFromBgra: the fixture table of clipboard DIBs
// (header size x compression x depth x row order x alpha kind, and rejected
// blocks), plus hand-built blocks for the bounds checks.

#include "packed_dib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFixture(const std::string& relative) {
    std::ifstream in(std::string(WCLIP_FIXTURE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << relative;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A 40-byte header, BI_RGB, followed by `pixelBytes` bytes of 0x11.
Bytes InfoBlock(std::int32_t width, std::int32_t height, std::uint16_t bits,
                std::size_t pixelBytes) {
    Bytes b(40 + pixelBytes, 0x11);
    std::fill(b.begin(), b.begin() + 40, 0);
    Put32(b, 0, 40);
    Put32(b, 4, static_cast<std::uint32_t>(width));
    Put32(b, 8, static_cast<std::uint32_t>(height));
    b[12] = 1;
    b[14] = static_cast<std::uint8_t>(bits);
    b[15] = static_cast<std::uint8_t>(bits >> 8);
    return b;
}

std::optional<BgraImage> Convert(const Bytes& block) {
    // An exact-size heap copy, so that a read past the end is caught by
    // AddressSanitizer in the sanitizer build.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[block.size() ? block.size() : 1]);
    if (!block.empty()) std::memcpy(exact.get(), block.data(), block.size());
    return BgraFromPackedDib(exact.get(), block.size());
}

TEST(BgraFromPackedDib, FixtureTable) {
    std::istringstream cases([] {
        const Bytes text = ReadFixture("dib/cases.txt");
        return std::string(text.begin(), text.end());
    }());
    std::string name, expected;
    std::uint32_t width = 0, height = 0;
    int accepted = 0, rejected = 0;
    while (cases >> name >> width >> height >> expected) {
        SCOPED_TRACE(name);
        const std::optional<BgraImage> image = Convert(ReadFixture("dib/" + name + ".dib"));
        if (expected == "reject") {
            EXPECT_FALSE(image.has_value());
            ++rejected;
            continue;
        }
        ++accepted;
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, width);
        EXPECT_EQ(image->height, height);
        EXPECT_EQ(image->stride, width * 4);
        EXPECT_EQ(image->pixels, ReadFixture("expected/" + expected + ".bgra"));
    }
    // 3 headers x 2 compressions x 2 orders x (1 kind at 24 bits + 5 at 32).
    EXPECT_EQ(accepted, 72);
    EXPECT_GE(rejected, 10);
}

TEST(BgraFromPackedDib, RejectsBlocksThatDoNotHoldTheirPixels) {
    struct Case {
        const char* what;
        std::int32_t width, height;
        std::uint16_t bits;
        std::size_t pixelBytes;
    };
    const Case cases[] = {
        // 1 x 1 at 32 bits needs 4 pixel bytes after the header.
        {"no pixel bytes at all", 1, 1, 32, 0},
        {"one pixel byte short", 2, 1, 32, 7},
        {"bottom-up row count beyond block", 1, 3, 32, 8},
        {"top-down row count beyond block", 1, -3, 32, 8},
        // The magnitude of INT32_MIN does not fit in 32 bits.
        {"height INT32_MIN", 1, INT32_MIN, 32, 16},
        // Row size times rows would wrap a 64-bit product.
        {"huge width and height", INT32_MAX, INT32_MIN, 32, 64},
        {"huge width, one row", INT32_MAX, 1, 24, 64},
        // 24-bit rows pad to 4 bytes: 2 pixels need 8 bytes, not 6.
        {"24-bit padding missing", 2, 1, 24, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Convert(InfoBlock(c.width, c.height, c.bits, c.pixelBytes)).has_value());
    }
    EXPECT_FALSE(BgraFromPackedDib(nullptr, 100).has_value());
}

TEST(BgraFromPackedDib, TrailingBytesAndColourTableCountAreIgnored) {
    // 1 x 1, 24 bits: blue 1, green 2, red 3, one padding byte, then junk.
    Bytes block = InfoBlock(1, 1, 24, 4 + 9);
    block[40] = 1;
    block[41] = 2;
    block[42] = 3;
    Put32(block, 32, 256);  // colours used: no table is skipped at these depths
    const std::optional<BgraImage> image = Convert(block);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->pixels, (Bytes{1, 2, 3, 255}));
}

TEST(BgraFromPackedDib, BitfieldsWithInfoHeaderSkipsTwelveMaskBytes) {
    Bytes block = InfoBlock(1, 1, 32, 12 + 4);
    Put32(block, 16, 3);           // BI_BITFIELDS
    Put32(block, 40, 0x00FF0000);  // masks: skipped, never interpreted
    Put32(block, 44, 0x0000FF00);
    Put32(block, 48, 0x000000FF);
    Put32(block, 52, 0xFF332211);  // the pixel: b 0x11, g 0x22, r 0x33, a 0xFF
    const std::optional<BgraImage> image = Convert(block);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->pixels, (Bytes{0x11, 0x22, 0x33, 0xFF}));
}

TEST(DibFromBgra, TwoByThreeImageIsStoredBottomUpAfterAFortyByteHeader) {
    BgraImage image;
    image.width = 2;
    image.height = 3;
    image.stride = 8;
    for (std::uint8_t i = 0; i < 24; ++i) image.pixels.push_back(i);
    const Bytes dib = DibFromBgra(image);
    ASSERT_EQ(dib.size(), 40u + 24u);
    const Bytes header(dib.begin(), dib.begin() + 40);
    const Bytes expectedHeader = {40, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0,
                                  24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0};
    EXPECT_EQ(header, expectedHeader);
    // First stored row = image row 2 (bytes 16..23), then row 1, then row 0.
    const Bytes rows(dib.begin() + 40, dib.end());
    const Bytes expectedRows = {16, 17, 18, 19, 20, 21, 22, 23, 8, 9, 10, 11,
                                12, 13, 14, 15, 0,  1,  2,  3,  4, 5, 6,  7};
    EXPECT_EQ(rows, expectedRows);
    // With opaque pixels the block reads back as the same image.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    const Bytes opaque = DibFromBgra(image);
    const std::optional<BgraImage> back = BgraFromPackedDib(opaque.data(), opaque.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->pixels, image.pixels);
}

}  // namespace
