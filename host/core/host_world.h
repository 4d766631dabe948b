// Image files in memory and the host's layer worlds, with the conversions
// between them. Files are straight (unpremultiplied) RGBA at 8 or 16 bits;
// worlds hold the host's alpha, red, green, blue pixels at full scale 255 or
// 32768, in rows padded past their pixels so that stride handling is
// exercised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "pf_host.h"

namespace quellith::host {

// An image as a file holds it: interleaved straight RGBA, top row first,
// values 0 to 255 (bits 8) or 0 to 65535 (bits 16).
struct Image {
    int width = 0, height = 0;
    int bits = 8;
    std::vector<uint16_t> rgba;

    void Resize(int w, int h, int depthBits) {
        width = w;
        height = h;
        bits = depthBits;
        rgba.resize(std::size_t(w) * std::size_t(h) * 4);
    }
    uint16_t* Pixel(int x, int y) { return &rgba[(std::size_t(y) * width + x) * 4]; }
    const uint16_t* Pixel(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

// Channel value conversions, each rounded to nearest (halves up).
// File 16-bit (0-65535) to host 16-bit (0-32768): v * 32768 / 65535.
constexpr uint16_t File16ToHost16(uint32_t v) { return uint16_t((v * 32768u + 32767u) / 65535u); }
// Host 16-bit to file 16-bit: v * 65535 / 32768; values past full scale are capped.
constexpr uint16_t Host16ToFile16(uint32_t v) {
    return v >= 32768u ? 65535u : uint16_t((v * 65535u + 16384u) / 32768u);
}
// Across depths, when --depth differs from the file's own.
constexpr uint16_t File8ToHost16(uint32_t v) { return uint16_t((v * 32768u + 127u) / 255u); }
constexpr uint8_t File16ToHost8(uint32_t v) { return uint8_t((v * 255u + 32767u) / 65535u); }

// Turns premultiplied colour into straight colour, for files that store it
// premultiplied: each colour times full scale over alpha, rounded, capped;
// colour under zero alpha becomes 0.
void Unpremultiply(Image& image);

// Extra bytes after each row's pixels; a multiple of 8 keeps 16-bit rows aligned.
inline constexpr int kRowPaddingBytes = 40;
// What the padding holds, so that a write past a row's pixels shows.
inline constexpr uint8_t kPaddingSentinel = 0xA5;

// A layer world owned by the host. Its storage is reused when a later frame
// needs no more room than an earlier one.
class HostWorld {
  public:
    // Sizes the world and fills every byte with the sentinel.
    void Allocate(int width, int height, bool deep);
    // Sizes the world for a caller that writes every pixel of every row
    // itself (a decoder): only the padding gets the sentinel, so that fresh
    // pixel memory is touched once, by the caller's writes. Until then the
    // pixels hold whatever the memory held.
    void AllocateForRows(int width, int height, bool deep);
    // Checks that no byte between rows (the padding) has changed.
    bool PaddingIntact() const;

    bool deep() const { return (def.world_flags & PF_WorldFlag_DEEP) != 0; }
    int pixelBytes() const { return deep() ? 8 : 4; }
    uint8_t* Row(int y) {
        return reinterpret_cast<uint8_t*>(def.data) + std::ptrdiff_t(y) * def.rowbytes;
    }
    const uint8_t* Row(int y) const {
        return reinterpret_cast<const uint8_t*>(def.data) + std::ptrdiff_t(y) * def.rowbytes;
    }

    PF_LayerDef def{};

  private:
    void Size(int width, int height, bool deep, bool fillPixels);

    // Pixel memory, kept for later frames. Large worlds are mapped so that
    // the system can back them with 2 MiB pages: filling a fresh world then
    // costs a few page faults instead of one per 4 KiB.
    class Storage {
      public:
        Storage() = default;
        ~Storage();
        Storage(const Storage&) = delete;
        Storage& operator=(const Storage&) = delete;
        Storage(Storage&& o) noexcept : data_(o.data_), size_(o.size_), mapped_(o.mapped_) {
            o.data_ = nullptr, o.size_ = 0;
        }
        Storage& operator=(Storage&& o) noexcept {
            std::swap(data_, o.data_), std::swap(size_, o.size_), std::swap(mapped_, o.mapped_);
            return *this;
        }
        // At least `bytes`, 8-byte aligned; the old contents are not kept.
        void* Reserve(std::size_t bytes);

      private:
        void* data_ = nullptr;
        std::size_t size_ = 0;
        bool mapped_ = false;
    };
    Storage storage_;
};

// Fills `world` (allocated to the image's size at the given depth) from a file image.
void ImageToWorld(const Image& image, bool deep, HostWorld& world);
// One row of straight RGBA at `bits` into row `y` of an allocated world.
void RowToWorld(const uint16_t* rgba, int bits, HostWorld& world, int y);
// One row of 8-bit straight RGBA into row `y` of an allocated world; the
// same values as RowToWorld at bits 8.
void Row8ToWorld(const uint8_t* rgba, HostWorld& world, int y);
// Row `y` of `world` as straight RGBA at the world's depth (8 or 16 bits).
void WorldRowToFile(const HostWorld& world, int y, uint16_t* rgba);
// Row `y` of an 8-bit world as 8-bit straight RGBA.
void WorldRowToFile8(const HostWorld& world, int y, uint8_t* rgba);
// Reads a world back into a file image of the world's depth (8 or 16 bits).
void WorldToImage(const HostWorld& world, Image& image);

// Scales `source` to width x height (bilinear on premultiplied values, pixel
// centres aligned) into `out`, keeping the source's bit depth.
void ResizeImage(const Image& source, int width, int height, Image& out);
// Composites `frame` over `background` (same size and depth; source-over on
// straight colour) into `frame`.
void CompositeOver(Image& frame, const Image& background);
// The same for one row of `width` 8-bit straight RGBA pixels, into `out`
// (which may be `frame` or `background`): the values CompositeOver gives.
void CompositeOverRow8(const uint8_t* frame, const uint8_t* background, uint8_t* out, int width);

}  // namespace quellith::host
