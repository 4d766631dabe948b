// The four Source Layer samplers. The four channels of a pixel travel in one
// SSE2 vector (lanes alpha, red, green, blue, as in memory); every lane does
// exactly the scalar operations of the plain sampler, in the same order, so the
// results equal a channel-by-channel float implementation bit for bit.
#include "samplers.h"

#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "pixel_simd.h"

namespace quellith {
namespace {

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

    // The column weights and indices are the same in every row.
    float wx[4];
    int cols[4];
    for (int j = -1; j <= 2; ++j) {
        wx[j + 1] = CubicWeight(std::fabs(fx - float(j)));
        cols[j + 1] = ClampIndex(xi + j, lastX);
    }
    float weightSum = 0.0f;
    __m128 sum = _mm_setzero_ps();
    for (int i = -1; i <= 2; ++i) {
        const float wy = CubicWeight(std::fabs(fy - float(i)));
        const Px* row = WorldRow<Px>(world, ClampIndex(yi + i, lastY));
        for (int j = 0; j < 4; ++j) {
            const float w = wx[j] * wy;
            weightSum += w;
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w), simd::LoadPixel(row + cols[j])));
        }
    }
    if (weightSum > 0.001f) sum = _mm_div_ps(sum, _mm_set1_ps(weightSum));
    return simd::StorePixel<Px>(sum);
}

}  // namespace

PF_Pixel SampleBilinear8(const PF_LayerDef* world, float x, float y) {
    return SampleBilinear<PF_Pixel>(world, x, y);
}
PF_Pixel16 SampleBilinear16(const PF_LayerDef* world, float x, float y) {
    return SampleBilinear<PF_Pixel16>(world, x, y);
}
PF_Pixel SampleBicubic8(const PF_LayerDef* world, float x, float y) {
    return SampleBicubic<PF_Pixel>(world, x, y);
}
PF_Pixel16 SampleBicubic16(const PF_LayerDef* world, float x, float y) {
    return SampleBicubic<PF_Pixel16>(world, x, y);
}

SamplerPair ChooseSamplers(bool bicubic) {
    if (!bicubic) return {&SampleBilinear8, &SampleBilinear16};
    return {&SampleBicubic8, &SampleBicubic16};
}

}  // namespace quellith
