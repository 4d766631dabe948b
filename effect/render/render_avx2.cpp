// The eight-lane (AVX2) builds of the renderer's row kernels. Only the
// kernels are compiled for AVX2, through the target switch below: every
// header shared with other files is included before it, so that no inline
// function another file may also use is ever built with AVX2 instructions
// (the linker keeps one copy of such a function, and the four-lane path must
// not end up calling an AVX2 one). The kernels run only on the
// SimdPath::kAvx2 path. No multiply-add contraction (-ffp-contract=off, no
// FMA target): each lane computes the four-lane kernel's operations.
#include "simd_path.h"

#if defined(QUELLITH_AVX2_KERNELS)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../pf_host.h"
#include "avx2_kernels.h"
#include "double_lanes.h"
#include "float_math.h"
#include "lanes_avx2.h"

#pragma GCC push_options
#pragma GCC target("avx2")

#include "distance_rows.h"
#include "grid_rows.h"
#include "highlight_rows.h"
#include "optics_rows.h"
#include "shading_rows.h"
#include "shadow_rows.h"

namespace quellith::avx2 {

int ShadeGlassLanes(const ShadeRow& row, int x, int last) {
    return quellith::ShadeGlassLanes<Lanes8>(row, x, last);
}

int BlendEdgeLanes(const float* mask, const float* dist, const float* blurred, float* colour, int x,
                   int last, float rimZone) {
    return quellith::BlendEdgeLanes<Lanes8>(mask, dist, blurred, colour, x, last, rimZone);
}

int StillOpticsLanes(const OpticsRow& row, int x, int last, int* masks) {
    return quellith::StillOpticsLanes<Lanes8>(row, x, last, masks);
}

int SkipOutsideBandLanes(const float* mask, const float* dist, float band, int x, int last,
                         const BandSkipOut& to) {
    return quellith::SkipOutsideBandLanes<Lanes8>(mask, dist, band, x, last, to);
}

int DisplacedPositionsLanes(const DisplacedRow& row, int k, int count) {
    return quellith::DisplacedPositionsLanes<Lanes8>(row, k, count);
}

int RimLanes(const RimRow& row, int x, int last, int& moved, int& dispersed) {
    return quellith::RimLanes<Lanes8>(row, x, last, moved, dispersed);
}

void HighlightStrengthLanes(const StrengthLanesSetup& s, const float* d, const float* nx,
                            const float* ny, float* out, int count) {
    quellith::HighlightStrengthLanes<Lanes8, D4>(s, d, nx, ny, out, count);
}

void PowPositiveLanes(const PowPlan& plan, const float* x, float* out, int count) {
    for (int i = 0; i + 8 <= count; i += 8)
        Lanes8::Store(out + i, float_math::PowPositiveFloatLanes<D4>(plan, Lanes8::Load(x + i)));
}

int AlphaRowLanes(const std::uint8_t* row, bool deep, float* out, int x, int width, int& first,
                  int& last, int y, CentroidLanes& centroid) {
    return quellith::AlphaRowLanes<Lanes8>(row, deep, out, x, width, first, last, y, centroid);
}

int CopyNonzeroLanes(const float* src, float* dst, int x, int last) {
    return quellith::CopyNonzeroLanes<Lanes8>(src, dst, x, last);
}

int ScaledAlphaLanes(const std::uint8_t* a, const std::uint8_t* b, bool deep,
                     const std::int32_t* colA, const std::int32_t* colB, const float* txs,
                     const float* uxs, float ty, float* out, int c, int cTo, int& first, int& last,
                     int r, CentroidLanes& centroid) {
    return quellith::ScaledAlphaLanes<Lanes8>(a, b, deep, colA, colB, txs, uxs, ty, out, c, cTo,
                                              first, last, r, centroid);
}

int ScaledAlphaPairsLanes(const std::uint8_t* a, const std::uint8_t* b, bool deep, int width,
                          const float* txs, const float* uxs, float ty, float* out, int c, int cTo,
                          int& first, int& last, int r, CentroidLanes& centroid) {
    return quellith::ScaledAlphaPairsLanes<Lanes8>(a, b, deep, width, txs, uxs, ty, out, c, cTo,
                                                   first, last, r, centroid);
}

int RootsCorrectedLanes(float* d, const float* cov, int i, int n) {
    return quellith::RootsCorrectedLanes<Lanes8>(d, cov, i, n);
}

int FillRunSquaresLanes(float* row, int x, int e, int left, int right) {
    return quellith::FillRunSquaresLanes<Lanes8>(row, x, e, left, right);
}

int RunEndLanes(const float* cov, int x, int end, bool inside) {
    return quellith::RunEndLanes<Lanes8>(cov, x, end, inside);
}

int TrackNonzeroLanes(const float* row, int j, int n, int y, int* first, int* last) {
    return quellith::TrackNonzeroLanes<Lanes8>(row, j, n, y, first, last);
}

int StoreChangedLanes(float* dst, const float* res, const float* before, int j, int n) {
    return quellith::StoreChangedLanes<Lanes8>(dst, res, before, j, n);
}

void BuildRunEnvelopesLanes(const float* block, int r0, int r1, int n, const RunEnvelopes& e) {
    quellith::BuildRunEnvelopesLanes<Lanes8>(block, r0, r1, n, e);
}

void FinishRunEnvelopesLanes(const float* block, int y0, int y1, int nb, const RunEnvelopes& e,
                             const float* cov, float* field, std::ptrdiff_t width) {
    quellith::FinishRunEnvelopesLanes<Lanes8>(block, y0, y1, nb, e, cov, field, width);
}

namespace {
// v^8 on eight lanes as the shadow's four-lane EighthPower4: three squarings
// in double per lane, then one rounding.
struct EighthPower8 {
    static __m256 Eighth(__m256 v) {
        const auto power = [](__m256d d) {
            const __m256d d2 = _mm256_mul_pd(d, d);
            const __m256d d4 = _mm256_mul_pd(d2, d2);
            return _mm256_cvtpd_ps(_mm256_mul_pd(d4, d4));
        };
        return _mm256_set_m128(power(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))),
                               power(_mm256_cvtps_pd(_mm256_castps256_ps128(v))));
    }
};
}  // namespace

int ShadowOwnLanes(const ShadowRow& row, int i, int last) {
    return quellith::ShadowOwnLanes<Lanes8, EighthPower8>(row, i, last);
}

int ShadowDenseLanes(const ShadowRow& row, int i, int last, int* pixels, float* densities,
                     int* count) {
    return quellith::ShadowDenseLanes<Lanes8>(row, i, last, pixels, densities, count);
}

int ShadowSampledLanes(const ShadowSamples& row, int k) {
    return quellith::ShadowSampledLanes<Lanes8, EighthPower8>(row, k);
}

namespace {

// The sum of one plane over the blocks of eight adjacent output pixels, as
// the four-lane BlockSum4 forms it: at factor 2, lanes of the even and the
// odd columns, ((even + odd) of the first row + even) + odd of the second.
template <int SS>
inline __m256 BlockSum8(const float* row0, const float* row1, int gx) {
    if (SS == 1) return _mm256_loadu_ps(row0 + gx);
    const auto evenOdd = [gx](const float* row, __m256& even, __m256& odd) {
        const __m256 a = _mm256_loadu_ps(row + gx), b = _mm256_loadu_ps(row + gx + 8);
        // Columns 0-3 and 8-11, then 4-7 and 12-15: each 128-bit half of the
        // shuffles below then holds four output pixels in order.
        const __m256 lo = _mm256_permute2f128_ps(a, b, 0x20),
                     hi = _mm256_permute2f128_ps(a, b, 0x31);
        even = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        odd = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    };
    __m256 evenA, oddA, evenB, oddB;
    evenOdd(row0, evenA, oddA);
    evenOdd(row1, evenB, oddB);
    return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(evenA, oddA), evenB), oddB);
}

// simd::ToChannels on eight lanes: max, min and truncation alike.
inline __m256i ToChannels8(__m256 v, float fullScale) {
    v = _mm256_max_ps(v, _mm256_setzero_ps());
    v = _mm256_min_ps(v, _mm256_set1_ps(fullScale));
    return _mm256_cvttps_epi32(v);
}

inline __m256i PackWords8(__m256i a, __m256i b) {
    const __m256i bias = _mm256_set1_epi32(32768);
    const __m256i packed = _mm256_packs_epi32(_mm256_sub_epi32(a, bias), _mm256_sub_epi32(b, bias));
    return _mm256_xor_si256(packed, _mm256_set1_epi16(-32768));
}

template <bool kDeep, int SS>
int OutputLanesOf(const OutputRow& p, void* out, int x, int last) {
    constexpr float kFull = kDeep ? 32768.0f : 255.0f;
    const __m256 vReduction = _mm256_set1_ps(1.0f / float(SS * SS)), vFull = _mm256_set1_ps(kFull);
    for (; x + 7 <= last; x += 8) {
        const int gx = x * SS;
        __m256 pa = BlockSum8<SS>(p.a0, p.a1, gx), pr = BlockSum8<SS>(p.r0, p.r1, gx);
        __m256 pg = BlockSum8<SS>(p.g0, p.g1, gx), pb = BlockSum8<SS>(p.b0, p.b1, gx);
        // Planes to pixels in each half: vector k holds pixel k, then pixel
        // k + 4, each as (alpha, red, green, blue).
        const __m256 t0 = _mm256_unpacklo_ps(pa, pr), t1 = _mm256_unpackhi_ps(pa, pr);
        const __m256 t2 = _mm256_unpacklo_ps(pg, pb), t3 = _mm256_unpackhi_ps(pg, pb);
        pa = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        pr = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        pg = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        pb = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256i c0 = ToChannels8(_mm256_mul_ps(_mm256_mul_ps(pa, vReduction), vFull), kFull);
        const __m256i c1 = ToChannels8(_mm256_mul_ps(_mm256_mul_ps(pr, vReduction), vFull), kFull);
        const __m256i c2 = ToChannels8(_mm256_mul_ps(_mm256_mul_ps(pg, vReduction), vFull), kFull);
        const __m256i c3 = ToChannels8(_mm256_mul_ps(_mm256_mul_ps(pb, vReduction), vFull), kFull);
        if (kDeep) {
            // Each half: pixels 0 and 1 (then 4, 5) and pixels 2 and 3 (6, 7).
            const __m256i p01 = PackWords8(c0, c1), p23 = PackWords8(c2, c3);
            __m256i* dst = reinterpret_cast<__m256i*>(static_cast<PF_Pixel16*>(out) + x);
            _mm256_storeu_si256(dst, _mm256_permute2x128_si256(p01, p23, 0x20));
            _mm256_storeu_si256(dst + 1, _mm256_permute2x128_si256(p01, p23, 0x31));
        } else {
            const __m256i bytes =
                _mm256_packus_epi16(_mm256_packs_epi32(c0, c1), _mm256_packs_epi32(c2, c3));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(static_cast<PF_Pixel*>(out) + x), bytes);
        }
    }
    return x;
}

}  // namespace

int OutputLanes(const OutputRow& planes, bool deep, int ss, void* out, int x, int last) {
    if (deep)
        return ss == 2 ? OutputLanesOf<true, 2>(planes, out, x, last)
                       : OutputLanesOf<true, 1>(planes, out, x, last);
    return ss == 2 ? OutputLanesOf<false, 2>(planes, out, x, last)
                   : OutputLanesOf<false, 1>(planes, out, x, last);
}

}  // namespace quellith::avx2

#pragma GCC pop_options
#endif
