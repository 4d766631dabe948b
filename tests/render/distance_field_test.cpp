// Distance field and EDT_1D: hand-worked values, and the whole field against
// a plain transcription of the algorithm on random shapes at every quality.
#include "distance_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gaussian_blur.h"
#include "simd_path.h"
#include "test_host.h"
#include "working_grid.h"

namespace quellith::test {
namespace {

// EDT_1D exactly as written down, single precision throughout.
void PlainEdt(float* f, int n) {
    // The result is the lower envelope of the parabolas (x - q)^2 + f[q]: v holds the positions of
    // those still on the envelope, z[k] the point where parabola k takes over, and k the index of
    // the last one. z needs one element more than v because the last parabola also has a right
    // end.
    std::vector<float> d(n), z(n + 1);
    std::vector<int> v(n);
    // The product is taken in 64 bits, so it cannot overflow for an int position, and is rounded
    // to float once.
    const auto sq = [](int q) { return float(int64_t(q) * q); };
    int k = 0;
    v[0] = 0;
    // The ends stand for minus and plus infinity. Intersections of lines holding 0 to 1e10 stay
    // near 5e9 in size at most, so the first parabola is not popped by the test below and k does
    // not drop under 0.
    z[0] = -1e20f;
    z[1] = 1e20f;
    for (int q = 1; q < n; ++q) {
        float s;
        for (;;) {
            const float qf = float(q), vf = float(v[k]);
            // s is where the parabolas of q and v[k] cross. The grouping and rounding of this
            // expression are part of the reference, since its results are compared bit for bit.
            // For 0, 1e10, 1e10, 1e10, 0 the last element meets the first at (16 - 0) / (8 - 0) =
            // 2.
            s = ((f[q] + sq(q)) - (f[v[k]] + sq(v[k]))) / ((qf + qf) - (vf + vf));
            // If q already wins at or before the start of parabola k, that parabola is hidden
            // everywhere and is dropped, and q is tried against the one before it.
            if (!(z[k] >= s)) break;
            --k;
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = 1e20f;
    }
    // Second pass: q only grows, so k moves forward along the envelope and the whole scan stays
    // linear. At a crossing exactly on q the left parabola is kept.
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < float(q)) ++k;
        const float t = float(q - v[k]);
        d[q] = t * t + f[v[k]];
    }
    // Results are collected in d first, because later positions still read the original f[v[k]].
    std::copy(d.begin(), d.end(), f);
}

// A line of the field as the renderer has always transformed it: as written
// down up to 4096 long, by EDT_1D's double-precision form beyond.
void LineEdt(float* f, int n) {
    if (n <= 4096) {
        PlainEdt(f, n);
    } else {
        BufferAllocator alloc;
        EDT_1D(f, n, alloc);
    }
}

// The distance field as written down: full rows, full columns, a scratch line.
std::vector<float> PlainField(const std::vector<float>& cov, int W, int H, const BBox& box,
                              int quality, int ssFactor) {
    std::vector<float> d(std::size_t(W) * H, 0.0f);
    const float inside = quality < 2 ? 9999.0f : 1e10f;
    for (int y = box.minY; y <= box.maxY; ++y)
        for (int x = box.minX; x <= box.maxX; ++x)
            d[y * W + x] = cov[y * W + x] > 0.5f ? inside : 0.0f;
    if (quality < 2) {
        const int r0 = std::max(1, box.minY), r1 = std::min(box.maxY, H - 2);
        const int c0 = std::max(1, box.minX), c1 = std::min(box.maxX, W - 2);
        const auto at = [&](int x, int y) -> float& { return d[y * W + x]; };
        if (r0 <= r1 && c0 <= c1) {
            for (int y = r0; y <= r1; ++y)
                for (int x = c0; x <= c1; ++x) {
                    float v = at(x, y);
                    if (!(v > 0.0f)) continue;
                    v = std::min(v, at(x - 1, y - 1) + 1.414f);
                    v = std::min(v, at(x, y - 1) + 1.0f);
                    v = std::min(v, at(x + 1, y - 1) + 1.414f);
                    v = std::min(v, at(x - 1, y) + 1.0f);
                    at(x, y) = v;
                }
            for (int y = r1; y >= r0; --y)
                for (int x = c1; x >= c0; --x) {
                    float v = at(x, y);
                    if (!(v > 0.0f)) continue;
                    v = std::min(v, at(x + 1, y + 1) + 1.414f);
                    v = std::min(v, at(x, y + 1) + 1.0f);
                    v = std::min(v, at(x - 1, y + 1) + 1.414f);
                    v = std::min(v, at(x + 1, y) + 1.0f);
                    at(x, y) = v;
                }
        }
    } else {
        std::vector<float> line(std::max(W, H));
        for (int y = box.minY; y <= box.maxY; ++y) {
            std::copy(&d[y * W], &d[y * W] + W, line.begin());
            LineEdt(line.data(), W);
            std::copy(line.begin(), line.begin() + W, &d[y * W]);
        }
        for (int x = box.minX; x <= box.maxX; ++x) {
            for (int y = 0; y < H; ++y) line[y] = d[y * W + x];
            LineEdt(line.data(), H);
            for (int y = 0; y < H; ++y) d[y * W + x] = line[y];
        }
        for (int y = box.minY; y <= box.maxY; ++y)
            for (int x = box.minX; x <= box.maxX; ++x) d[y * W + x] = std::sqrt(d[y * W + x]);
    }
    for (int y = box.minY; y <= box.maxY; ++y)
        for (int x = box.minX; x <= box.maxX; ++x) {
            const float c = cov[y * W + x];
            float& v = d[y * W + x];
            if (c >= 0.5f && c < 1.0f)
                v = (c - 0.5f) + v;
            else if (c > 0.0f && c < 0.5f)
                v = c;
        }
    if (quality >= 3) {
        std::vector<float> mask(d.size(), 0.0f);
        for (int y = box.minY; y <= box.maxY; ++y)
            for (int x = box.minX; x <= box.maxX; ++x)
                if (cov[y * W + x] > 0.0f) mask[y * W + x] = 1.0f;
        BufferAllocator alloc;
        GaussianBlurChannel(d.data(), mask.data(), W, H, 1.5f * float(ssFactor), box, alloc);
    }
    return d;
}

std::vector<float> BuildField(const std::vector<float>& cov, int W, int H, const BBox& box,
                              int quality, int ssFactor, BufferAllocator& alloc,
                              SimdPath simd = ChooseSimdPath()) {
    GridBuffer field;
    BuildDistanceField(cov.data(), W, H, box, ResolveQuality(quality), ssFactor, field, alloc,
                       simd);
    return std::vector<float>(field.data(), field.data() + std::size_t(W) * H);
}

// The vector paths this processor can run.
std::vector<SimdPath> Paths() {
    std::vector<SimdPath> paths{SimdPath::kSse2};
    if (SimdPathAvailable(SimdPath::kAvx2)) paths.push_back(SimdPath::kAvx2);
    return paths;
}

bool BitsEqual(const std::vector<float>& a, const std::vector<float>& b) {
    // Comparing bytes is stricter than comparing floats: 0 and -0 differ here, and NaNs match only
    // with the same bits.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Opaque square of side `side` with its top-left pixel at (x0, y0).
std::vector<float> Square(int W, int H, int x0, int y0, int side) {
    // No bounds are checked: the caller must keep the square inside the grid.
    std::vector<float> cov(std::size_t(W) * H, 0.0f);
    for (int y = y0; y < y0 + side; ++y)
        for (int x = x0; x < x0 + side; ++x) cov[y * W + x] = 1.0f;
    return cov;
}

TEST(Edt1D, HandWorkedLines) {
    BufferAllocator alloc;
    float a[6] = {0, 1e10f, 1e10f, 1e10f, 0, -7.0f};  // the last element is beyond n
    EDT_1D(a, 5, alloc);
    // The middle pixel is 2 away from either zero, hence 4. The unchanged -7 shows that nothing
    // was written past n.
    const float ea[6] = {0, 1, 4, 1, 0, -7.0f};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], ea[i]) << i;
    float b[2] = {1e10f, 0};
    EDT_1D(b, 2, alloc);
    EXPECT_EQ(b[0], 1.0f);
    EXPECT_EQ(b[1], 0.0f);
    // With a single element there is no other parabola, so the value comes back as it was.
    float c[1] = {42.5f};
    EDT_1D(c, 1, alloc);
    EXPECT_EQ(c[0], 42.5f);
}

TEST(Edt1D, SmallIntegersGiveTheExactMinimum) {
    std::mt19937 rng(3);
    BufferAllocator alloc;
    for (int trial = 0; trial < 300; ++trial) {
        // Lengths run from 1 to 60, so squared offsets reach 3481 and sums stay below 4096. Floats
        // hold these integers exactly, which is why the comparison can demand equality.
        const int n = 1 + int(rng() % 60);
        std::vector<float> f(n), got;
        for (float& v : f) v = float(rng() % 400);
        got = f;
        EDT_1D(got.data(), n, alloc);
        for (int q = 0; q < n; ++q) {
            float best = 1e30f;
            for (int p = 0; p < n; ++p) best = std::min(best, f[p] + float((q - p) * (q - p)));
            ASSERT_EQ(got[q], best) << "n " << n << " q " << q;
        }
    }
}

// Beyond 4096 elements a square no longer fits a float exactly, and the
// single-precision intersections give outside pixels a distance; EDT_1D
// keeps such lines exact.
TEST(Edt1D, LongLinesStayExact) {
    const int n = 6000;
    std::vector<float> f(n, 0.0f);
    for (int q = 4100; q < 5500; ++q) f[q] = 1e10f;
    std::vector<float> plain = f;
    PlainEdt(plain.data(), n);
    int wrongZeros = 0;
    // If the plain form gave no wrong zeros on this line, the test would not tell the two methods
    // apart, so that is checked first.
    for (int q = 0; q < 4100; ++q) wrongZeros += plain[q] != 0.0f;
    EXPECT_GT(wrongZeros, 0) << "the single-precision form is exact here after all";
    BufferAllocator alloc;
    EDT_1D(f.data(), n, alloc);
    for (int q = 0; q < n; ++q) {
        // The nearest zeros lie at 4099 and 5500. Pixel 4799 is 700 from the left one and 701 from
        // the right, so it expects 490000, which a float holds exactly.
        const int dist = q < 4100 || q >= 5500 ? 0 : std::min(q - 4099, 5500 - q);
        ASSERT_EQ(f[q], float(dist) * float(dist)) << q;
    }
}

// Integer lines with every f[p] + p^2 below 2^24, up to 4096 long: EDT_1D
// gives the exact minimum, which the column pass relies on. Besides random
// squares (as the row pass gives them) and steep ramps, lines whose
// parabolas all cross near one point, f[p] = c + p (m - p) + noise, so that
// many rounded intersections nearly tie.
TEST(Edt1D, IntegerLinesGiveTheExactMinimum) {
    std::mt19937 rng(11);
    BufferAllocator alloc;
    const auto check = [&](const std::vector<float>& f, const char* kind) {
        const int n = int(f.size());
        std::vector<float> got = f;
        EDT_1D(got.data(), n, alloc);
        for (int q = 0; q < n; ++q) {
            int64_t best = INT64_MAX;
            for (int p = 0; p < n; ++p)
                best = std::min(best, int64_t(f[p]) + int64_t(q - p) * (q - p));
            ASSERT_EQ(got[q], float(best)) << kind << " n " << n << " q " << q;
        }
    };
    for (int n : {4096, 4001, 2049, 700, 61}) {
        const int64_t room = (int64_t(1) << 24) - int64_t(n - 1) * (n - 1);  // f below this
        std::vector<float> f(n);
        for (int trial = 0; trial < 3; ++trial) {
            const int64_t hMax =
                std::min<int64_t>(int64_t(std::sqrt(double(room - 1))), 1 + trial * 300);
            for (float& v : f) {
                const int64_t h = rng() % 5 == 0 ? 0 : int64_t(rng() % uint32_t(hMax + 1));
                v = float(h * h);
            }
            check(f, "squares");
            for (int p = 0; p < n; ++p) f[p] = float((int64_t(p) * (37 + 50 * trial)) % room);
            check(f, "ramps");
            const int64_t m = n - trial;
            for (int p = 0; p < n; ++p) {
                const int64_t v = 3 + int64_t(p) * (m - p) + int64_t(rng() % 4);
                f[p] = float(std::clamp<int64_t>(v, 0, room - 1));
            }
            check(f, "near ties");
        }
    }
}

TEST(DistanceField, SquareOf41) {
    const int W = 141, H = 131;
    const std::vector<float> cov = Square(W, H, 50, 45, 41);
    BBox box;
    ASSERT_TRUE(FindBox(cov.data(), W, H, 1, &box));
    // The square covers x 50 to 90 and y 45 to 85. Its centre is 21 steps from the first outside
    // pixel, a corner 1 and the next pixel on the diagonal 2. Straight steps cost exactly 1 in
    // draft, so qualities 1 and 2 need no tolerance.
    const struct {
        int quality;
        float centre, corner, diagonal, tolerance;
    } cases[] = {
        {1, 21.0f, 1.0f, 2.0f, 0.0f},
        {2, 21.0f, 1.0f, 2.0f, 0.0f},
        {3, 19.66f, 0.56f, NAN, 0.01f},  // the diagonal is not a stated value here
    };
    BufferAllocator alloc;
    for (const auto& c : cases) {
        const std::vector<float> d = BuildField(cov, W, H, box, c.quality, 1, alloc);
        EXPECT_NEAR(d[(45 + 20) * W + 50 + 20], c.centre, c.tolerance) << c.quality;
        for (int cy : {45, 85})
            for (int cx : {50, 90}) EXPECT_NEAR(d[cy * W + cx], c.corner, c.tolerance) << c.quality;
        if (!std::isnan(c.diagonal)) {
            EXPECT_EQ(d[46 * W + 51], c.diagonal) << c.quality;
        }
        EXPECT_EQ(d[10 * W + 10], 0.0f);  // outside the box
    }
}

TEST(DistanceField, FullyOpaqueGrid) {
    const int W = 30, H = 20;
    const std::vector<float> cov(W * H, 1.0f);
    const BBox box{0, 0, W - 1, H - 1};
    BufferAllocator alloc;
    const std::vector<float> draft = BuildField(cov, W, H, box, 1, 1, alloc);
    for (float v : draft) EXPECT_EQ(v, 9999.0f);
    // Without an outside pixel the square stays around 1e10, where neighbouring floats are 1024
    // apart. One such step moves the root by about 0.005, well within the tolerance.
    const std::vector<float> exact = BuildField(cov, W, H, box, 2, 1, alloc);
    for (float v : exact) EXPECT_NEAR(v, 100000.0f, 1.0f);
}

TEST(DistanceField, SubPixelCorrection) {
    const int W = 100, H = 100;
    std::vector<float> cov = Square(W, H, 40, 40, 20);
    cov[30 * W + 30] = 0.3f;  // partly covered outside pixel
    cov[30 * W + 60] = 0.5f;  // exactly one half counts as outside
    cov[50 * W + 40] = 0.8f;  // inside, its left neighbour is outside
    BBox box;
    ASSERT_TRUE(FindBox(cov.data(), W, H, 1, &box));
    BufferAllocator alloc;
    for (int quality : {1, 2}) {
        const std::vector<float> d = BuildField(cov, W, H, box, quality, 1, alloc);
        EXPECT_FLOAT_EQ(d[30 * W + 30], 0.3f);
        EXPECT_EQ(d[30 * W + 60], 0.0f);
        EXPECT_FLOAT_EQ(d[50 * W + 40], 1.3f);
    }
}

TEST(DistanceField, DraftLeavesOutermostRowsAndColumns) {
    const int W = 12, H = 10;
    std::vector<float> cov(W * H, 1.0f);
    cov[5 * W + 6] = 0.0f;
    BufferAllocator alloc;
    const std::vector<float> d = BuildField(cov, W, H, BBox{0, 0, W - 1, H - 1}, 1, 1, alloc);
    EXPECT_EQ(d[0], 9999.0f);
    EXPECT_EQ(d[(H - 1) * W + 3], 9999.0f);
    EXPECT_EQ(d[4 * W + W - 1], 9999.0f);
    // The hole lies to the right, a neighbour that the forward pass does not look at, so this 1
    // comes from the backward pass.
    EXPECT_EQ(d[5 * W + 5], 1.0f);
}

// Random soft shapes, some running off the grid and some filling whole
// rows or columns, at every quality: identical to the plain transcription.
TEST(DistanceField, MatchesPlainAlgorithmOnRandomShapes) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    BufferAllocator alloc;
    for (int trial = 0; trial < 120; ++trial) {
        const int W = 2 + int(rng() % 120), H = 2 + int(rng() % 90);
        std::vector<float> cov(std::size_t(W) * H, 0.0f);
        const int blobs = 1 + int(rng() % 4);
        for (int b = 0; b < blobs; ++b) {
            const float cx = u(rng) * W, cy = u(rng) * H;
            const float rx = 1.0f + u(rng) * W * 0.6f, ry = 1.0f + u(rng) * H * 0.6f;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const float dx = (x - cx) / rx, dy = (y - cy) / ry;
                    const float e = (1.0f - std::sqrt(dx * dx + dy * dy)) * std::min(rx, ry);
                    const float a = std::clamp(e + 0.5f, 0.0f, 1.0f);
                    cov[y * W + x] = std::max(cov[y * W + x], a);
                }
        }
        if (trial % 5 == 0) {  // a full row and a full column
            const int r = int(rng() % H), c = int(rng() % W);
            for (int x = 0; x < W; ++x) cov[r * W + x] = 1.0f;
            for (int y = 0; y < H; ++y) cov[y * W + c] = 1.0f;
        }
        for (float& c : cov)  // a few exact alpha steps
            if (c > 0.0f && c < 1.0f && rng() % 4 == 0) c = float(int(c * 255.0f)) / 255.0f;
        const int quality = 1 + trial % 4, ss = quality >= 4 ? 2 : 1;
        BBox box;
        if (!FindBox(cov.data(), W, H, ss, &box)) continue;
        const std::vector<float> expected = PlainField(cov, W, H, box, quality, ss);
        for (SimdPath path : Paths()) {
            const std::vector<float> got = BuildField(cov, W, H, box, quality, ss, alloc, path);
            ASSERT_TRUE(BitsEqual(got, expected))
                << "trial " << trial << " " << W << "x" << H << " quality " << quality << " path "
                << int(path);
        }
    }
}

// Lines at the 4096 limit, both ways: rows from two scans, columns from their
// nonzero span, still identical to the plain algorithm.
TEST(DistanceField, MatchesPlainAlgorithmAtTheLineLimit) {
    std::mt19937 rng(5);
    BufferAllocator alloc;
    for (const auto& size :
         {std::pair{4096, 3}, std::pair{3, 4096}, std::pair{4097, 2}, std::pair{2, 4097}}) {
        const int W = size.first, H = size.second;
        std::vector<float> cov(std::size_t(W) * H, 1.0f);
        for (int i = 0; i < W * H; ++i)
            if (rng() % 700 == 0) cov[i] = 0.0f;
        // It also guarantees an outside pixel, so the brute-force search below finds a distance.
        cov[0] = 0.0f;  // so that a long run of inside pixels begins at the edge
        const BBox box{0, 0, W - 1, H - 1};
        const std::vector<float> got = BuildField(cov, W, H, box, 2, 1, alloc);
        if (std::max(W, H) <= 4096) {
            EXPECT_TRUE(BitsEqual(got, PlainField(cov, W, H, box, 2, 1))) << W << "x" << H;
        } else {
            // Longer lines are exact: compare with brute force at some pixels.
            for (int t = 0; t < 200; ++t) {
                const int x = int(rng() % W), y = int(rng() % H);
                if (!(cov[y * W + x] > 0.5f)) continue;
                int64_t best = INT64_MAX;
                for (int yy = 0; yy < H; ++yy)
                    for (int xx = 0; xx < W; ++xx)
                        if (!(cov[yy * W + xx] > 0.5f))
                            best = std::min(
                                best, int64_t(xx - x) * (xx - x) + int64_t(yy - y) * (yy - y));
                // Coverage is 0 or 1 here, so no soft-edge correction is added and the expected
                // value is the plain root.
                ASSERT_EQ(got[y * W + x], std::sqrt(float(best))) << x << "," << y;
            }
        }
    }
}

// The column pass leaves out parabolas that are nowhere lower than both of
// the zero rows just outside the box. Here one is lower by 1 at a single
// row: a box of rows 1 .. H - 2, where at column X one row next to the box's
// edge has a run of 3 (f = 4) and the others runs of 11 (f = 36), so that
// row 3 (or H - 4) lies at 8 from it and 9 from the zero row. For odd and
// even box heights, with the short run at the top and at the bottom.
TEST(DistanceField, ParabolasJustBelowTheZeroRowsStay) {
    const int W = 40, top = 8, bottom = 24;  // the two columns X
    BufferAllocator alloc;
    for (int H : {7, 8}) {
        std::vector<float> cov(std::size_t(W) * H, 0.0f);
        for (int y = 1; y <= H - 2; ++y) {
            const int upper = y == 1 ? 1 : 5, lower = y == H - 2 ? 1 : 5;
            for (int x = top - upper; x <= top + upper; ++x) cov[y * W + x] = 1.0f;
            for (int x = bottom - lower; x <= bottom + lower; ++x) cov[y * W + x] = 1.0f;
        }
        const BBox box{0, 1, W - 1, H - 2};
        const std::vector<float> expected = PlainField(cov, W, H, box, 2, 1);
        ASSERT_EQ(expected[3 * W + top], std::sqrt(8.0f)) << H;
        ASSERT_EQ(expected[(H - 4) * W + bottom], std::sqrt(8.0f)) << H;
        for (SimdPath path : Paths())
            EXPECT_TRUE(BitsEqual(BuildField(cov, W, H, box, 2, 1, alloc, path), expected))
                << H << " path " << int(path);
    }
}

// Rows whose squares reach 2^24 with the row number squared: a grid 4000
// wide whose outside pixels are the first and the last row, one pixel near
// the left end of each row and a few holes, so that columns far to the right
// (where the rounded sums f[p] + p^2 move the single-precision envelope) go
// by EDT_1D and the others by their runs, on every path; identical to the
// plain algorithm.
TEST(DistanceField, MatchesPlainAlgorithmWhereSquaresReachTheLimit) {
    const int W = 4000, H = 1030;
    std::mt19937 rng(9);
    std::vector<float> cov(std::size_t(W) * H, 1.0f);
    for (int y = 0; y < H; ++y) cov[std::size_t(y) * W + rng() % 60] = 0.0f;
    for (int x = 0; x < W; ++x) cov[x] = cov[std::size_t(H - 1) * W + x] = 0.0f;
    for (int i = 0; i < 300; ++i) cov[std::size_t(rng() % H) * W + rng() % 3000] = 0.2f;
    BBox box;
    ASSERT_TRUE(FindBox(cov.data(), W, H, 1, &box));
    const std::vector<float> expected = PlainField(cov, W, H, box, 2, 1);
    BufferAllocator alloc;
    for (SimdPath path : Paths())
        EXPECT_TRUE(BitsEqual(BuildField(cov, W, H, box, 2, 1, alloc, path), expected))
            << int(path);
}

// Grids taller (or wider) than 4096: random soft shapes on narrow tall grids
// and short wide ones, and a grid with a row inside for 4100 pixels from its
// left edge (squares beyond 2^24, whose columns go by EDT_1D), against the
// plain transcription with EDT_1D's long lines, on every path.
TEST(DistanceField, MatchesPlainAlgorithmOnLongLines) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    BufferAllocator alloc;
    const struct {
        int W, H, quality;
    } grids[] = {{29, 8640, 2}, {64, 6001, 2},   {37, 4097, 3},
                 {5000, 21, 2}, {4100, 4120, 2}, {45, 8640, 4}};
    for (const auto& grid : grids) {
        const int W = grid.W, H = grid.H;
        std::vector<float> cov(std::size_t(W) * H, 0.0f);
        const bool longRow = W == 4100;
        for (int b = 0; b < 5 && !longRow; ++b) {
            const float cx = u(rng) * W, cy = u(rng) * H;
            const float rx = 1.0f + u(rng) * W * 0.7f, ry = 1.0f + u(rng) * H * 0.5f;
            const int y0 = std::max(0, int(cy - ry) - 1), y1 = std::min(H - 1, int(cy + ry) + 1);
            for (int y = y0; y <= y1; ++y)
                for (int x = 0; x < W; ++x) {
                    const float dx = (x - cx) / rx, dy = (y - cy) / ry;
                    const float e = (1.0f - std::sqrt(dx * dx + dy * dy)) * std::min(rx, ry);
                    const float a = std::clamp(e + 0.5f, 0.0f, 1.0f);
                    std::size_t at = std::size_t(y) * W + x;
                    cov[at] = std::max(cov[at], a);
                }
        }
        if (longRow) {  // a tall disc and one long row that starts at the left edge
            for (int y = 10; y < H - 10; ++y)
                for (int x = 0; x < 900; ++x)
                    if ((x - 450) * (x - 450) + (y - 2060) * (y - 2060) / 9 < 450 * 450)
                        cov[std::size_t(y) * W + x] = 1.0f;
            for (int x = 0; x < 4100 - 1; ++x) cov[std::size_t(3000) * W + x] = 1.0f;
        }
        const int ss = grid.quality >= 4 ? 2 : 1;
        BBox box;
        ASSERT_TRUE(FindBox(cov.data(), W, H, ss, &box));
        const std::vector<float> expected = PlainField(cov, W, H, box, grid.quality, ss);
        for (SimdPath path : Paths())
            EXPECT_TRUE(
                BitsEqual(BuildField(cov, W, H, box, grid.quality, ss, alloc, path), expected))
                << W << "x" << H << " path " << int(path);
    }
}

// Columns 5200 long where two parabolas cross within a rounding step of a
// row: column 0 is h^2 = 1300^2 at every row but p and q (h = hp, hq; each
// row is inside from the left edge for h pixels), so that the rows between
// are decided by the intersection of p and q alone, N / D with D = 2 (q - p)
// above 4096, which a float rounds onto the row. Against the plain
// transcription with EDT_1D's long lines, on every path.
TEST(DistanceField, TallColumnsWithIntersectionsNextToARow) {
    const int W = 1302, H = 5200;
    const struct {
        int p, q, hp, hq;
    } cases[] = {
        {3100, 5150, 1, 0},      // (p + q) / 2 - 1 / 4100
        {3100, 5150, 0, 1},      // (p + q) / 2 + 1 / 4100
        {3100, 5199, 524, 526},  // p + q odd: 4149.5 + 2100 / 4198, just after 4150
        {3100, 5199, 526, 524},  // 4149.5 - 2100 / 4198, just before 4149
    };
    BufferAllocator alloc;
    for (const auto& c : cases) {
        const int64_t n =
            int64_t(c.hq) * c.hq - int64_t(c.hp) * c.hp + int64_t(c.q - c.p) * (c.q + c.p);
        const int64_t d = 2 * int64_t(c.q - c.p);
        const double s = double(n) / double(d);
        ASSERT_NE(s, std::round(s)) << c.p;
        ASSERT_EQ(float(s), float(std::round(s))) << c.p << ": not within a rounding step";
        std::vector<float> cov(std::size_t(W) * H, 0.0f);
        for (int y = 0; y < H; ++y) {
            const int h = y == c.p ? c.hp : y == c.q ? c.hq : 1300;
            for (int x = 0; x < h; ++x) cov[std::size_t(y) * W + x] = 1.0f;
        }
        BBox box;
        ASSERT_TRUE(FindBox(cov.data(), W, H, 1, &box));
        const std::vector<float> expected = PlainField(cov, W, H, box, 2, 1);
        for (SimdPath path : Paths())
            EXPECT_TRUE(BitsEqual(BuildField(cov, W, H, box, 2, 1, alloc, path), expected))
                << c.p << " " << c.q << " path " << int(path);
    }
}

TEST(DistanceField, FailedAllocationReleasesEverything) {
    const int W = 40, H = 30;
    const std::vector<float> cov = Square(W, H, 10, 10, 12);
    BBox box;
    ASSERT_TRUE(FindBox(cov.data(), W, H, 1, &box));
    for (int quality : {1, 2, 3}) {
        // A first run without failures counts the allocations. The loop then repeats the same
        // build and fails a different one each time, which relies on equal inputs making equal
        // requests.
        CountingAllocator counter;
        BuildField(cov, W, H, box, quality, 1, counter);
        for (long failAt = 0; failAt < counter.allocations(); ++failAt) {
            CountingAllocator alloc(failAt);
            EXPECT_THROW(BuildField(cov, W, H, box, quality, 1, alloc), std::bad_alloc);
            // The exception has unwound BuildField by now, so a nonzero count would mean a buffer
            // that was not given back.
            EXPECT_EQ(alloc.live(), 0);
        }
    }
}

}  // namespace
}  // namespace quellith::test
