// libFuzzer target: clipboard DIB blocks from any program on the desktop are
// outside input. Feeds the bytes to BgraFromPackedDib, and the same bytes as
// raw BGRA pixels to the premultiplication test and conversions, checking
// the invariants that callers rely on. Built by scripts/fuzz-windows-clipboard.sh.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "packed_dib.h"
#include "premultiplied_alpha.h"

namespace {

// Blocks above this are not more interesting, only slower.
constexpr std::size_t kMaxInput = 1 << 20;

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;

    const std::optional<BgraImage> image = BgraFromPackedDib(data, size);
    if (image) {
        Check(image->width >= 1 && image->height >= 1);
        Check(image->stride == image->width * 4);
        Check(image->pixels.size() == static_cast<std::size_t>(image->stride) * image->height);
        // 24-bit pixels are opaque; the pixel area never exceeds the block
        // by more than the 4/3 of 24 to 32 bits.
        Check(image->pixels.size() <= size * 4 / 3 + 4);
        const std::uint16_t bits = static_cast<std::uint16_t>(data[14] | data[15] << 8);
        if (bits == 24) {
            for (std::size_t i = 3; i < image->pixels.size(); i += 4)
                Check(image->pixels[i] == 255);
        }
        // The block that copy would build from it reads back to the same size.
        const std::vector<std::uint8_t> dib = DibFromBgra(*image);
        const std::optional<BgraImage> back = BgraFromPackedDib(dib.data(), dib.size());
        Check(back && back->width == image->width && back->height == image->height);
    }

    // The same bytes as one row of raw pixels.
    if (size >= 4) {
        BgraImage raw;
        raw.width = static_cast<std::uint32_t>(size / 4);
        raw.height = 1;
        raw.stride = raw.width * 4;
        raw.pixels.assign(data, data + raw.stride);
        LooksPremultiplied(raw);
        BgraImage premultiplied = raw;
        PremultiplyBgra(premultiplied);
        // No channel can exceed its alpha after premultiplying.
        Check(LooksPremultiplied(premultiplied));
        UnpremultiplyBgra(premultiplied);
        for (std::size_t i = 0; i < raw.pixels.size(); i += 4) {
            const int alpha = raw.pixels[i + 3];
            Check(premultiplied.pixels[i + 3] == alpha);
            for (int c = 0; c < 3; ++c) {
                const int got = premultiplied.pixels[i + c];
                if (alpha == 0) Check(got == 0);
                if (alpha == 255) Check(got == raw.pixels[i + c]);
            }
        }
    }
    return 0;
}
