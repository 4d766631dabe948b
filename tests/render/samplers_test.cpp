// The samplers: the test kit's one-position samplers on hand-worked cases,
// and the four-position lanes against the scalar reference on random worlds.
#include "samplers.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "optics_fixtures.h"
#include "sampler_reference.h"

namespace quellith::test {
namespace {

std::vector<int> Channels(PF_Pixel p) { return {p.alpha, p.red, p.green, p.blue}; }
std::vector<int> Channels(PF_Pixel16 p) { return {p.alpha, p.red, p.green, p.blue}; }

std::vector<int> Sample(const PF_LayerDef& w, float x, float y, bool bicubic) {
    if (w.world_flags & PF_WorldFlag_DEEP)
        return Channels(bicubic ? SampleBicubic16(&w, x, y) : SampleBilinear16(&w, x, y));
    return Channels(bicubic ? SampleBicubic8(&w, x, y) : SampleBilinear8(&w, x, y));
}

std::vector<int> PixelAt(const PF_LayerDef& w, int x, int y) {
    return {int(RefChannel(&w, x, y, 0)), int(RefChannel(&w, x, y, 1)),
            int(RefChannel(&w, x, y, 2)), int(RefChannel(&w, x, y, 3))};
}

void SetChannels(TestWorld& w, int x, int y, int a, int r, int g, int b) {
    if (w.deep())
        w.Px16(x, y) = PF_Pixel16{A_u_short(a), A_u_short(r), A_u_short(g), A_u_short(b)};
    else
        w.Px8(x, y) = PF_Pixel{A_u_char(a), A_u_char(r), A_u_char(g), A_u_char(b)};
}

TEST(Samplers, PixelCentresAndClampsReadPixels) {
    // (x, y) → the pixel that must come back unchanged, on a 7 x 5 world.
    const struct {
        float x, y;
        int px, py;
    } cases[] = {
        {3, 2, 3, 2},     {0, 0, 0, 0},          {6, 4, 6, 4},       // exact centres
        {-5.5f, 2, 0, 2}, {40, 2, 6, 2},         {3, -0.25f, 3, 0},  // left, right, above
        {3, 9, 3, 4},     {-3, -3, 0, 0},        {100, 100, 6, 4},   // below, corners
        {-1, 100, 0, 4},  {1e30f, -1e30f, 6, 0},
    };
    for (bool deep : {false, true}) {
        TestWorld w(7, 5, deep, 20);
        FillValidPattern(w, deep ? 11 : 12);
        for (bool bicubic : {false, true})
            for (const auto& c : cases)
                EXPECT_EQ(Sample(w.def(), c.x, c.y, bicubic), PixelAt(w.def(), c.px, c.py))
                    << "deep " << deep << " bicubic " << bicubic << " at " << c.x << "," << c.y;
    }
}

TEST(Samplers, OneByOneWorldReturnsItsPixel) {
    const float positions[][2] = {{0, 0}, {0.5f, 0.5f}, {-2, 3}, {7.25f, -1}, {0.999f, 0}};
    for (bool deep : {false, true}) {
        TestWorld w(1, 1, deep, 4);
        SetChannels(w, 0, 0, 200, deep ? 32768 : 255, 17, 3);
        for (bool bicubic : {false, true})
            for (const auto& p : positions)
                EXPECT_EQ(Sample(w.def(), p[0], p[1], bicubic), PixelAt(w.def(), 0, 0));
    }
}

TEST(Samplers, BilinearTruncates) {
    // One row 0 | full scale: value = fx x full, truncated, never rounded.
    const struct {
        bool deep;
        float x;
        int expected;
    } cases[] = {
        {false, 0.5f, 127},             // 127.5
        {false, 127.9f / 255.0f, 127},  // about 127.9
        {false, 254.999f / 255.0f, 254},
        {false, 1.0f, 255},
        {true, 0.5f, 16384},
        {true, 0.99999f, 32767},
        {true, 1.0f, 32768},  // full scale is 32768, kept as is
    };
    for (const auto& c : cases) {
        TestWorld w(2, 1, c.deep, 8);
        const int full = c.deep ? 32768 : 255;
        SetChannels(w, 0, 0, 0, 0, 0, 0);
        SetChannels(w, 1, 0, full, full, full, full);
        const std::vector<int> got = Sample(w.def(), c.x, 0, false);
        EXPECT_EQ(got, std::vector<int>(4, c.expected)) << c.deep << " x " << c.x;
    }
}

TEST(Samplers, BicubicOvershootIsClipped) {
    // Catmull-Rom across a hard edge overshoots by 6.25 % at x = 1.5:
    // 0 | F F F gives 1.0625 F (cut at F), F | 0 0 0 gives -0.0625 F (cut at 0).
    for (bool deep : {false, true}) {
        const int full = deep ? 32768 : 255;
        TestWorld w(4, 2, deep, 12);
        for (int y = 0; y < 2; ++y) {
            SetChannels(w, 0, y, 0, full, 0, full);
            for (int x = 1; x < 4; ++x) SetChannels(w, x, y, full, 0, full, 0);
        }
        EXPECT_EQ(Sample(w.def(), 1.5f, 0.5f, true), (std::vector<int>{full, 0, full, 0})) << deep;
        EXPECT_EQ(Sample(w.def(), 1.5f, 0.5f, true), RefSample(&w.def(), 1.5f, 0.5f, true));
    }
}

TEST(Samplers, MatchScalarReferenceOnRandomWorlds) {
    std::mt19937 rng(1234);
    const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {5, 3}, {17, 11}};
    std::uniform_real_distribution<float> pos(-3.0f, 20.0f);
    long compared = 0;
    for (bool deep : {false, true}) {
        for (const auto& sz : sizes) {
            TestWorld w(sz[0], sz[1], deep, 4 + 8 * (sz[0] % 3));
            FillValidPattern(w, unsigned(sz[0] * 31 + sz[1]));
            for (int k = 0; k < 400; ++k) {
                float x = pos(rng), y = pos(rng);
                if (k % 4 == 0) x = std::floor(x);  // exact centres and their rows
                if (k % 5 == 0) y = std::floor(y) + 0.5f;
                for (bool bicubic : {false, true}) {
                    ASSERT_EQ(Sample(w.def(), x, y, bicubic), RefSample(&w.def(), x, y, bicubic))
                        << "deep " << deep << " size " << sz[0] << "x" << sz[1] << " bicubic "
                        << bicubic << " at " << x << "," << y;
                    ++compared;
                }
            }
            EXPECT_TRUE(w.PaddingIntact());
        }
    }
    EXPECT_EQ(compared, 2L * 6 * 400 * 2);
}

// SampleUnitRgb on the given positions against the scalar reference; then
// SampleUnitChannel, with the channels 1, 2, 3 in turn along the positions,
// the turn starting at each of them.
void ExpectUnitRgbMatchesReference(TestWorld& w, const std::vector<float>& xs,
                                   const std::vector<float>& ys, bool bicubic) {
    const std::size_t n = xs.size();
    std::vector<float> r(n), g(n), b(n);
    SampleUnitRgb(&w.def(), w.deep(), bicubic, xs.data(), ys.data(), int(n), r.data(), g.data(),
                  b.data());
    const auto unit = [&](int c) { return w.deep() ? float(c) / 32768.0f : float(c) / 255.0f; };
    std::vector<std::vector<int>> ref;
    for (std::size_t k = 0; k < n; ++k) {
        ref.push_back(RefSample(&w.def(), xs[k], ys[k], bicubic));
        EXPECT_EQ(r[k], unit(ref[k][1])) << "lane " << k << " at " << xs[k] << "," << ys[k];
        EXPECT_EQ(g[k], unit(ref[k][2])) << "lane " << k << " at " << xs[k] << "," << ys[k];
        EXPECT_EQ(b[k], unit(ref[k][3])) << "lane " << k << " at " << xs[k] << "," << ys[k];
    }
    for (int first = 1; first <= 3; ++first) {
        std::vector<int> channels(n);
        std::vector<float> one(n);
        for (std::size_t k = 0; k < n; ++k) channels[k] = 1 + int(std::size_t(first - 1) + k) % 3;
        SampleUnitChannel(&w.def(), w.deep(), bicubic, xs.data(), ys.data(), channels.data(),
                          int(n), one.data());
        for (std::size_t k = 0; k < n; ++k)
            EXPECT_EQ(one[k], unit(ref[k][std::size_t(channels[k])]))
                << "one channel " << channels[k] << ", lane " << k << " at " << xs[k] << ","
                << ys[k];
    }
}

TEST(Samplers, FourAtATimeAtTheLastColumnAndRow) {
    // Groups of four lanes reading the blocks that touch the last (and, the
    // group mirrored, the first) column and row of worlds without row
    // padding, where the pixels of a block's row are read together unless a
    // lane's block reaches past a side: all lanes just inside, one or all on
    // the last pixel, beyond it. The worlds
    // have no guard bytes either, so that under the address sanitizer a read
    // past the last pixel shows. Positions are relative to (lastX, lastY).
    // clang-format off
    const float groups[][4][2] = {
        {{-1, -1},       {-0.5f, -1},     {-0.25f, -0.5f}, {-0.001f, -0.75f}},
        {{-1, 0},        {-0.5f, 0},      {-0.75f, 0},     {-0.999f, 0}},
        {{-1, 0},        {0, 0},          {-0.5f, -0.5f},  {-0.5f, 0}},
        {{0, -1},        {0, -0.5f},      {0, 0},          {0.5f, 3}},
        {{-0.5f, -0.5f}, {-0.5f, -0.5f},  {-0.5f, -0.5f},  {7, -0.5f}},
        {{-2, -2},       {-1e30f, -0.5f}, {-0.5f, 1e30f},  {-1.5f, -1.5f}},
    };
    // clang-format on
    const int sizes[][2] = {{1, 1}, {2, 1}, {1, 3}, {2, 2}, {5, 3}, {7, 6}};
    for (bool deep : {false, true})
        for (const auto& sz : sizes) {
            TestWorld w(sz[0], sz[1], deep, 0, 0);
            FillValidPattern(w, unsigned(sz[0] * 13 + sz[1]) + (deep ? 7 : 0));
            const float lastX = float(sz[0] - 1), lastY = float(sz[1] - 1);
            for (const auto& group : groups)
                for (bool bicubic : {false, true}) {
                    // The group as given, then mirrored onto the first column and row.
                    std::vector<float> xs, ys, mirroredXs, mirroredYs;
                    for (const auto& pos : group) {
                        xs.push_back(lastX + pos[0]);
                        ys.push_back(lastY + pos[1]);
                        mirroredXs.push_back(-pos[0]);
                        mirroredYs.push_back(-pos[1]);
                    }
                    SCOPED_TRACE(testing::Message() << "deep " << deep << " size " << sz[0] << "x"
                                                    << sz[1] << " bicubic " << bicubic);
                    ExpectUnitRgbMatchesReference(w, xs, ys, bicubic);
                    ExpectUnitRgbMatchesReference(w, mirroredXs, mirroredYs, bicubic);
                }
            EXPECT_TRUE(w.PaddingIntact());
        }
}

TEST(Samplers, OneChannelRunsInsideAndJustOutside) {
    // Groups of four lanes around the region where every lane's four rows
    // and run of reads lie inside the world (run starts 1 .. width - 4, rows
    // 1 .. height - 3), so summed in one straight pass: all lanes inside, at
    // its first and last pixels, one lane a pixel beyond a side, and groups
    // whose taps of one row or column are 0 in every lane or in only some.
    // A lane is (x, y), each from the first inside pixel (kind 0) or the last (1).
    struct Lane {
        int xFrom;
        float dx;
        int yFrom;
        float dy;
    };
    const float nearOne = 0.99999994f;
    // clang-format off
    const Lane groups[][4] = {
        {{0, 0.3f, 0, 0.7f},  {1, 0.5f, 1, 0.25f}, {0, 0.9f, 1, 0.1f},  {1, 0.99f, 0, 0.01f}},
        {{0, 0, 0, 0},        {1, 0, 1, 0},        {0, 0, 1, 0.5f},     {1, 0.5f, 0, 0}},
        {{0, 0.5f, 0, 0.5f},  {1, 1.5f, 0, 0.5f},  {0, 0.5f, 1, 0.5f},  {1, 0.5f, 1, 0.5f}},
        {{0, -0.5f, 0, 0.5f}, {1, 0.5f, 0, 0.5f},  {0, 0.5f, 1, 0.5f},  {1, 0.5f, 1, 0.5f}},
        {{0, 0.5f, 0, 0.5f},  {1, 0.5f, 1, 1.5f},  {0, 0.5f, 1, 0.5f},  {1, 0.5f, 1, 0.5f}},
        {{0, 0.5f, 0, -0.5f}, {1, 0.5f, 0, 0.5f},  {0, 0.5f, 1, 0.5f},  {1, 0.5f, 1, 0.5f}},
        {{0, 0, 0, 0.3f},     {1, 0, 0, 0.6f},     {0, 1, 1, 0.2f},     {1, 0, 1, 0.9f}},
        {{0, 0.3f, 0, 0},     {1, 0.6f, 0, 1},     {0, 0.2f, 1, 0},     {1, 0.9f, 1, 0}},
        {{0, 0, 0, 0.3f},     {1, 0, 0, 0.6f},     {0, 0.5f, 1, 0.2f},  {1, 0, 1, 0.9f}},
        {{0, nearOne, 0, nearOne}, {1, nearOne, 1, nearOne},
         {0, nearOne, 1, nearOne}, {1, nearOne, 0, nearOne}},
        {{0, 1e-10f, 0, 0.5f}, {1, 1e-10f, 1, 0.5f}, {0, 0.5f, 1, 1e-10f}, {1, 0.5f, 0, 1e-10f}},
    };
    // clang-format on
    const int sizes[][3] = {{5, 4, 0}, {6, 5, 0}, {9, 8, 12}};
    for (bool deep : {false, true})
        for (const auto& sz : sizes) {
            TestWorld w(sz[0], sz[1], deep, sz[2], 0);
            FillValidPattern(w, unsigned(sz[0] * 11 + sz[1]) + (deep ? 5 : 0));
            const float firstX = 1, lastX = float(sz[0] - 4), firstY = 1, lastY = float(sz[1] - 3);
            std::vector<float> xs, ys;
            for (const auto& group : groups)
                for (const Lane& lane : group) {
                    xs.push_back((lane.xFrom ? lastX : firstX) + lane.dx);
                    ys.push_back((lane.yFrom ? lastY : firstY) + lane.dy);
                }
            SCOPED_TRACE(testing::Message()
                         << "deep " << deep << " size " << sz[0] << "x" << sz[1]);
            ExpectUnitRgbMatchesReference(w, xs, ys, true);
            EXPECT_TRUE(w.PaddingIntact());
        }
}

TEST(Samplers, FourAtATimeMatchScalarReference) {
    // Runs of every length up to 9 (whole groups of four and the tails), with
    // positions off the world, at whole and half pixels and infinite; then
    // the same runs at whole heights only, and at whole pixels only.
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> pos(-4.0f, 22.0f);
    const float odd[] = {-1e30f, INFINITY, -INFINITY, 1e30f, -0.0f};
    for (bool deep : {false, true})
        for (const auto& sz : {std::array<int, 2>{1, 1}, {2, 7}, {19, 13}}) {
            TestWorld w(sz[0], sz[1], deep, 8);
            FillValidPattern(w, unsigned(sz[0] * 7 + sz[1]) + (deep ? 100 : 0));
            for (int count = 0; count <= 9; ++count)
                for (int whole = 0; whole < 3; ++whole)
                    for (bool bicubic : {false, true}) {
                        const std::size_t n = std::size_t(count);
                        std::vector<float> xs(n), ys(n);
                        for (int k = 0; k < count; ++k) {
                            xs[std::size_t(k)] = pos(rng);
                            ys[std::size_t(k)] = pos(rng);
                            if (k % 3 == 1) xs[std::size_t(k)] = std::floor(xs[std::size_t(k)]);
                            if (k % 4 == 2)
                                ys[std::size_t(k)] = std::floor(ys[std::size_t(k)]) + 0.5f;
                            if (k == 5) xs[std::size_t(k)] = odd[count % 5];
                            if (whole >= 1) ys[std::size_t(k)] = std::floor(ys[std::size_t(k)]);
                            if (whole == 2) xs[std::size_t(k)] = std::floor(xs[std::size_t(k)]);
                        }
                        SCOPED_TRACE(testing::Message() << "deep " << deep << " bicubic " << bicubic
                                                        << " count " << count);
                        ExpectUnitRgbMatchesReference(w, xs, ys, bicubic);
                    }
        }
}

TEST(Samplers, FourAtATimeAtFractionsNearWholePixels) {
    // Fractions whose taps round onto the ends of the kernel's pieces: x + 1
    // rounding to a whole pixel above, x - 2 rounding to one below, and both
    // in one group; each as x and as y fraction, on whole pixels 0 and 3.
    const float fractions[] = {0.0f, 1e-10f, 5.9604645e-8f, 0.99999994f, 0.5f, 0.99999f};
    for (bool deep : {false, true}) {
        TestWorld w(7, 6, deep, 4);
        FillValidPattern(w, deep ? 41u : 42u);
        for (float base : {0.0f, 3.0f}) {
            std::vector<float> xs, ys;
            for (float fx : fractions)
                for (float fy : fractions) {
                    xs.push_back(base + fx);
                    ys.push_back(base + fy);
                }
            SCOPED_TRACE(testing::Message() << "deep " << deep << " base " << base);
            ExpectUnitRgbMatchesReference(w, xs, ys, true);
        }
    }
}

TEST(Samplers, ColumnSetUpMatchesScalarReference) {
    // Undisplaced pixels of grid rows at (float(x) * scale, float(y) * scale):
    // the column set-up of columns x0 .. x0 + count - 1, then rows of it
    // sampled at every other column, at all of them, and at none, against
    // the scalar bicubic sampler. Sources of one pixel, one row or column,
    // and grids running past every side of the source.
    const struct {
        int srcW, srcH;
        float scale;
        int x0, count;
    } cases[] = {
        {1, 1, 0.5f, 0, 6},    {1, 9, 0.5f, 0, 5},   {9, 1, 0.5f, 3, 9},    {2, 2, 0.5f, 0, 4},
        {17, 11, 0.5f, 0, 34}, {17, 11, 0.5f, 5, 1}, {17, 11, 2.0f, 0, 12}, {13, 7, 0.37f, 2, 40},
        {5, 3, 1.0f, 0, 7},    {6, 5, 0.75f, 1, 9},
    };
    for (bool deep : {false, true})
        for (const auto& c : cases) {
            TestWorld w(c.srcW, c.srcH, deep, 0, 0);
            FillValidPattern(w, unsigned(c.srcW * 5 + c.srcH) + (deep ? 3 : 0));
            const std::size_t n = std::size_t(c.count);
            std::vector<int> whole(n);
            std::vector<float> weights(4 * n);
            BicubicColumnSetUp(&w.def(), c.scale, c.x0, c.count, whole.data(), weights.data());
            const int rows = int(float(c.srcH) / c.scale) + 3;
            for (int y = -1; y <= rows; ++y)
                for (int step : {1, 2, 3}) {
                    std::vector<int> columns;
                    std::vector<float> xs, ys;
                    for (int i = step == 3 ? c.count : 0; i < c.count; i += step) {
                        columns.push_back(i);
                        xs.push_back(float(c.x0 + i) * c.scale);
                        ys.push_back(float(y) * c.scale);
                    }
                    const std::size_t m = columns.size();
                    // A guard past the last result catches a write beyond it.
                    std::vector<float> r(m + 1, -1.0f), g(m + 1), b(m + 1);
                    SampleUnitRgbAtColumns(&w.def(), deep, float(y) * c.scale, whole.data(),
                                           weights.data(), columns.data(), int(m), r.data(),
                                           g.data(), b.data());
                    const auto unit = [&](int v) {
                        return deep ? float(v) / 32768.0f : float(v) / 255.0f;
                    };
                    for (std::size_t k = 0; k < m; ++k) {
                        const std::vector<int> ref = RefSample(&w.def(), xs[k], ys[k], true);
                        ASSERT_EQ(r[k], unit(ref[1]))
                            << "deep " << deep << " source " << c.srcW << "x" << c.srcH << " scale "
                            << c.scale << " at " << xs[k] << "," << ys[k];
                        ASSERT_EQ(g[k], unit(ref[2]));
                        ASSERT_EQ(b[k], unit(ref[3]));
                    }
                    EXPECT_EQ(r[m], -1.0f);
                }
            EXPECT_TRUE(w.PaddingIntact());
        }
}

TEST(Samplers, ColumnRunsAtWholeAndHalfStepsMatchReference) {
    // Undisplaced pixels over a source of half the grid's size (half-pixel
    // steps: every other column shares its weights, the source columns one
    // apart) and of the grid's size (whole-pixel steps), where runs of
    // neighbouring columns are sampled with one set of weights: runs of every
    // length from every first column (both fractions first), broken by gaps,
    // reaching past both sides of the source, at every kind of row, on both
    // vector paths.
    const struct {
        int srcW, srcH;
        float scale;
        int x0;
    } cases[] = {{29, 7, 0.5f, 0}, {29, 7, 0.5f, -3}, {30, 6, 0.5f, 5},
                 {27, 5, 1.0f, 0}, {27, 5, 1.0f, -2}, {33, 4, 1.0f, 3}};
    std::mt19937 rng(2027);
    for (bool deep : {false, true})
        for (const auto& c : cases) {
            for (int fill = 0; fill < 2; ++fill) {
                TestWorld w(c.srcW, c.srcH, deep, 0, 0);
                FillValidPattern(w, unsigned(c.srcW * 3 + c.srcH) + (deep ? 9 : 0));
                if (fill == 1) {
                    // Zero and full scale in stripes and blocks: the largest sums
                    // of both signs that the kernel's negative lobes give.
                    const int full = deep ? 32768 : 255;
                    for (int y = 0; y < c.srcH; ++y)
                        for (int x = 0; x < c.srcW; ++x) {
                            const int v = ((x % 3 == 0) != (y % 2 == 0)) ? full : 0;
                            SetChannels(w, x, y, full, v, full - v, (x / 2 + y) % 2 ? full : 0);
                        }
                }
                const int count = int(float(c.srcW) / c.scale) + 8 - c.x0;
                const std::size_t n = std::size_t(count);
                std::vector<int> whole(n);
                std::vector<float> weights(4 * n);
                BicubicColumnSetUp(&w.def(), c.scale, c.x0, count, whole.data(), weights.data());
                const auto unit = [&](int v) {
                    return deep ? float(v) / 32768.0f : float(v) / 255.0f;
                };
                const int rows = int(float(c.srcH) / c.scale) + 2;
                for (int y = -2; y <= rows; ++y)
                    for (int pattern = 0; pattern < 6; ++pattern) {
                        // All columns from `from`, then runs with gaps of one or more.
                        std::vector<int> columns;
                        for (int i = pattern; i < count; ++i)
                            if (pattern < 2 || rng() % 23 != 0) columns.push_back(i);
                        const std::size_t m = columns.size();
                        for (SimdPath path : {SimdPath::kSse2, SimdPath::kAvx2}) {
                            if (!SimdPathAvailable(path)) continue;
                            std::vector<float> r(m + 1, -1.0f), g(m + 1), b(m + 1);
                            SampleUnitRgbAtColumns(&w.def(), deep, float(y) * c.scale, whole.data(),
                                                   weights.data(), columns.data(), int(m), r.data(),
                                                   g.data(), b.data(), path);
                            for (std::size_t k = 0; k < m; ++k) {
                                const float x = float(c.x0 + columns[k]) * c.scale;
                                const std::vector<int> ref =
                                    RefSample(&w.def(), x, float(y) * c.scale, true);
                                ASSERT_TRUE(r[k] == unit(ref[1]) && g[k] == unit(ref[2]) &&
                                            b[k] == unit(ref[3]))
                                    << "deep " << deep << " source " << c.srcW << "x" << c.srcH
                                    << " scale " << c.scale << " x0 " << c.x0 << " row " << y
                                    << " pattern " << pattern << " fill " << fill << " entry " << k
                                    << " of " << m << " path " << int(path);
                            }
                            EXPECT_EQ(r[m], -1.0f);
                        }
                    }
                EXPECT_TRUE(w.PaddingIntact());
            }
        }
}

}  // namespace
}  // namespace quellith::test
