// The imaging unit on the system's Windows Imaging Component (run under Wine).

#include "imaging.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <objbase.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each test runs with COM initialised on its own thread, because the Windows Imaging Component is
// reached through COM.
class Imaging : public ::testing::Test {
  protected:
    // Zero and above counts as success: CoInitializeEx returns S_FALSE, which is 1, when the
    // thread already has COM, and that call must be balanced by CoUninitialize too.
    void SetUp() override { ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(Imaging, OnePixelEncodesToPngAndDecodesBack) {
    // Green 200 lies above alpha 128, so this pixel is valid only as straight alpha. A detour
    // through premultiplied values would store 200 as 100 and bring it back as 199, and the exact
    // comparison below would fail.
    const Bytes pixel = {10, 200, 30, 128};
    Bytes png;
    ASSERT_TRUE(PngDataFromBgra(pixel.data(), 1, 1, 4, png));
    // Fatal on failure, since the next check forms begin() + 8.
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8),
              (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    BgraImage image;
    ASSERT_TRUE(BgraFromEncodedBytes(png, image));
    EXPECT_EQ(image.width, 1u);
    EXPECT_EQ(image.height, 1u);
    EXPECT_EQ(image.stride, 4u);
    EXPECT_EQ(image.pixels, pixel);
}

static_assert(kMaxPngBytes == 64 * 1024 * 1024 - 1, "PNG results are capped at 64 MiB - 1");

TEST_F(Imaging, EncodedPngAboveTheLimitFailsWithEmptyOutput) {
    const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes png;
    // This first run only measures the encoded size. Using it as the limit pins the boundary
    // without hard-coding a byte count, and relies on the same pixels encoding to the same bytes
    // each time.
    ASSERT_TRUE(PngDataFromBgra(pixels.data(), 2, 1, 8, png));
    const std::uint64_t size = png.size();
    Bytes atLimit;
    // The limit is inclusive: a PNG of exactly `size` bytes passes, and one byte less makes the
    // same image fail.
    EXPECT_TRUE(PngDataFromBgraWithLimit(pixels.data(), 2, 1, 8, size, atLimit));
    EXPECT_EQ(atLimit, png);
    // Filled beforehand, so that an empty vector afterwards proves the failing call cleared it.
    Bytes overLimit = {1, 2, 3};
    EXPECT_FALSE(PngDataFromBgraWithLimit(pixels.data(), 2, 1, 8, size - 1, overLimit));
    EXPECT_TRUE(overLimit.empty());
}

// The real limit: 4096 x 4096 noise does not compress, so its PNG is above
// 64 MiB - 1. Wine's memory stream grows by copying, which makes this take
// minutes there; run it by hand with --gtest_also_run_disabled_tests.
TEST_F(Imaging, DISABLED_NoisePngAboveSixtyFourMebibytesFails) {
    constexpr std::uint32_t side = 4096;
    // The raw pixels take 4096 * 4096 * 4 = 67,108,864 bytes, already one more than the limit,
    // before PNG adds its row filter bytes and chunk headers.
    Bytes pixels(static_cast<std::size_t>(side) * side * 4);
    // The fixed seed gives the same noise on each run.
    std::mt19937 random(7);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const std::uint32_t bits = random();
        std::memcpy(&pixels[i], &bits, 4);
    }
    Bytes png = {1, 2, 3};
    EXPECT_FALSE(PngDataFromBgra(pixels.data(), side, side, side * 4, png));
    EXPECT_TRUE(png.empty());
}

TEST_F(Imaging, InvalidInputsFailAtOnce) {
    Bytes png = {1};
    const Bytes pixel = {0, 0, 0, 255};
    EXPECT_FALSE(PngDataFromBgra(nullptr, 1, 1, 4, png));
    EXPECT_FALSE(PngDataFromBgra(pixel.data(), 0, 1, 4, png));
    EXPECT_FALSE(PngDataFromBgra(pixel.data(), 1, 0, 4, png));
    EXPECT_TRUE(png.empty());

    BgraImage image;
    EXPECT_FALSE(BgraFromEncodedBytes(Bytes{}, image));
    // Not empty, unlike the case before, so the refusal has to come from failing to recognise a
    // format.
    const Bytes text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    EXPECT_FALSE(BgraFromEncodedBytes(text, image));
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_FALSE(BgraFromImageFile(L"Z:\\no\\such\\file.png", image));
}

TEST_F(Imaging, MultiFrameFileDecodesToItsFirstFrame) {
    // two_frames.gif: 4 x 2, first frame red, second blue.
    const std::string path = std::string(WCLIP_FIXTURE_DIR) + "/images/two_frames.gif";
    // Widening char by char is correct only while the fixture path is ASCII.
    BgraImage fromFile;
    ASSERT_TRUE(BgraFromImageFile(std::wstring(path.begin(), path.end()), fromFile));
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BgraImage fromBytes;
    ASSERT_TRUE(BgraFromEncodedBytes(bytes, fromBytes));
    for (const BgraImage* image : {&fromFile, &fromBytes}) {
        EXPECT_EQ(image->width, 4u);
        EXPECT_EQ(image->height, 2u);
        Bytes red;
        // Red in BGRA order is 0, 0, 255, 255, and 4 x 2 pixels make eight copies. A decoder that
        // took the second frame would give 255, 0, 0, 255.
        for (int i = 0; i < 8; ++i) red.insert(red.end(), {0, 0, 255, 255});
        EXPECT_EQ(image->pixels, red);
    }
}

TEST_F(Imaging, ImagesPastThePixelBudgetAreRefusedBeforeDecoding) {
    // Both declare 16384 x 16384 pixels, 1 GiB as BGRA, in a few kilobytes:
    // a PNG (checked by its header) and an RLE bitmap (checked by its frame).
    for (const char* name : {"bomb_16384.png", "bomb_16384_rle8.bmp"}) {
        const std::string path = std::string(WCLIP_FIXTURE_DIR) + "/images/" + name;
        std::ifstream in(path, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A fixture that failed to load would give an empty vector, which is refused as well, and
        // the test would pass for the wrong reason.
        ASSERT_GT(bytes.size(), 100u) << name;
        BgraImage image;
        EXPECT_FALSE(BgraFromEncodedBytes(bytes, image)) << name;
        EXPECT_TRUE(image.pixels.empty()) << name;
        EXPECT_FALSE(BgraFromImageFile(std::wstring(path.begin(), path.end()), image)) << name;
        EXPECT_TRUE(image.pixels.empty()) << name;
    }
}

TEST_F(Imaging, GlobalMemoryBlockHoldsACopyOfTheBytes) {
    const Bytes bytes = {5, 4, 3, 2, 1};
    HGLOBAL block = GlobalMemoryFromBytes(bytes.data(), bytes.size());
    ASSERT_NE(block, nullptr);
    // GlobalAlloc may round a block up, so its size can exceed the five bytes asked for.
    EXPECT_GE(GlobalSize(block), bytes.size());
    const auto* data = static_cast<const std::uint8_t*>(GlobalLock(block));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Bytes(data, data + bytes.size()), bytes);
    // The block belongs to this test: it is unlocked first and then freed, and GlobalFree returns
    // null on success.
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

}  // namespace
