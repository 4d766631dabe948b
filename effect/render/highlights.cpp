// Specular highlights: the highlight map.
#include "highlights.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "avx2_kernels.h"
#include "double_lanes.h"
#include "float_math.h"
#include "gaussian_blur.h"
#include "highlight_rows.h"
#include "lanes.h"
#include "shape_geometry.h"

namespace quellith {
namespace {

// NaN fails the comparison and so also becomes 0.
inline float AtLeastZero(float v) { return v > 0.0f ? v : 0.0f; }

// x^e for x >= 0 and e > 0; 0^e is exactly +0, so pow is not called for it.
inline float PowPositive(float x, float e) { return x > 0.0f ? PowF(x, e) : 0.0f; }

}  // namespace

SpecularSetup MakeSpecularSetup(const RenderSettings& st, const OpticsSetup& optics) {
    SpecularSetup s;
    // The exponent falls from 6 at distance 0 to 0.3 at 100; the floor keeps it above 0 beyond
    // that, as PowPositive needs.
    const float law = 6.0f - 0.057f * st.highlightDistance;
    s.e1 = law > 0.3f ? law : 0.3f;
    s.e2 = 1.5f * s.e1;
    s.bandWidth = st.specularEdgeWidthPx * (1.0f + 0.15f * st.specularSoftness);
    // At least 1, so a band of width 0 causes no division by zero in HighlightStrength.
    s.bandDivisor = s.bandWidth > 1.0f ? s.bandWidth : 1.0f;
    s.e3 = (80.0f * st.ssFactorF) / (st.specularEdgeWidthPx > 1.0f ? st.specularEdgeWidthPx : 1.0f);
    s.gain = st.specularIntensity / 100.0f;
    s.cosTheta = optics.cosTheta;
    s.sinTheta = optics.sinTheta;

    const float c = optics.cosTheta, sn = optics.sinTheta;
    // 0.25 is the square of the z part 0.5, so len is at least 0.5 and the divisions are sound for
    // any angle.
    const float len = std::sqrt(sn * sn + c * c + 0.25f);
    const float lx = -c / len, ly = -sn / len, lz = 0.5f / len;
    // Light direction plus the view axis (0, 0, 1), normalised below: the half vector of a
    // Blinn-Phong highlight.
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
    // At most one of p1 and p2 is above 0, by the sign of facing: the far side gets 35% of the
    // strength and, with e2 = 1.5 x e1, a tighter falloff.
    const float p1 = PowPositive(AtLeastZero(facing), s.e1);
    const float p2 = 0.35f * PowPositive(AtLeastZero(-facing), s.e2);
    // Rounding can bring nx² + ny² just over 1; the clamp keeps the root from being NaN.
    const float nz = std::sqrt(AtLeastZero(1.0f - nx * nx - ny * ny));
    const float lobe = nz * s.hz + (-nx) * s.hx - ny * s.hy;
    const float p3 = PowPositive(AtLeastZero(lobe), s.e3);
    const float a2 = a * a;
    const float strength = (a2 * p3 * 0.6f + (p2 + p1) * a2) * s.gain;
    if (strength < 0.0f) return 0.0f;
    return strength < 3.0f ? strength : 3.0f;
}

bool MakeStrengthLanesSetup(const SpecularSetup& s, StrengthLanesSetup& out) {
    out.bandDivisor = s.bandDivisor;
    out.cosTheta = s.cosTheta;
    out.sinTheta = s.sinTheta;
    out.gain = s.gain;
    out.hx = s.hx;
    out.hy = s.hy;
    out.hz = s.hz;
    out.e1 = PlanPow(s.e1);
    out.e2 = PlanPow(s.e2);
    out.e3 = PlanPow(s.e3);
    const bool scalar = out.e1.kind == PowPlan::kScalar || out.e2.kind == PowPlan::kScalar ||
                        out.e3.kind == PowPlan::kScalar;
    return !scalar;
}

namespace {

// Where a row's strengths go. Plain (the map zero-filled): mapRow[x] at
// the band's pixels only. In place (the map is the smoothed coverage the
// normals read): every box column of the row's pending strengths `pending`
// (index x - box.minX; +0 outside the band), and, once pixel x is done, the
// previous row's pending strength at x replaces the smoothed value above it
// (`above`, the map's row y - 1, from `abovePending`; neither for the box's
// first row): of row y - 1, only pixel x of row y reads column x.
struct StrengthRowOut {
    float* mapRow;
    float* pending;
    float* above;
    const float* abovePending;
};

// A row's band pixels waiting for their strengths, which are computed a
// vector at a time (HighlightStrengthLanes) once kSize are gathered and at
// the row's end. `lanes` is null where a power takes PowF's scalar path
// (an exponent of 0, NaN or infinite): then each pixel is done at once.
struct StrengthBatch {
    static constexpr int kSize = 16;  // a multiple of eight lanes
    StrengthBatch(const StrengthLanesSetup* l, SimdPath path) : lanes(l), simd(path) {}
    const StrengthLanesSetup* lanes;
    SimdPath simd;
    int count = 0;
    int x[kSize];
    float d[kSize], nx[kSize], ny[kSize], h[kSize];
};

// The batch's strengths, written as `to` says (x0 the box's first column).
// The lanes past count hold distance and normal 0 and are not written.
// Returns whether one of them is not 0; empties the batch.
template <bool kInPlace>
bool FlushStrengths(StrengthBatch& b, const StrengthRowOut& to, int x0) {
    const int n = b.count;
    if (n == 0) return false;
    const int padded = (n + 7) & ~7;
    for (int k = n; k < padded; ++k) b.d[k] = b.nx[k] = b.ny[k] = 0.0f;
#if defined(QUELLITH_AVX2_KERNELS)
    if (b.simd == SimdPath::kAvx2)
        avx2::HighlightStrengthLanes(*b.lanes, b.d, b.nx, b.ny, b.h, padded);
    else
#endif
        HighlightStrengthLanes<Lanes4, D2>(*b.lanes, b.d, b.nx, b.ny, b.h, padded);
    bool anyLight = false;
    for (int k = 0; k < n; ++k) {
        const float h = b.h[k];
        if (kInPlace)
            to.pending[b.x[k] - x0] = h;
        else
            to.mapRow[b.x[k]] = h;
        anyLight = anyLight || h != 0.0f;
    }
    b.count = 0;
    return anyLight;
}

// The strengths of row y's glass pixels inside the band, with the normals
// from the smoothed coverage `smooth`, written as `to` says. Returns whether
// one of them is not 0.
template <bool kInPlace>
bool StrengthRow(const Frame& f, const SpecularSetup& s, const float* smooth, int y,
                 const StrengthRowOut& to, StrengthBatch& batch) {
    const std::size_t row = std::size_t(y) * std::size_t(f.gridWidth);
    const float* mask = f.coverage.data() + row;
    const float* dist = f.distField.data() + row;
    const int x0 = f.box.minX, last = f.box.maxX;
    const BandSkipOut skip{x0, kInPlace ? to.pending : nullptr, kInPlace ? to.above : nullptr,
                           kInPlace ? to.abovePending : nullptr};
    bool anyLight = false;
    int x = x0;
    while (x <= last) {
        // Whole vectors while none of their pixels is a glass pixel of the
        // band, then the next four pixels (or the row's last) one by one.
#if defined(QUELLITH_AVX2_KERNELS)
        if (f.simd == SimdPath::kAvx2)
            x = avx2::SkipOutsideBandLanes(mask, dist, s.bandWidth, x, last, skip);
#endif
        x = SkipOutsideBandLanes<Lanes4>(mask, dist, s.bandWidth, x, last, skip);
        const int until = x + 3 < last ? x + 3 : last;
        for (; x <= until; ++x) {
            const float d = dist[x];
            if (mask[x] < 0.01f || d >= s.bandWidth) {
                if (kInPlace) {
                    to.pending[x - x0] = 0.0f;
                    if (to.above) to.above[x] = to.abovePending[x - x0];
                }
                continue;
            }
            const Direction n = SurfaceNormal(smooth, f.gridWidth, f.gridHeight, x, y, d);
            if (batch.lanes) {
                // The strength waits for the batch; the pixel above can be
                // replaced now, as its one reader, this pixel's normal, is done.
                const int k = batch.count++;
                batch.x[k] = x;
                batch.d[k] = d;
                batch.nx[k] = n.x;
                batch.ny[k] = n.y;
                if (batch.count == StrengthBatch::kSize)
                    anyLight = FlushStrengths<kInPlace>(batch, to, x0) || anyLight;
                if (kInPlace && to.above) to.above[x] = to.abovePending[x - x0];
                continue;
            }
            const float h = HighlightStrength(s, d, n.x, n.y);
            if (kInPlace) {
                to.pending[x - x0] = h;
                if (to.above) to.above[x] = to.abovePending[x - x0];
            } else {
                to.mapRow[x] = h;
            }
            anyLight = anyLight || h != 0.0f;
        }
    }
    if (batch.lanes) anyLight = FlushStrengths<kInPlace>(batch, to, x0) || anyLight;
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
    StrengthLanesSetup lanes;
    StrengthBatch batch(MakeStrengthLanesSetup(s, lanes) ? &lanes : nullptr, f.simd);
    bool anyLight = false;
    for (int y = f.box.minY; y <= f.box.maxY; ++y) {
        const StrengthRowOut to{map.data() + std::size_t(y) * W, nullptr, nullptr, nullptr};
        anyLight = StrengthRow<false>(f, s, f.coverageSmooth.data(), y, to, batch) || anyLight;
    }
    // A map that is 0 everywhere stays 0 under the blur (every tap adds 0).
    if (anyLight) SoftenMap(f, map.data());
    return map;
}

GridBuffer RenderHighlightMapInPlace(Frame& f, const OpticsSetup& optics) {
    const SpecularSetup s = MakeSpecularSetup(f.settings, optics);
    GridBuffer map(std::move(f.coverageSmooth));
    const BBox& box = f.box;
    if (box.minX > box.maxX || box.minY > box.maxY) return map;
    const std::size_t W = std::size_t(f.gridWidth);
    const std::size_t boxW = std::size_t(box.maxX - box.minX + 1);
    // Row y's normals read the smoothed rows y - 1 to y + 1, so a row's
    // strengths wait in one of two box-wide rows while the next row is done,
    // replacing the smoothed row pixel by pixel behind it.
    ScratchArray<float> pending(f.alloc, 2 * int64_t(boxW));
    StrengthLanesSetup lanes;
    StrengthBatch batch(MakeStrengthLanesSetup(s, lanes) ? &lanes : nullptr, f.simd);
    bool anyLight = false;
    for (int y = box.minY; y <= box.maxY; ++y) {
        const bool first = y == box.minY;
        const StrengthRowOut to{nullptr, pending.data() + std::size_t(y & 1) * boxW,
                                first ? nullptr : map.data() + std::size_t(y - 1) * W,
                                first ? nullptr : pending.data() + std::size_t((y - 1) & 1) * boxW};
        anyLight = StrengthRow<true>(f, s, map.data(), y, to, batch) || anyLight;
    }
    // The last row's strengths.
    float* lastRow = map.data() + std::size_t(box.maxY) * W + std::size_t(box.minX);
    const float* lastPending = pending.data() + std::size_t(box.maxY & 1) * boxW;
    for (std::size_t i = 0; i < boxW; ++i) lastRow[i] = lastPending[i];
    if (anyLight) SoftenMap(f, map.data());
    return map;
}

}  // namespace quellith
