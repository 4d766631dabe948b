/*
 * Checks how an image becomes PNG bytes, from the size arithmetic up to the choice of route. The
 * first test feeds point sizes and scales to the rounding function directly. The second sends fake
 * images through the conversion and reads the route, pixel size and background from the text that
 * the in-memory platform returns in place of PNG data. An empty result stands for a refused or
 * failed conversion.
 */
#include "png_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "memory_platform.h"

namespace nubrel {
namespace {

TEST(RenderedPixelSize, HalvesAwayFromZeroAtLeastOne) {
    struct Case {
        double points;
        double scale;
        bool ok;
        int pixels;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Halves go up, so 2.5 gives 3 where rounding to even would give 2. 0.1 x 1.5 = 0.15 would
    // round to 0 and is raised to 1. Zero, negative, non-finite and too large sizes are refused,
    // while the largest int still passes.
    const std::vector<Case> cases = {
        {10.5, 1.0, true, 11}, {0.3, 1.0, true, 1},  {0.5, 1.0, true, 1},
        {2.5, 1.0, true, 3},   {2.49, 1.0, true, 2}, {100, 1.5, true, 150},
        {50, 1.5, true, 75},   {1.5, 1.5, true, 2},  {0.1, 1.5, true, 1},
        {0, 1.0, false, 0},    {-4, 1.0, false, 0},  {nan, 1.0, false, 0},
        {inf, 1.0, false, 0},  {3e9, 1.0, false, 0}, {2147483647.0, 1.0, true, 2147483647},
    };
    for (const Case& c : cases) {
        int pixels = -1;
        EXPECT_EQ(RenderedPixelSize(c.points, c.scale, &pixels), c.ok)
            << c.points << " x " << c.scale;
        // The pixel value in a refused row is a mere filler, so it is not compared.
        if (c.ok) {
            EXPECT_EQ(pixels, c.pixels) << c.points << " x " << c.scale;
        }
    }
}

TEST(PngDataFromImage, RouteByLastRepresentation) {
    struct Case {
        FakeImage image;
        std::string png;
    };
    // The budget is on the product of the sides: 8192 x 8192 passes and one more row fails. It
    // applies after scaling, so a PDF of 5120 x 2880 points counts as 7680 x 4320.
    const std::vector<Case> cases = {
        {{"pdf", RepresentationKind::kPdf, {100, 50}}, "PNG of pdf drawn 150x75 on white"},
        {{"tiff", RepresentationKind::kBitmap, {7.2, 0}},
         "PNG of tiff"},  // own pixels, whatever the points
        {{"svg", RepresentationKind::kOther, {10.5, 10.5}}, "PNG of svg drawn 11x11 on nothing"},
        {{"tiny", RepresentationKind::kOther, {0.3, 0.3}}, "PNG of tiny drawn 1x1 on nothing"},
        {{"wide", RepresentationKind::kOther, {3.5, 0.2}}, "PNG of wide drawn 4x1 on nothing"},
        {{"empty", RepresentationKind::kOther, {0, 0}}, ""},
        {{"negative", RepresentationKind::kPdf, {-10, 10}}, ""},
        {{"blank", RepresentationKind::kPdf, {10, 10}, true}, ""},
        // The pixel budget holds for drawings; a bitmap's own pixels are decoded already.
        {{"8k", RepresentationKind::kOther, {7680, 4320}}, "PNG of 8k drawn 7680x4320 on nothing"},
        {{"budget", RepresentationKind::kOther, {8192, 8192}},
         "PNG of budget drawn 8192x8192 on nothing"},
        {{"over", RepresentationKind::kOther, {8192, 8193}}, ""},
        {{"bomb", RepresentationKind::kOther, {32000, 32000}}, ""},
        {{"thin", RepresentationKind::kOther, {1e9, 1}}, ""},
        {{"pdf-bomb", RepresentationKind::kPdf, {20000, 20000}}, ""},
        {{"pdf-8k", RepresentationKind::kPdf, {5120, 2880}},
         "PNG of pdf-8k drawn 7680x4320 on white"},
        {{"huge-bitmap", RepresentationKind::kBitmap, {1e6, 1e6}}, "PNG of huge-bitmap"},
    };
    for (const Case& c : cases) {
        MemoryPlatform platform;
        platform.decodableImages[BytesOf("x")] = c.image;
        const std::unique_ptr<Image> image = platform.ImageFromData(BytesOf("x"));
        EXPECT_EQ(TextOf(PngDataFromImage(platform, image.get())), c.png) << c.image.name;
    }
    // A null image gives empty bytes from both entry points, so callers can pass on a failed
    // decode unchecked.
    MemoryPlatform platform;
    EXPECT_TRUE(PngDataFromImage(platform, nullptr).empty());
    EXPECT_TRUE(RenderedPngDataFromImage(platform, nullptr, 1.0, Background::kNone).empty());
}

}  // namespace
}  // namespace nubrel
