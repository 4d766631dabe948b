// The one-position samplers: bilinear and bicubic (Catmull-Rom), 8 and 16
// bits, clamped to the edge, one pixel per call. The four channels of a pixel
// travel in one SSE2 vector (lanes alpha, red, green, blue, as in memory) and
// every lane does the plain channel-by-channel operations in their order, so
// they give what the renderer's four-position samplers give at each position.
// The tests check both against each other and against RefSample; the
// benchmarks time them beside the plain scalar form.
#pragma once

#include <emmintrin.h>

#include <cmath>

#include "pf_host.h"
#include "pixel_simd.h"

namespace quellith {

// One signature per depth.
using Sampler8 = PF_Pixel (*)(const PF_LayerDef* world, float x, float y);
using Sampler16 = PF_Pixel16 (*)(const PF_LayerDef* world, float x, float y);

// Keys cubic kernel with a = -0.5 at distance t >= 0, evaluated left to right
// as written: 1.5t^3 - 2.5t^2 + 1 up to 1, -0.5t^3 + 2.5t^2 - 4t + 2 up to 2.
inline float CubicWeight(float t) {
    if (t <= 1.0f) return 1.5f * t * t * t - 2.5f * t * t + 1.0f;
    if (t <= 2.0f) return -0.5f * t * t * t + 2.5f * t * t - 4.0f * t + 2.0f;
    return 0.0f;
}

namespace sampler_reference {

// Clamps a coordinate into 0 .. last (as floats). maxss/minss return their
// second operand when the first is NaN, so a NaN position reads pixel 0
// instead of reaching an undefined float-to-int conversion.
inline float ClampCoordinate(float v, float last) {
    __m128 c = _mm_max_ss(_mm_set_ss(v), _mm_setzero_ps());
    return _mm_cvtss_f32(_mm_min_ss(c, _mm_set_ss(last)));
}

inline int ClampIndex(int i, int last) { return i < 0 ? 0 : (i > last ? last : i); }

template <class Px>
Px SampleBilinear(const PF_LayerDef* world, float x, float y) {
    const int lastX = world->width - 1, lastY = world->height - 1;
    x = ClampCoordinate(x, float(lastX));
    y = ClampCoordinate(y, float(lastY));
    const int xi = int(x), yi = int(y);
    const float fx = x - float(xi), fy = y - float(yi);
    const int x1 = xi + 1 > lastX ? lastX : xi + 1;
    const int y1 = yi + 1 > lastY ? lastY : yi + 1;

    const Px* r0 = WorldRow<Px>(world, yi);
    const Px* r1 = WorldRow<Px>(world, y1);
    const __m128 p00 = simd::LoadPixel(r0 + xi), p01 = simd::LoadPixel(r0 + x1);
    const __m128 p10 = simd::LoadPixel(r1 + xi), p11 = simd::LoadPixel(r1 + x1);
    const __m128 vfx = _mm_set1_ps(fx), vfy = _mm_set1_ps(fy);
    const __m128 top = _mm_add_ps(p00, _mm_mul_ps(vfx, _mm_sub_ps(p01, p00)));
    const __m128 bottom = _mm_add_ps(p10, _mm_mul_ps(vfx, _mm_sub_ps(p11, p10)));
    const __m128 value = _mm_add_ps(top, _mm_mul_ps(vfy, _mm_sub_ps(bottom, top)));
    return simd::StorePixel<Px>(value);
}

template <class Px>
Px SampleBicubic(const PF_LayerDef* world, float x, float y) {
    const int lastX = world->width - 1, lastY = world->height - 1;
    x = ClampCoordinate(x, float(lastX));
    y = ClampCoordinate(y, float(lastY));
    const int xi = int(x), yi = int(y);
    const float fx = x - float(xi), fy = y - float(yi);

    // The column weights and indices are the same in every row. A tap whose
    // row or column weight is exactly 0 is left out: its weight w is +-0, so
    // it would add +-0 to both sums, which (starting from +0, and never -0
    // after that) leaves them unchanged. At a whole-pixel fraction only one
    // row or column of the four remains.
    float wx[4];
    int cols[4];
    int taps = 0;
    for (int j = -1; j <= 2; ++j) {
        const float w = CubicWeight(std::fabs(fx - float(j)));
        if (w == 0.0f) continue;
        wx[taps] = w;
        cols[taps] = ClampIndex(xi + j, lastX);
        ++taps;
    }
    float weightSum = 0.0f;
    __m128 sum = _mm_setzero_ps();
    for (int i = -1; i <= 2; ++i) {
        const float wy = CubicWeight(std::fabs(fy - float(i)));
        if (wy == 0.0f) continue;
        const Px* row = WorldRow<Px>(world, ClampIndex(yi + i, lastY));
        for (int j = 0; j < taps; ++j) {
            const float w = wx[j] * wy;
            weightSum += w;
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w), simd::LoadPixel(row + cols[j])));
        }
    }
    if (weightSum > 0.001f) sum = _mm_div_ps(sum, _mm_set1_ps(weightSum));
    return simd::StorePixel<Px>(sum);
}

}  // namespace sampler_reference

// Position (x, y) is in pixels of `world`, pixel centres at integers (no
// half-pixel offset); positions off the world read its edge pixels. The world
// needs a width and height of at least 1; `rowbytes` may include padding.
// Every channel (alpha too) is interpolated in single precision, cut at 0 and
// at full scale (255 or 32768) and truncated toward zero: 127.9 gives 127.
inline PF_Pixel SampleBilinear8(const PF_LayerDef* world, float x, float y) {
    return sampler_reference::SampleBilinear<PF_Pixel>(world, x, y);
}
inline PF_Pixel16 SampleBilinear16(const PF_LayerDef* world, float x, float y) {
    return sampler_reference::SampleBilinear<PF_Pixel16>(world, x, y);
}
inline PF_Pixel SampleBicubic8(const PF_LayerDef* world, float x, float y) {
    return sampler_reference::SampleBicubic<PF_Pixel>(world, x, y);
}
inline PF_Pixel16 SampleBicubic16(const PF_LayerDef* world, float x, float y) {
    return sampler_reference::SampleBicubic<PF_Pixel16>(world, x, y);
}

}  // namespace quellith
