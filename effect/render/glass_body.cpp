// Body and edge blurs of the refracted planes.
#include "glass_body.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "float_lanes.h"
#include "gaussian_blur.h"
#include "render_math.h"

namespace quellith {
namespace {

inline std::size_t Index(int x, int y, int width) {
    return std::size_t(y) * std::size_t(width) + std::size_t(x);
}

// One row of the edge blend over columns x0..x1: at glass pixels (mask not
// below 0.01) blurred = unblurred + k x (blurred - unblurred), with
// k = 1 - smoothstep(d / rimZone) inside the rim zone and 0 beyond it. Four
// pixels at a time, each lane with the scalar pixel's operations.
void BlendEdgeRow(const float* mask, const float* dist, const float* unblurred, float* blurred,
                  int x0, int x1, float rimZone) {
    const __m128 vZone = _mm_set1_ps(rimZone), vOne = _mm_set1_ps(1.0f);
    const __m128 vGlass = _mm_set1_ps(0.01f);
    int x = x0;
    for (; x + 3 <= x1; x += 4) {
        const __m128 glass = _mm_cmpnlt_ps(_mm_loadu_ps(mask + x), vGlass);
        if (_mm_movemask_ps(glass) == 0) continue;
        const __m128 d = _mm_loadu_ps(dist + x);
        const __m128 k = _mm_and_ps(_mm_cmplt_ps(d, vZone),
                                    _mm_sub_ps(vOne, lanes::Smoothstep(_mm_div_ps(d, vZone))));
        const __m128 u = _mm_loadu_ps(unblurred + x), b = _mm_loadu_ps(blurred + x);
        const __m128 blended = _mm_add_ps(u, _mm_mul_ps(k, _mm_sub_ps(b, u)));
        _mm_storeu_ps(blurred + x, lanes::Select(glass, blended, b));
    }
    for (; x <= x1; ++x) {
        if (mask[x] < 0.01f) continue;
        const float d = dist[x];
        const float k = d < rimZone ? 1.0f - Smoothstep(d / rimZone) : 0.0f;
        blurred[x] = unblurred[x] + k * (blurred[x] - unblurred[x]);
    }
}

}  // namespace

void BlurGlassBody(Frame& f) {
    const RenderSettings& s = f.settings;
    if (!(s.thicknessPx > 0.5f)) return;
    const float sigma = 0.5f * s.thicknessPx;
    for (GridBuffer* plane : {&f.refractR, &f.refractG, &f.refractB}) {
        GaussianBlurChannel(plane->data(), f.coverage.data(), f.gridWidth, f.gridHeight, sigma,
                            f.box, f.alloc);
    }
}

void BlurGlassEdge(Frame& f, float* scratch) {
    const RenderSettings& s = f.settings;
    if (!(s.edgeBlurPx > 0.5f)) return;
    const float sigma = 0.4f * s.edgeBlurPx;
    // Below 0.5 the blur leaves the planes as they are, so the blend
    // copy + k x (blurred - copy) gives back the copy: nothing to do.
    if (sigma < 0.5f) return;
    const BBox& box = f.box;
    if (box.minX > box.maxX || box.minY > box.maxY) return;
    const float rimZone = 1.2f * f.geometry.bevelWidth;
    const int W = f.gridWidth;
    const std::size_t boxBytes = std::size_t(box.maxX - box.minX + 1) * sizeof(float);

    // The blend reads the unblurred colour only inside the box, and each
    // plane's blur reads only that plane, so one copy of the box serves the
    // three planes in turn (three whole-grid copies would give the same).
    GridBuffer own;
    if (!scratch) {
        own.Reset(f.alloc, int64_t(W) * int64_t(f.gridHeight));
        scratch = own.data();
    }
    for (GridBuffer* plane : {&f.refractR, &f.refractG, &f.refractB}) {
        for (int y = box.minY; y <= box.maxY; ++y)
            std::memcpy(scratch + Index(box.minX, y, W), plane->data() + Index(box.minX, y, W),
                        boxBytes);
        GaussianBlurChannel(plane->data(), f.coverage.data(), W, f.gridHeight, sigma, box, f.alloc);
        for (int y = box.minY; y <= box.maxY; ++y) {
            const std::size_t row = Index(0, y, W);
            BlendEdgeRow(f.coverage.data() + row, f.distField.data() + row, scratch + row,
                         plane->data() + row, box.minX, box.maxX, rimZone);
        }
    }
}

}  // namespace quellith
