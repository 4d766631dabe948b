#pragma once
// The helper's in-memory image: what the clipboard formats and image files
// are converted to, and what the PNG encoder takes.

#include <cstdint>
#include <vector>

struct BgraImage {
    std::uint32_t width = 0;   // pixels, at least 1 in a valid image
    std::uint32_t height = 0;  // pixels, at least 1 in a valid image
    std::uint32_t stride = 0;  // bytes per row, always width * 4
    // Rows top-down, four bytes a pixel: blue, green, red, alpha.
    std::vector<std::uint8_t> pixels;
};
