// Working grid: grid sizes, coverage resampling and the box.
#include "working_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "test_host.h"

namespace quellith::test {
namespace {

// Tests the sizing of the working grid, the resampling of a layer's alpha into float coverage on
// that grid, and the box and centroid sums that come with it. A test paints alpha into a small
// world, sizes the grid with a shift of 0 (output size) or 1 (twice as wide and high), resamples,
// and compares with a plain formula or worked-out numbers. The grid size has to come first,
// because it sets the length of the coverage buffer and is passed on to the resampling and box
// calls. Most comparisons are exact, so a change in rounding fails them too.
AlphaLayer Alpha(TestWorld& w) {
    // The pointer leads into the world's own pixels, so the world must stay alive while the layer
    // is in use.
    return AlphaLayer{reinterpret_cast<const std::uint8_t*>(w.def().data), w.def().rowbytes,
                      w.width(), w.height(), w.deep()};
}

// Returns the coverage row by row, grid.width floats to a row, and hands out the extent only when
// the caller passes a pointer for it.
std::vector<float> Resample(TestWorld& w, int ssShift, CoverageExtent* extent = nullptr) {
    const GridSize grid = WorkingGridSize(w.width(), w.height(), ssShift);
    BufferAllocator alloc;
    // The buffer starts at zero because the resampling passes over transparent rows and margins;
    // stale values there would read as coverage.
    std::vector<float> out(std::size_t(grid.width) * grid.height, 0.0f);
    const CoverageExtent e =
        ResampleCoverage(Alpha(w), ssShift, out.data(), grid.width, grid.height, alloc);
    if (extent) *extent = e;
    return out;
}

TEST(WorkingGrid, Sizes) {
    EXPECT_EQ(WorkingGridSize(1920, 1080, 0).width, 1920);
    EXPECT_EQ(WorkingGridSize(1920, 1080, 1).height, 2160);
    // A zero side is accepted and comes back as 0, while a negative one is refused below.
    EXPECT_EQ(WorkingGridSize(0, 5, 0).width, 0);
    // Counts that do not fit a signed 32-bit count, whether the 32-bit
    // product would come out negative or wrap to a small positive number.
    const struct {
        // As 32-bit products, 65536 x 32769 comes out negative and 65536 x 65537 wraps to 65536.
        // 46341 squared is 2147488281, just over the limit of 2147483647. 40000 x 30000 fits by
        // itself but not once the shift doubles both sides, and INT32_MAX overflows in the doubled
        // width alone.
        int w, h, shift;
    } refused[] = {{65536, 32769, 0}, {65536, 65537, 0}, {46341, 46341, 0},
                   {40000, 30000, 1}, {INT32_MAX, 1, 1}, {-1, 10, 0}};
    for (const auto& c : refused)
        EXPECT_THROW(WorkingGridSize(c.w, c.h, c.shift), std::bad_alloc) << c.w << "x" << c.h;
}

TEST(WorkingGrid, CoverageIsAlphaAtOutputSize) {
    for (bool deep : {false, true}) {
        TestWorld w(23, 17, deep);
        std::mt19937 rng(deep ? 2 : 1);
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 23; ++x)  // at 8 bits every byte value once at least
                w.SetAlpha(x, y, deep ? int(rng() % 32769) : (y * 23 + x) % 256);
        const std::vector<float> cov = Resample(w, 0);
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 23; ++x) {
                // Each depth has its own full scale, 255 or 32768, and the comparison is exact, so
                // the resampling has to round as this single division does.
                const float expected =
                    deep ? float(w.Px16(x, y).alpha) / 32768.0f : float(w.Px8(x, y).alpha) / 255.0f;
                ASSERT_EQ(cov[y * 23 + x], expected) << x << "," << y;
            }
    }
}

// Grid column x samples the layer at (x + 0.5) / 2 - 0.5. Around pixel k, columns 2k-1 to 2k+2
// fall 0.75, 0.25, 0.25 and 0.75 away from it, which gives weights 0.25, 0.75, 0.75 and 0.25.
// Products of a column and a row weight make 0.0625, 0.1875 and 0.5625, all exact in float. For
// pixel (4, 3) the patch covers columns 7 to 10 and rows 5 to 8.
TEST(WorkingGrid, UltraPatchOfOneOpaquePixel) {
    TestWorld w(9, 8, false);
    const int k = 4, j = 3;
    w.SetAlpha(k, j, 255);
    const std::vector<float> cov = Resample(w, 1);
    const int G = 18;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < G; ++x) {
            const int dx = x - 2 * k, dy = y - 2 * j;  // patch spans -1 .. 2
            const bool inPatch = dx >= -1 && dx <= 2 && dy >= -1 && dy <= 2;
            const bool edgeX = dx == -1 || dx == 2, edgeY = dy == -1 || dy == 2;
            const float expected = !inPatch         ? 0.0f
                                   : edgeX && edgeY ? 0.0625f
                                   : edgeX || edgeY ? 0.1875f
                                                    : 0.5625f;
            ASSERT_EQ(cov[y * G + x], expected) << x << "," << y;
        }
}

TEST(WorkingGrid, UltraIsBilinearOfAlpha) {
    // Every grid pixel against the bilinear formula on the unit alphas: random
    // alphas, and shapes with transparent rows and margins, which the
    // resampling passes over.
    enum Pattern { kRandom, kInsetShape, kFirstPixel, kLastPixel, kLastColumn };
    const struct {
        Pattern pattern;
        int ow, oh;
    } cases[] = {
        {kRandom, 37, 11},    {kInsetShape, 40, 17}, {kInsetShape, 9, 3},
        {kFirstPixel, 13, 6}, {kLastPixel, 13, 6},   {kLastColumn, 21, 4},
        {kFirstPixel, 1, 5},  {kLastPixel, 5, 1},    {kInsetShape, 2, 2},
    };
    for (const auto& k : cases)
        for (bool deep : {false, true}) {
            const int ow = k.ow, oh = k.oh;
            TestWorld w(ow, oh, deep);
            std::mt19937 rng(deep ? 4 : 3);
            const int full = deep ? 32768 : 255;
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x) {
                    int a = 0;
                    switch (k.pattern) {
                        case kRandom:
                            // About a third of the pixels are forced to zero, so transparent
                            // pixels lie scattered among partial ones.
                            a = int(rng() % 3) == 0 ? 0 : int(rng() % (deep ? 32769 : 256));
                            break;
                        case kInsetShape:
                            // At 40x17 the shape fills columns 10 to 26 and rows 5 to 15, with its
                            // left column and top row at a third of full scale. At 2x2 only row 0
                            // is left, all of it at a third.
                            if (x >= ow / 4 && x <= ow - 1 - ow / 3 && y >= oh / 3 && y < oh - 1)
                                a = x == ow / 4 || y == oh / 3 ? full / 3 : full;
                            break;
                        case kFirstPixel: a = x == 0 && y == 0 ? full : 0; break;
                        case kLastPixel: a = x == ow - 1 && y == oh - 1 ? 7 : 0; break;
                        case kLastColumn: a = x == ow - 1 ? full : 0; break;
                    }
                    w.SetAlpha(x, y, a);
                }
            // Neighbours off the layer repeat the edge pixel. The 16-bit factor is exactly
            // 1/32768, a power of two, so multiplying by it gives the same bits as dividing.
            const auto unit = [&](int x, int y) {
                x = std::clamp(x, 0, ow - 1);
                y = std::clamp(y, 0, oh - 1);
                return deep ? float(w.Px16(x, y).alpha) * 3.0517578125e-05f
                            : float(w.Px8(x, y).alpha) / 255.0f;
            };
            const std::vector<float> cov = Resample(w, 1);
            for (int r = 0; r < 2 * oh; ++r)
                for (int c = 0; c < 2 * ow; ++c) {
                    const float fx = (float(c) + 0.5f) * 0.5f - 0.5f,
                                fy = (float(r) + 0.5f) * 0.5f - 0.5f;
                    // Rounding must go down, not toward zero: column 0 gives fx = -0.25, so x0 =
                    // -1 and tx = 0.75, and both neighbours clamp to pixel 0. A plain cast would
                    // give x0 = 0 and a negative weight.
                    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
                    const float tx = fx - float(x0), ty = fy - float(y0);
                    // Rows are blended first, then columns. Keep this order of operations, since
                    // regrouping can change the last bit and the check below compares bits.
                    float v = (unit(x0, y0) * (1.0f - tx) + unit(x0 + 1, y0) * tx) * (1.0f - ty) +
                              (unit(x0, y0 + 1) * (1.0f - tx) + unit(x0 + 1, y0 + 1) * tx) * ty;
                    // Anything not above zero becomes +0, because memcmp tells +0 from -0 where ==
                    // does not.
                    if (!(v > 0.0f)) v = 0.0f;
                    ASSERT_EQ(std::memcmp(&cov[std::size_t(r) * 2 * ow + c], &v, sizeof v), 0)
                        << c << "," << r << " deep " << deep << " pattern " << int(k.pattern) << " "
                        << ow << "x" << oh;
                }
        }
}

// The box reaches 40 grid pixels beyond the covered ones, 80 at shift 1, and is cut at the grid's
// edges. In the Ultra case pixel (100, 50) covers columns 199 to 202 and rows 99 to 102, so the
// box runs from 119 to 282 and from 19 to 182. An x of -1 leaves the layer transparent.
TEST(WorkingGrid, Boxes) {
    const struct {
        int width, height, shift, x, y, alpha;
        bool empty;
        BBox box;
    } cases[] = {
        {1920, 1080, 0, 10, 10, 255, false, {0, 0, 50, 50}},
        {1920, 1080, 0, 1919, 500, 255, false, {1879, 460, 1919, 540}},  // right edge
        {1920, 1080, 0, 700, 300, 1, false, {660, 260, 740, 340}},       // alpha 1/255
        {200, 100, 1, 100, 50, 255, false, {119, 19, 282, 182}},         // Ultra margin 80
        {200, 100, 0, -1, -1, 0, true, {}},                              // transparent
        {60, 100, 0, -1, -1, 0, true, {}},                // transparent, 80 or more rows
        {60, 60, 0, -1, -1, 0, false, {20, 20, 40, 40}},  // both sides below 80
        {1, 50, 0, 0, 20, 255, true, {}},                 // one pixel wide
        {50, 1, 0, 20, 0, 255, true, {}},                 // one pixel high
    };
    for (const auto& c : cases) {
        TestWorld w(c.width, c.height, false, 0, 0);
        if (c.x >= 0) w.SetAlpha(c.x, c.y, c.alpha);
        CoverageExtent extent;
        const std::vector<float> cov = Resample(w, c.shift, &extent);
        const GridSize grid = WorkingGridSize(c.width, c.height, c.shift);
        // Both boxes start zeroed so that the byte comparison below also has defined contents when
        // no box is found.
        BBox fused{}, searched{};
        const bool fusedOk = BoxFromExtent(extent, grid.width, grid.height, 1 << c.shift, &fused);
        // The search over the finished coverage must agree with the box built from the extent
        // gathered during resampling, in result and in bytes.
        const bool searchedOk =
            FindBox(cov.data(), grid.width, grid.height, 1 << c.shift, &searched);
        EXPECT_EQ(fusedOk, !c.empty) << c.width << "x" << c.height << " at " << c.x;
        EXPECT_EQ(searchedOk, fusedOk);
        EXPECT_EQ(std::memcmp(&fused, &searched, sizeof fused), 0);
        if (!c.empty) {
            EXPECT_EQ(fused.minX, c.box.minX);
            EXPECT_EQ(fused.minY, c.box.minY);
            EXPECT_EQ(fused.maxX, c.box.maxX);
            EXPECT_EQ(fused.maxY, c.box.maxY);
        }
    }
}

// The centroid's sums that the resampling gathers are the plain float sums
// over the coverage it wrote, in row-major order, bit for bit: both vector
// paths, both depths, both grid sizes, widths that leave every lane tail, rows
// long enough that the sums round, and alpha around one half.
TEST(WorkingGrid, CentroidSumsArePlainSums) {
    unsigned seed = 40;
    for (int width : {3, 9, 17, 23, 3000})
        for (bool deep : {false, true})
            for (int ssShift : {0, 1})
                for (SimdPath path : {SimdPath::kSse2, SimdPath::kAvx2}) {
                    TestWorld w(width, 12, deep, 0, 0);
                    // Each combination takes the next seed, so no two share a random sequence by
                    // design.
                    std::mt19937 rng(seed++);
                    const int full = deep ? 32768 : 255;
                    for (int y = 0; y < 12; ++y)
                        for (int x = 0; x < width; ++x) {
                            // Half of full scale is 127 at 8 bits, so the near values are 126 to
                            // 128 and only 128/255 exceeds 0.5. At 16 bits they are 16383 to
                            // 16385, where 16384 gives exactly 0.5 and must not count.
                            const unsigned pick = rng() % 8;
                            // Opaque runs, transparent runs, and values near one half.
                            const int a = pick < 3   ? full
                                          : pick < 5 ? 0
                                                     : full / 2 + int(rng() % 3) - 1;
                            w.SetAlpha(x, y, a);
                        }
                    const GridSize grid = WorkingGridSize(width, 12, ssShift);
                    BufferAllocator alloc;
                    std::vector<float> cov(std::size_t(grid.width) * grid.height, 0.0f);
                    const CoverageExtent e = ResampleCoverage(Alpha(w), ssShift, cov.data(),
                                                              grid.width, grid.height, alloc, path);
                    float sx = 0.0f, sy = 0.0f;
                    int64_t n = 0;
                    for (int y = 0; y < grid.height; ++y)
                        for (int x = 0; x < grid.width; ++x)
                            if (cov[std::size_t(y) * grid.width + x] > 0.5f) {
                                // Floats hold whole numbers exactly only up to 16777216, and the
                                // 3000-wide layers pass that, so adding in another order could
                                // give a different sum.
                                sx = sx + float(x);
                                sy = sy + float(y);
                                ++n;
                            }
                    EXPECT_EQ(e.centroid.count, n) << width << " " << deep << " " << ssShift;
                    EXPECT_EQ(e.centroid.x, sx) << width << " " << deep << " " << ssShift;
                    EXPECT_EQ(e.centroid.y, sy) << width << " " << deep << " " << ssShift;
                }
}

TEST(WorkingGrid, ResamplingWritesNothingBeyondTheGrid) {
    TestWorld w(13, 7, true);
    w.FillAlpha(0, 0, 13, 7, 32768);
    const GridSize grid = WorkingGridSize(13, 7, 1);
    const std::size_t n = std::size_t(grid.width) * grid.height;
    // Sixteen guard floats stand on each side of the grid, holding -3, which no coverage value can
    // equal.
    std::vector<float> buffer(n + 32, -3.0f);
    for (std::size_t i = 16; i < 16 + n; ++i) buffer[i] = 0.0f;
    BufferAllocator alloc;
    ResampleCoverage(Alpha(w), 1, buffer.data() + 16, grid.width, grid.height, alloc);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(buffer[i], -3.0f);
        EXPECT_EQ(buffer[16 + n + i], -3.0f);
    }
    // Bilinear weights add up to 1 and edges repeat, so a fully opaque layer gives exactly 1
    // everywhere. As the grid began at 0, this also shows that every pixel was written.
    for (std::size_t i = 16; i < 16 + n; ++i) EXPECT_EQ(buffer[i], 1.0f);
}

}  // namespace
}  // namespace quellith::test
