#include "glass_shading.h"

#include <emmintrin.h>

#include <cstddef>

#include "float_lanes.h"
#include "render_math.h"

namespace quellith {

void ShadeGlass(const Frame& f, const float* highlightMap, CompositePlanes& comp,
                bool alphaWholeBox) {
    const RenderSettings& s = f.settings;
    const float tint[3] = {float(s.tintColor[0]) / 255.0f, float(s.tintColor[1]) / 255.0f,
                           float(s.tintColor[2]) / 255.0f};
    const float light[3] = {float(s.lightColor[0]) / 255.0f, float(s.lightColor[1]) / 255.0f,
                            float(s.lightColor[2]) / 255.0f};
    const bool tinted = s.tintOpacity > 0.001f;
    const bool feathered = s.featherPx > 0.1f;
    const float tintOpacity = s.tintOpacity, featherPx = s.featherPx, opacity = s.opacity;
    const int W = f.gridWidth;
    // The refracted planes, or the composite's own when the frame has handed
    // them over to be shaded in place.
    const float* colour[3] = {f.refractR ? f.refractR.data() : comp.r.data(),
                              f.refractG ? f.refractG.data() : comp.g.data(),
                              f.refractB ? f.refractB.data() : comp.b.data()};
    const __m128 vTint[3] = {_mm_set1_ps(tint[0]), _mm_set1_ps(tint[1]), _mm_set1_ps(tint[2])};
    const __m128 vLight[3] = {_mm_set1_ps(light[0]), _mm_set1_ps(light[1]), _mm_set1_ps(light[2])};
    const __m128 vTintOpacity = _mm_set1_ps(tintOpacity), vFeather = _mm_set1_ps(featherPx);
    const __m128 vOpacity = _mm_set1_ps(opacity), vGlass = _mm_set1_ps(0.01f);
    const __m128 vLit = _mm_set1_ps(0.001f), vOne = _mm_set1_ps(1.0f);
    const __m128 vTwo = _mm_set1_ps(2.0f), vThree = _mm_set1_ps(3.0f);

    for (int y = f.box.minY; y <= f.box.maxY; ++y) {
        const std::size_t row = std::size_t(y) * std::size_t(W);
        const float* mask = f.coverage.data() + row;
        const float* dist = f.distField.data() + row;
        const float* hl = highlightMap + row;
        const float* planes[3] = {colour[0] + row, colour[1] + row, colour[2] + row};
        float* out[3] = {comp.r.data() + row, comp.g.data() + row, comp.b.data() + row};
        float* outA = comp.a.data() + row;
        int x = f.box.minX;
        // Four pixels at a time, each lane with the scalar pixel's operations;
        // lanes that are not glass keep what the planes held (alpha: 0 when
        // alphaWholeBox).
        for (; x + 3 <= f.box.maxX; x += 4) {
            __m128 a = _mm_loadu_ps(mask + x);
            const __m128 glass = _mm_cmpnlt_ps(a, vGlass);
            if (_mm_movemask_ps(glass) == 0) {
                if (alphaWholeBox) _mm_storeu_ps(outA + x, _mm_setzero_ps());
                continue;
            }
            const __m128 h = _mm_loadu_ps(hl + x);
            const __m128 lit = _mm_cmpgt_ps(h, vLit);
            for (int c = 0; c < 3; ++c) {
                __m128 v = _mm_loadu_ps(planes[c] + x);
                if (tinted) v = _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(vTint[c], v), vTintOpacity));
                v = lanes::Select(lit, lanes::CapAt(_mm_add_ps(_mm_mul_ps(h, vLight[c]), v), vOne),
                                  v);
                _mm_storeu_ps(out[c] + x, lanes::Select(glass, v, _mm_loadu_ps(out[c] + x)));
            }
            if (feathered) {
                const __m128 e = lanes::ClampUnit(_mm_div_ps(_mm_loadu_ps(dist + x), vFeather));
                a = _mm_mul_ps(_mm_mul_ps(a, _mm_mul_ps(e, e)),
                               _mm_sub_ps(vThree, _mm_mul_ps(vTwo, e)));
            }
            _mm_storeu_ps(outA + x,
                          lanes::Select(glass, _mm_mul_ps(a, vOpacity),
                                        alphaWholeBox ? _mm_setzero_ps() : _mm_loadu_ps(outA + x)));
        }
        for (; x <= f.box.maxX; ++x) {
            float a = mask[x];
            if (a < 0.01f) {
                if (alphaWholeBox) outA[x] = 0.0f;
                continue;
            }
            const float h = hl[x];
            for (int c = 0; c < 3; ++c) {
                float v = planes[c][x];
                if (tinted) v = v + (tint[c] - v) * tintOpacity;
                if (h > 0.001f) v = CapAt(h * light[c] + v, 1.0f);
                out[c][x] = v;
            }
            if (feathered) {
                // a x e^2 x (3 - 2e), multiplied in that order.
                float e = dist[x] / featherPx;
                e = e < 0.0f ? 0.0f : CapAt(e, 1.0f);
                a = a * (e * e) * (3.0f - 2.0f * e);
            }
            outA[x] = a * opacity;
        }
    }
}

}  // namespace quellith
