/*
 * Converts between a packed DIB, which is a header, optional colour masks and pixel rows in one
 * block, and the top-down BGRA image. Reading first checks the header fields, then that all rows
 * lie inside the block, then that the result fits 32-bit sizes; the copy loops have no bounds
 * checks of their own and rely on that order. Writing produces a single layout, a 40-byte header
 * with bottom-up 32-bit rows, and takes the image's fields as consistent.
 */
#include "packed_dib.h"

#include <cstring>
#include <limits>

#include "premultiplied_alpha.h"

namespace {

constexpr std::size_t kInfoHeaderSize = 40;
// V4 and V5 headers carry the colour masks inside themselves.
constexpr std::uint64_t kV4HeaderSize = 108;
// Three 32-bit masks, stored between a shorter header and the pixels.
constexpr std::uint64_t kColourMasksSize = 12;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

std::uint32_t ReadUInt32(const std::uint8_t* p) {
    // Assembled byte by byte, so the data needs no alignment. The casts come before the shifts
    // because a promoted int would overflow when p[3] is 0x80 or more.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::int32_t ReadInt32(const std::uint8_t* p) {
    const std::uint32_t bits = ReadUInt32(p);
    std::int32_t value;
    // Copies the bit pattern, so FF FF FF FF becomes -1.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint16_t ReadUInt16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void WriteUInt32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

void WriteUInt16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

bool AnyAlphaBelowOpaque(const BgraImage& image) {
    const std::size_t count = image.pixels.size();
    for (std::size_t i = 3; i < count; i += 4) {
        if (image.pixels[i] != 255) return true;
    }
    return false;
}

}  // namespace

std::optional<BgraImage> BgraFromPackedDib(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < kInfoHeaderSize) return std::nullopt;
    const std::int32_t headerSize = ReadInt32(data);
    const std::int32_t width = ReadInt32(data + 4);
    const std::int32_t height = ReadInt32(data + 8);
    const std::uint16_t bitCount = ReadUInt16(data + 14);
    const std::uint32_t compression = ReadUInt32(data + 16);

    // The signed comparison comes first: it stops a negative size before the cast would turn it
    // into a huge one.
    if (headerSize < static_cast<std::int32_t>(kInfoHeaderSize) ||
        static_cast<std::uint64_t>(headerSize) > size) {
        return std::nullopt;
    }
    // A negative height is valid and means that the rows are stored top-down.
    if (width < 1 || height == 0) return std::nullopt;
    if (bitCount != 24 && bitCount != 32) return std::nullopt;
    if (compression != kBiRgb && compression != kBiBitfields) return std::nullopt;

    // All sizes in 64 bits: the header's fields are attacker-controlled and a
    // height of INT32_MIN has no 32-bit magnitude.
    const bool topDown = height < 0;
    const std::uint64_t rowCount =
        topDown ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(height))
                : static_cast<std::uint64_t>(height);
    std::uint64_t offset = static_cast<std::uint64_t>(headerSize);
    // A 40-byte header with masks puts the pixels at 52; a 108-byte header leaves them at 108.
    if (compression == kBiBitfields && offset < kV4HeaderSize) offset += kColourMasksSize;
    // Keeps size - offset from wrapping in the row check below.
    if (offset >= size) return std::nullopt;

    // Rows are padded to whole 32-bit words. Never 0: width is at least 1.
    const std::uint64_t sourceRowSize =
        (static_cast<std::uint64_t>(bitCount) * width + 31) / 32 * 4;
    // Compared by division: row size times row count can exceed 64 bits.
    if (rowCount > (size - offset) / sourceRowSize) return std::nullopt;

    // The image's stride and total size are 32-bit quantities (and so are the
    // encoder's); a block wider or larger than that cannot be represented.
    const std::uint64_t outputRowSize = static_cast<std::uint64_t>(width) * 4;
    constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
    // A width of 65536 gives rows of 262144 bytes, so at most 16383 of them pass.
    if (outputRowSize > kMax32 || rowCount > kMax32 / outputRowSize) return std::nullopt;

    BgraImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(rowCount);
    image.stride = static_cast<std::uint32_t>(outputRowSize);
    image.pixels.assign(static_cast<std::size_t>(outputRowSize * rowCount), 0xFF);

    const std::uint8_t* pixelArea = data + offset;
    for (std::uint64_t row = 0; row < rowCount; ++row) {
        // In a bottom-up block of three rows, output row 0 comes from source row 2.
        const std::uint64_t sourceRow = topDown ? row : rowCount - 1 - row;
        // At 24 bits and width 3 a source row takes (72 + 31) / 32 * 4 = 12 bytes: nine of pixels
        // and three of padding, which the loop below leaves unread.
        const std::uint8_t* source = pixelArea + sourceRow * sourceRowSize;
        std::uint8_t* target = image.pixels.data() + row * outputRowSize;
        if (bitCount == 32) {
            // 32-bit rows have no padding, so source and output rows are the same length.
            std::memcpy(target, source, static_cast<std::size_t>(outputRowSize));
        } else {
            // 24 bits: blue, green, red; alpha stays at the 0xFF it was filled with.
            for (std::int32_t x = 0; x < width; ++x, source += 3, target += 4) {
                target[0] = source[0];
                target[1] = source[1];
                target[2] = source[2];
            }
        }
    }

    // The header does not say whether the colours are premultiplied, so the pixels have to decide.
    // With every alpha at 255 both readings are the same and the test is skipped.
    if (bitCount == 32 && AnyAlphaBelowOpaque(image) && LooksPremultiplied(image)) {
        UnpremultiplyBgra(image);
    }
    return image;
}

// Colours are copied as they are, so a caller that wants premultiplied data must convert it first.
// A 2 by 2 image gives 40 + 16 = 56 bytes.
std::vector<std::uint8_t> DibFromBgra(const BgraImage& image) {
    const std::size_t rowSize = static_cast<std::size_t>(image.width) * 4;
    const std::size_t pixelBytes = rowSize * image.height;
    std::vector<std::uint8_t> dib(kInfoHeaderSize + pixelBytes, 0);

    std::uint8_t* header = dib.data();
    WriteUInt32(header + 0, static_cast<std::uint32_t>(kInfoHeaderSize));
    WriteUInt32(header + 4, image.width);
    // Positive height: rows stored bottom-up.
    WriteUInt32(header + 8, image.height);
    WriteUInt16(header + 12, 1);   // planes
    WriteUInt16(header + 14, 32);  // bits per pixel
    WriteUInt32(header + 16, kBiRgb);
    WriteUInt32(header + 20, static_cast<std::uint32_t>(pixelBytes));
    // Resolution, colours used and important stay 0.

    std::uint8_t* pixelArea = dib.data() + kInfoHeaderSize;
    for (std::uint32_t row = 0; row < image.height; ++row) {
        // Steps back from the last image row by the image's own stride, while the output rows are
        // packed at width * 4.
        const std::uint8_t* source =
            image.pixels.data() + static_cast<std::size_t>(image.height - 1 - row) * image.stride;
        std::memcpy(pixelArea + static_cast<std::size_t>(row) * rowSize, source, rowSize);
    }
    return dib;
}
