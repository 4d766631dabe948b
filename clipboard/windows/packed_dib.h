#pragma once
// Packed device-independent bitmaps (a BITMAPINFOHEADER-style header, optional
// colour masks, then the pixel rows) as they travel on the Windows clipboard.
// Pure byte handling: builds and is tested on every platform.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bgra_image.h"

// Converts a CF_DIB / CF_DIBV5 block to top-down BGRA with straight alpha.
// Accepts only 24 and 32 bits per pixel, BI_RGB or BI_BITFIELDS (masks are
// skipped, never interpreted); anything else, and any header or pixel area
// that does not fit inside the `size` bytes at `data`, gives nothing. Never
// reads outside the block.
std::optional<BgraImage> BgraFromPackedDib(const std::uint8_t* data, std::size_t size);

// The block that `copy` places as CF_DIB: a 40-byte header, 32 bits, BI_RGB,
// rows bottom-up, pixels as given (the caller premultiplies them first).
// The image must have at least one pixel and at most 0xFFFFFFFF pixel bytes,
// which every image from the decoder has.
std::vector<std::uint8_t> DibFromBgra(const BgraImage& image);
