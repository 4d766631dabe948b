// The memory estimate that refuses a frame before anything is decoded, the
// --max-memory sizes, and the cap on frames in flight.
#include "core/memory_budget.h"

#include <gtest/gtest.h>

namespace quellith::host {
namespace {

TEST(MemoryEstimate, GrowsWithWhatTheFrameHolds) {
    FrameMemoryInput hd;
    hd.width = 1920, hd.height = 1080;
    const uint64_t base = EstimateFrameBytes(hd);
    // At least the decoded layer, two worlds and a float plane or two for the effect.
    EXPECT_GT(base, uint64_t(1920) * 1080 * (8 + 4 * 2 + 8));
    EXPECT_LT(base, uint64_t(1) << 30);

    FrameMemoryInput deep = hd;
    deep.depth = 16;
    EXPECT_GT(EstimateFrameBytes(deep), base);

    // Ultra works on a grid of four cells per pixel: the effect's share grows
    // fourfold, the images' not at all.
    FrameMemoryInput ultra = hd;
    ultra.ultra = true;
    const uint64_t gridShare = EstimateFrameBytes(ultra) - base;
    EXPECT_GE(gridShare, uint64_t(1920) * 1080 * 3 * 8);

    FrameMemoryInput withSource = hd;
    withSource.sourceWidth = 4000, withSource.sourceHeight = 3000;
    EXPECT_GT(EstimateFrameBytes(withSource), base + uint64_t(4000) * 3000 * 8);
    FrameMemoryInput over = withSource;
    over.overSource = true;
    EXPECT_GT(EstimateFrameBytes(over), EstimateFrameBytes(withSource));

    // The 261 KB bomb: 16384 x 16384 passes the pixel cap but needs gigabytes.
    FrameMemoryInput bomb;
    bomb.width = bomb.height = 16384;
    EXPECT_GT(EstimateFrameBytes(bomb), uint64_t(8) << 30);
}

TEST(MemoryEstimate, FramesInFlightFitTheBudget) {
    EXPECT_EQ(FramesThatFit(uint64_t(4) << 30, uint64_t(1) << 30, 1000), 4);
    EXPECT_EQ(FramesThatFit(uint64_t(4) << 30, uint64_t(1) << 30, 2), 2);
    EXPECT_EQ(FramesThatFit(uint64_t(1) << 20, uint64_t(1) << 30, 8), 1);  // refused per frame
    EXPECT_EQ(FramesThatFit(UINT64_MAX, 0, 3), 3);  // nothing known: as asked
}

TEST(MemoryEstimate, SizesParseAndPrint) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"4096", true, 4096},
        {"512M", true, uint64_t(512) << 20},
        {"4G", true, uint64_t(4) << 30},
        {"1.5G", true, uint64_t(3) << 29},
        {"64k", true, 65536},
        {"2GiB", true, uint64_t(2) << 30},
        {"0", false, 0},
        {"", false, 0},
        {"-1G", false, 0},
        {"4 G", false, 0},
        {"4X", false, 0},
        {"1e30", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t bytes = 0;
        EXPECT_EQ(ParseMemorySize(c.text, bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    EXPECT_EQ(FormatBytes(512), "512 bytes");
    EXPECT_EQ(FormatBytes(uint64_t(3) << 29), "1.5 GiB");
    EXPECT_EQ(FormatBytes(uint64_t(300) << 20), "300 MiB");
    EXPECT_EQ(MemoryBudget(4096), 4096u);  // the limit, when the system has more
    EXPECT_GT(AvailableMemory(), uint64_t(0));
}

}  // namespace
}  // namespace quellith::host
