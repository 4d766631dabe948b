#include "premultiplied_alpha.h"

#include <cstddef>
#include <cstdint>

namespace {
// Up to this many pixels every one is examined; above it, every
// (n / 4096)-th, which keeps the sample between 4,096 and 8,191 pixels.
constexpr std::uint64_t kSampleTarget = 4096;
}  // namespace

bool LooksPremultiplied(const BgraImage& image) {
    const std::uint64_t pixelCount = static_cast<std::uint64_t>(image.width) * image.height;
    if (image.pixels.size() < pixelCount * 4) return false;
    const std::uint64_t step = pixelCount <= kSampleTarget ? 1 : pixelCount / kSampleTarget;

    std::uint64_t examined = 0;
    std::uint64_t matching = 0;
    for (std::uint64_t index = 0; index < pixelCount; index += step) {
        const std::uint8_t* pixel = image.pixels.data() + index * 4;
        const std::uint8_t alpha = pixel[3];
        ++examined;
        if (pixel[0] <= alpha && pixel[1] <= alpha && pixel[2] <= alpha) ++matching;
    }
    return examined > 0 && matching * 100 >= examined * 95;
}

void UnpremultiplyBgra(BgraImage& image) {
    const std::size_t count = image.pixels.size() / 4 * 4;
    for (std::size_t i = 0; i < count; i += 4) {
        std::uint8_t* pixel = image.pixels.data() + i;
        const unsigned alpha = pixel[3];
        if (alpha == 255) continue;
        for (int channel = 0; channel < 3; ++channel) {
            if (alpha == 0) {
                pixel[channel] = 0;
                continue;
            }
            // A channel above alpha (the image was not premultiplied after
            // all) would exceed 255; it saturates instead of wrapping.
            const unsigned value = (pixel[channel] * 255u + alpha / 2) / alpha;
            pixel[channel] = static_cast<std::uint8_t>(value > 255 ? 255 : value);
        }
    }
}

void PremultiplyBgra(BgraImage& image) {
    const std::size_t count = image.pixels.size() / 4 * 4;
    for (std::size_t i = 0; i < count; i += 4) {
        std::uint8_t* pixel = image.pixels.data() + i;
        const unsigned alpha = pixel[3];
        for (int channel = 0; channel < 3; ++channel) {
            pixel[channel] = static_cast<std::uint8_t>((pixel[channel] * alpha + 127) / 255);
        }
    }
}
