// The eight-lane (AVX2) path against the four-lane (SSE2) path, bit for bit:
// each stage with eight-lane kernels on random data (special values too) at
// widths that leave every possible lane tail, and whole frames through the
// entry point at both depths, every quality, with and without the shadow.
// Skipped where the processor has no AVX2.
#include "simd_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "composite_planes.h"
#include "distance_field.h"
#include "glass_body.h"
#include "glass_shading.h"
#include "highlights.h"
#include "optics_fixtures.h"
#include "output.h"
#include "params.h"
#include "samplers.h"
#include "shadow.h"
#include "shape_geometry.h"
#include "test_host.h"
#include "working_grid.h"

namespace quellith::test {
namespace {

// The tests here run the same work once per entry and keep the results in slots 0 (SSE2) and 1
// (AVX2). The loop index p picks both the path and the slot, so the order of the entries matters
// wherever slot 1 is taken to be the eight-lane result. Each pass gets inputs that are shared
// unchanged or rebuilt from the same seed, so a differing bit can come only from the path. Results
// are compared as bits, with no tolerance.
constexpr SimdPath kPaths[] = {SimdPath::kSse2, SimdPath::kAvx2};

const char* Name(SimdPath p) { return p == SimdPath::kSse2 ? "sse2" : "avx2"; }

// A macro rather than a function because GTEST_SKIP returns from the function it stands in: inside
// a helper it would leave only the helper and the test would run on. It belongs at the top of a
// test body, before any eight-lane work.
#define SKIP_WITHOUT_AVX2() \
    if (!SimdPathAvailable(SimdPath::kAvx2)) GTEST_SKIP() << "no AVX2 here"

// Forces a path for the scope (whole frames through the entry point).
class ForcedPath {
  public:
    explicit ForcedPath(SimdPath p) { ForceSimdPath(p); }
    // Runs on every way out of the scope, also when a failed ASSERT returns from the test early,
    // so a forced path can't leak into the tests that follow. The object keeps no record of an
    // earlier forced path, so the scopes are used one after another, not nested.
    ~ForcedPath() { ReleaseSimdPath(); }
    // A copy would release the path at its own end, while the first object still counts on it
    // being forced.
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;
};

// Index of the first element whose bits differ, or -1.
template <class T>
long FirstDifference(const T* a, const T* b, std::size_t n) {
    // memcmp instead of ==, since the planes hold NaN and -0: == would call two identical NaNs
    // different and would take -0 and 0 as equal. Here a NaN matches only with the same sign and
    // payload.
    for (std::size_t i = 0; i < n; ++i)
        if (std::memcmp(a + i, b + i, sizeof(T)) != 0) return long(i);
    // Also the answer for n = 0, so callers that expect -1 pass on empty data.
    return -1;
}

// A plane value: mostly 0..1, with some of everything a plane may hold
// after arithmetic on odd inputs (negative, above 1, -0, NaN, infinite).
float OddValue(std::mt19937& rng) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const float pick = u(rng);
    // The limits are cumulative: 80 % in 0..1, 5 % negative, 5 % in 1..4, 3 % -0, 3 % NaN, 2 %
    // infinite and the last 2 % plain 0. Only the first three cases draw a second number, so the
    // generator advances unevenly. Two passes get the same values only by starting from the same
    // seed and asking in the same order.
    if (pick < 0.80f) return u(rng);
    if (pick < 0.85f) return -u(rng);
    if (pick < 0.90f) return 1.0f + 3.0f * u(rng);
    if (pick < 0.93f) return -0.0f;
    if (pick < 0.96f) return std::numeric_limits<float>::quiet_NaN();
    if (pick < 0.98f) return std::numeric_limits<float>::infinity();
    return 0.0f;
}

// Grid widths whose boxes leave every tail of eight and four lanes.
struct Grid {
    // The box's edges are inclusive: minX..maxX and minY..maxY are all part of it.
    int W, H;
    BBox box;
};
std::vector<Grid> OddGrids() {
    std::vector<Grid> grids;
    // The box runs over columns 3 .. w + 2, which is w columns, so 17 .. 24 leave the remainders 1
    // to 7 and 0 by eight. Three columns on each side and two rows above and below stay outside
    // the box, where a group reaching too far can show.
    for (int w = 17; w <= 24; ++w) grids.push_back({w + 6, 13, BBox{3, 2, w + 2, 10}});
    // Here the box is the whole grid, with no margin to run into: 101 columns are twelve groups of
    // eight and a tail of 5.
    grids.push_back({101, 37, BBox{0, 0, 100, 36}});
    return grids;
}

TEST(SimdPaths, GlassShadingSameBits) {
    SKIP_WITHOUT_AVX2();
    unsigned seed = 1;
    for (const Grid& g : OddGrids()) {
        for (bool wholeBox : {false, true}) {
            const int n = g.W * g.H;
            std::vector<float> planes[2][4];
            for (int p = 0; p < 2; ++p) {
                // The frame is built anew from the same seed in each pass, so nothing the first
                // path wrote reaches the second.
                RandomFrame rf(g.W, g.H, g.box, seed);
                Frame& f = rf.frame;
                f.simd = kPaths[p];
                std::mt19937 rng(seed + 100);
                GridBuffer highlight(rf.alloc, n);
                for (int i = 0; i < n; ++i) {
                    const std::size_t k = std::size_t(i);
                    f.refractR[k] = OddValue(rng);
                    f.refractG[k] = OddValue(rng);
                    f.refractB[k] = OddValue(rng);
                    highlight[k] = OddValue(rng);
                    // Overrides some of the distances RandomFrame made. 11 shares no factor with
                    // 8, so the odd ones move through all positions of a group: indices 0, 11, 22,
                    // 33 are 0, 3, 6, 1 modulo 8.
                    if (i % 11 == 0) f.distField[k] = OddValue(rng);
                }
                f.settings.tintOpacity = 0.4f;
                f.settings.tintColor[0] = 200;
                f.settings.lightColor[2] = 90;
                f.settings.featherPx = 2.5f;
                f.settings.opacity = 0.8f;
                CompositePlanes comp(rf.alloc, n);
                // Alpha starts nonzero over the whole plane, not just the box. As the whole plane
                // is compared below, a path that changes a pixel outside the region the other one
                // writes is seen.
                for (int i = 0; i < n; ++i) comp.a[std::size_t(i)] = 0.25f;
                ShadeGlass(f, highlight.data(), comp, wholeBox);
                const GridBuffer* out[4] = {&comp.r, &comp.g, &comp.b, &comp.a};
                // Copied out because comp and the frame's buffers end with this pass, while the
                // comparison needs both results.
                for (int c = 0; c < 4; ++c) planes[p][c].assign(out[c]->data(), out[c]->data() + n);
            }
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(
                    FirstDifference(planes[0][c].data(), planes[1][c].data(), planes[0][c].size()),
                    -1)
                    << "plane " << c << " width " << g.W << " wholeBox " << wholeBox;
            ++seed;
        }
    }
}

// The smoothed coverage starts as the coverage's nonzero values (-0 and NaN
// among them), then is blurred.
TEST(SimdPaths, ShapeGeometrySameBits) {
    SKIP_WITHOUT_AVX2();
    unsigned seed = 20;
    for (const Grid& g : OddGrids()) {
        const int n = g.W * g.H;
        std::vector<float> smooth[2];
        ShapeGeometry geometry[2];
        for (int p = 0; p < 2; ++p) {
            RandomFrame rf(g.W, g.H, g.box, seed);
            Frame& f = rf.frame;
            f.simd = kPaths[p];
            std::mt19937 rng(seed + 3);
            // About one coverage in five inside the box is replaced; pixels outside it keep what
            // RandomFrame gave them.
            for (int y = g.box.minY; y <= g.box.maxY; ++y)
                for (int x = g.box.minX; x <= g.box.maxX; ++x)
                    if (rng() % 5 == 0) f.coverage[std::size_t(y * g.W + x)] = OddValue(rng);
            ComputeShapeGeometry(f);
            smooth[p].assign(f.coverageSmooth.data(), f.coverageSmooth.data() + n);
            geometry[p] = f.geometry;
        }
        EXPECT_EQ(FirstDifference(smooth[0].data(), smooth[1].data(), std::size_t(n)), -1)
            << "width " << g.W;
        // Compares every byte of the struct, so the centroid and sizes must agree to the last bit.
        // Padding bytes would count too: a new field that brings padding could fail this with all
        // values equal.
        EXPECT_EQ(std::memcmp(&geometry[0], &geometry[1], sizeof geometry[0]), 0);
        ++seed;
    }
}

TEST(SimdPaths, EdgeBlendSameBits) {
    SKIP_WITHOUT_AVX2();
    unsigned seed = 40;
    for (const Grid& g : OddGrids()) {
        const int n = g.W * g.H;
        std::vector<float> planes[2][3];
        for (int p = 0; p < 2; ++p) {
            RandomFrame rf(g.W, g.H, g.box, seed);
            Frame& f = rf.frame;
            f.simd = kPaths[p];
            std::mt19937 rng(seed + 7);
            for (GridBuffer* b : {&f.refractR, &f.refractG, &f.refractB})
                for (int y = g.box.minY; y <= g.box.maxY; ++y)
                    for (int x = g.box.minX; x <= g.box.maxX; ++x)
                        (*b)[std::size_t(y * g.W + x)] = OddValue(rng);
            // Blur and bevel width are set by hand after the frame is made, so both passes blur
            // the same odd values with the same widths.
            f.settings.edgeBlurPx = 6.0f;
            f.geometry.bevelWidth = 6.0f;
            BlurGlassEdge(f);
            const GridBuffer* out[3] = {&f.refractR, &f.refractG, &f.refractB};
            for (int c = 0; c < 3; ++c) planes[p][c].assign(out[c]->data(), out[c]->data() + n);
        }
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(FirstDifference(planes[0][c].data(), planes[1][c].data(), std::size_t(n)), -1)
                << "plane " << c << " width " << g.W;
        ++seed;
    }
}

// The shadow's colour pass over coverage with odd values (NaN and infinities
// among them) and a soft ellipse, at widths that leave every lane tail: a
// Source Layer of the grid's size (the colour itself on lanes) and a larger
// one (the dense pixels gathered on lanes), both depths, with and without
// the glass mask.
TEST(SimdPaths, ShadowSameBits) {
    SKIP_WITHOUT_AVX2();
    unsigned seed = 60;
    for (const Grid& g : OddGrids())
        for (bool deep : {false, true})
            for (int srcScale : {1, 2})
                for (bool glass : {false, true}) {
                    const int n = g.W * g.H;
                    std::vector<float> planes[2][4];
                    for (int p = 0; p < 2; ++p) {
                        TestWorld src(g.W * srcScale, g.H * srcScale, deep, 8);
                        FillValidPattern(src, seed);
                        RandomFrame rf(g.W, g.H, g.box, seed);
                        Frame& f = rf.frame;
                        f.simd = kPaths[p];
                        std::mt19937 rng(seed + 5);
                        for (int i = 0; i < n; ++i)
                            if (rng() % 6 == 0) f.coverage[std::size_t(i)] = OddValue(rng);
                        RenderSettings& s = f.settings;
                        s.quality = ResolveQuality(srcScale == 1 ? 2 : 3);
                        s.is16Bit = deep;
                        s.shadowEnable = 1;
                        s.shadowOpacity = 0.8f;
                        s.shadowDistancePx = 1.5f;
                        s.shadowSoftnessPx = srcScale == 1 ? 1.2f : 0.0f;
                        s.lightAngleRad = 0.6f;
                        s.lightColor[0] = 255;
                        s.lightColor[1] = 128;
                        s.lightColor[2] = 30;
                        f.source = &src.def();
                        const OpticsSetup o = MakeOpticsSetup(s, f.geometry, g.W, g.H, src.def());
                        CompositePlanes comp(rf.alloc, n);
                        for (GridBuffer* b : {&comp.r, &comp.g, &comp.b, &comp.a})
                            for (int i = 0; i < n; ++i) (*b)[std::size_t(i)] = 0.25f;
                        RenderShadow(f, o, glass ? f.coverage.data() : nullptr, comp);
                        const GridBuffer* out[4] = {&comp.r, &comp.g, &comp.b, &comp.a};
                        for (int c = 0; c < 4; ++c)
                            planes[p][c].assign(out[c]->data(), out[c]->data() + n);
                    }
                    for (int c = 0; c < 4; ++c)
                        EXPECT_EQ(FirstDifference(planes[0][c].data(), planes[1][c].data(),
                                                  std::size_t(n)),
                                  -1)
                            << "plane " << c << " width " << g.W << " deep " << deep << " scale "
                            << srcScale << " glass " << glass;
                    ++seed;
                }
}

// Positions over the whole world and past its edges (NaN and infinities
// too), mostly in runs of neighbours as the optics pass makes them.
std::vector<float> Positions(std::mt19937& rng, int count, float size) {
    std::uniform_real_distribution<float> u(-2.0f, size + 2.0f);
    std::vector<float> p(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const unsigned pick = rng() % 50;
        // One position in fifty is NaN, one is minus infinity and one is a whole pixel; the rest
        // are anywhere from 2 before the world to 2 past size. The int conversion cuts towards
        // zero, so -1.5 becomes -1 and -0.7 becomes 0.
        p[std::size_t(i)] = pick == 0   ? std::numeric_limits<float>::quiet_NaN()
                            : pick == 1 ? -std::numeric_limits<float>::infinity()
                            : pick == 2 ? float(int(u(rng)))  // whole pixels: dead taps
                                        : u(rng);
    }
    return p;
}

// The samplers on worlds too small for any inner group, and larger ones,
// for counts that leave every tail.
TEST(SimdPaths, SamplersSameBits) {
    SKIP_WITHOUT_AVX2();
    unsigned seed = 500;
    for (const auto& size : {std::pair{3, 2}, std::pair{9, 7}, std::pair{61, 33}})
        for (bool deep : {false, true}) {
            TestWorld world(size.first, size.second, deep);
            FillValidPattern(world, seed);
            // Counts below one group of eight (1, 7), whole groups (8, 16), one over (9, 17), one
            // short (15), and a long run of 25 groups with a tail of 3.
            for (int count : {1, 7, 8, 9, 15, 16, 17, 203}) {
                std::mt19937 rng(seed++);
                const std::vector<float> xs = Positions(rng, count, float(size.first));
                const std::vector<float> ys = Positions(rng, count, float(size.second));
                std::vector<int> channels(static_cast<std::size_t>(count));
                // Channels 1 to 3 are red, green and blue; 0 would be alpha, which these samplers
                // are not asked for here.
                for (int& c : channels) c = 1 + int(rng() % 3);
                for (bool bicubic : {false, true}) {
                    std::vector<float> out[2];
                    for (int p = 0; p < 2; ++p) {
                        // Unit results are not negative, so a lane that one path leaves out keeps
                        // -1 and differs from the other path's value.
                        out[p].assign(std::size_t(count), -1.0f);
                        SampleUnitChannel(&world.def(), deep, bicubic, xs.data(), ys.data(),
                                          channels.data(), count, out[p].data(), kPaths[p]);
                    }
                    EXPECT_EQ(FirstDifference(out[0].data(), out[1].data(), std::size_t(count)), -1)
                        << "channel, world " << size.first << "x" << size.second << " deep " << deep
                        << " bicubic " << bicubic << " count " << count;
                    std::vector<float> rgb[2];
                    for (int p = 0; p < 2; ++p) {
                        rgb[p].assign(std::size_t(3 * count), -1.0f);
                        // One buffer holds the three planes in a row: red from 0, green from
                        // count, blue from 2 * count. A single comparison then covers all of them,
                        // and a reported index divided by count tells the plane.
                        float* r = rgb[p].data();
                        SampleUnitRgb(&world.def(), deep, bicubic, xs.data(), ys.data(), count, r,
                                      r + count, r + 2 * count, kPaths[p]);
                    }
                    EXPECT_EQ(FirstDifference(rgb[0].data(), rgb[1].data(), rgb[0].size()), -1)
                        << "rgb, world " << size.first << "x" << size.second << " deep " << deep
                        << " bicubic " << bicubic << " count " << count;
                }
                // Undisplaced pixels through the column set-up: grid columns
                // x0 + i at a scale that reaches both edges, in order with gaps.
                const int setUp = count + 3;
                // With a 9-pixel world and count 7, setUp is 10 and scale is 9 / 5 = 1.8. The
                // set-up starts at column -2, so its positions run from -2 * 1.8 = -3.6 to 7 * 1.8
                // = 12.6, past both sides of the pixels 0 .. 8. A count of 2 would make the
                // divisor 0.
                const float scale = float(size.first) / float(setUp - 5);
                std::vector<int> whole(static_cast<std::size_t>(setUp));
                std::vector<float> weights(static_cast<std::size_t>(4 * setUp));
                BicubicColumnSetUp(&world.def(), scale, -2, setUp, whole.data(), weights.data());
                std::vector<int> columns;
                // Skips about one column in eight, but takes every one once the columns left are
                // no more than those still needed. With count 7 and setUp 10, three skips at the
                // start leave 7 columns for 7 places, so the rest are all taken. The list is
                // therefore in rising order and holds exactly count columns.
                for (int c = 0; c < setUp && int(columns.size()) < count; ++c)
                    if (rng() % 8 != 0 || setUp - c <= count - int(columns.size()))
                        columns.push_back(c);
                const int n = int(columns.size());
                // Rows above the world, on its first row, between rows, on the last row and below
                // it, so the four rows of the kernel are met both inside and clamped.
                for (float rowY : {-1.0f, 0.0f, 0.37f, 1.0f, float(size.second) * 0.61f,
                                   float(size.second - 1), float(size.second) + 0.5f}) {
                    std::vector<float> rgb[2];
                    for (int p = 0; p < 2; ++p) {
                        rgb[p].assign(std::size_t(3 * n), -1.0f);
                        float* r = rgb[p].data();
                        SampleUnitRgbAtColumns(&world.def(), deep, rowY, whole.data(),
                                               weights.data(), columns.data(), n, r, r + n,
                                               r + 2 * n, kPaths[p]);
                    }
                    EXPECT_EQ(FirstDifference(rgb[0].data(), rgb[1].data(), rgb[0].size()), -1)
                        << "columns, world " << size.first << "x" << size.second << " deep " << deep
                        << " count " << n << " row " << rowY;
                }
            }
        }
}

// Coverage at the output's size and at twice it: rows whose transparent runs
// and first and last visible pixels fall at every lane position, both depths.
TEST(SimdPaths, CoverageSameBitsAndExtent) {
    SKIP_WITHOUT_AVX2();
    BufferAllocator alloc;
    unsigned seed = 60;
    for (int width = 1; width <= 40; ++width)
        for (bool deep : {false, true}) {
            TestWorld layer(width, 9, deep);
            FillValidPattern(layer, seed++);
            std::mt19937 rng(seed);
            // Row 0 becomes wholly transparent, and row 4 keeps at most the pixel at width / 2, so
            // an empty row and a lone visible pixel both occur. In the other rows about a third of
            // the pixels are cleared. The random test comes first in the condition, so each pixel
            // draws once whatever its row.
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < width; ++x)
                    if (rng() % 3 == 0 || y == 0 || (y == 4 && x != width / 2))
                        layer.SetAlpha(x, y, 0);
            const AlphaLayer alpha{reinterpret_cast<const std::uint8_t*>(layer.def().data),
                                   layer.def().rowbytes, width, 9, deep};
            for (int ssShift : {0, 1}) {
                const GridSize grid = WorkingGridSize(width, 9, ssShift);
                std::vector<float> cov[2];
                CoverageExtent extent[2];
                for (int p = 0; p < 2; ++p) {
                    cov[p].assign(std::size_t(grid.width) * std::size_t(grid.height), 0.0f);
                    extent[p] = ResampleCoverage(alpha, ssShift, cov[p].data(), grid.width,
                                                 grid.height, alloc, kPaths[p]);
                }
                EXPECT_EQ(FirstDifference(cov[0].data(), cov[1].data(), cov[0].size()), -1)
                    << "width " << width << " deep " << deep << " shift " << ssShift;
                // The extent is compared byte by byte as well: equal coverage alone would not show
                // a path that reports a different visible range.
                EXPECT_EQ(std::memcmp(&extent[0], &extent[1], sizeof extent[0]), 0)
                    << "width " << width << " deep " << deep << " shift " << ssShift;
            }
        }
}

// Coverage with runs of inside pixels that end at every lane position, soft
// edges and single outside pixels, at Draft (chamfer), Standard (exact) and
// High (exact, smoothed); widths around the column block and lane sizes.
TEST(SimdPaths, DistanceFieldSameBits) {
    SKIP_WITHOUT_AVX2();
    BufferAllocator alloc;
    unsigned seed = 70;
    for (const auto& size : {std::pair{29, 23}, std::pair{67, 41}, std::pair{131, 45}}) {
        const int W = size.first, H = size.second;
        std::mt19937 rng(seed++);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        std::vector<float> cov(std::size_t(W * H), 0.0f);
        // Leaves a border of one pixel at coverage 0 around the box. The box is 27, 65 and 129
        // columns wide for the three sizes, which leaves tails of 3, 1 and 1 by eight.
        const BBox box{1, 1, W - 2, H - 2};
        for (int y = box.minY; y <= box.maxY; ++y)
            for (int x = box.minX; x <= box.maxX; ++x) {
                const float ex = (float(x) - 0.5f * float(W)) / (0.45f * float(W));
                const float ey = (float(y) - 0.5f * float(H)) / (0.45f * float(H));
                const float r = std::sqrt(ex * ex + ey * ey);
                // Full inside 0.85 of the radius, then a straight fall to 0 at the rim: r = 0.94
                // gives 0.06 / 0.15 = 0.4.
                float c = r < 0.85f ? 1.0f : (r < 1.0f ? (1.0f - r) / 0.15f : 0.0f);
                // About 4 % of the box's pixels are replaced, half of them by 0 and half by a
                // random coverage. This puts holes into the solid inside and specks outside the
                // ellipse, which break up the runs.
                if (u(rng) < 0.04f) c = u(rng) < 0.5f ? 0.0f : u(rng);
                cov[std::size_t(y * W + x)] = c;
            }
        for (int quality : {1, 2, 3}) {
            GridBuffer fields[2];
            for (int p = 0; p < 2; ++p)
                BuildDistanceField(cov.data(), W, H, box, ResolveQuality(quality), 1, fields[p],
                                   alloc, kPaths[p]);
            EXPECT_EQ(FirstDifference(fields[0].data(), fields[1].data(), std::size_t(W * H)), -1)
                << W << "x" << H << " quality " << quality;
        }
    }
}

TEST(SimdPaths, OutputRowsSameBits) {
    SKIP_WITHOUT_AVX2();
    BufferAllocator alloc;
    unsigned seed = 90;
    for (int outW = 9; outW <= 27; ++outW) {
        for (int ssShift : {0, 1}) {
            const int ss = 1 << ssShift, outH = 5;
            // Since the written box starts at column 1, a row has gw - 1 columns to convert: 8 to
            // 26 without supersampling, which covers every remainder by eight, and the odd numbers
            // from 17 to 53 with it.
            const int gw = outW * ss, gh = outH * ss;
            std::mt19937 rng(seed++);
            CompositePlanes comp(alloc, int64_t(gw) * gh);
            for (GridBuffer* b : {&comp.r, &comp.g, &comp.b, &comp.a})
                for (int i = 0; i < gw * gh; ++i) (*b)[std::size_t(i)] = OddValue(rng);
            // Written: from the second grid column on, so rows start off the vector grid.
            const BBox written{1, 0, gw - 1, gh - 1};
            for (bool deep : {false, true}) {
                TestWorld out[2] = {TestWorld(outW, outH, deep), TestWorld(outW, outH, deep)};
                for (int p = 0; p < 2; ++p)
                    WriteOutput(comp, gw, gh, ssShift, written, deep, out[p].def(), kPaths[p]);
                EXPECT_TRUE(out[0].SamePixels(out[1]))
                    << "width " << outW << " ss " << ss << " deep " << deep;
                // Checked on slot 1, the eight-lane result, where a group stored past a row's end
                // would land in the padding.
                EXPECT_TRUE(out[1].PaddingIntact());
            }
        }
    }
}

// A soft-edged ellipse with a notch (partial coverage everywhere along its
// rim) over a patterned Source Layer, every effect turned on.
void SetUpScene(TestHost& host, TestWorld& input, bool shadow, int quality) {
    const bool deep = input.deep();
    const int W = input.width(), H = input.height();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float ex = (float(x) - 0.45f * float(W)) / (0.38f * float(W));
            const float ey = (float(y) - 0.5f * float(H)) / (0.36f * float(H));
            // The slope of 6 makes the rim soft: alpha is full up to 5/6 of the radius and falls
            // to 0 at the radius itself, after the clamp below.
            float a = (1.0f - std::sqrt(ex * ex + ey * ey)) * 6.0f;
            // Five rows around the middle, right of the centre, get 0.3 whether inside the ellipse
            // or not, so the band cuts into the shape and goes on to the right edge of the layer.
            if (x > W / 2 && std::abs(y - H / 2) < 3) a = 0.3f;
            a = a < 0.0f ? 0.0f : (a > 1.0f ? 1.0f : a);
            // Full scale is 32768 at 16 bits, not 65535: 0.3 becomes 9830. Every pixel's alpha is
            // set, so calling this again on the same input for the second path leaves the same
            // layer.
            input.SetAlpha(x, y, int(std::lround(a * (deep ? 32768.0f : 255.0f))));
        }
    host.SetInput(input.def());
    host.SetQuality(quality);
    host.SetCheckbox(PARAM_SHADOW_ENABLE, shadow);
    host.SetSlider(PARAM_CHROMATIC_AMOUNT, 12);
    host.SetSlider(PARAM_THICKNESS, 10);
    host.SetSlider(PARAM_TINT_OPACITY, 25);
    host.SetSlider(PARAM_FEATHER, 4);
    host.SetSlider(PARAM_EDGE_BLUR, 6);
    host.SetSlider(PARAM_SHADOW_SOFTNESS, 30);
}

TEST(SimdPaths, WholeFramesSameBits) {
    SKIP_WITHOUT_AVX2();
    // Odd output widths; a Source Layer of the output's size and a larger one
    // (every pixel sampled).
    const struct { int w, h, srcW, srcH; } sizes[] = {{101, 67, 101, 67}, {77, 43, 133, 91}};
    for (const auto& sz : sizes)
        for (bool deep : {false, true}) {
            TestWorld source(sz.srcW, sz.srcH, deep);
            FillValidPattern(source, 11);
            TestWorld input(sz.w, sz.h, deep);
            input.FillPattern(3);
            for (int quality = 1; quality <= 4; ++quality)
                for (bool shadow : {false, true}) {
                    TestWorld out[2] = {TestWorld(sz.w, sz.h, deep), TestWorld(sz.w, sz.h, deep)};
                    for (int p = 0; p < 2; ++p) {
                        // Declared before the host, so it is destroyed after it: the path stays
                        // forced for the host's whole life. Each pass has a host of its own, and
                        // no settings carry over.
                        const ForcedPath forced(kPaths[p]);
                        TestHost host;
                        host.source = &source.def();
                        SetUpScene(host, input, shadow, quality);
                        ASSERT_EQ(host.CallEffectMain(&out[p].def()), PF_Err_NONE)
                            << Name(kPaths[p]);
                    }
                    EXPECT_TRUE(out[0].SamePixels(out[1]))
                        << sz.w << "x" << sz.h << " source " << sz.srcW << "x" << sz.srcH
                        << " deep " << deep << " quality " << quality << " shadow " << shadow;
                    // Two blank frames would also be equal; this makes sure that something was
                    // drawn. One slot is enough, as the line above compares it with the other.
                    EXPECT_FALSE(out[1].AllPixelBytesAre(0));
                }
        }
}

// The highlight map's band search, plain and in place, over distances and
// coverage with special values and a band that holds some of them.
TEST(SimdPaths, HighlightMapSameBits) {
    SKIP_WITHOUT_AVX2();
    unsigned seed = 60;
    for (const Grid& g : OddGrids()) {
        const int n = g.W * g.H;
        std::vector<float> maps[2][2];
        for (int p = 0; p < 2; ++p) {
            RandomFrame rf(g.W, g.H, g.box, seed);
            Frame& f = rf.frame;
            f.simd = kPaths[p];
            std::mt19937 rng(seed + 7);
            for (int i = 0; i < n; ++i) {
                if (rng() % 13 == 0) f.coverage[std::size_t(i)] = OddValue(rng);
                if (rng() % 7 == 0) f.distField[std::size_t(i)] = 6.0f * OddValue(rng);
            }
            f.settings.specularIntensity = 200;
            f.settings.specularEdgeWidthPx = 3;
            f.settings.ssFactorF = 1;
            // Every other grid, the powers' exponents 3.15 and 4.725 (PowF's
            // logarithm and exponential) beside whole ones (6 and 9).
            f.settings.highlightDistance = (seed & 1) != 0 ? 50.0f : 0.0f;
            OpticsSetup o;
            o.cosTheta = 0.6f;
            o.sinTheta = -0.8f;
            const GridBuffer plain = RenderHighlightMap(f, o);
            maps[p][0].assign(plain.data(), plain.data() + n);
            const GridBuffer inPlace = RenderHighlightMapInPlace(f, o);
            maps[p][1].assign(inPlace.data(), inPlace.data() + n);
        }
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(FirstDifference(maps[0][k].data(), maps[1][k].data(), std::size_t(n)), -1)
                << "width " << g.W << (k ? " in place" : " plain");
        ++seed;
    }
}

// The one-channel bilinear sampler on groups of eight positions as a rim row
// makes them: on one or two neighbouring rows, within a few pixels of each
// other, where the eight-lane kernel reads each row as whole vectors. The
// groups' leftmost block at the first columns and up to the last sixteen,
// spans around the sixteen pixels one pair of loads holds, the last row, one
// lane a row lower, and groups that a lane two rows lower or past the side
// takes out of that case.
TEST(SimdPaths, OneChannelBilinearOnNarrowGroupsSameBits) {
    SKIP_WITHOUT_AVX2();
    unsigned seed = 900;
    for (bool deep : {false, true}) {
        // No row padding and no guard bytes: the last row's loads end at the world's end.
        TestWorld world(40, 5, deep, 0, 0);
        FillValidPattern(world, seed);
        std::mt19937 rng(seed++);
        std::uniform_real_distribution<float> fraction(0.0f, 1.0f);
        std::vector<float> xs, ys;
        std::vector<int> channels;
        const int last = world.width() - 1;
        for (int from : {0, 1, 9, last - 16, last - 15, last - 14, last - 2})
            for (int span : {0, 6, 7, 8, 13, 14, 15})
                for (int y : {0, 2, world.height() - 1, world.height()})
                    for (int odd = 0; odd < 4; ++odd) {
                        for (int k = 0; k < 8; ++k) {
                            const int dx = k == 3   ? span
                                           : k == 5 ? 0
                                                    : int(rng() % unsigned(span + 1));
                            xs.push_back(float(from + dx) + fraction(rng));
                            ys.push_back(float(y) + fraction(rng));
                            channels.push_back(1 + int(rng() % 3));
                        }
                        // One lane a row or two lower, or its column the last.
                        if (odd == 1) ys[ys.size() - 1 - rng() % 8] += 1.0f;
                        if (odd == 2) xs[xs.size() - 1 - rng() % 8] = float(last) + 0.25f;
                        if (odd == 3) ys[ys.size() - 1 - rng() % 8] += 2.0f;
                    }
        const int count = int(xs.size()) - 3;  // and a tail
        std::vector<float> out[2];
        for (int p = 0; p < 2; ++p) {
            out[p].assign(std::size_t(count), -1.0f);
            SampleUnitChannel(&world.def(), deep, false, xs.data(), ys.data(), channels.data(),
                              count, out[p].data(), kPaths[p]);
        }
        EXPECT_EQ(FirstDifference(out[0].data(), out[1].data(), std::size_t(count)), -1)
            << "deep " << deep;
    }
}

// The forced path holds in every thread until released, and only where the
// processor runs it.
TEST(SimdPaths, ForcedPathIsUsedAndReleased) {
    {
        const ForcedPath forced(SimdPath::kSse2);
        EXPECT_EQ(ChooseSimdPath(), SimdPath::kSse2);
    }
    {
        // This test has no skip, because the fallback is part of what it checks: without AVX2,
        // forcing the eight-lane path must still give SSE2.
        const ForcedPath forced(SimdPath::kAvx2);
        EXPECT_EQ(ChooseSimdPath(),
                  SimdPathAvailable(SimdPath::kAvx2) ? SimdPath::kAvx2 : SimdPath::kSse2);
    }
}

}  // namespace
}  // namespace quellith::test
