// Shadow box, shadow pass, output pass, and everything from the samplers to
// the output against the same stages run without shortcuts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "float_math.h"
#include "gaussian_blur.h"
#include "glass_body.h"
#include "glass_shading.h"
#include "highlights.h"
#include "optics_fixtures.h"
#include "output.h"
#include "output_reference.h"
#include "shadow.h"
#include "shape_geometry.h"
#include "stages.h"

namespace quellith::test {
namespace {

// Lies well above anything the shadow formula yields for opacities up to 1 (colour at most 1 +
// 0.25), so a pixel still holding it was not written.
constexpr float kSentinelValue = 7.5f;

// Replaces every field at once, so callers assign it first and then change single fields. Distance
// and softness are in grid pixels: a caller at two samples per pixel has to double them itself.
RenderSettings ShadowSettings(float opacity, float distancePx, float softnessPx, float angleRad,
                              bool deep, int quality = 2) {
    RenderSettings s;
    // The quality number decides the sampler and the supersampling. The shift is copied from it
    // and the factor derived from the shift, so the three forms agree: shift 1 gives a factor of 2
    // and 2.0f.
    s.quality = ResolveQuality(quality);
    s.ssShift = s.quality.ssShift;
    s.ssFactor = 1 << s.ssShift;
    s.ssFactorF = float(s.ssFactor);
    s.is16Bit = deep;
    s.shadowEnable = 1;
    s.shadowOpacity = opacity;
    s.shadowDistancePx = distancePx;
    s.shadowSoftnessPx = softnessPx;
    s.lightAngleRad = angleRad;
    // Three different channel values, so that swapped channels in the shadow's light term change
    // the result.
    s.lightColor[0] = 255;
    s.lightColor[1] = 128;
    s.lightColor[2] = 30;
    return s;
}

// Sets the first n values of all four planes; n must not exceed the size the planes were allocated
// with.
void Fill(CompositePlanes& c, std::size_t n, float v) {
    for (GridBuffer* b : {&c.r, &c.g, &c.b, &c.a})
        for (std::size_t i = 0; i < n; ++i) (*b)[i] = v;
}

// The shadow pass with a copy of the frame's coverage handed over as its
// density map, with the glass mask and without, against the plain pass
// (RenderShadow) bit for bit. As in a rendered frame, the coverage is 0
// outside the box for both (the frame's own is put back afterwards).
void ExpectShadowOnCoverage(Frame& f, const OpticsSetup& o, BufferAllocator& alloc) {
    const int W = f.gridWidth;
    const std::size_t n = std::size_t(W) * std::size_t(f.gridHeight);
    const std::vector<float> kept(f.coverage.data(), f.coverage.data() + n);
    for (std::size_t i = 0; i < n; ++i) {
        const int x = int(i % std::size_t(W)), y = int(i / std::size_t(W));
        if (x < f.box.minX || x > f.box.maxX || y < f.box.minY || y > f.box.maxY)
            f.coverage[i] = 0.0f;
    }
    for (bool glassMask : {true, false}) {
        CompositePlanes want(alloc, int64_t(n)), onCoverage(alloc, int64_t(n));
        Fill(want, n, kSentinelValue);
        Fill(onCoverage, n, kSentinelValue);
        RenderShadow(f, o, glassMask ? f.coverage.data() : nullptr, want);
        GridBuffer coverage(alloc, int64_t(n));
        std::memcpy(coverage.data(), f.coverage.data(), n * sizeof(float));
        RenderShadowOnCoverage(f, o, std::move(coverage), glassMask, onCoverage);
        for (GridBuffer CompositePlanes::*plane :
             {&CompositePlanes::r, &CompositePlanes::g, &CompositePlanes::b, &CompositePlanes::a})
            ASSERT_EQ(
                std::memcmp((onCoverage.*plane).data(), (want.*plane).data(), n * sizeof(float)), 0)
                << glassMask;
    }
    std::memcpy(f.coverage.data(), kept.data(), n * sizeof(float));
}

// ---- Output pass ----------------------------------------------------------

TEST(Output, ConversionTruncates) {
    // Scaling is by 255 or 32768 with the fraction dropped: 0.999 gives 254.745, so 254, and
    // 32735.2, so 32735. Rounding would turn 0.5 into 128 at 8 bits instead of 127. Values outside
    // 0 to 1 are clamped, and NaN has to come out as 0.
    const struct {
        float value;
        int out8, out16;
    } cases[] = {
        {1.0f, 255, 32768}, {0.999f, 254, 32735}, {0.5f, 127, 16384}, {0.0f, 0, 0}, {-0.5f, 0, 0},
        {1.5f, 255, 32768}, {-0.0f, 0, 0},        {1e-9f, 0, 0},      {NAN, 0, 0},
    };
    for (bool deep : {false, true})
        for (const auto& c : cases) {
            // Six pixels in a row: four through the vector path, two through the tail.
            BufferAllocator alloc;
            CompositePlanes comp(alloc, 6);
            Fill(comp, 6, c.value);
            TestWorld out(6, 1, deep, 8);
            // BBox bounds are inclusive, so 0 to 5 covers all six pixels. The 0 before the box is
            // the supersampling shift: one sample per output pixel.
            WriteOutput(comp, 6, 1, 0, BBox{0, 0, 5, 0}, deep, out.def());
            for (int x = 0; x < 6; ++x) {
                const int expected = deep ? c.out16 : c.out8;
                if (deep) {
                    const PF_Pixel16 p = out.Px16(x, 0);
                    EXPECT_EQ(std::vector<int>({p.alpha, p.red, p.green, p.blue}),
                              std::vector<int>(4, expected))
                        << c.value << " at " << x;
                } else {
                    const PF_Pixel p = out.Px8(x, 0);
                    EXPECT_EQ(std::vector<int>({p.alpha, p.red, p.green, p.blue}),
                              std::vector<int>(4, expected))
                        << c.value << " at " << x;
                }
            }
            EXPECT_TRUE(out.PaddingIntact());
        }
}

TEST(Output, UltraTakesTheBlockMean) {
    // Block (1, 0 / 0.5, 0.5) has mean 0.5: 127 at 8 bits, 16384 at 16.
    for (bool deep : {false, true}) {
        BufferAllocator alloc;
        CompositePlanes comp(alloc, 4);
        const float block[4] = {1.0f, 0.0f, 0.5f, 0.5f};
        // The block is stored row by row in a grid two samples wide, with the same values in all
        // planes, so checking a single channel of the result is enough.
        for (std::size_t i = 0; i < 4; ++i)
            comp.a[i] = comp.r[i] = comp.g[i] = comp.b[i] = block[i];
        TestWorld out(1, 1, deep, 4);
        // Grid size and box are counted in samples while the world is counted in output pixels: 2
        // x 2 samples with shift 1 fill the single pixel.
        WriteOutput(comp, 2, 2, 1, BBox{0, 0, 1, 1}, deep, out.def());
        EXPECT_EQ(deep ? int(out.Px16(0, 0).green) : int(out.Px8(0, 0).green), deep ? 16384 : 127);
    }
}

TEST(Output, WritesEveryPixelAndMatchesReference) {
    std::mt19937 rng(21);
    // The range runs past 0 and 1 on both sides, so clamping is exercised along with the
    // conversion. The fixed seed makes a failure repeatable.
    std::uniform_real_distribution<float> val(-0.2f, 1.2f);
    // Widths below four, exactly four, and 9, 13 and 17, which each leave one pixel after the
    // groups of four.
    const int sizes[][2] = {{1, 1}, {3, 2}, {4, 4}, {9, 5}, {13, 7}, {17, 3}};
    for (bool deep : {false, true})
        for (int ss : {1, 2})
            for (const auto& sz : sizes) {
                const int gw = sz[0] * ss, gh = sz[1] * ss;
                // Planes are non-zero only inside `written`, as in a render.
                std::uniform_int_distribution<int> px(0, gw - 1), py(0, gh - 1);
                // The corners are drawn independently and sorted into a box below, so it always
                // holds at least one sample. At ss 2 it may start or end inside a block: samples 3
                // to 6 cover only half of output pixel 1, whose mean then includes zeros.
                int x0 = px(rng), x1 = px(rng), y0 = py(rng), y1 = py(rng);
                const BBox written{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1),
                                   std::max(y0, y1)};
                BufferAllocator alloc;
                // The comparison needs fresh planes to start at zero, because ReferenceOutput is
                // given no box and reads the samples outside `written` too.
                CompositePlanes comp(alloc, int64_t(gw) * gh);
                for (int y = written.minY; y <= written.maxY; ++y)
                    for (int x = written.minX; x <= written.maxX; ++x)
                        for (GridBuffer* b : {&comp.a, &comp.r, &comp.g, &comp.b})
                            (*b)[std::size_t(y * gw + x)] = val(rng);
                TestWorld fast(sz[0], sz[1], deep, 12), ref(sz[0], sz[1], deep, 12);
                // Only the pixel bytes are preset. The padding behind them keeps its own pattern,
                // which PaddingIntact checks afterwards.
                for (int y = 0; y < sz[1]; ++y) {  // sentinels in every pixel byte
                    std::memset(fast.Row(y), kSentinel, fast.pixelBytes() * std::size_t(sz[0]));
                    std::memset(ref.Row(y), kSentinel, ref.pixelBytes() * std::size_t(sz[0]));
                }
                // WriteOutput takes the supersampling as a shift, ReferenceOutput as a factor: 1
                // and 2 mean the same grid here.
                WriteOutput(comp, gw, gh, ss == 2 ? 1 : 0, written, deep, fast.def());
                ReferenceOutput(comp, gw, ss, deep, ref);
                EXPECT_TRUE(fast.SamePixels(ref))
                    << deep << " ss " << ss << " " << sz[0] << "x" << sz[1];
                EXPECT_TRUE(fast.PaddingIntact());
            }
}

// With inclusive bounds a maximum of -1 below a minimum of 0 is an empty box. Nothing was drawn,
// yet the output pass still has to overwrite the old frame contents with zeros.
TEST(Output, EmptyRegionClearsTheFrame) {
    for (bool deep : {false, true}) {
        BufferAllocator alloc;
        CompositePlanes comp(alloc, 35);
        TestWorld out(7, 5, deep, 16);
        for (int y = 0; y < 5; ++y) std::memset(out.Row(y), 0x5A, out.pixelBytes() * 7);
        WriteOutput(comp, 7, 5, 0, BBox{0, 0, -1, -1}, deep, out.def());
        EXPECT_TRUE(out.AllPixelBytesAre(0));
        EXPECT_TRUE(out.PaddingIntact());
    }
}

// ---- Shadow ---------------------------------------------------------------

TEST(Shadow, BoxAndSwitch) {
    // Each side grows by 8 times the supersampling factor, plus 1.6 times the softness, plus the
    // distance. In the first case that is 52: 50 - 52 is clipped to 0, 60 - 52 = 8, 100 + 52 = 152
    // and 120 + 52 = 172.
    const BBox box{50, 60, 100, 120};
    const struct {
        float soft, dist;
        int ss;
        BBox expected;
    } cases[] = {
        {20, 12, 1, {0, 8, 152, 172}},        // margin 8 + 32 + 12 = 52
        {0, 0, 1, {42, 52, 108, 128}},        // margin 8
        {0, 0, 2, {34, 44, 116, 136}},        // margin 16 at Ultra
        {1.3f, 0.9f, 1, {40, 50, 110, 130}},  // 8 + 2.08 + 0.9 = 10.98, truncated to 10
        {200, 500, 1, {0, 0, 299, 199}},      // clipped to the 300 x 200 grid
        {1e12f, 1e12f, 1, {0, 0, 299, 199}},  // past any int: saturates, then clipped
    };
    for (const auto& c : cases) {
        // The factor is requested through the quality level, 4 for two samples per pixel. The
        // angle stays 0, which moves the shadow only to the right, yet the expected boxes grow
        // equally on all sides: the margin does not depend on direction.
        RenderSettings s = ShadowSettings(0.3f, c.dist, c.soft, 0, false, c.ss == 2 ? 4 : 2);
        const BBox b = ShadowBox(s, box, 300, 200);
        EXPECT_EQ(b.minX, c.expected.minX) << c.soft << " " << c.dist;
        EXPECT_EQ(b.minY, c.expected.minY);
        EXPECT_EQ(b.maxX, c.expected.maxX);
        EXPECT_EQ(b.maxY, c.expected.maxY);
    }
    RenderSettings s = ShadowSettings(0.3f, 12, 20, 0, false);
    EXPECT_TRUE(ShadowEnabled(s));
    s.shadowOpacity = 0.001f;  // 0.1 % or less: off
    EXPECT_FALSE(ShadowEnabled(s));
    s.shadowOpacity = 0.0011f;
    EXPECT_TRUE(ShadowEnabled(s));
    // The switch wins even though the opacity is still above the limit.
    s.shadowEnable = 0;
    EXPECT_FALSE(ShadowEnabled(s));
}

// The shadow pass written plainly: a whole-grid mask of ones, every
// shadow box pixel through the fade, every density pixel through the sampler.
void ReferenceShadow(const Frame& f, const OpticsSetup& o, CompositePlanes& comp) {
    const RenderSettings& s = f.settings;
    const int W = f.gridWidth, H = f.gridHeight;
    const BBox sb = ShadowBox(s, f.box, W, H);
    std::vector<float> map(std::size_t(W * H), 0.0f), mask(std::size_t(W * H), 1.0f);
    BufferAllocator alloc;
    for (int y = sb.minY; y <= sb.maxY; ++y)
        for (int x = sb.minX; x <= sb.maxX; ++x)
            map[std::size_t(y * W + x)] = f.coverage[std::size_t(y * W + x)];
    if (s.shadowSoftnessPx > 0.5f)
        GaussianBlurChannel(map.data(), mask.data(), W, H, s.shadowSoftnessPx, sb, alloc);
    const float ramp = std::max(16.0f, 1.5f * s.shadowSoftnessPx + s.shadowDistancePx);
    for (int y = sb.minY; y <= sb.maxY; ++y)
        for (int x = sb.minX; x <= sb.maxX; ++x) {
            const int k =
                std::min(std::min(x - sb.minX, sb.maxX - x), std::min(y - sb.minY, sb.maxY - y));
            if (k < int(ramp)) {
                const float t = float(k) / ramp;
                map[std::size_t(y * W + x)] *= t * t * (3.0f - 2.0f * t);
            }
        }
    const float offX = o.cosTheta * s.shadowDistancePx, offY = o.sinTheta * s.shadowDistancePx;
    const bool bicubic = s.quality.bicubicSampling, deep = s.is16Bit;
    auto S = [&](int r, int c) { return map[std::size_t(r * W + c)]; };
    for (int y = sb.minY; y <= sb.maxY; ++y)
        for (int x = sb.minX; x <= sb.maxX; ++x) {
            const float sx = float(x) - offX, sy = float(y) - offY;
            const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
            if (!(x0 >= -1 && x0 < W && y0 >= -1 && y0 < H)) continue;
            const float fx = sx - float(x0), fy = sy - float(y0);
            const int xa = std::max(x0, 0), xb = std::min(x0 + 1, W - 1);
            const int ya = std::max(y0, 0), yb = std::min(y0 + 1, H - 1);
            const float v = (S(ya, xa) * (1 - fx) + S(ya, xb) * fx) * (1 - fy) +
                            (S(yb, xa) * (1 - fx) + S(yb, xb) * fx) * fy;
            if (v < 0.005f) continue;
            const std::vector<int> bg =
                RefSample(f.source, float(x) * o.srcScaleX, float(y) * o.srcScaleY, bicubic);
            const float sa = s.shadowOpacity * v;
            // v^8 by the renderer's own PowF (float_math_test holds it to the C
            // library within its bound; std::pow may round a near-halfway
            // power the other way).
            const float g = PowF(v, 8.0f) * 0.25f * s.shadowOpacity;
            const std::size_t i = std::size_t(y * W + x);
            comp.r[i] = (1 - sa) * RefUnit(bg, 1, deep) + float(s.lightColor[0]) / 255.0f * g;
            comp.g[i] = (1 - sa) * RefUnit(bg, 2, deep) + float(s.lightColor[1]) / 255.0f * g;
            comp.b[i] = (1 - sa) * RefUnit(bg, 3, deep) + float(s.lightColor[2]) / 255.0f * g;
            comp.a[i] = std::max(g, sa);
        }
}

// A frame whose coverage is a solid block, so that the shadow is dense.
void SolidShape(Frame& f, int x0, int y0, int x1, int y1) {
    // Overwrites the whole coverage plane, with inclusive block bounds. The column right of x1
    // gets 0.5 in every row of the grid, which adds partly covered pixels to the shape.
    for (int y = 0; y < f.gridHeight; ++y)
        for (int x = 0; x < f.gridWidth; ++x)
            f.coverage[std::size_t(y * f.gridWidth + x)] =
                (x >= x0 && x <= x1 && y >= y0 && y <= y1) ? 1.0f : (x == x1 + 1 ? 0.5f : 0.0f);
}

TEST(Shadow, PassMatchesReferenceAndStaysInItsBox) {
    const int W = 70, H = 56;
    const BBox middle{12, 14, 44, 40}, corner{0, 0, 30, 28}, farCorner{40, 30, 69, 55};
    const struct {
        float opacity, dist, soft, angle;
        int quality;
        int srcW, srcH;
        BBox box;
    } cases[] = {
        {0.3f, 12, 20, 0.7853982f, 2, 70, 56, middle},  // defaults, light from the top left
        {1.0f, 3, 0, 1.5707964f, 1, 70, 56, middle},    // no blur, straight down
        {0.6f, 30, 4, 3.1415927f, 3, 35, 28, middle},   // smaller source, bicubic, to the left
        {0.8f, 5, 2, -2.0f, 4, 140, 112, middle},       // up and left, beyond the top edge
        {0.5f, 40, 0.4f, 0.3f, 2, 70, 56, middle},      // softness at or below 0.5: no blur
        // At the grid's corner, row and column 1 read from a floor of -1.
        {0.9f, 1.5f, 0, 0.7853982f, 2, 70, 56, corner},
        // Scaled sources (sampled a row at a time) with the shadow box at the
        // grid's border: bicubic Ultra and bilinear, odd sizes both ways.
        {0.9f, 1.5f, 0, 0.7853982f, 4, 53, 41, corner},
        {0.7f, 6, 3, 0.7853982f, 4, 97, 131, farCorner},
        {0.7f, 6, 3, -2.4f, 2, 31, 77, farCorner},
        {0.9f, 2.5f, 1, 2.2f, 1, 151, 23, corner},
        // A negative margin: the shadow box lies inside the frame's box.
        {0.8f, -12, 0.4f, 0.5f, 1, 70, 56, middle},
    };
    unsigned seed = 3;
    for (const auto& c : cases)
        for (bool deep : {false, true}) {
            TestWorld src(c.srcW, c.srcH, deep, 8);
            FillValidPattern(src, seed++);
            RandomFrame rf(W, H, c.box, seed);
            Frame& f = rf.frame;
            f.settings = ShadowSettings(c.opacity, c.dist, c.soft, c.angle, deep, c.quality);
            f.source = &src.def();
            if (c.box.minX == 0)
                SolidShape(f, 0, 0, 22, 20);
            else if (c.box.maxX == W - 1)
                SolidShape(f, 46, 36, 68, 55);
            else
                SolidShape(f, 20, 20, 36, 33);
            const OpticsSetup o = MakeOpticsSetup(f.settings, f.geometry, W, H, src.def());
            CompositePlanes fast(rf.alloc, W * H), ref(rf.alloc, W * H);
            Fill(fast, std::size_t(W * H), kSentinelValue);
            Fill(ref, std::size_t(W * H), kSentinelValue);
            RenderShadow(f, o, nullptr, fast);
            ReferenceShadow(f, o, ref);
            const BBox sb = ShadowBox(f.settings, f.box, W, H);
            long written = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const std::size_t i = std::size_t(y * W + x);
                    ASSERT_EQ(fast.r[i], ref.r[i]) << x << "," << y;
                    ASSERT_EQ(fast.g[i], ref.g[i]);
                    ASSERT_EQ(fast.b[i], ref.b[i]);
                    ASSERT_EQ(fast.a[i], ref.a[i]);
                    const bool inBox = x >= sb.minX && x <= sb.maxX && y >= sb.minY && y <= sb.maxY;
                    if (!inBox) {
                        ASSERT_EQ(fast.a[i], kSentinelValue);
                    }
                    if (fast.a[i] != kSentinelValue) ++written;
                }
            EXPECT_GT(written, 50) << c.angle;
            ExpectShadowOnCoverage(f, o, rf.alloc);
            // With the glass mask: glass pixels are left, every other pixel
            // is the same as without it (the blur worked out where it is read).
            // It also takes a spare plane for its density map, 0 outside
            // the frame's box and anything inside it.
            CompositePlanes masked(rf.alloc, W * H);
            Fill(masked, std::size_t(W * H), kSentinelValue);
            GridBuffer spare(rf.alloc, W * H);
            for (int y = f.box.minY; y <= f.box.maxY; ++y)
                for (int x = f.box.minX; x <= f.box.maxX; ++x) spare[std::size_t(y * W + x)] = 7.0f;
            RenderShadow(f, o, f.coverage.data(), masked, std::move(spare));
            for (std::size_t i = 0; i < std::size_t(W * H); ++i) {
                const bool glass = f.coverage[i] >= 0.01f;
                ASSERT_EQ(masked.r[i], glass ? kSentinelValue : ref.r[i]) << i;
                ASSERT_EQ(masked.g[i], glass ? kSentinelValue : ref.g[i]) << i;
                ASSERT_EQ(masked.b[i], glass ? kSentinelValue : ref.b[i]) << i;
                ASSERT_EQ(masked.a[i], glass ? kSentinelValue : ref.a[i]) << i;
            }
            // A glass mask in short runs and single pixels, values around 0.01.
            std::vector<float> holes(std::size_t(W * H));
            std::mt19937 rng(seed);
            for (float& v : holes) v = rng() % 3 ? 0.01f : 0.0099f;
            Fill(masked, std::size_t(W * H), kSentinelValue);
            RenderShadow(f, o, holes.data(), masked);
            for (std::size_t i = 0; i < std::size_t(W * H); ++i) {
                const bool glass = holes[i] >= 0.01f;
                ASSERT_EQ(masked.r[i], glass ? kSentinelValue : ref.r[i]) << i;
                ASSERT_EQ(masked.g[i], glass ? kSentinelValue : ref.g[i]) << i;
                ASSERT_EQ(masked.b[i], glass ? kSentinelValue : ref.b[i]) << i;
                ASSERT_EQ(masked.a[i], glass ? kSentinelValue : ref.a[i]) << i;
            }
        }
}

std::uint32_t BitsOf(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Coverage in scattered blocks and lone pixels (values from 1 down to
// subnormal, -0 in the empty parts), with empty rows and columns between them,
// at softnesses whose taps reach from none to past the grid: the pass works
// out only the pixels whose density can be other than 0, and every plane must
// still hold the plain pass's bits, with and without the glass, over a spare
// plane holding other values in the box.
TEST(Shadow, ScatteredCoverageMatchesReference) {
    const int W = 97, H = 83;
    const BBox inner{3, 2, 93, 80}, whole{0, 0, W - 1, H - 1};
    const struct {
        float soft, dist, angle;
        int quality;
        int srcW, srcH;
        BBox box;
    } cases[] = {
        {0, 2.5f, 0.4f, 2, 97, 83, inner},         // no blur: the coverage's own spans
        {0.6f, 1, 2.0f, 2, 97, 83, inner},         // three taps
        {2.5f, 7, -1.2f, 1, 97, 83, whole},        // blocks on the grid's edges
        {9, 20, 3.0f, 3, 61, 45, inner},           // smaller source, bicubic
        {20, 12, 0.7853982f, 4, 190, 170, inner},  // Ultra over a larger source
        {60, 5, -2.5f, 2, 97, 83, whole},          // taps reach past the grid both ways
        {4, 0.5f, 1.5707964f, 2, 97, 83, BBox{40, 30, 41, 31}},  // one small block
        // Short taps (one to four pixels): the spans hug the blocks, and the
        // blur's runs of needed pixels are short and many.
        {1.2f, 3, 0.2f, 2, 97, 83, inner},
        {1.8f, 2, 2.6f, 2, 97, 83, inner},
        {3.3f, 4, -0.9f, 1, 97, 83, whole},
    };
    unsigned seed = 91;
    for (const auto& c : cases) {
        long written = 0;  // over the case's frames
        for (int run = 0; run < 12; ++run) {
            const bool deep = run % 2 == 1;
            TestWorld src(c.srcW, c.srcH, deep, 8);
            FillValidPattern(src, seed);
            RandomFrame rf(W, H, c.box, seed);
            Frame& f = rf.frame;
            std::mt19937 rng(seed++);
            const auto pick = [&](int lo, int hi) {
                return lo + int(rng() % unsigned(hi - lo + 1));
            };
            const float values[] = {1.0f, 0.5f, 0.013f, 1e-30f, 1e-42f};
            for (std::size_t i = 0; i < std::size_t(W * H); ++i)
                f.coverage[i] = rng() % 7 == 0 ? -0.0f : 0.0f;
            const BBox& b = c.box;
            for (int k = 0; k < 6; ++k) {  // blocks, soft or solid
                const int x0 = pick(b.minX, b.maxX), y0 = pick(b.minY, b.maxY);
                const int x1 = std::min(x0 + pick(0, 12), b.maxX);
                const int y1 = std::min(y0 + pick(0, 9), b.maxY);
                const bool solid = k % 2 == 0;
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x)
                        f.coverage[std::size_t(y * W + x)] =
                            solid ? 1.0f : float(rng() % 1000 + 1) / 1000.0f;
            }
            for (int k = 0; k < 4; ++k)  // lone pixels, down to subnormal
                f.coverage[std::size_t(pick(b.minY, b.maxY) * W + pick(b.minX, b.maxX))] =
                    values[rng() % 5];
            f.settings = ShadowSettings(0.7f, c.dist, c.soft, c.angle, deep, c.quality);
            f.source = &src.def();
            const OpticsSetup o = MakeOpticsSetup(f.settings, f.geometry, W, H, src.def());
            CompositePlanes fast(rf.alloc, W * H), ref(rf.alloc, W * H), masked(rf.alloc, W * H);
            Fill(fast, std::size_t(W * H), kSentinelValue);
            Fill(ref, std::size_t(W * H), kSentinelValue);
            Fill(masked, std::size_t(W * H), kSentinelValue);
            ReferenceShadow(f, o, ref);
            RenderShadow(f, o, nullptr, fast);
            // The spare's box in runs of 1, +0, NaN and other values, which
            // the pass must never read for a density.
            GridBuffer spare(rf.alloc, W * H);
            const float junk[] = {1.0f, 0.0f, std::nanf(""), 7.0f};
            for (int y = b.minY; y <= b.maxY; ++y)
                for (int x = b.minX; x <= b.maxX; ++x)
                    spare[std::size_t(y * W + x)] = junk[(x / 5 + y / 3) % 4];
            RenderShadow(f, o, f.coverage.data(), masked, std::move(spare));
            for (std::size_t i = 0; i < std::size_t(W * H); ++i) {
                const bool glass = f.coverage[i] >= 0.01f;
                for (GridBuffer CompositePlanes::*plane :
                     {&CompositePlanes::r, &CompositePlanes::g, &CompositePlanes::b,
                      &CompositePlanes::a}) {
                    const float want = (ref.*plane)[i];
                    ASSERT_EQ(BitsOf((fast.*plane)[i]), BitsOf(want)) << c.soft << " " << i;
                    ASSERT_EQ(BitsOf((masked.*plane)[i]), BitsOf(glass ? kSentinelValue : want))
                        << c.soft << " " << i;
                }
                if (ref.a[i] != kSentinelValue) ++written;
            }
            ExpectShadowOnCoverage(f, o, rf.alloc);
        }
        EXPECT_GT(written, 0) << c.soft;
    }
}

// ---- Samplers to output, whole ---------------------------------------------

// Runs the stages in their order with no shortcut: the shadow pass
// writes under the glass too, and the output pass reads every plane pixel.
void StraightPipeline(Frame& f, TestWorld& out) {
    // The stages pass their results on through the frame, so it is changed by the run and cannot
    // be used for a second one.
    const OpticsSetup o =
        MakeOpticsSetup(f.settings, f.geometry, f.gridWidth, f.gridHeight, *f.source);
    RefractSource(f, o);
    BlurGlassBody(f);
    BlurGlassEdge(f);
    GridBuffer highlight = RenderHighlightMap(f, o);
    CompositePlanes comp(f.alloc, int64_t(f.gridWidth) * f.gridHeight);
    // Has to come before ShadeGlass: with no mask the shadow also assigns pixels under the glass
    // and would otherwise replace shaded ones.
    if (ShadowEnabled(f.settings)) RenderShadow(f, o, nullptr, comp);
    ShadeGlass(f, highlight.data(), comp);
    ReferenceOutput(comp, f.gridWidth, f.settings.ssFactor, f.settings.is16Bit, out);
}

TEST(OpticsToOutput, MatchesTheStagesWithoutShortcuts) {
    const int outW = 37, outH = 29;
    unsigned seed = 100;
    for (int quality : {1, 3, 4})
        for (bool deep : {false, true})
            for (bool shadow : {false, true})
                // smoothHere: the frame makes its own smoothed coverage, in the
                // edge blur's scratch plane, which the plain stages make in a fresh one.
                for (bool smoothHere : {false, true}) {
                    const int ss = quality >= 4 ? 2 : 1, W = outW * ss, H = outH * ss;
                    TestWorld src(outW, outH, deep, 8);
                    FillValidPattern(src, seed);
                    const BBox box{3 * ss, 2 * ss, 30 * ss, 25 * ss};
                    RandomFrame a(W, H, box, seed), b(W, H, box, seed);
                    ++seed;
                    TestWorld outA(outW, outH, deep, 12), outB(outW, outH, deep, 12);
                    for (int y = 0; y < outH; ++y)
                        std::memset(outA.Row(y), kSentinel, outA.pixelBytes() * outW);
                    for (RandomFrame* rf : {&a, &b}) {
                        RenderSettings& s = rf->frame.settings;
                        s = ShadowSettings(0.4f, 4.0f * ss, 3.0f * ss, 0.7853982f, deep, quality);
                        s.shadowEnable = shadow ? 1 : 0;
                        s.strengthPx = 150.0f * ss;
                        s.ior = 1.5f;
                        s.chromaAmount = 4;
                        s.thicknessPx = 2.5f * ss;
                        s.edgeBlurPx = 3.0f * ss;
                        s.tintOpacity = 0.1f;
                        s.tintColor[0] = 200;
                        s.specularIntensity = 300;
                        s.specularSoftness = 1;
                        s.specularEdgeWidthPx = 4.0f * ss;
                        s.highlightDistance = 50;
                        s.featherPx = 1.5f;
                        s.opacity = 0.9f;
                        rf->frame.geometry.bevelWidth = 6.0f * ss;
                        rf->frame.geometry.coverageSigma = 2.5f * ss;
                        rf->frame.source = &src.def();
                    }
                    if (smoothHere) {
                        a.frame.coverageSmooth.Free();
                        SmoothCoverage(b.frame, GridBuffer(b.alloc, int64_t(W) * H));
                    }
                    a.frame.output = &outA.def();
                    RenderOpticsToOutput(a.frame);
                    StraightPipeline(b.frame, outB);
                    EXPECT_TRUE(outA.SamePixels(outB))
                        << quality << " " << deep << " " << shadow << " " << smoothHere;
                    EXPECT_TRUE(outA.PaddingIntact());
                    if (!shadow) {  // outside the glass every channel is 0
                        for (int y = 0; y < outH; ++y)
                            for (int x = 0; x < outW; ++x) {
                                if (x >= 3 && x <= 30 && y >= 2 && y <= 25) continue;
                                const std::uint8_t* p =
                                    outA.Row(y) + std::size_t(x) * outA.pixelBytes();
                                for (std::size_t k = 0; k < outA.pixelBytes(); ++k)
                                    ASSERT_EQ(p[k], 0) << x << "," << y;
                            }
                    }
                }
}

void FillPlanes(CompositePlanes& c, std::size_t n, float v) {
    for (GridBuffer* b : {&c.r, &c.g, &c.b, &c.a})
        for (std::size_t i = 0; i < n; ++i) (*b)[i] = v;
}

// The glass shading against its pixels written plainly, bit for bit: every
// combination of tint, feather and whole-box alpha, both vector paths, box
// widths that leave every lane tail; the highlight off over whole runs of
// pixels and on in patches, colours with NaN and values above 1 among them.
TEST(GlassShading, MatchesPlainPixels) {
    const int W = 60, H = 9;
    const float nan = std::nanf("");
    unsigned seed = 500;
    for (int boxW : {5, 8, 13, 16, 23, 58})
        for (int flags = 0; flags < 8; ++flags)
            for (SimdPath path : {SimdPath::kSse2, SimdPath::kAvx2}) {
                const BBox box{1, 1, boxW, 7};
                RandomFrame rf(W, H, box, seed++);
                Frame& f = rf.frame;
                f.simd = path;
                f.settings.tintOpacity = flags & 4 ? 0.3f : 0.0f;
                f.settings.featherPx = flags & 2 ? 2.5f : 0.0f;
                f.settings.opacity = 0.7f;
                f.settings.tintColor[0] = 220;
                f.settings.lightColor[1] = 140;
                f.settings.lightColor[2] = 255;
                const bool wholeBox = (flags & 1) != 0;
                std::mt19937 rng(seed);
                std::uniform_real_distribution<float> u(0.0f, 1.0f);
                const int64_t n = int64_t(W) * H;
                GridBuffer highlight(rf.alloc, n);
                for (std::size_t i = 0; i < std::size_t(n); ++i) {
                    GridBuffer* planes[3] = {&f.refractR, &f.refractG, &f.refractB};
                    for (GridBuffer* p : planes) {
                        const float pick = u(rng);
                        (*p)[i] = pick < 0.02f ? nan : (pick < 0.1f ? 1.0f + u(rng) : u(rng));
                    }
                    // Lit in patches of about 16 pixels: some vectors have no lit lane.
                    if ((i / 16) % 3 == 1) highlight[i] = u(rng) < 0.2f ? 0.0005f : 2.0f * u(rng);
                }
                CompositePlanes comp(rf.alloc, n);
                FillPlanes(comp, std::size_t(n), kSentinelValue);
                CompositePlanes plain(rf.alloc, n);
                FillPlanes(plain, std::size_t(n), kSentinelValue);
                const float tint[3] = {220.0f / 255.0f, 0.0f, 0.0f};
                const float light[3] = {0.0f, 140.0f / 255.0f, 1.0f};
                for (int y = box.minY; y <= box.maxY; ++y)
                    for (int x = box.minX; x <= box.maxX; ++x) {
                        const std::size_t i = std::size_t(y * W + x);
                        float a = f.coverage[i];
                        if (a < 0.01f) {
                            if (wholeBox) plain.a[i] = 0.0f;
                            continue;
                        }
                        const float h = highlight[i];
                        const GridBuffer* src[3] = {&f.refractR, &f.refractG, &f.refractB};
                        GridBuffer* dst[3] = {&plain.r, &plain.g, &plain.b};
                        for (int c = 0; c < 3; ++c) {
                            float v = (*src[c])[i];
                            if (flags & 4) v = v + (tint[c] - v) * f.settings.tintOpacity;
                            if (h > 0.001f) {
                                const float lit = h * light[c] + v;
                                v = lit < 1.0f ? lit : 1.0f;
                            }
                            (*dst[c])[i] = v;
                        }
                        if (flags & 2) {
                            float e = f.distField[i] / f.settings.featherPx;
                            e = e < 0.0f ? 0.0f : (e < 1.0f ? e : 1.0f);
                            a = a * (e * e) * (3.0f - 2.0f * e);
                        }
                        plain.a[i] = a * f.settings.opacity;
                    }
                ShadeGlass(f, highlight.data(), comp, wholeBox);
                const std::size_t bytes = std::size_t(n) * sizeof(float);
                EXPECT_EQ(std::memcmp(comp.r.data(), plain.r.data(), bytes), 0) << flags;
                EXPECT_EQ(std::memcmp(comp.g.data(), plain.g.data(), bytes), 0) << flags;
                EXPECT_EQ(std::memcmp(comp.b.data(), plain.b.data(), bytes), 0) << flags;
                EXPECT_EQ(std::memcmp(comp.a.data(), plain.a.data(), bytes), 0)
                    << "box width " << boxW << " flags " << flags;
            }
}

// The glass shading with the distance plane as its alpha plane (each pixel's
// distance read, then its alpha written) gives the planes a separate alpha
// plane gets, bit for bit: both vector paths, box widths that leave every lane
// tail, feathered or not.
TEST(GlassShading, AlphaInTheDistancePlane) {
    const int W = 45, H = 12;
    unsigned seed = 300;
    for (int boxW : {1, 3, 4, 5, 8, 9, 13, 16, 17, 43})
        for (float featherPx : {0.0f, 2.5f})
            for (SimdPath path : {SimdPath::kSse2, SimdPath::kAvx2}) {
                const BBox box{1, 1, boxW, 10};
                RandomFrame a(W, H, box, seed), b(W, H, box, seed);
                ++seed;
                std::mt19937 rng(seed);
                std::uniform_real_distribution<float> u(0.0f, 1.0f);
                const int64_t n = int64_t(W) * H;
                GridBuffer highlight(a.alloc, n);
                for (int64_t i = 0; i < n; ++i) {
                    const float r = u(rng), g = u(rng), bl = u(rng);
                    highlight[std::size_t(i)] = u(rng) < 0.5f ? 0.0f : 2.0f * u(rng);
                    for (RandomFrame* rf : {&a, &b}) {
                        rf->frame.refractR[std::size_t(i)] = r;
                        rf->frame.refractG[std::size_t(i)] = g;
                        rf->frame.refractB[std::size_t(i)] = bl;
                    }
                }
                for (RandomFrame* rf : {&a, &b}) {
                    Frame& f = rf->frame;
                    f.simd = path;
                    f.settings.tintOpacity = 0.2f;
                    f.settings.tintColor[2] = 90;
                    f.settings.lightColor[0] = 250;
                    f.settings.featherPx = featherPx;
                    f.settings.opacity = 0.8f;
                }
                CompositePlanes ca(std::move(a.frame.refractR), std::move(a.frame.refractG),
                                   std::move(a.frame.refractB), GridBuffer(a.alloc, n));
                ShadeGlass(a.frame, highlight.data(), ca, true);
                CompositePlanes cb(std::move(b.frame.refractR), std::move(b.frame.refractG),
                                   std::move(b.frame.refractB), std::move(b.frame.distField));
                ShadeGlass(b.frame, highlight.data(), cb, true);
                const std::size_t bytes = std::size_t(n) * sizeof(float);
                EXPECT_EQ(std::memcmp(ca.r.data(), cb.r.data(), bytes), 0) << boxW;
                EXPECT_EQ(std::memcmp(ca.g.data(), cb.g.data(), bytes), 0) << boxW;
                EXPECT_EQ(std::memcmp(ca.b.data(), cb.b.data(), bytes), 0) << boxW;
                EXPECT_EQ(std::memcmp(ca.a.data(), cb.a.data(), bytes), 0)
                    << "box width " << boxW << " feather " << featherPx;
            }
}

TEST(OpticsToOutput, EveryFailedAllocationUnwinds) {
    // Fails each allocation from the optics pass on, in turn: the failure leaves as
    // std::bad_alloc and every buffer is released once the frame goes.
    const int W = 30, H = 22;
    TestWorld src(W, H, false, 8);
    FillValidPattern(src, 3);
    // The frame lives inside the lambda, so its buffers are released on return or during
    // unwinding, before the caller looks at live().
    auto run = [&](CountingAllocator& alloc, TestWorld& out) {
        RandomFrame rf(W, H, BBox{2, 2, 26, 19}, 8, &alloc);
        RenderSettings& s = rf.frame.settings;
        s = ShadowSettings(0.4f, 4.0f, 3.0f, 0.7853982f, false, 2);
        // Refraction, both blurs, highlight and shadow all get non-zero settings, so that stages
        // which allocate only when in use are part of the count.
        s.strengthPx = 100;
        s.thicknessPx = 3;
        s.edgeBlurPx = 4;
        s.specularIntensity = 300;
        s.specularEdgeWidthPx = 4;
        s.opacity = 1;
        rf.frame.source = &src.def();
        rf.frame.output = &out.def();
        RenderOpticsToOutput(rf.frame);
    };
    CountingAllocator counting;
    TestWorld out(W, H, false, 8);
    // A run without failures counts the allocations. The fixed seeds make later runs repeat the
    // same sequence, so an index k means the same allocation each time.
    run(counting, out);
    const long total = counting.allocations();
    EXPECT_EQ(counting.live(), 0);
    // Indices count from 0, so 0 to 11 belong to the frame and the loop starts with the first one
    // made by the passes. If RandomFrame gains or loses a buffer, this number has to follow.
    const long setup = 12;  // the frame's own buffers, made by RandomFrame
    // Without this check a total of 12 or less would leave the loop empty and the test would pass
    // without failing a single allocation.
    ASSERT_GT(total, setup);
    for (long k = setup; k < total; ++k) {
        CountingAllocator failing(k);
        TestWorld o(W, H, false, 8);
        EXPECT_THROW(run(failing, o), std::bad_alloc) << "allocation " << k;
        EXPECT_EQ(failing.live(), 0) << "allocation " << k;
    }
}

}  // namespace
}  // namespace quellith::test
