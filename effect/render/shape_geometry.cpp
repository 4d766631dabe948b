#include "shape_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "avx2_kernels.h"
#include "gaussian_blur.h"
#include "grid_rows.h"
#include "lanes.h"

namespace quellith {

ShapeGeometry ShapeSizes(const BBox& box, float bevelScale, int ssFactor) {
    const float f = float(ssFactor);
    ShapeGeometry g;
    const int side = std::min(box.maxX - box.minX + 1, box.maxY - box.minY + 1);
    g.halfMinSide = 0.5f * float(side);
    const float t = (0.35f * g.halfMinSide) * std::max(0.01f, bevelScale);
    const float cap = 0.95f * g.halfMinSide;
    g.bevelWidth = std::max(8.0f * f, std::min(cap, t));
    g.coverageSigma = std::min(20.0f * f, std::max(0.06f * g.halfMinSide, 4.0f * f));
    return g;
}

void ComputeShapeMeasures(Frame& fr) {
    const int W = fr.gridWidth, H = fr.gridHeight;
    const BBox& box = fr.box;
    const int64_t count = int64_t(W) * H;
    const float* coverage = fr.coverage.data();
    ShapeGeometry& g = fr.geometry;
    g = ShapeSizes(box, fr.settings.bevelScale, fr.settings.ssFactor);

    // Centroid of the box pixels with coverage above 0.5, summed row by row in
    // float; the box centre when there is none.
    float sx = 0.0f, sy = 0.0f;
    int64_t n = 0;
    for (int y = box.minY; y <= box.maxY; ++y) {
        const float* cov = coverage + std::ptrdiff_t(y) * W;
        const float fy = float(y);
        for (int x = box.minX; x <= box.maxX; ++x) {
            if (cov[x] > 0.5f) {
                sx = sx + float(x);
                sy = sy + fy;
                ++n;
            }
        }
    }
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
