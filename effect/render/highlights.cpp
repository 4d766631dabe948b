// Specular highlights: the highlight map.
#include "highlights.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "float_math.h"
#include "gaussian_blur.h"
#include "shape_geometry.h"

namespace quellith {
namespace {

inline float AtLeastZero(float v) { return v > 0.0f ? v : 0.0f; }

// x^e for x >= 0 and e > 0; 0^e is exactly +0, so pow is not called for it.
inline float PowPositive(float x, float e) { return x > 0.0f ? PowF(x, e) : 0.0f; }

// Whether any of the four pixels from mask/dist on is a glass pixel (mask
// not below 0.01) inside the highlight band (d not at or beyond it).
inline bool AnyInBand4(const float* mask, const float* dist, __m128 band) {
    const __m128 in = _mm_and_ps(_mm_cmpnlt_ps(_mm_loadu_ps(mask), _mm_set1_ps(0.01f)),
                                 _mm_cmpnge_ps(_mm_loadu_ps(dist), band));
    return _mm_movemask_ps(in) != 0;
}

}  // namespace

SpecularSetup MakeSpecularSetup(const RenderSettings& st, const OpticsSetup& optics) {
    SpecularSetup s;
    const float law = 6.0f - 0.057f * st.highlightDistance;
    s.e1 = law > 0.3f ? law : 0.3f;
    s.e2 = 1.5f * s.e1;
    s.bandWidth = st.specularEdgeWidthPx * (1.0f + 0.15f * st.specularSoftness);
    s.bandDivisor = s.bandWidth > 1.0f ? s.bandWidth : 1.0f;
    s.e3 = (80.0f * st.ssFactorF) / (st.specularEdgeWidthPx > 1.0f ? st.specularEdgeWidthPx : 1.0f);
    s.gain = st.specularIntensity / 100.0f;
    s.cosTheta = optics.cosTheta;
    s.sinTheta = optics.sinTheta;

    const float c = optics.cosTheta, sn = optics.sinTheta;
    const float len = std::sqrt(sn * sn + c * c + 0.25f);
    const float lx = -c / len, ly = -sn / len, lz = 0.5f / len;
    float hx = lx, hy = ly, hz = lz + 1.0f;
    const float hlen = std::sqrt(hx * hx + hy * hy + hz * hz);
    if (hlen > 0.001f) {
        hx = hx / hlen;
        hy = hy / hlen;
        hz = hz / hlen;
    }
    s.hx = hx;
    s.hy = hy;
    s.hz = hz;
    return s;
}

float HighlightStrength(const SpecularSetup& s, float d, float nx, float ny) {
    const float a = 1.0f - d / s.bandDivisor;
    const float facing = nx * s.cosTheta + ny * s.sinTheta;
    const float p1 = PowPositive(AtLeastZero(facing), s.e1);
    const float p2 = 0.35f * PowPositive(AtLeastZero(-facing), s.e2);
    const float nz = std::sqrt(AtLeastZero(1.0f - nx * nx - ny * ny));
    const float lobe = nz * s.hz + (-nx) * s.hx - ny * s.hy;
    const float p3 = PowPositive(AtLeastZero(lobe), s.e3);
    const float a2 = a * a;
    const float strength = (a2 * p3 * 0.6f + (p2 + p1) * a2) * s.gain;
    if (strength < 0.0f) return 0.0f;
    return strength < 3.0f ? strength : 3.0f;
}

namespace {

// The strengths of row y's glass pixels inside the band, into out[x] for x
// in the box's columns, with the normals from the smoothed coverage
// `smooth`; with kWholeRow every other box column of `out` gets +0, else it
// is not written. Returns whether one of the strengths is not 0.
template <bool kWholeRow>
bool StrengthRow(const Frame& f, const SpecularSetup& s, const float* smooth, int y, float* out) {
    const std::size_t row = std::size_t(y) * std::size_t(f.gridWidth);
    const float* mask = f.coverage.data() + row;
    const float* dist = f.distField.data() + row;
    const __m128 vBand = _mm_set1_ps(s.bandWidth);
    bool anyLight = false;
    for (int x = f.box.minX; x <= f.box.maxX; ++x) {
        // Four pixels at a time, while none of them is a glass pixel of the band.
        while (x + 3 <= f.box.maxX && !AnyInBand4(mask + x, dist + x, vBand)) {
            if (kWholeRow) _mm_storeu_ps(out + x, _mm_setzero_ps());
            x += 4;
        }
        if (x > f.box.maxX) break;
        const float d = dist[x];
        if (mask[x] < 0.01f || d >= s.bandWidth) {
            if (kWholeRow) out[x] = 0.0f;
            continue;
        }
        const Direction n = SurfaceNormal(smooth, f.gridWidth, f.gridHeight, x, y, d);
        const float h = HighlightStrength(s, d, n.x, n.y);
        out[x] = h;
        anyLight = anyLight || h != 0.0f;
    }
    return anyLight;
}

// The masked blur of a map whose strengths are in place.
void SoftenMap(Frame& f, float* map) {
    const RenderSettings& st = f.settings;
    const float sigma = 1.5f * st.ssFactorF + 0.4f * st.specularSoftness * st.ssFactorF;
    GaussianBlurChannelWithRule(map, f.coverage.data(), BlurMaskRule::kAtLeastOnePercent,
                                f.gridWidth, f.gridHeight, sigma, f.box, f.alloc,
                                BlurLevel(f.simd));
}

}  // namespace

GridBuffer RenderHighlightMap(Frame& f, const OpticsSetup& optics, GridBuffer zeroed) {
    const SpecularSetup s = MakeSpecularSetup(f.settings, optics);
    GridBuffer map(std::move(zeroed));
    if (!map) map.Reset(f.alloc, int64_t(f.gridWidth) * int64_t(f.gridHeight));
    const std::size_t W = std::size_t(f.gridWidth);
    bool anyLight = false;
    for (int y = f.box.minY; y <= f.box.maxY; ++y)
        anyLight = StrengthRow<false>(f, s, f.coverageSmooth.data(), y,
                                      map.data() + std::size_t(y) * W) ||
                   anyLight;
    // A map that is 0 everywhere stays 0 under the blur (every tap adds 0).
    if (anyLight) SoftenMap(f, map.data());
    return map;
}

GridBuffer RenderHighlightMapInPlace(Frame& f, const OpticsSetup& optics) {
    const SpecularSetup s = MakeSpecularSetup(f.settings, optics);
    GridBuffer map(std::move(f.coverageSmooth));
    const BBox& box = f.box;
    const std::size_t W = std::size_t(f.gridWidth);
    const std::size_t boxW = std::size_t(std::max(box.maxX - box.minX + 1, 0));
    // Row y's normals read the smoothed rows y - 1 to y + 1, so a row's
    // strengths wait in one of two box-wide rows until the next row is done,
    // and only then replace the smoothed row.
    if (box.minX > box.maxX || box.minY > box.maxY) return map;
    ScratchArray<float> pending(f.alloc, 2 * int64_t(boxW));
    bool anyLight = false;
    for (int y = box.minY; y <= box.maxY; ++y) {
        float* ready = pending.data() + std::size_t(y & 1) * boxW;
        anyLight = StrengthRow<true>(f, s, map.data(), y, ready - box.minX) || anyLight;
        if (y > box.minY) {
            const float* done = pending.data() + std::size_t((y - 1) & 1) * boxW;
            std::memcpy(map.data() + std::size_t(y - 1) * W + std::size_t(box.minX), done,
                        boxW * sizeof(float));
        }
    }
    std::memcpy(map.data() + std::size_t(box.maxY) * W + std::size_t(box.minX),
                pending.data() + std::size_t(box.maxY & 1) * boxW, boxW * sizeof(float));
    if (anyLight) SoftenMap(f, map.data());
    return map;
}

}  // namespace quellith
