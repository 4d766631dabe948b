/*
 * Checks two byte-level PNG tests: one reads the size from the header, the other looks for image
 * data in the chunks after it. Both work on one valid 33-byte header, which the cases damage one
 * byte at a time or extend with hand-built chunks. Since the starting header is accepted, each
 * rejection can be put down to the single change made.
 */
#include "png_header.h"

#include <gtest/gtest.h>

#include <string>

namespace nubrel {
namespace {

// Signature and IHDR of a 2 x 3, 8-bit RGBA image, and a CRC the check ignores.
const std::string kHeader = std::string("\x89PNG\r\n\x1a\n", 8) +
                            std::string("\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x03\x08\x06\0\0\0", 21) +
                            "CRC!";

// Offsets count from the signature: 8 is the IHDR length, 12 its type, 16 the width, 20 the
// height, 24 the bit depth, 25 the colour type, 26 the compression and 28 the interlace method.
std::string With(std::size_t offset, char value) {
    std::string text = kHeader;
    text[offset] = value;
    return text;
}

bool HasPngHeader(const std::string& text) {
    return ReadPngHeader(reinterpret_cast<const unsigned char*>(text.data()), text.size())
        .has_value();
}

TEST(ReadPngHeader, SignatureThenAPlausibleIhdr) {
    const auto size =
        ReadPngHeader(reinterpret_cast<const unsigned char*>(kHeader.data()), kHeader.size());
    ASSERT_TRUE(size);
    EXPECT_EQ(std::make_pair(size->width, size->height), std::make_pair(2u, 3u));
    EXPECT_TRUE(HasPngHeader(With(25, 3)));  // palette, 8 bits
    EXPECT_TRUE(HasPngHeader(With(28, 1)));  // interlaced
    // Longer than the 33 header bytes, so it is refused for its content and not its length.
    const std::string text = "plain text offered as image/png, long enough to be read";
    EXPECT_FALSE(HasPngHeader(text));
    EXPECT_FALSE(HasPngHeader(kHeader.substr(0, kHeader.size() - 1)));  // cut short
    EXPECT_FALSE(HasPngHeader(With(1, 'p')));                           // signature
    EXPECT_FALSE(HasPngHeader(With(11, 14)));                           // IHDR length
    EXPECT_FALSE(HasPngHeader(With(12, 'i')));                          // chunk type
    EXPECT_FALSE(HasPngHeader(With(19, 0)));                            // zero width
    // Sizes are big-endian, so this sets the top bit and makes the width 0x80000002.
    EXPECT_FALSE(HasPngHeader(With(16, '\x80')));                       // width past 2^31-1
    EXPECT_FALSE(HasPngHeader(With(24, 4)));                            // 4-bit RGBA
    EXPECT_FALSE(HasPngHeader(With(25, 5)));                            // colour type
    EXPECT_FALSE(HasPngHeader(With(26, 1)));                            // compression
    EXPECT_FALSE(HasPngHeader(With(28, 2)));                            // interlace
    EXPECT_FALSE(ReadPngHeader(nullptr, 0));
}

TEST(PngHasImageData, AnIdatChunkBeforeIend) {
    const auto chunk = [](const std::string& type, const std::string& data) {
        // The length goes into the last of four big-endian bytes, so data must stay below 256
        // bytes.
        const auto n = static_cast<char>(data.size());
        return std::string("\0\0\0", 3) + n + type + data + "CRC!";
    };
    const auto has = [](const std::string& text) {
        return PngHasImageData(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    };
    const std::string idat = chunk("IDAT", "zlib");
    const std::string iend = chunk("IEND", "");
    EXPECT_TRUE(has(kHeader + idat + iend));
    // Other chunks are stepped over by their length, and no IEND is needed once image data is
    // found.
    EXPECT_TRUE(has(kHeader + chunk("tEXt", "a\0b") + idat));
    EXPECT_FALSE(has(kHeader + iend));  // header and end only
    EXPECT_FALSE(has(kHeader));
    EXPECT_FALSE(has(kHeader + iend + idat));         // after the end
    EXPECT_FALSE(has(kHeader + chunk("IDAT", "")));   // empty
    // Ten bytes leave the length, the type and two of the four data bytes promised.
    EXPECT_FALSE(has(kHeader + idat.substr(0, 10)));  // cut inside
    // A length this close to 2^32 would wrap a 32-bit offset back into the data.
    EXPECT_FALSE(
        has(kHeader + std::string("\xff\xff\xff\xf0IDAT", 8) + "zlib"));  // length past the data
    EXPECT_FALSE(has(With(1, 'p') + idat));
}

}  // namespace
}  // namespace nubrel
