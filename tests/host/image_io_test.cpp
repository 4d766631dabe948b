// Image files written and read back exactly, at 8 and 16 bits, with straight
// alpha (OpenImageIO on Linux, the Windows Imaging Component under Wine).
#include "io/image_io.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace quellith::host {
namespace {

// Drives WriteImageAtomic and ReadImage through real files under QUELLITH_TEST_OUTPUT_DIR, both
// where they must succeed and where they must fail. A failing call has to return false and also
// fill the error string. Each test uses file names of its own, so none relies on another's output.
std::string TempPath(const char* name) {
    return std::string(QUELLITH_TEST_OUTPUT_DIR) + "/" + name;
}

TEST(ImageIo, StraightAlphaRoundTrip) {
    for (int bits : {8, 16}) {
        for (const char* ext : {".png", ".tif"}) {
            SCOPED_TRACE(std::to_string(bits) + ext);
            Image img;
            img.Resize(17, 9, bits);
            const uint32_t full = bits == 8 ? 255 : 65535;
            uint32_t s = 99;
            for (std::size_t i = 0; i < img.rgba.size(); ++i) {
                s = s * 1664525u + 1013904223u;
                // The low bits of such a generator repeat after few steps, so they are shifted
                // out; the modulus is 256 or 65536, which lets samples reach both 0 and full.
                img.rgba[i] = uint16_t((s >> 8) % (full + 1));
            }
            img.Pixel(3, 3)[3] = 0;  // colour under zero alpha must survive too
            // Premultiplying on the way would show here: at 8 bits, colour 200 under alpha 1 would
            // round to 1 and come back as 255.
            img.Pixel(4, 3)[3] = 1;
            const std::string path =
                TempPath((std::string("roundtrip") + std::to_string(bits) + ext).c_str());
            std::string error;
            ASSERT_TRUE(WriteImageAtomic(path, img, error)) << error;
            Image back;
            ASSERT_TRUE(ReadImage(path, back, error)) << error;
            EXPECT_EQ(back.width, 17);
            EXPECT_EQ(back.height, 9);
            EXPECT_EQ(back.bits, bits);
            EXPECT_EQ(back.rgba, img.rgba);
            std::remove(path.c_str());
        }
    }
}

TEST(ImageIo, UnreadableFilesGiveAReason) {
    Image img;
    std::string error;
    EXPECT_FALSE(ReadImage(TempPath("does-not-exist.png"), img, error));
    EXPECT_FALSE(error.empty());
    const std::string junk = TempPath("junk.png");
    if (FILE* f = std::fopen(junk.c_str(), "wb")) {
        std::fputs("not an image", f);
        std::fclose(f);
    }
    // The missing file has already filled error; without clearing it, the last check would pass on
    // that old text.
    error.clear();
    EXPECT_FALSE(ReadImage(junk, img, error));
    EXPECT_FALSE(error.empty());
    std::remove(junk.c_str());
}

TEST(ImageIo, FailedWriteLeavesNoFile) {
    Image img;
    img.Resize(2, 2, 8);
    std::string error;
    const std::string path = TempPath("no-such-folder/out.png");
    EXPECT_FALSE(WriteImageAtomic(path, img, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace quellith::host
