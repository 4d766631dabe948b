// Shape geometry: size measures, centroid, radial directions, smoothed
// coverage and normals, on shapes run through the real earlier stages.
#include "shape_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "distance_field.h"
#include "test_host.h"
#include "working_grid.h"

namespace quellith::test {
namespace {

// Coverage `cov` (W x H) through the box search and the distance field into
// the shape geometry.
void RunGeometry(Frame& f, const std::vector<float>& cov, int W, int H, int quality,
                 float bevelScale = 1.0f) {
    f.settings.quality = ResolveQuality(quality);
    f.settings.ssShift = f.settings.quality.ssShift;
    f.settings.ssFactor = 1 << f.settings.ssShift;
    f.settings.ssFactorF = float(f.settings.ssFactor);
    f.settings.bevelScale = bevelScale;
    f.gridWidth = W;
    f.gridHeight = H;
    f.coverage.Reset(f.alloc, int64_t(W) * H);
    std::copy(cov.begin(), cov.end(), f.coverage.data());
    ASSERT_TRUE(FindBox(f.coverage.data(), W, H, f.settings.ssFactor, &f.box));
    BuildDistanceField(f.coverage.data(), W, H, f.box, f.settings.quality, f.settings.ssFactor,
                       f.distField, f.alloc);
    ComputeShapeGeometry(f);
}

std::vector<float> Rect(int W, int H, int x0, int y0, int w, int h, float value = 1.0f) {
    std::vector<float> cov(std::size_t(W) * H, 0.0f);
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) cov[y * W + x] = value;
    return cov;
}

TEST(ShapeGeometry, SizesFromTheBox) {
    const struct {
        BBox box;
        float scale;
        int ss;
        float half, bevel, sigma;
    } cases[] = {
        {{860, 450, 1139, 629}, 1.0f, 1, 90.0f, 31.5f, 5.4f},  // 200 x 100 rectangle
        {{860, 450, 1139, 629}, 2.0f, 1, 90.0f, 63.0f, 5.4f},
        {{860, 450, 1139, 629}, 3.0f, 1, 90.0f, 85.5f, 5.4f},  // the 95 % cap
        {{0, 0, 559, 359}, 1.0f, 2, 180.0f, 63.0f, 10.8f},     // Ultra: lengths double
        {{0, 0, 89, 89}, 1.0f, 1, 45.0f, 15.75f, 4.0f},        // 10 x 10 square
        {{0, 0, 199, 39}, 1.0f, 1, 20.0f, 8.0f, 4.0f},         // 40 rows: the 8 px floor
        {{0, 0, 9, 9}, 1.0f, 1, 5.0f, 8.0f, 4.0f},             // floor above the cap
        {{0, 0, 999, 999}, 1.0f, 1, 500.0f, 175.0f, 20.0f},    // sigma cap
        {{0, 0, 999, 999}, 0.0f, 1, 500.0f, 8.0f, 20.0f},      // scale floor 0.01
    };
    for (const auto& c : cases) {
        const ShapeGeometry g = ShapeSizes(c.box, c.scale, c.ss);
        EXPECT_EQ(g.halfMinSide, c.half);
        EXPECT_FLOAT_EQ(g.bevelWidth, c.bevel) << c.half << " " << c.scale;
        EXPECT_FLOAT_EQ(g.coverageSigma, c.sigma) << c.half;
    }
}

TEST(ShapeGeometry, RectangleAtFullHd) {
    const int W = 1920, H = 1080;
    BufferAllocator alloc;
    Frame f(alloc);
    RunGeometry(f, Rect(W, H, 900, 490, 200, 100), W, H, 2);
    EXPECT_EQ(f.box.maxX - f.box.minX + 1, 280);
    EXPECT_EQ(f.box.maxY - f.box.minY + 1, 180);
    EXPECT_EQ(f.geometry.halfMinSide, 90.0f);
    EXPECT_EQ(f.geometry.bevelWidth, 31.5f);
    EXPECT_FLOAT_EQ(f.geometry.coverageSigma, 5.4f);
    // Float sums of 20000 columns and rows, in row order, as the centroid takes
    // them: past 2^24 they round, and the mean drifts a little off 999.5.
    float sx = 0.0f, sy = 0.0f;
    for (int y = 490; y < 590; ++y)
        for (int x = 900; x < 1100; ++x) {
            sx = sx + float(x);
            sy = sy + float(y);
        }
    EXPECT_EQ(f.geometry.centroidX, sx / 20000.0f);
    EXPECT_EQ(f.geometry.centroidY, sy / 20000.0f);
    EXPECT_NEAR(f.geometry.centroidX, 999.5f, 0.1f);
    EXPECT_NEAR(f.geometry.centroidY, 539.5f, 0.1f);
}

// At Ultra the bilinear resampling spreads the rectangle by one grid pixel
// on each side, so the box is 2 pixels wider and higher than twice 280 x 180.
TEST(ShapeGeometry, RectangleAtUltra) {
    const int outW = 400, outH = 300;
    TestWorld layer(outW, outH, false);
    layer.FillAlpha(100, 100, 300, 200, 255);
    const GridSize grid = WorkingGridSize(outW, outH, 1);
    std::vector<float> cov(std::size_t(grid.width) * grid.height, 0.0f);
    BufferAllocator alloc;
    ResampleCoverage(AlphaLayer{reinterpret_cast<const std::uint8_t*>(layer.def().data),
                                layer.def().rowbytes, outW, outH, false},
                     1, cov.data(), grid.width, grid.height, alloc);
    Frame f(alloc);
    RunGeometry(f, cov, grid.width, grid.height, 4);
    EXPECT_EQ(f.box.maxX - f.box.minX + 1, 562);
    EXPECT_EQ(f.box.maxY - f.box.minY + 1, 362);
    EXPECT_EQ(f.geometry.halfMinSide, 181.0f);
    EXPECT_FLOAT_EQ(f.geometry.bevelWidth, 63.35f);
    EXPECT_FLOAT_EQ(f.geometry.coverageSigma, 10.86f);
}

TEST(ShapeGeometry, NormalsAndRadialsOnASquare) {
    const int W = 200, H = 200;
    BufferAllocator alloc;
    Frame f(alloc);
    RunGeometry(f, Rect(W, H, 70, 70, 61, 61), W, H, 2);
    const auto at = [&](const GridBuffer& b, int x, int y) { return b[std::size_t(y) * W + x]; };
    const auto normal = [&](int x, int y) {
        return SurfaceNormal(f.coverageSmooth.data(), W, H, x, y, at(f.distField, x, y));
    };
    const auto radial = [&](int x, int y) {
        return RadialDirection(f.geometry, x, y, at(f.distField, x, y));
    };
    EXPECT_EQ(f.geometry.centroidX, 100.0f);
    EXPECT_EQ(f.geometry.centroidY, 100.0f);
    // Left and top edges, at their middles: normals point inwards.
    EXPECT_NEAR(normal(70, 100).x, 1.0f, 1e-4f);
    EXPECT_NEAR(normal(70, 100).y, 0.0f, 1e-4f);
    EXPECT_NEAR(normal(100, 70).x, 0.0f, 1e-4f);
    EXPECT_NEAR(normal(100, 70).y, 1.0f, 1e-4f);
    EXPECT_NEAR(normal(130, 100).x, -1.0f, 1e-4f);
    // Radial vectors point at the centroid; the centroid pixel keeps (0, 0).
    EXPECT_EQ(radial(70, 100).x, 1.0f);
    EXPECT_EQ(radial(70, 100).y, 0.0f);
    EXPECT_FLOAT_EQ(radial(80, 80).x, std::sqrt(0.5f));
    EXPECT_EQ(radial(100, 100).x, 0.0f);
    EXPECT_EQ(radial(100, 100).y, 0.0f);
    // Nothing outside the shape or the box.
    EXPECT_EQ(radial(60, 100).x, 0.0f);
    EXPECT_EQ(normal(69, 100).x, 0.0f);
    EXPECT_EQ(at(f.coverageSmooth, 5, 5), 0.0f);
    EXPECT_GT(at(f.coverageSmooth, 66, 100), 0.0f);  // blurred out of the square
    for (const GridBuffer* b : {&f.refractR, &f.refractG, &f.refractB})
        for (std::size_t i = 0; i < b->size(); ++i) ASSERT_EQ((*b)[i], 0.0f);
}

TEST(ShapeGeometry, RingHasItsCentroidInTheHole) {
    const int W = 160, H = 160;
    std::vector<float> cov(std::size_t(W) * H, 0.0f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float r = std::hypot(x - 80.0f, y - 80.0f);
            if (r >= 20.0f && r <= 35.0f) cov[y * W + x] = 1.0f;
        }
    BufferAllocator alloc;
    Frame f(alloc);
    RunGeometry(f, cov, W, H, 3);
    EXPECT_NEAR(f.geometry.centroidX, 80.0f, 1e-3f);
    EXPECT_NEAR(f.geometry.centroidY, 80.0f, 1e-3f);
    // A pixel on the ring's left side points right, across the hole.
    EXPECT_NEAR(RadialDirection(f.geometry, 52, 80, f.distField[std::size_t(80) * W + 52]).x, 1.0f,
                1e-6f);
}

TEST(ShapeGeometry, ShapeOnTheGridEdgeAndFaintShape) {
    const int W = 120, H = 90;
    BufferAllocator alloc;
    {
        Frame f(alloc);
        RunGeometry(f, Rect(W, H, 30, 0, 40, 30), W, H, 2);
        const auto normalY = [&](int x, int y) {
            return SurfaceNormal(f.coverageSmooth.data(), W, H, x, y,
                                 f.distField[std::size_t(y) * W + x])
                .y;
        };
        for (int x = 0; x < W; ++x) EXPECT_EQ(normalY(x, 0), 0.0f);  // row 0
        EXPECT_LT(normalY(50, 29), -0.9f);                           // bottom edge: up
    }
    {
        // Nothing above 0.5: the box centre, and no radial vector or normal.
        Frame f(alloc);
        RunGeometry(f, Rect(W, H, 40, 30, 30, 20, 0.4f), W, H, 2);
        EXPECT_EQ(f.geometry.centroidX, float(f.box.minX + f.box.maxX) * 0.5f);
        EXPECT_EQ(f.geometry.centroidY, float(f.box.minY + f.box.maxY) * 0.5f);
        for (std::size_t i = 0; i < f.distField.size(); ++i) {
            const int x = int(i % std::size_t(W)), y = int(i / std::size_t(W));
            ASSERT_EQ(RadialDirection(f.geometry, x, y, f.distField[i]).x, 0.0f);
            ASSERT_EQ(SurfaceNormal(f.coverageSmooth.data(), W, H, x, y, f.distField[i]).x, 0.0f);
        }
    }
}

// The smoothed coverage made in a plane whose box holds other values (the
// edge blur's scratch) is the one a fresh plane gives, bit for bit, with
// coverage values of -0 and NaN among the others, on both vector paths and at
// box widths that leave every lane tail.
TEST(ShapeGeometry, SmoothCoverageInAUsedPlane) {
    const int W = 43, H = 30;
    const float nan = std::nanf("");
    const float odd[] = {0.0f, -0.0f, 1.0f, 0.25f, -0.5f, 2.0f, nan, 0.75f};
    unsigned seed = 5;
    for (int boxW : {1, 3, 4, 7, 8, 9, 15, 16, 17, 41})
        for (SimdPath path : {SimdPath::kSse2, SimdPath::kAvx2}) {
            BufferAllocator alloc;
            Frame fresh(alloc), used(alloc);
            for (Frame* f : {&fresh, &used}) {
                f->simd = path;
                f->gridWidth = W;
                f->gridHeight = H;
                f->box = BBox{1, 2, boxW, 27};
                f->geometry.coverageSigma = 2.5f;
                f->coverage.Reset(alloc, int64_t(W) * H);
            }
            for (int y = 2; y <= 27; ++y)
                for (int x = 1; x <= boxW; ++x) {
                    const float v = odd[(seed = seed * 1103515245u + 12345u) >> 29];
                    fresh.coverage[std::size_t(y * W + x)] = v;
                    used.coverage[std::size_t(y * W + x)] = v;
                }
            SmoothCoverage(fresh, GridBuffer(alloc, int64_t(W) * H));
            GridBuffer scratch(alloc, int64_t(W) * H);
            for (int y = 2; y <= 27; ++y)
                for (int x = 1; x <= boxW; ++x) scratch[std::size_t(y * W + x)] = float(x - y);
            SmoothCoverage(used, std::move(scratch));
            ASSERT_EQ(std::memcmp(fresh.coverageSmooth.data(), used.coverageSmooth.data(),
                                  std::size_t(W) * H * sizeof(float)),
                      0)
                << "box width " << boxW;
        }
}

// The centroid against the plain float sums in pixel order, bit for bit: random
// coverage around 0.5 (NaN and 0.5 itself among it), box widths that leave
// every tail of the eight-pixel test, rows long enough that the sums round.
TEST(ShapeGeometry, CentroidIsThePlainSum) {
    const int W = 1200, H = 40;
    const float nan = std::nanf("");
    const float odd[] = {0.0f, 0.5f, 0.5000001f, 1.0f, nan, 0.75f, 0.25f, 1.0f};
    unsigned seed = 11;
    for (int boxW : {1, 2, 7, 8, 9, 15, 16, 17, 23, 1199})
        for (int density : {1, 4, 8}) {
            BufferAllocator alloc;
            Frame f(alloc);
            f.gridWidth = W;
            f.gridHeight = H;
            f.box = BBox{1, 3, boxW, 38};
            f.settings.bevelScale = 1.0f;
            f.settings.ssFactor = 1;
            f.coverage.Reset(alloc, int64_t(W) * H);
            for (int y = 3; y <= 38; ++y)
                for (int x = 1; x <= boxW; ++x) {
                    seed = seed * 1103515245u + 12345u;
                    // Runs of full coverage as well as single pixels.
                    const float v = (seed >> 28) < unsigned(2 * density) ? 1.0f : odd[seed >> 29];
                    f.coverage[std::size_t(y * W + x)] = v;
                }
            float sx = 0.0f, sy = 0.0f;
            int64_t n = 0;
            for (int y = 3; y <= 38; ++y)
                for (int x = 1; x <= boxW; ++x)
                    if (f.coverage[std::size_t(y * W + x)] > 0.5f) {
                        sx = sx + float(x);
                        sy = sy + float(y);
                        ++n;
                    }
            ComputeShapeMeasures(f);
            ASSERT_GT(n, 0);
            EXPECT_EQ(f.geometry.centroidX, sx / float(n)) << boxW << " " << density;
            EXPECT_EQ(f.geometry.centroidY, sy / float(n)) << boxW << " " << density;
        }
}

TEST(ShapeGeometry, FailedAllocationReleasesEverything) {
    const int W = 64, H = 48;
    const std::vector<float> cov = Rect(W, H, 20, 10, 20, 20);
    CountingAllocator counter;
    {
        Frame f(counter);
        RunGeometry(f, cov, W, H, 3);
    }
    for (long failAt = 0; failAt < counter.allocations(); ++failAt) {
        CountingAllocator alloc(failAt);
        {
            Frame f(alloc);
            EXPECT_THROW(RunGeometry(f, cov, W, H, 3), std::bad_alloc);
        }
        EXPECT_EQ(alloc.live(), 0);
    }
}

}  // namespace
}  // namespace quellith::test
