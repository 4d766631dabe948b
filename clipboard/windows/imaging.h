#pragma once
// Every image decode and PNG encode of the helper, through the Windows
// Imaging Component. The calling thread must have COM initialised.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bgra_image.h"

// An encoded PNG must be 1 to 64 MiB − 1 bytes.
constexpr std::uint64_t kMaxPngBytes = 67108863;

// First frame of the image file at `path`, converted to 32-bit BGRA. Which
// formats are accepted is up to the system's decoders.
bool BgraFromImageFile(const std::wstring& path, BgraImage& image);

// First frame of the encoded image in `bytes`. Empty input fails before any
// object is created. On failure `image` has no pixels.
bool BgraFromEncodedBytes(const std::vector<std::uint8_t>& bytes, BgraImage& image);

// One-frame PNG of straight-alpha BGRA rows, top-down, `stride` bytes apart.
// On failure `png` is left empty.
bool PngDataFromBgra(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                     std::uint32_t stride, std::vector<std::uint8_t>& png);

// The same with another size limit, so that tests can reach the failure of
// an oversized result without encoding 64 MiB.
bool PngDataFromBgraWithLimit(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                              std::uint32_t stride, std::uint64_t maxBytes,
                              std::vector<std::uint8_t>& png);

// A movable global memory block holding a copy of the bytes, owned by the
// caller (to free with GlobalFree or give to the clipboard); null on failure.
HGLOBAL GlobalMemoryFromBytes(const std::uint8_t* data, std::size_t size);
