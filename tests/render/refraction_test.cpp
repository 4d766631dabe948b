// Optics: per-frame values, the rim displacement and the optics pass.
#include "refraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "avx2_kernels.h"
#include "lanes.h"
#include "optics_fixtures.h"
#include "optics_reference.h"
#include "optics_rows.h"
#include "shape_geometry.h"

namespace quellith::test {
namespace {

// The supersampling fields are derived from the resolved quality, never passed in, so shift and
// factor agree. The tests below expect factor 1 at quality 2 and factor 2 at quality 4.
RenderSettings Settings(int quality, bool deep, float strengthPx, float ior, float chroma) {
    RenderSettings s;
    s.quality = ResolveQuality(quality);
    s.ssShift = s.quality.ssShift;
    s.ssFactor = 1 << s.ssShift;
    s.ssFactorF = float(s.ssFactor);
    s.is16Bit = deep;
    s.strengthPx = strengthPx;
    s.ior = ior;
    s.chromaAmount = chroma;
    return s;
}

// Only the two geometry fields given here are set, and the source has a size but no pixels, so it
// serves for set-up values and not for a pass. The default sizes give a source scale of 1.
OpticsSetup OpticsFor(float bevelWidth, float halfMinSide, const RenderSettings& s, int gridW = 100,
                      int gridH = 100, int srcW = 100, int srcH = 100) {
    ShapeGeometry g;
    g.bevelWidth = bevelWidth;
    g.halfMinSide = halfMinSide;
    PF_LayerDef src{};
    src.width = srcW;
    src.height = srcH;
    return MakeOpticsSetup(s, g, gridW, gridH, src);
}

TEST(Refraction, PerFrameValues) {
    const RenderSettings std2 = Settings(2, false, 120, 1.5f, 50);
    OpticsSetup s = OpticsFor(31.5f, 90, std2, 1920, 1080, 3840, 2160);
    EXPECT_EQ(s.srcScaleX, 2.0f);
    EXPECT_EQ(s.srcScaleY, 2.0f);
    // The gain is 1.5 x the strength of 120.
    EXPECT_EQ(s.refractGain, 180.0f);
    EXPECT_EQ(s.maxOffset, 81.0f);  // 0.9 x halfMinSide
    EXPECT_EQ(s.rimFadeWidth, 16.0f);
    EXPECT_EQ(s.rimDivisor, 15.75f);
    EXPECT_EQ(s.iorRed, 0.0f);  // Amount 50: 1.5 x (1 - 1)
    // Blue mirrors red around the index: 1.5 x (1 + 1) = 3.
    EXPECT_EQ(s.iorBlue, 3.0f);
    EXPECT_FALSE(s.bicubic);

    // With half the smaller side at 2000, the 0.9 rule would allow 1800, so here the fixed ceiling
    // decides instead. The bevel of 1.5 halves to 0.75, which is below the floor of the divisor.
    s = OpticsFor(1.5f, 2000, Settings(4, true, 10, 1, 0), 3840, 2160, 1920, 1080);
    EXPECT_EQ(s.srcScaleX, 0.5f);
    EXPECT_EQ(s.maxOffset, 1000.0f);  // 500 x ssFactor at Ultra
    EXPECT_EQ(s.rimFadeWidth, 32.0f);
    EXPECT_EQ(s.rimDivisor, 1.0f);  // floor of max(0.5 x bevelWidth, 1)
    EXPECT_TRUE(s.bicubic);
    EXPECT_TRUE(s.is16Bit);
    EXPECT_EQ(OpticsFor(8, 2000, Settings(2, false, 10, 1, 0)).maxOffset, 500.0f);
}

TEST(Refraction, RimAndInteriorDoNotMove) {
    const OpticsSetup s = OpticsFor(20, 200, Settings(2, false, 300, 1.5f, 5));
    // Two different factors bring the offset to 0: at d = 0 the fade from the rim has not begun,
    // and from d = 20 on nothing is left of 1 - d / bevelWidth.
    const float still[] = {0.0f, 20.0f, 20.5f, 1000.0f};  // rim, bevelWidth and beyond
    for (float d : still) {
        const RimOffsets o = ComputeRimOffsets(s, d);
        EXPECT_EQ(o.main, 0.0f) << d;
        EXPECT_FALSE(o.disperse) << d;
    }
    // Guards against a pass by default: an offset of 0 at every distance would satisfy the loop
    // above.
    EXPECT_GT(ComputeRimOffsets(s, 8.0f).main, 0.5f);
}

TEST(Refraction, IorOneLeavesTheBulgeAlone) {
    // With an index of 1 light is not bent and with Amount 0 it is not split, so the main offset
    // consists of the bulge alone. The cap of 0.9 x 200 = 180 is far away.
    const OpticsSetup s = OpticsFor(20, 200, Settings(2, false, 100, 1.0f, 0));
    for (float d : {2.0f, 5.0f, 9.0f, 14.0f}) {
        const float p = 1.0f - d / 20.0f;
        const float uc = std::min((20.0f - d) / 10.0f, 1.0f);
        const float su = uc * uc * (3 - 2 * uc);
        const float e = std::min(d / 16.0f, 1.0f);
        // For d = 5: p = 0.75 and its tenth power is 0.0563, su is 1, and e = 0.3125 gives a fade
        // of 0.232. The bulge is 0.3 x 0.0563 x 150 x 0.232, about 0.59; the 150 is 1.5 x the
        // strength of 100.
        const float bulge = 0.3f * std::pow(p, 10.0f) * su * 150.0f * (e * e * (3 - 2 * e));
        // The tolerance grows with the bulge but keeps a fixed part, since at d = 14 the bulge is
        // nearly 0 and a purely relative limit would be too tight.
        EXPECT_NEAR(ComputeRimOffsets(s, d).main, bulge, 1e-3f * (1 + bulge)) << d;
    }
}

TEST(Refraction, DispersionThresholds) {
    // d = 8 inside a 20-pixel bevel: O is well above 0.5 at strength 300,
    // and about 0.27 at strength 0.5.
    const struct {
        float strength, chroma;
        bool disperse;
    } cases[] = {
        {300, 0.1f, false},                                          // Amount must exceed 0.1
        {300, 0.11f, true}, {300, 2.0f, true}, {0.5f, 2.0f, false},  // O must exceed 0.5
        {300, 0.0f, false},
    };
    for (const auto& c : cases) {
        const OpticsSetup s = OpticsFor(20, 200, Settings(2, false, c.strength, 1.5f, c.chroma));
        const RimOffsets o = ComputeRimOffsets(s, 8.0f);
        EXPECT_EQ(o.disperse, c.disperse) << c.strength << " " << c.chroma << " O " << o.main;
        // Red and blue are looked at only when the pixel disperses; otherwise the main offset is
        // the one that counts.
        if (o.disperse) {
            EXPECT_LT(o.red, o.main);  // a smaller index bends less
            EXPECT_GT(o.blue, o.main);
        }
    }
}

TEST(Refraction, IorRedZeroUsesTheSineCap) {
    const OpticsSetup s = OpticsFor(20, 200, Settings(2, false, 100, 1.5f, 50));
    // The case depends on the index being exactly 0, where dividing a sine by it has no finite
    // result. If the set-up ever gave a tiny positive value instead, the test would miss what it
    // is for.
    ASSERT_EQ(s.iorRed, 0.0f);
    const RimOffsets o = ComputeRimOffsets(s, 6.0f);
    ASSERT_TRUE(o.disperse);
    EXPECT_TRUE(std::isfinite(o.red));
    // Must equal the reference exactly, so being finite and below the cap is not enough.
    EXPECT_EQ(o.red, ReferenceRim(s, 6.0f).red);
    EXPECT_LE(o.red, s.maxOffset);
}

TEST(Refraction, ShortcutMatchesFullTrigonometry) {
    const float bevels[] = {1.0f, 8.0f, 31.5f};
    const float iors[] = {1.0f, 1.5f, 3.0f};
    const float chromas[] = {0.0f, 2.0f, 50.0f};
    long n = 0;
    for (float bevel : bevels)
        for (float ior : iors)
            for (float chroma : chromas)
                for (int ss : {2, 4}) {
                    // The loop variable ss is handed over as the quality level, not as the factor.
                    // Half a smaller side of 40 caps the offsets at 36, low against the gain of
                    // 360.
                    const OpticsSetup s =
                        OpticsFor(bevel, 40, Settings(ss, false, 240, ior, chroma));
                    // The step of 1/16 is exact in binary, so d collects no rounding error. The
                    // range starts outside the glass at -0.5 and runs well past the bevel; for a
                    // bevel of 8 it ends at 60.
                    for (float d = -0.5f; d <= 2.5f * bevel + 40; d += 0.0625f) {
                        const RimOffsets a = ComputeRimOffsets(s, d), b = ReferenceRim(s, d);
                        ASSERT_EQ(a.main, b.main)
                            << bevel << " " << ior << " " << chroma << " d " << d;
                        ASSERT_EQ(a.disperse, b.disperse);
                        if (a.disperse) {
                            ASSERT_EQ(a.red, b.red);
                            ASSERT_EQ(a.blue, b.blue);
                        }
                        ++n;
                    }
                }
    // Makes sure the loops really ran. The ranges give about 64000 distances in all.
    EXPECT_GT(n, 10000);
}

TEST(Refraction, PassMatchesReference) {
    // Grids 41 x 33 and 40 x 30; sources of the grid's size (direct reads),
    // of half its size (every other undisplaced pixel at a whole source
    // column) and of others.
    const struct {
        // The sources are width and height pairs. Among them are one of a single pixel and some
        // scaled along one axis only, so a mix-up of the two scales would show.
        int W, H;
        BBox box;
        int sources[4][2];
    } grids[] = {
        {41, 33, BBox{3, 2, 37, 30}, {{41, 33}, {82, 66}, {29, 17}, {1, 1}}},
        {40, 30, BBox{0, 1, 39, 29}, {{20, 15}, {20, 30}, {40, 15}, {40, 30}}},
    };
    unsigned seed = 1;
    for (const auto& grid : grids)
        for (int quality : {1, 3, 4})
            for (bool deep : {false, true})
                for (const auto& sz : grid.sources)
                    for (float chroma : {0.0f, 3.0f}) {
                        const int W = grid.W, H = grid.H;
                        const BBox box = grid.box;
                        TestWorld src(sz[0], sz[1], deep, 12);
                        FillValidPattern(src, seed);
                        // Both frames are built from the same seed and thus hold the same input;
                        // only the pass that runs on them differs.
                        RandomFrame fast(W, H, box, seed), ref(W, H, box, seed);
                        // Every other frame has distances on a 1/8 pixel lattice, as
                        // the Draft and Standard fields repeat values: the remembered
                        // offsets are then reused many times.
                        const bool lattice = seed % 2 == 0;
                        // Raised only after the pattern, both frames and the lattice choice have
                        // used it. As the innermost loop has two rounds, the parity follows
                        // chroma: frames with chroma 3 are the ones on the lattice.
                        ++seed;
                        for (RandomFrame* rf : {&fast, &ref}) {
                            rf->frame.settings = Settings(quality, deep, 200, 1.45f, chroma);
                            rf->frame.source = &src.def();
                            // Both frames have to be rounded alike or their inputs would differ. A
                            // distance of 3.3 becomes 26 / 8 = 3.25, and one below 1/16 becomes 0,
                            // the rim, where nothing moves.
                            if (lattice)
                                for (std::size_t i = 0; i < std::size_t(W * H); ++i)
                                    rf->frame.distField[i] =
                                        std::round(rf->frame.distField[i] * 8.0f) / 8.0f;
                        }
                        // One set-up serves both passes, so a difference can only come from the
                        // pass itself.
                        const OpticsSetup s = MakeOpticsSetup(fast.frame.settings,
                                                              fast.frame.geometry, W, H, src.def());
                        RefractSource(fast.frame, s);
                        ReferenceRefract(ref.frame, s);
                        for (std::size_t i = 0; i < std::size_t(W * H); ++i) {
                            ASSERT_EQ(fast.frame.refractR[i], ref.frame.refractR[i]) << i;
                            ASSERT_EQ(fast.frame.refractG[i], ref.frame.refractG[i]) << i;
                            ASSERT_EQ(fast.frame.refractB[i], ref.frame.refractB[i]) << i;
                            // Pixels that are not glass must hold 0, not merely agree with the
                            // reference.
                            if (fast.frame.coverage[i] < 0.01f) {
                                ASSERT_EQ(fast.frame.refractR[i], 0.0f);
                            }
                        }
                    }
}

TEST(Refraction, UndisplacedPixelsReadTheirScaledPosition) {
    // A Source Layer twice the grid's size; deep inside (d >= bevelWidth) the
    // glass shows the source pixel at (2x, 2y). Its alpha plays no part.
    const int W = 12, H = 10;
    TestWorld src(2 * W, 2 * H, false, 8);
    FillValidPattern(src, 99);
    RandomFrame rf(W, H, BBox{1, 1, 10, 8}, 5);
    Frame& f = rf.frame;
    f.settings = Settings(2, false, 500, 1.5f, 10);
    f.source = &src.def();
    for (std::size_t i = 0; i < std::size_t(W * H); ++i) {
        // Partly covered on purpose: the expected colours below are not multiplied by 0.75, so the
        // pass must leave coverage out of what it stores.
        f.coverage[i] = 0.75f;
        f.distField[i] = 50.0f;
    }
    f.coverage[std::size_t(4 * W + 4)] = 0.0099f;  // below the glass threshold
    RefractSource(f, MakeOpticsSetup(f.settings, f.geometry, W, H, src.def()));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t i = std::size_t(y * W + x);
            // The box is inclusive at both ends, hence 1 to 10 and 1 to 8. Outside it, and at the
            // one pixel below the threshold, the planes must be 0.
            const bool inBox = x >= 1 && x <= 10 && y >= 1 && y <= 8 && !(x == 4 && y == 4);
            const PF_Pixel p = src.Px8(2 * x, 2 * y);
            // Exact equality works because a position on a whole source pixel needs no
            // interpolation, leaving just the division by 255.
            EXPECT_EQ(f.refractR[i], inBox ? float(p.red) / 255.0f : 0.0f) << x << "," << y;
            EXPECT_EQ(f.refractG[i], inBox ? float(p.green) / 255.0f : 0.0f);
            EXPECT_EQ(f.refractB[i], inBox ? float(p.blue) / 255.0f : 0.0f);
        }
}

TEST(Refraction, DisplacedPositionsLanesMatchRadialDirection) {
    // The row kernel of displaced pixels' positions on four and eight lanes
    // against RadialDirection and the positions worked out one by one, bit
    // for bit: columns on and beside the centroid (a direction of length 0
    // or below 0.001), distances below and at 0.5, offsets of both signs and
    // +-0, one and three offsets, at counts that leave every lane tail.
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const float centroids[][2] = {{40.0f, 7.0f}, {40.0005f, 7.0f}, {12.25f, 30.5f}};
    for (const auto& centre : centroids)
        for (float scale : {1.0f, 0.5f, 0.37f})
            for (int offsets : {1, 3})
                for (int count = 0; count <= 19; ++count) {
                    ShapeGeometry g;
                    g.centroidX = centre[0];
                    g.centroidY = centre[1];
                    // Even counts put the row on y = 7, the height of two of the centroids.
                    // Together with column 40 this gives directions of length 0 and 0.0005.
                    const int y = 7 + count % 2;
                    const std::size_t n = std::size_t(count);
                    std::vector<int> xs(n);
                    std::vector<float> dist(n), offset[3];
                    for (std::size_t k = 0; k < n; ++k) {
                        xs[k] = k % 5 == 0 ? 40 : int(u(rng) * 80.0f);
                        const float pick = u(rng);
                        // One distance in five lies below 0.5 and one in ten is exactly 0.5, so
                        // both sides of that limit and the limit itself occur often.
                        dist[k] =
                            pick < 0.2f ? 0.5f * u(rng) : (pick < 0.3f ? 0.5f : 30.0f * u(rng));
                    }
                    for (auto& o : offset) {
                        o.resize(n);
                        for (std::size_t k = 0; k < n; ++k) {
                            const float pick = u(rng);
                            o[k] =
                                pick < 0.1f ? -0.0f : (pick < 0.2f ? 0.0f : 60.0f * u(rng) - 20.0f);
                        }
                    }
                    // Reference: RadialDirection and the positions, pixel by pixel.
                    std::vector<float> want(6 * n);
                    for (std::size_t k = 0; k < n; ++k) {
                        const Direction d = RadialDirection(g, xs[k], y, dist[k]);
                        for (int c = 0; c < offsets; ++c) {
                            const float o = offset[c][k];
                            // The results lie in blocks of n, x before y for each offset. With n =
                            // 5, entry 2 of offset 1 has its x at 2 x 5 + 2 = 12 and its y at 3 x
                            // 5 + 2 = 17.
                            want[(2 * c) * n + k] = (float(xs[k]) + d.x * o) * scale;
                            want[(2 * c + 1) * n + k] = (float(y) + d.y * o) * scale;
                        }
                    }
                    for (int lanes : {4, 8}) {
#if !defined(QUELLITH_AVX2_KERNELS)
                        if (lanes == 8) continue;
#else
                        if (lanes == 8 && !SimdPathAvailable(SimdPath::kAvx2)) continue;
#endif
                        // The extra last element is a guard: with three offsets the last block
                        // ends right before it, so a write past the row changes the -7. It also
                        // gives the pointers something to point to when n is 0.
                        std::vector<float> got(6 * n + 1, -7.0f);
                        DisplacedRow row{};
                        row.x = xs.data();
                        row.dist = dist.data();
                        row.offsets = offsets;
                        // All three slots get pointers even when only one offset is used; the
                        // field offsets tells the kernel how many to work on.
                        for (int c = 0; c < 3; ++c) {
                            row.offset[c] = offset[c].data();
                            row.xs[c] = got.data() + (2 * c) * n;
                            row.ys[c] = got.data() + (2 * c + 1) * n;
                        }
                        row.fy = float(y);
                        row.centroidX = g.centroidX;
                        row.centroidY = g.centroidY;
                        row.scaleX = scale;
                        row.scaleY = scale;
                        int k = 0;
#if defined(QUELLITH_AVX2_KERNELS)
                        if (lanes == 8) k = avx2::DisplacedPositionsLanes(row, 0, count);
#endif
                        if (lanes == 4) k = DisplacedPositionsLanes<Lanes4>(row, 0, count);
                        // The kernel does whole vectors only and returns the first entry it left.
                        // For a count of 19 that is 16 on either width, and the remaining three
                        // are for the caller.
                        ASSERT_EQ(k, count - count % lanes);
                        for (std::size_t i = 0; i < std::size_t(k); ++i)
                            for (int c = 0; c < offsets; ++c)
                                for (int axis = 0; axis < 2; ++axis) {
                                    const std::size_t at = std::size_t(2 * c + axis) * n + i;
                                    // Compared as bytes, so the sign of a zero has to match as
                                    // well.
                                    ASSERT_EQ(std::memcmp(&got[at], &want[at], sizeof(float)), 0)
                                        << lanes << " lanes, count " << count << " entry " << i
                                        << " offset " << c << " axis " << axis << ": " << got[at]
                                        << " want " << want[at];
                                }
                        EXPECT_EQ(got[6 * n], -7.0f);
                    }
                }
}

// RimLanes' one-by-one meaning, n lanes at a time: the rows' lists that the
// pass would append to, and where it stops.
struct RimLists {
    // The member stop is the first column not taken, from which the pass would go on pixel by
    // pixel.
    int stop = 0, moved = 0, dispersed = 0;
    // A one-position pixel adds four numbers ending in the mark 1, a dispersing one six ending in
    // 2. The marks keep the two kinds apart in a single list.
    std::vector<float> values;  // columns, distances and offsets, in order
};

RimLists ReferenceRim(const RimRow& r, int x, int last, int n) {
    RimLists out;
    // Both ends are inclusive and a vector must fit as a whole. From 1 to 10 with four lanes, the
    // vectors start at 1 and 5, and the row stops at 9.
    for (; x + n - 1 <= last; x += n) {
        int kinds = 0;  // bit 0: a one-position pixel, bit 1: a dispersing one
        for (int k = x; k < x + n; ++k) {
            const float d = r.dist[k];
            // The form of the tests decides about NaN: a NaN coverage is not below 0.01 and
            // passes, while a NaN distance fails the negated comparison and is refused. Bit 2, the
            // 4, marks a lane that spoils its vector.
            if (r.coverage[k] < 0.01f || !(d / r.bevelWidth < 1.0f) || d <= 0.0f) kinds |= 4;
            std::uint32_t bits;
            std::memcpy(&bits, &d, 4);
            // A slot is four floats: the bits of the distance as key, the main offset and two
            // more. The product wraps at 32 bits and the shift keeps its top bits, so a shift of
            // 24 gives slots 0 to 255.
            const float* e = r.memo + 4 * ((bits * 2654435761u) >> r.shift);
            std::uint32_t key;
            std::memcpy(&key, e, 4);
            // Different distances can share a slot, so the key has to match bit for bit. An offset
            // of -0 equals 0 and is refused too, but NaN does not and goes on.
            if (key != bits || e[1] == 0.0f) kinds |= 4;
            // An offset of exactly 0.5, or NaN, fails the comparison and counts as one position.
            // Without dispersion this holds for all lanes.
            kinds |= r.disperses && e[1] > 0.5f ? 2 : 1;
        }
        // Only a uniform vector is taken: 3 means both kinds are mixed, and 4 or more that a lane
        // was refused. Nothing of such a vector is appended, not even its good lanes before the
        // bad one.
        if (kinds != 1 && kinds != 2) break;
        for (int k = x; k < x + n; ++k) {
            const float* e = r.memo + 4 * ((std::uint32_t([&] {
                                                std::uint32_t b;
                                                std::memcpy(&b, &r.dist[k], 4);
                                                return b;
                                            }()) *
                                            2654435761u) >>
                                           r.shift);
            if (kinds == 2) {
                // The main offset e[1] goes in the middle, between e[2] and e[3], the order in
                // which the kernel must fill its three offset lists.
                out.values.insert(out.values.end(), {float(k), r.dist[k], e[2], e[1], e[3], 2});
                ++out.dispersed;
            } else {
                out.values.insert(out.values.end(), {float(k), r.dist[k], e[1], 1});
                ++out.moved;
            }
        }
    }
    out.stop = x;
    return out;
}

TEST(Refraction, RimLanesMatchThePixelByPixelPass) {
    // Rows of vectors that RimLanes takes (all moved, all dispersing) and
    // that it must leave to the pass: a lane not glass (a NaN coverage is
    // glass), on or past the rim (d 0, -0, NaN, at the bevel), missing from
    // the memo, not moved (O +-0; NaN moves), dispersing and not mixed; with
    // and without dispersion, on four and eight lanes.
    constexpr int kShift = 24;  // 256 slots
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int trial = 0; trial < 300; ++trial) {
        const int width = 8 + int(rng() % 41);
        const float bevel = 20.0f;
        // Zeroed slots count as empty: their key is the bits of distance 0, which is refused
        // before the memo matters.
        std::vector<float> memo(4 * 256, 0.0f);
        std::vector<float> cov(static_cast<std::size_t>(width), 1.0f);
        std::vector<float> dist(static_cast<std::size_t>(width));
        const auto bitsOf = [](float v) {
            std::uint32_t b;
            std::memcpy(&b, &v, 4);
            return b;
        };
        // Overwrites whatever the slot held. When two distances of a row collide, the earlier one
        // is no longer found, which is one more way for a vector to be refused.
        const auto remember = [&](float d, float main) {
            float* e = memo.data() + 4 * (bitsOf(d) * 2654435761u >> kShift);
            std::uint32_t b = bitsOf(d);
            std::memcpy(e, &b, 4);
            e[1] = main;
            e[2] = main * 1.25f;
            e[3] = main * 0.75f;
        };
        for (int x = 0; x < width; ++x) {
            const std::size_t k = std::size_t(x);
            dist[k] = 0.01f + 19.9f * u(rng);
            // Runs of eight dispersing (O above 0.5) or one-position pixels.
            const bool dispersing = (x / 8 + trial) % 3 != 0;
            // The ranges, 0.6 to 2.6 and 0.01 to 0.46, stay clear of the 0.5 limit, which has its
            // own case below. The trial number shifts the runs, so vectors also straddle a change
            // of kind.
            remember(dist[k], dispersing ? 0.6f + 2.0f * u(rng) : 0.01f + 0.45f * u(rng));
            // At 0.93 per lane, a vector of four stays untouched about 75 times in 100 and one of
            // eight about 56 times, so long runs and early stops both occur.
            if (u(rng) < 0.93f) continue;  // most lanes are taken; some break their vector
            switch (rng() % 9) {
                case 0: cov[k] = 0.005f; break;
                case 1: cov[k] = nan; break;
                case 2: dist[k] = u(rng) < 0.5f ? 0.0f : -0.0f; break;
                case 3: dist[k] = nan; break;
                case 4: dist[k] = bevel; break;
                // The next float up differs in its bits, so the key stored for the old distance no
                // longer matches, however close the two are.
                case 5: dist[k] = std::nextafter(dist[k], 30.0f); break;  // not remembered
                case 6: remember(dist[k], u(rng) < 0.5f ? 0.0f : -0.0f); break;
                case 7: remember(dist[k], nan); break;
                // Exactly 0.5 is not above the limit, so in a run of dispersing pixels this lane
                // makes its vector mixed.
                default: remember(dist[k], 0.5f); break;
            }
        }
        for (bool disperses : {true, false})
            for (int lanes : {4, 8}) {
#if defined(QUELLITH_AVX2_KERNELS)
                if (lanes == 8 && !SimdPathAvailable(SimdPath::kAvx2)) continue;
#else
                if (lanes == 8) continue;
#endif
                const std::size_t w = std::size_t(width);
                std::vector<int> movedX(w + 8, -1), dispersedX(w + 8, -1);
                // Six lists in one buffer, each w + 8 long: two for moved pixels, then the
                // distance and three offsets for dispersing ones. The spare entries leave room
                // behind a list that takes the whole row.
                std::vector<float> lists(6 * (w + 8), -1.0f);
                RimRow r{};
                r.coverage = cov.data();
                r.dist = dist.data();
                r.bevelWidth = bevel;
                r.memo = memo.data();
                r.shift = kShift;
                r.disperses = disperses;
                r.movedX = movedX.data();
                r.movedDist = lists.data();
                r.movedOffset = lists.data() + (w + 8);
                r.dispersedX = dispersedX.data();
                r.dispersedDist = lists.data() + 2 * (w + 8);
                for (int c = 0; c < 3; ++c) r.dispersedOffset[c] = lists.data() + (3 + c) * (w + 8);
                // Starts off the multiples of eight, so vectors cut across the runs. It is drawn
                // after the skip for missing lanes, so later trials get different rows on a
                // processor without eight.
                const int from = int(rng() % 3);
                const RimLists want = ReferenceRim(r, from, width - 1, lanes);
                int moved = 0, dispersed = 0, stop = 0;
#if defined(QUELLITH_AVX2_KERNELS)
                if (lanes == 8) stop = avx2::RimLanes(r, from, width - 1, moved, dispersed);
#endif
                if (lanes == 4) stop = RimLanes<Lanes4>(r, from, width - 1, moved, dispersed);
                // The stop is checked first because the lists are read back only up to it.
                ASSERT_EQ(stop, want.stop) << "trial " << trial << ", " << lanes << " lanes";
                ASSERT_EQ(moved, want.moved);
                ASSERT_EQ(dispersed, want.dispersed);
                // The lists in the reference's order, read back the same way.
                std::vector<float> got;
                // Each list is in column order, so one cursor per list is enough to merge them. A
                // column found in neither adds nothing, and the size check below then fails.
                int m = 0, q = 0;
                for (int x = from; x < stop; ++x) {
                    if (m < moved && movedX[std::size_t(m)] == x) {
                        const std::size_t i = std::size_t(m++);
                        got.insert(got.end(), {float(x), r.movedDist[i], r.movedOffset[i], 1});
                    } else if (q < dispersed && dispersedX[std::size_t(q)] == x) {
                        const std::size_t i = std::size_t(q++);
                        got.insert(got.end(),
                                   {float(x), r.dispersedDist[i], r.dispersedOffset[0][i],
                                    r.dispersedOffset[1][i], r.dispersedOffset[2][i], 2});
                    }
                }
                ASSERT_EQ(got.size(), want.values.size()) << "trial " << trial;
                // Compared as bytes (NaN and -0 included); an empty list has no data pointer.
                if (!got.empty()) {
                    ASSERT_EQ(
                        std::memcmp(got.data(), want.values.data(), got.size() * sizeof(float)), 0)
                        << "trial " << trial << ", " << lanes << " lanes";
                }
                // The entry after the last counted one must still be -1: the kernel may not write
                // columns beyond the count it reports.
                EXPECT_EQ(movedX[std::size_t(moved)], -1);
                EXPECT_EQ(dispersedX[std::size_t(dispersed)], -1);
            }
    }
}

}  // namespace
}  // namespace quellith::test
