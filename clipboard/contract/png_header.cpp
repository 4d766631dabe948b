/*
 * Checks the fixed start of a PNG and then walks its chunks, reading the bytes in place without
 * decoding pixels. ReadPngHeader makes sure the first 33 bytes are present before it reads a
 * field, and PngHasImageData calls it first, so the walk can rely on that length. A failed check
 * ends either function at once with an empty or false result.
 */
#include "png_header.h"

#include <cstdint>
#include <cstring>

namespace nubrel {

namespace {

std::uint32_t BigEndian32(const unsigned char* p) {
    // Each byte is widened before the shift, since a promoted int would overflow for a top byte of
    // 0x80 or more; 00 00 01 00 gives 256.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// Bit depths each colour type allows.
bool IsValidDepth(unsigned colourType, unsigned depth) {
    switch (colourType) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6: return depth == 8 || depth == 16;
        default: return false;
    }
}

}  // namespace

std::optional<PngSize> ReadPngHeader(const unsigned char* data, std::size_t size) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Signature, IHDR length and type, 13 bytes of header, its CRC.
    if (data == nullptr || size < 8 + 8 + 13 + 4) return std::nullopt;
    const unsigned char* p = data;
    if (std::memcmp(p, kSignature, 8) != 0) return std::nullopt;
    if (BigEndian32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) return std::nullopt;
    const std::uint32_t width = BigEndian32(p + 16);
    const std::uint32_t height = BigEndian32(p + 20);
    const unsigned depth = p[24];
    const unsigned colourType = p[25];
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return std::nullopt;
    // Compression, filter method and interlace method.
    if (!IsValidDepth(colourType, depth) || p[26] != 0 || p[27] != 0 || p[28] > 1)
        return std::nullopt;
    return PngSize{width, height};
}

bool PngHasImageData(const unsigned char* data, std::size_t size) {
    if (!ReadPngHeader(data, size)) return false;
    // Each chunk: length, type, that many bytes of data, CRC.
    std::size_t at = 8;
    // The walk starts at IHDR itself, whose 13 data bytes move at from 8 to 33. The length check
    // below keeps at within size, so this unsigned subtraction cannot wrap.
    while (size - at >= 12) {
        const std::uint64_t length = BigEndian32(data + at);
        const unsigned char* type = data + at + 4;
        if (length > size - at - 12) return false;  // cut inside this chunk
        if (std::memcmp(type, "IDAT", 4) == 0) return length > 0;
        if (std::memcmp(type, "IEND", 4) == 0) return false;
        at += 12 + static_cast<std::size_t>(length);
    }
    return false;
}

}  // namespace nubrel
