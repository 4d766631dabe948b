#include "shape_geometry.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "avx2_kernels.h"
#include "gaussian_blur.h"
#include "grid_rows.h"
#include "lanes.h"

namespace quellith {

namespace {

// The sums of x and of y over the box pixels with coverage above 0.5 (NaN is
// not), each a float sum in pixel order, row by row. Both sums live in one
// vector, x in lane 0 and y in lane 1, so that one vector add does the two
// scalar adds of a pixel, each lane exactly; lane 0 of `at` is set to
// float(x) per pixel (exact for every int). Eight pixels are tested at a
// time, and skipped together when none counts.
CentroidSums SumCentroid(const float* coverage, int W, const BBox& box) {
    const __m128 half = _mm_set1_ps(0.5f);
    __m128 sum = _mm_setzero_ps();
    int64_t n = 0;
    for (int y = box.minY; y <= box.maxY; ++y) {
        const float* cov = coverage + std::ptrdiff_t(y) * W;
        __m128 at = _mm_setr_ps(0.0f, float(y), 0.0f, 0.0f);
        const auto add = [&](int x) {
            at = _mm_cvtsi32_ss(at, x);
            sum = _mm_add_ps(sum, at);
        };
        int x = box.minX;
        for (; x + 7 <= box.maxX; x += 8) {
            const int bits = _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(cov + x), half)) |
                             (_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(cov + x + 4), half)) << 4);
            if (bits == 0) continue;
            if (bits == 0xFF) {
                for (int k = 0; k < 8; ++k) add(x + k);
                n += 8;
                continue;
            }
            for (unsigned b = unsigned(bits); b; b &= b - 1) {
                add(x + __builtin_ctz(b));
                ++n;
            }
        }
        for (; x <= box.maxX; ++x) {
            if (cov[x] > 0.5f) {
                add(x);
                ++n;
            }
        }
    }
    float lanes[4];
    _mm_storeu_ps(lanes, sum);
    return {lanes[0], lanes[1], n};
}

}  // namespace

ShapeGeometry ShapeSizes(const BBox& box, float bevelScale, int ssFactor) {
    const float f = float(ssFactor);
    ShapeGeometry g;
    // Box bounds are inclusive, hence the + 1: 0 to 99 is 100 pixels, giving halfMinSide 50.
    const int side = std::min(box.maxX - box.minX + 1, box.maxY - box.minY + 1);
    g.halfMinSide = 0.5f * float(side);
    const float t = (0.35f * g.halfMinSide) * std::max(0.01f, bevelScale);
    const float cap = 0.95f * g.halfMinSide;
    // With halfMinSide 50, scale 1 and f 1, t is 17.5 and stays. With halfMinSide 8, the cap of
    // 7.6 gives way to the floor of 8.
    g.bevelWidth = std::max(8.0f * f, std::min(cap, t));
    g.coverageSigma = std::min(20.0f * f, std::max(0.06f * g.halfMinSide, 4.0f * f));
    return g;
}

void ComputeShapeMeasures(Frame& fr, const CentroidSums* given) {
    const int W = fr.gridWidth, H = fr.gridHeight;
    const BBox& box = fr.box;
    const int64_t count = int64_t(W) * H;
    const float* coverage = fr.coverage.data();
    ShapeGeometry& g = fr.geometry;
    g = ShapeSizes(box, fr.settings.bevelScale, fr.settings.ssFactor);

    // Centroid of the box pixels with coverage above 0.5, summed row by row in
    // float; the box centre when there is none.
    const CentroidSums sums = given ? *given : SumCentroid(coverage, W, box);
    const float sx = sums.x, sy = sums.y;
    const int64_t n = sums.count;
    if (n >= 1) {
        g.centroidX = sx / float(n);
        g.centroidY = sy / float(n);
    } else {
        g.centroidX = float(box.minX + box.maxX) * 0.5f;
        g.centroidY = float(box.minY + box.maxY) * 0.5f;
    }

    // The optics stage fills these.
    fr.refractR.Reset(fr.alloc, count);
    fr.refractG.Reset(fr.alloc, count);
    fr.refractB.Reset(fr.alloc, count);
}

void SmoothCoverage(Frame& fr, GridBuffer plane) {
    const int W = fr.gridWidth, H = fr.gridHeight;
    const BBox& box = fr.box;
    const int64_t count = int64_t(W) * H;
    const float* coverage = fr.coverage.data();
    if (!plane || int64_t(plane.size()) != count) plane.Reset(fr.alloc, count);
    // The box's coverage where it is not 0 and +0 at its other pixels (0
    // outside the box, as the plane already is), blurred at every box pixel.
    float* smooth = plane.data();
    for (int y = box.minY; y <= box.maxY; ++y) {
        const std::ptrdiff_t o = std::ptrdiff_t(y) * W;
        int x = box.minX;
#if defined(QUELLITH_AVX2_KERNELS)
        if (fr.simd == SimdPath::kAvx2)
            x = avx2::CopyNonzeroLanes(coverage + o, smooth + o, x, box.maxX);
#endif
        x = CopyNonzeroLanes<Lanes4>(coverage + o, smooth + o, x, box.maxX);
        for (; x <= box.maxX; ++x) smooth[o + x] = coverage[o + x] != 0.0f ? coverage[o + x] : 0.0f;
    }
    GaussianBlurChannelWithRule(smooth, nullptr, BlurMaskRule::kEveryPixel, W, H,
                                fr.geometry.coverageSigma, box, fr.alloc, BlurLevel(fr.simd));
    fr.coverageSmooth = std::move(plane);
}

void ComputeShapeGeometry(Frame& fr) {
    ComputeShapeMeasures(fr);
    SmoothCoverage(fr, GridBuffer(fr.alloc, int64_t(fr.gridWidth) * fr.gridHeight));
}

}  // namespace quellith
