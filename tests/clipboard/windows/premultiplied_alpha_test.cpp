// LooksPremultiplied, UnpremultiplyBgra and PremultiplyBgra on hand-worked pixels.

#include "premultiplied_alpha.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Pixel = std::vector<std::uint8_t>;

BgraImage ImageOf(const std::vector<Pixel>& pixels, std::uint32_t width) {
    BgraImage image;
    image.width = width;
    image.height = static_cast<std::uint32_t>(pixels.size()) / width;
    image.stride = width * 4;
    for (const Pixel& p : pixels) image.pixels.insert(image.pixels.end(), p.begin(), p.end());
    return image;
}

std::vector<Pixel> PixelsOf(const BgraImage& image) {
    std::vector<Pixel> out;
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        out.push_back(Pixel(image.pixels.begin() + i, image.pixels.begin() + i + 4));
    }
    return out;
}

TEST(UnpremultiplyBgra, HandWorkedPixels) {
    struct Case {
        Pixel in, out;
    };
    const Case cases[] = {
        {{64, 32, 0, 128}, {128, 64, 0, 128}},  // (64*255+64)/128, (32*255+64)/128 = 64.25
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{9, 8, 7, 0}, {0, 0, 0, 0}},  // alpha 0 always gives black
        {{200, 100, 50, 255}, {200, 100, 50, 255}},
        {{1, 2, 3, 4}, {64, 128, 191, 4}},           // 257/4, 512/4, 767/4
        {{200, 10, 100, 100}, {255, 26, 255, 100}},  // 51050/100 saturates; 2600/100; 25550/100
    };
    for (const Case& c : cases) {
        BgraImage image = ImageOf({c.in}, 1);
        UnpremultiplyBgra(image);
        EXPECT_EQ(PixelsOf(image)[0], c.out);
    }
}

TEST(PremultiplyBgra, HandWorkedPixels) {
    BgraImage image =
        ImageOf({{200, 100, 50, 128}, {9, 8, 7, 0}, {255, 1, 254, 255}, {255, 255, 255, 1}}, 4);
    PremultiplyBgra(image);
    // (200*128+127)/255 = 100.9, (100*128+127)/255 = 50.7, (50*128+127)/255 = 25.6;
    // (255*1+127)/255 = 1.5.
    const std::vector<Pixel> expected = {
        {100, 50, 25, 128}, {0, 0, 0, 0}, {255, 1, 254, 255}, {1, 1, 1, 1}};
    EXPECT_EQ(PixelsOf(image), expected);
}

TEST(LooksPremultiplied, NinetyFivePercentOfSamplesDecide) {
    // 20 pixels: 19 with no channel above alpha is exactly 95 %; 18 is not.
    std::vector<Pixel> pixels(20, Pixel{10, 20, 30, 40});
    pixels[7] = {41, 0, 0, 40};
    EXPECT_TRUE(LooksPremultiplied(ImageOf(pixels, 5)));
    pixels[8] = {0, 0, 41, 40};
    EXPECT_FALSE(LooksPremultiplied(ImageOf(pixels, 5)));
    // Equal to alpha counts as not above it; alpha 0 with black matches.
    EXPECT_TRUE(LooksPremultiplied(ImageOf({{40, 40, 40, 40}, {0, 0, 0, 0}}, 2)));
    EXPECT_FALSE(LooksPremultiplied(ImageOf({{1, 0, 0, 0}}, 1)));
    EXPECT_FALSE(LooksPremultiplied(BgraImage{}));
}

TEST(LooksPremultiplied, LargeImagesAreSampledEveryNth) {
    // 8,192 pixels: a stride of 8192 / 4096 = 2, so only even pixels are examined.
    // Odd pixels are all straight (channel above alpha) and are never seen.
    std::vector<Pixel> pixels;
    for (int i = 0; i < 8192; ++i) {
        pixels.push_back(i % 2 == 0 ? Pixel{1, 1, 1, 2} : Pixel{200, 200, 200, 2});
    }
    EXPECT_TRUE(LooksPremultiplied(ImageOf(pixels, 64)));
    // 4,096 pixels or fewer are all examined: half straight is not premultiplied.
    pixels.resize(4096);
    EXPECT_FALSE(LooksPremultiplied(ImageOf(pixels, 64)));
}

TEST(PremultiplyBgra, ResultAlwaysLooksPremultipliedAndReturnsCloseToTheStart) {
    // Every colour and alpha pair on a coarse grid.
    std::vector<Pixel> pixels;
    for (int a = 0; a <= 255; a += 5) {
        for (int c = 0; c <= 255; c += 3) {
            pixels.push_back({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
                              static_cast<std::uint8_t>(c / 2), static_cast<std::uint8_t>(a)});
        }
    }
    BgraImage image = ImageOf(pixels, 86);
    PremultiplyBgra(image);
    EXPECT_TRUE(LooksPremultiplied(image));
    UnpremultiplyBgra(image);
    const std::vector<Pixel> back = PixelsOf(image);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const int a = pixels[i][3];
        for (int ch = 0; ch < 3; ++ch) {
            const int expected = a == 0 ? 0 : pixels[i][ch];
            // Premultiplying loses up to half a step of 255 / a.
            EXPECT_LE(std::abs(back[i][ch] - expected), a == 0 ? 0 : 255 / (2 * a) + 1)
                << "pixel " << i;
        }
    }
}

}  // namespace
