// Reading the header of bytes offered as PNG: the signature, then an IHDR
// chunk with a possible size, bit depth and colour type. Every build checks
// PNG data it passes on unchanged, and the size of a PNG before decoding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace nubrel {

struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The image size the header declares; nothing when the bytes do not begin
// like a PNG.
std::optional<PngSize> ReadPngHeader(const unsigned char* data, std::size_t size);

// True when the chunks after the header reach an IDAT chunk, each whole,
// before IEND or the end of the data: a PNG without one has no pixels.
bool PngHasImageData(const unsigned char* data, std::size_t size);

}  // namespace nubrel
