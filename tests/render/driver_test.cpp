// The render driver: pass-through, empty shape, allocation failures and
// oversized frames; the Source Layer is checked in exactly once every time.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_host.h"

namespace quellith::test {
namespace {

void ExpectOneCheckoutAndCheckin(const TestHost& host) {
    EXPECT_EQ(host.checkouts, 1);
    EXPECT_EQ(host.checkins, 1);
    EXPECT_EQ(host.lastIndex, PARAM_SOURCE_LAYER);
    EXPECT_EQ(host.lastTime, 48);
    EXPECT_EQ(host.lastStep, 1);
    EXPECT_EQ(host.lastScale, 24u);
    EXPECT_TRUE(host.recordWasZeroed);
    EXPECT_TRUE(host.checkinSameRecord);
}

// No usable Source Layer: the output is an exact copy of the input.
TEST(RenderDriver, PassThroughCopiesInputExactly) {
    TestWorld emptySource(5, 0, false), narrowSource(0, 5, false), source(8, 8, false);
    const struct {
        const char* what;
        const PF_LayerDef* layer;
        PF_Err checkoutError;
    } cases[] = {
        {"no layer chosen", nullptr, 0},           {"failed checkout", &source.def(), 7},
        {"failed checkout, no layer", nullptr, 7}, {"zero height", &emptySource.def(), 0},
        {"zero width", &narrowSource.def(), 0},
    };
    for (const auto& c : cases) {
        for (bool deep : {false, true}) {
            TestHost host;
            host.source = c.layer;
            host.checkoutError = c.checkoutError;
            TestWorld input(37, 23, deep), output(37, 23, deep, 20);
            input.FillPattern(7);
            output.FillPattern(8);
            host.SetInput(input.def());
            EXPECT_EQ(host.CallEffectMain(&output.def()), PF_Err_NONE) << c.what;
            EXPECT_TRUE(output.SamePixels(input)) << c.what;
            EXPECT_TRUE(output.PaddingIntact()) << c.what;
            ExpectOneCheckoutAndCheckin(host);
        }
    }
}

// A fully transparent input clears every output byte, at both depths and at
// frame sizes where the box is empty and where it is not.
TEST(RenderDriver, TransparentInputGivesZeroBytes) {
    TestWorld source(50, 40, false);
    source.FillPattern(3);
    for (const auto& size : {std::pair{120, 90}, std::pair{60, 60}, std::pair{1, 30}}) {
        for (bool deep : {false, true}) {
            for (int quality : {1, 4}) {
                TestHost host;
                host.source = &source.def();
                host.SetQuality(quality);
                TestWorld input(size.first, size.second, deep),
                    output(size.first, size.second, deep, 12);
                input.FillPattern(5);
                for (int y = 0; y < size.second; ++y)
                    for (int x = 0; x < size.first; ++x) input.SetAlpha(x, y, 0);
                output.FillPattern(9);
                host.SetInput(input.def());
                EXPECT_EQ(host.CallEffectMain(&output.def()), PF_Err_NONE);
                EXPECT_TRUE(output.AllPixelBytesAre(0))
                    << size.first << "x" << size.second << " deep " << deep;
                EXPECT_TRUE(output.PaddingIntact());
                ExpectOneCheckoutAndCheckin(host);
            }
        }
    }
}

TEST(RenderDriver, ShapeRendersAndChecksInOnce) {
    TestWorld source(70, 50, true);
    source.FillPattern(4);
    for (int quality = 1; quality <= 4; ++quality) {
        TestHost host;
        host.source = &source.def();
        host.SetQuality(quality);
        host.SetCheckbox(PARAM_SHADOW_ENABLE, true);
        TestWorld input(96, 64, true), output(96, 64, true, 24);
        input.FillAlpha(30, 20, 70, 44, 32768);
        host.SetInput(input.def());
        EXPECT_EQ(host.CallEffectMain(&output.def()), PF_Err_NONE);
        EXPECT_TRUE(output.PaddingIntact());
        ExpectOneCheckoutAndCheckin(host);
    }
}

// Every allocation of a render fails in turn: the host gets 512, the Source
// Layer is checked in once, and nothing the render allocated is left.
TEST(RenderDriver, EachAllocationFailureIsReportedAndReleased) {
    for (bool deep : {false, true}) {
        TestWorld source(50, 40, deep);
        source.FillPattern(2);
        for (int quality = 1; quality <= 4; ++quality) {
            TestWorld input(64, 48, deep);
            input.FillAlpha(20, 12, 44, 36, deep ? 32768 : 255);
            input.SetAlpha(19, 12, deep ? 9000 : 70);
            const auto render = [&](BufferAllocator& alloc, TestHost& host) {
                TestWorld output(64, 48, deep, 8);
                host.source = &source.def();
                host.SetQuality(quality);
                host.SetCheckbox(PARAM_SHADOW_ENABLE, true);
                host.SetInput(input.def());
                const PF_Err err = host.CallRender(&output.def(), alloc);
                EXPECT_TRUE(output.PaddingIntact());
                return err;
            };
            CountingAllocator counter;
            TestHost plain;
            ASSERT_EQ(render(counter, plain), PF_Err_NONE);
            ASSERT_GT(counter.allocations(), 0);
            EXPECT_EQ(counter.live(), 0);
            for (long failAt = 0; failAt < counter.allocations(); ++failAt) {
                CountingAllocator alloc(failAt);
                TestHost host;
                EXPECT_EQ(render(alloc, host), PF_Err_INTERNAL_STRUCT_DAMAGED)
                    << "allocation " << failAt << " quality " << quality;
                EXPECT_EQ(alloc.live(), 0) << "allocation " << failAt;
                ExpectOneCheckoutAndCheckin(host);
            }
        }
    }
}

// Frames whose working grid does not fit a signed 32-bit element count are
// refused with 512 before any pixel is read or written, also when the 32-bit
// product would wrap to a small positive number.
TEST(RenderDriver, OversizedFrameIsRefusedUntouched) {
    const struct {
        int width, height, quality;
    } cases[] = {{65536, 32769, 2},
                 {65536, 65537, 2},
                 {46341, 46341, 1},
                 {40000, 30000, 4},
                 {INT32_MAX, 1, 4}};
    TestWorld source(16, 16, false);
    for (const auto& c : cases) {
        std::vector<std::uint8_t> pixels(256, kSentinel);
        PF_LayerDef world{};
        world.data = reinterpret_cast<PF_PixelPtr>(pixels.data());
        world.rowbytes = 16;
        world.width = c.width;
        world.height = c.height;
        TestHost host;
        host.source = &source.def();
        host.SetQuality(c.quality);
        host.SetInput(world);
        EXPECT_EQ(host.CallEffectMain(&world), PF_Err_INTERNAL_STRUCT_DAMAGED)
            << c.width << "x" << c.height;
        for (std::uint8_t b : pixels) ASSERT_EQ(b, kSentinel);
        ExpectOneCheckoutAndCheckin(host);
    }
}

}  // namespace
}  // namespace quellith::test
