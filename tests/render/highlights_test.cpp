// Highlights: set-up, strength per pixel and the highlight map.
#include "highlights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "avx2_kernels.h"
#include "double_lanes.h"
#include "gaussian_blur.h"
#include "highlight_rows.h"
#include "lanes.h"
#include "optics_fixtures.h"
#include "refraction.h"

namespace quellith::test {
namespace {

// Pi / 2 as a float, so its sine is 1 but its cosine only nearly 0. Values derived from that
// cosine, such as hx below, are therefore compared with a tolerance.
constexpr float kLightAngleZero = 1.5707964f;  // "Light Angle" 0: light from the top

// Pass ss as 1 or 2. The shift is 1 for 2 and 0 for anything else, so with another factor ssShift
// and ssFactor would disagree. Fields not set here keep what RenderSettings gives them.
RenderSettings SpecularSettings(float intensity, float softness, float edgeWidthPx, float distance,
                                float angleRad, int ss = 1) {
    RenderSettings s;
    s.ssFactor = ss;
    s.ssShift = ss == 2 ? 1 : 0;
    s.ssFactorF = float(ss);
    s.specularIntensity = intensity;
    s.specularSoftness = softness;
    s.specularEdgeWidthPx = edgeWidthPx;
    s.highlightDistance = distance;
    s.lightAngleRad = angleRad;
    return s;
}

// Turns the light angle into the sine and cosine that MakeSpecularSetup gets through the optics
// set-up. The other fields of that set-up are not filled in here.
SpecularSetup SetupFor(const RenderSettings& s) {
    OpticsSetup o;
    o.sinTheta = std::sin(s.lightAngleRad);
    o.cosTheta = std::cos(s.lightAngleRad);
    return MakeSpecularSetup(s, o);
}

TEST(Specular, PerFrameValues) {
    const struct { float distance, e1; } exps[] = {{0, 6}, {50, 3.15f}, {100, 0.3f}, {150, 0.3f}};
    for (const auto& c : exps) {
        const SpecularSetup s = SetupFor(SpecularSettings(300, 1, 8, c.distance, 0.7853982f));
        EXPECT_NEAR(s.e1, c.e1, 1e-5f) << c.distance;
        EXPECT_GE(s.e1, 0.3f);
        EXPECT_EQ(s.e2, 1.5f * s.e1);
    }
    SpecularSetup s = SetupFor(SpecularSettings(300, 1, 8, 50, kLightAngleZero));
    EXPECT_NEAR(s.bandWidth, 9.2f, 1e-6f);
    EXPECT_EQ(s.e3, 10.0f);
    EXPECT_EQ(s.gain, 3.0f);
    // L = (0, -1, 0.5) / sqrt(1.25); H = L + (0, 0, 1), normalised.
    EXPECT_NEAR(s.hx, 0.0f, 1e-6f);
    // Worked through: L is (0, -0.894, 0.447) and L + (0, 0, 1) is (0, -0.894, 1.447), whose
    // length is 1.701. Dividing gives -0.5257 and 0.8507.
    EXPECT_NEAR(s.hy, -0.5257311f, 1e-6f);
    EXPECT_NEAR(s.hz, 0.8506508f, 1e-6f);
    s = SetupFor(SpecularSettings(0, 0, 0.5f, 50, 0, 2));  // band below 1: divisor 1, e3 = 160 / 1
    EXPECT_EQ(s.bandDivisor, 1.0f);
    // The 160 is 80 x the factor of 2. The set-up before it has factor 1 and edge width 8, and the
    // same rule gives 80 / 8 = 10.
    EXPECT_EQ(s.e3, 160.0f);
}

TEST(Specular, StrengthHandWorked) {
    // Light Angle 0, gain 1, e1 = 6, e2 = 9, e3 = 10; at d = 0 the rim factor a is 1.
    const SpecularSetup s = SetupFor(SpecularSettings(100, 0, 8, 0, kLightAngleZero));
    // The lobe is a cosine against H raised to e3 = 10. Without a normal that cosine is hz, giving
    // 0.6 x 0.198 = 0.119; at the top rim it is -hy, giving 0.6 x 0.0016, or about 0.001.
    const float hz10 = std::pow(0.8506508f, 10.0f), hyN10 = std::pow(0.5257311f, 10.0f);
    // The normals are gradients of the coverage and so point into the glass: (0, 1) belongs to the
    // top rim, where coverage grows downwards. In the last row a = 1 - 4 / 8 = 0.5, and the
    // strength is scaled by its square, 0.25.
    const struct {
        const char* what;
        float d, nx, ny, expected;
    } cases[] = {
        {"top rim: primary light", 0, 0, 1, 1.0f + 0.6f * hyN10},
        {"bottom rim: secondary light", 0, 0, -1, 0.35f},
        {"left rim: across the light", 0, 1, 0, 0.0f},
        {"right rim", 0, -1, 0, 0.0f},
        {"no normal: lobe only", 0, 0, 0, 0.6f * hz10},
        {"half the band: a = 0.5", 4, 0, 1, 0.25f * (1.0f + 0.6f * hyN10)},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(HighlightStrength(s, c.d, c.nx, c.ny), c.expected, 2e-6f) << c.what;
    // Intensity 300 takes the top rim past the cap of 3.
    const SpecularSetup strong = SetupFor(SpecularSettings(300, 0, 8, 0, kLightAngleZero));
    // Uncapped, this would be 3 x 1.001, just above 3. The comparison can be exact because the cap
    // itself is the result.
    EXPECT_EQ(HighlightStrength(strong, 0, 0, 1), 3.0f);
}

TEST(Specular, StrengthStaysWithinZeroAndThree) {
    // The two components are drawn separately, so the normals are not of unit length and can be as
    // long as about 1.7. The bounds have to hold for those too.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.2f, 1.2f), dd(0, 12), angle(-4, 4);
    for (int k = 0; k < 20000; ++k) {
        const SpecularSetup s = SetupFor(SpecularSettings(k % 2 ? 300 : 37, 5, 8, 20, angle(rng)));
        // C++ leaves open the order in which these three arguments draw from rng, so compilers may
        // pair the numbers differently. The test checks bounds, not values, and does not depend on
        // it.
        const float h = HighlightStrength(s, dd(rng), u(rng), u(rng));
        ASSERT_GE(h, 0.0f);
        ASSERT_LE(h, 3.0f);
    }
}

// Comparing bits rather than floats tells -0 from +0 and lets a NaN equal a NaN with the same
// bits, neither of which == does.
std::uint32_t BitsOf(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The band's strengths a vector at a time against HighlightStrength, bit for
// bit, on four lanes and (where the processor has it) eight: set-ups whose
// powers take each of PowF's paths (whole and half-whole exponents, general
// ones just above them, below 1 and beyond 16), on unit normals, no normal,
// random vectors and special values.
TEST(Specular, StrengthLanesMatchScalar) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr PowPlan::Kind kWhole = PowPlan::kWholeOrHalf, kGeneral = PowPlan::kGeneral;
    // The kinds k1 to k3 are part of the expectation: they prove that a row really takes the path
    // it was chosen for. The last two distances are neighbouring floats, and that one step is
    // enough to move e1 off the whole number 3.
    const struct {
        float intensity, softness, edge, distance, angle;
        int ss;
        PowPlan::Kind k1, k2, k3;
    } setups[] = {
        {100, 0, 8, 0, kLightAngleZero, 1, kWhole, kWhole, kWhole},    // 6, 9, 10
        {300, 3, 8, 50, 0.7853982f, 2, kGeneral, kGeneral, kGeneral},  // 3.15, 4.725, 20
        {250, 1, 0.5f, 100, -2.1f, 1, kGeneral, kGeneral, kGeneral},   // 0.3, 0.45, 80
        {37, 6, 6, 30, 1.1f, 2, kGeneral, kGeneral, kGeneral},         // 4.29, 6.43, 26.7
        {180, 2, 10, 52.63158f, 3.0f, 2, kWhole, kWhole, kWhole},      // 3, 4.5, 16
        {180, 2, 5, 52.631578f, 3.0f, 1, kGeneral, kGeneral, kWhole},  // 3+, 4.5+, 16
    };
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> u(-1.2f, 1.2f), dd(-1.0f, 12.0f), turn(-3.1416f, 3.1416f);
    std::vector<float> d, nx, ny;
    // 0x1p-140f is a subnormal, below the smallest normal float of 2^-126.
    const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 0x1p-140f, inf, -inf, nan};
    for (int i = 0; i < 4000; ++i) {
        // Because 13 and 8 have no common factor, the indices 0, 13, 26 and so on run through all
        // eight special values.
        d.push_back((i % 13) == 0 ? specials[i % 8] : dd(rng));
        if (i % 5 == 0) {
            nx.push_back(0.0f);
            ny.push_back(0.0f);
        } else if (i % 5 < 3) {
            const float t = turn(rng);
            nx.push_back(std::cos(t));
            ny.push_back(std::sin(t));
        } else {
            nx.push_back((i % 17) == 0 ? specials[i % 8] : u(rng));
            ny.push_back((i % 19) == 0 ? specials[(i / 3) % 8] : u(rng));
        }
    }
    const int n = int(d.size());  // a multiple of 8
    std::vector<float> got(d.size());
    for (const auto& c : setups) {
        const SpecularSetup s =
            SetupFor(SpecularSettings(c.intensity, c.softness, c.edge, c.distance, c.angle, c.ss));
        StrengthLanesSetup lanes;
        // ASSERT leaves the test at once, so the kinds below are read only from a set-up that was
        // accepted.
        ASSERT_TRUE(MakeStrengthLanesSetup(s, lanes)) << c.distance;
        ASSERT_EQ(lanes.e1.kind, c.k1) << c.distance;
        ASSERT_EQ(lanes.e2.kind, c.k2) << c.distance;
        ASSERT_EQ(lanes.e3.kind, c.k3) << c.distance;
        for (int width : {4, 8}) {
#if defined(QUELLITH_AVX2_KERNELS)
            // Checked before the call, since AVX2 instructions fault on a processor without them.
            // The continue also skips the comparison, which would otherwise look at the results
            // left in got by the four-lane run.
            if (width == 8 && !SimdPathAvailable(SimdPath::kAvx2)) continue;
            if (width == 8)
                avx2::HighlightStrengthLanes(lanes, d.data(), nx.data(), ny.data(), got.data(), n);
#else
            if (width == 8) continue;
#endif
            if (width == 4)
                HighlightStrengthLanes<Lanes4, D2>(lanes, d.data(), nx.data(), ny.data(),
                                                   got.data(), n);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(BitsOf(got[i]), BitsOf(HighlightStrength(s, d[i], nx[i], ny[i])))
                    << width << " lanes, set-up e1 " << s.e1 << " e3 " << s.e3 << ", pixel " << i
                    << " (" << d[i] << ", " << nx[i] << ", " << ny[i] << ")";
        }
    }
}

// The map written plainly: strengths, then the blur (always).
GridBuffer ReferenceMap(Frame& f, const SpecularSetup& s) {
    GridBuffer map(f.alloc, int64_t(f.gridWidth) * f.gridHeight);
    for (int y = f.box.minY; y <= f.box.maxY; ++y)
        for (int x = f.box.minX; x <= f.box.maxX; ++x) {
            const std::size_t i = std::size_t(y * f.gridWidth + x);
            // Coverage of exactly 0.01 counts as glass, while a distance of exactly bandWidth is
            // already outside the band. Skipped pixels keep the value the buffer was created with.
            if (f.coverage[i] < 0.01f || f.distField[i] >= s.bandWidth) continue;
            // The unit central-difference gradient of the smoothed coverage.
            float nx = 0.0f, ny = 0.0f;
            // The gradient reads the four direct neighbours, so pixels on the grid's border get no
            // normal. Without this test a box that touches the border would read outside the
            // plane.
            const bool inner = x >= 1 && y >= 1 && x <= f.gridWidth - 2 && y <= f.gridHeight - 2;
            if (inner && f.distField[i] >= 0.5f) {
                const float* c = f.coverageSmooth.data();
                const float gx = c[i + 1] - c[i - 1];
                const float gy = c[i + std::size_t(f.gridWidth)] - c[i - std::size_t(f.gridWidth)];
                const float len = std::sqrt(gx * gx + gy * gy);
                // Where the coverage is flat the length is near 0 and dividing would give noise or
                // NaN, so the normal stays (0, 0). The limit applies to the plain differences,
                // which are not halved.
                if (len > 0.0001f) {
                    nx = gx / len;
                    ny = gy / len;
                }
            }
            map[i] = HighlightStrength(s, f.distField[i], nx, ny);
        }
    const float ss = f.settings.ssFactorF;
    // The size stays above 0 even at softness 0: 1.5 at factor 1. Softness 6 at factor 2 gives 3 +
    // 4.8 = 7.8.
    GaussianBlurChannel(map.data(), f.coverage.data(), f.gridWidth, f.gridHeight,
                        1.5f * ss + 0.4f * f.settings.specularSoftness * ss, f.box, f.alloc);
    return map;
}

TEST(Specular, MapMatchesReference) {
    const int W = 40, H = 31;
    // Boxes of every width modulo 4 (the pass looks at four pixels at a time
    // for the band), at the grid's borders, one pixel wide and one row high.
    const BBox boxes[] = {{1, 2, 38, 29},  {0, 0, 39, 30},  {5, 3, 11, 27},
                          {17, 1, 17, 29}, {2, 14, 36, 14}, {3, 1, 39, 30}};
    unsigned seed = 9;
    for (const BBox& box : boxes)
        for (float intensity : {0.0f, 120.0f, 300.0f})
            for (float softness : {0.0f, 6.0f})
                for (int variant = 0; variant < 4; ++variant) {
                    // Highlight distance 30: every power on PowF's general
                    // path; 0: whole exponents 6 and 9, and 10 (ss 1) or 20.
                    const int ss = 1 + (variant & 1);
                    // Bit 0 of variant selects the factor and the upper half selects distance 0,
                    // so the four variants cover both factors with both kinds of exponent.
                    const float distance = variant < 2 ? 30.0f : 0.0f;
                    RandomFrame rf(W, H, box, seed++);
                    Frame& f = rf.frame;
                    // The seed has already been raised by the line that builds the frame. With
                    // four variants per round its parity follows the variant: factor 1 runs with
                    // kSse2 and factor 2 with kAvx2.
                    f.simd = seed % 2 ? SimdPath::kAvx2 : SimdPath::kSse2;
                    // The edge width changes with the distance to steer e3 as well: 80 / 6 is not
                    // a whole number, while 80 / 8 is 10.
                    f.settings = SpecularSettings(intensity, softness, distance == 0 ? 8 : 6,
                                                  distance, 0.7853982f, ss);
                    OpticsSetup o;
                    o.sinTheta = std::sin(f.settings.lightAngleRad);
                    o.cosTheta = std::cos(f.settings.lightAngleRad);
                    const GridBuffer fast = RenderHighlightMap(f, o);
                    const GridBuffer ref = ReferenceMap(f, MakeSpecularSetup(f.settings, o));
                    // In place, the smoothed coverage's plane becomes the same map.
                    const GridBuffer inPlace = RenderHighlightMapInPlace(f, o);
                    // The in-place call has to come last, because it takes the plane away and
                    // ReferenceMap still needs it for the normals.
                    ASSERT_FALSE(f.coverageSmooth);
                    ASSERT_EQ(std::memcmp(inPlace.data(), ref.data(), ref.size() * sizeof(float)),
                              0)
                        << intensity << " " << softness << " box " << box.minX << "," << box.minY;
                    float peak = 0;
                    for (std::size_t i = 0; i < std::size_t(W * H); ++i) {
                        // Compared by value and pixel by pixel, so that a failure names its index.
                        // The byte comparison above is stricter and also tells -0 from +0.
                        ASSERT_EQ(fast[i], ref[i]) << intensity << " " << softness << " box "
                                                   << box.minX << "," << box.minY << " at " << i;
                        peak = std::max(peak, fast[i]);
                    }
                    if (intensity == 0) {
                        EXPECT_EQ(peak, 0.0f);  // Intensity 0: an all-zero map
                    } else if (box.minX == 1) {
                        EXPECT_GT(peak, 0.0f);
                    }
                }
}

}  // namespace
}  // namespace quellith::test
