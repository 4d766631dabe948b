// The lane plumbing shared by the renderer's samplers (samplers.h): four
// positions travel together, one per SSE2 lane, and every lane does exactly
// the plain sampler's scalar operations for its position, in the same order,
// so the results equal a channel-by-channel float implementation bit for bit.
// Here: reading pixels and runs of pixels into lanes, positions split into
// whole pixels and fractions, the bilinear blend, the cubic weights, the
// rows and columns of the bicubic taps and the bicubic sums.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../pf_host.h"
#include "pixel_simd.h"

// The four-lane samplers are inlined into their one loop: called, they pass
// the lanes' pointers and results through the stack.
#if defined(__GNUC__)
#define QUELLITH_SAMPLER_INLINE inline __attribute__((always_inline))
#define QUELLITH_SAMPLER_NOINLINE __attribute__((noinline))
#else
#define QUELLITH_SAMPLER_INLINE inline
#define QUELLITH_SAMPLER_NOINLINE
#endif

namespace quellith::sampler_lanes {

inline int ClampIndex(int i, int last) { return i < 0 ? 0 : (i > last ? last : i); }

// Red, green and blue of four pixels (one per lane) as integer lanes.
struct RgbLanes {
    __m128i r, g, b;
};

// The lanes are put together in registers (a vector load of words just
// stored one by one would stall on the stores).
inline __m128i Word(const void* p) {
    int32_t bits;
    std::memcpy(&bits, p, 4);
    return _mm_cvtsi32_si128(bits);
}

// Red, green and blue of four 8-bit pixels held one per 32-bit lane.
inline RgbLanes RgbOfWords(__m128i v) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    return {_mm_and_si128(_mm_srli_epi32(v, 8), byte), _mm_and_si128(_mm_srli_epi32(v, 16), byte),
            _mm_srli_epi32(v, 24)};
}

// Red, green and blue of four 16-bit pixels, given as the lanes' first words
// (alpha | red << 16) and second words (green | blue << 16).
inline RgbLanes RgbOfWordPairs(__m128i l, __m128i h) {
    return {_mm_srli_epi32(l, 16), _mm_and_si128(h, _mm_set1_epi32(0xFFFF)), _mm_srli_epi32(h, 16)};
}

inline RgbLanes GatherRgb(const PF_Pixel* const (&p)[4]) {
    return RgbOfWords(_mm_unpacklo_epi64(_mm_unpacklo_epi32(Word(p[0]), Word(p[1])),
                                         _mm_unpacklo_epi32(Word(p[2]), Word(p[3]))));
}

inline RgbLanes GatherRgb(const PF_Pixel16* const (&p)[4]) {
    // Each pixel is two words: alpha | red << 16, then green | blue << 16.
    const auto load = [](const PF_Pixel16* q) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
    };
    const __m128i t01 = _mm_unpacklo_epi32(load(p[0]), load(p[1]));
    const __m128i t23 = _mm_unpacklo_epi32(load(p[2]), load(p[3]));
    return RgbOfWordPairs(_mm_unpacklo_epi64(t01, t23), _mm_unpackhi_epi64(t01, t23));
}

// Four pixels (one per lane) and their right-hand neighbours, each pair
// read in one load from the address of the left pixel.
struct RgbLanePairs {
    RgbLanes left, right;
};

inline RgbLanePairs GatherRgbPairs(const PF_Pixel* const (&p)[4]) {
    const auto load = [](const PF_Pixel* q) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
    };
    // Each load holds left | right << 32.
    const __m128i t01 = _mm_unpacklo_epi32(load(p[0]), load(p[1]));
    const __m128i t23 = _mm_unpacklo_epi32(load(p[2]), load(p[3]));
    return {RgbOfWords(_mm_unpacklo_epi64(t01, t23)), RgbOfWords(_mm_unpackhi_epi64(t01, t23))};
}

inline RgbLanePairs GatherRgbPairs(const PF_Pixel16* const (&p)[4]) {
    const auto load = [](const PF_Pixel16* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    // Each load holds the left pixel's two words, then the right pixel's.
    const __m128i q0 = load(p[0]), q1 = load(p[1]), q2 = load(p[2]), q3 = load(p[3]);
    const __m128i l01 = _mm_unpacklo_epi32(q0, q1), l23 = _mm_unpacklo_epi32(q2, q3);
    const __m128i r01 = _mm_unpackhi_epi32(q0, q1), r23 = _mm_unpackhi_epi32(q2, q3);
    return {RgbOfWordPairs(_mm_unpacklo_epi64(l01, l23), _mm_unpackhi_epi64(l01, l23)),
            RgbOfWordPairs(_mm_unpacklo_epi64(r01, r23), _mm_unpackhi_epi64(r01, r23))};
}

// The 4 x 4 transpose of 32-bit words: words[j] holds word j of q0 .. q3.
template <std::size_t N>
inline void TransposeWords(__m128i q0, __m128i q1, __m128i q2, __m128i q3, __m128i (&words)[N]) {
    static_assert(N >= 4, "four words at least");
    const __m128i t0 = _mm_unpacklo_epi32(q0, q1), t1 = _mm_unpacklo_epi32(q2, q3);
    const __m128i t2 = _mm_unpackhi_epi32(q0, q1), t3 = _mm_unpackhi_epi32(q2, q3);
    words[0] = _mm_unpacklo_epi64(t0, t1);
    words[1] = _mm_unpackhi_epi64(t0, t1);
    words[2] = _mm_unpacklo_epi64(t2, t3);
    words[3] = _mm_unpackhi_epi64(t2, t3);
}

// Four lanes' runs of four neighbouring pixels (each run read in one or two
// loads from the address of its first pixel) as one word vector per column:
// lane k of words[j] is pixel j of lane k's run (at 16 bits, words[j] and
// words[j + 4] hold the two words of each).
inline void GatherRuns(const PF_Pixel* const (&p)[4], __m128i (&words)[8]) {
    const auto load = [](const PF_Pixel* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    TransposeWords(load(p[0]), load(p[1]), load(p[2]), load(p[3]), words);
}

inline void GatherRuns(const PF_Pixel16* const (&p)[4], __m128i (&words)[8]) {
    const auto load = [](const PF_Pixel16* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    for (int half = 0; half < 2; ++half) {
        // Pixels 2 x half and 2 x half + 1 of every run.
        const __m128i q0 = load(p[0] + 2 * half), q1 = load(p[1] + 2 * half);
        const __m128i q2 = load(p[2] + 2 * half), q3 = load(p[3] + 2 * half);
        const __m128i l01 = _mm_unpacklo_epi32(q0, q1), l23 = _mm_unpacklo_epi32(q2, q3);
        const __m128i r01 = _mm_unpackhi_epi32(q0, q1), r23 = _mm_unpackhi_epi32(q2, q3);
        words[2 * half] = _mm_unpacklo_epi64(l01, l23);
        words[2 * half + 4] = _mm_unpackhi_epi64(l01, l23);
        words[2 * half + 1] = _mm_unpacklo_epi64(r01, r23);
        words[2 * half + 5] = _mm_unpackhi_epi64(r01, r23);
    }
}

inline RgbLanes RunColumn(const __m128i (&words)[8], int j, const PF_Pixel*) {
    return RgbOfWords(words[j]);
}
inline RgbLanes RunColumn(const __m128i (&words)[8], int j, const PF_Pixel16*) {
    return RgbOfWordPairs(words[j], words[j + 4]);
}

struct RgbFloats {
    __m128 r, g, b;
};

inline RgbFloats ToFloats(const RgbLanes& c) {
    return {_mm_cvtepi32_ps(c.r), _mm_cvtepi32_ps(c.g), _mm_cvtepi32_ps(c.b)};
}

// ClampCoordinate on four lanes (NaN gives 0 as there).
inline __m128 ClampCoordinates(__m128 v, float last) {
    return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(last));
}

// The two pieces of CubicWeight on four lanes, each evaluated as written.
inline __m128 CubicNear(__m128 t) {
    return _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(1.5f), t), t), t),
                                 _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.5f), t), t)),
                      _mm_set1_ps(1.0f));
}

inline __m128 CubicFar(__m128 t) {
    return _mm_add_ps(
        _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(-0.5f), t), t), t),
                              _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.5f), t), t)),
                   _mm_mul_ps(_mm_set1_ps(4.0f), t)),
        _mm_set1_ps(2.0f));
}

inline __m128 Abs(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

// The weights CubicWeight(|f - j|) of the taps j = -1 .. 2 at fractions f in
// [0, 1), as w[j + 1]. Which piece each tap takes is fixed: |f + 1| lies in
// [1, 2], |f| in [0, 1), |f - 1| in (0, 1] and |f - 2| in [1, 2] (rounding
// can reach the ends 1 and 2), and both pieces give +0 at 1; so every weight
// has the bits CubicWeight gives, without evaluating the other piece.
inline void FractionWeights(__m128 f, __m128 (&w)[4]) {
    w[0] = CubicFar(Abs(_mm_sub_ps(f, _mm_set1_ps(-1.0f))));
    w[1] = CubicNear(Abs(_mm_sub_ps(f, _mm_set1_ps(0.0f))));
    w[2] = CubicNear(Abs(_mm_sub_ps(f, _mm_set1_ps(1.0f))));
    w[3] = CubicFar(Abs(_mm_sub_ps(f, _mm_set1_ps(2.0f))));
}

// The channel rule of StorePixel, then the 0..1 value of that channel.
template <class Px>
inline __m128 UnitChannel(__m128 v) {
    const __m128 c = _mm_cvtepi32_ps(simd::ToChannels(v, Depth<Px>::kFullScale));
    if (Depth<Px>::kFullScale == 255.0f) return _mm_div_ps(c, _mm_set1_ps(255.0f));
    return _mm_mul_ps(c, _mm_set1_ps(1.0f / 32768.0f));
}

// Clamped positions of four lanes split into whole pixels and fractions.
struct LanePositions {
    alignas(16) int xi[4];
    alignas(16) int yi[4];
    __m128 fx, fy;
};

inline LanePositions SplitPositions(const PF_LayerDef* world, __m128 x, __m128 y) {
    LanePositions p;
    x = ClampCoordinates(x, float(world->width - 1));
    y = ClampCoordinates(y, float(world->height - 1));
    const __m128i xi = _mm_cvttps_epi32(x), yi = _mm_cvttps_epi32(y);
    _mm_store_si128(reinterpret_cast<__m128i*>(p.xi), xi);
    _mm_store_si128(reinterpret_cast<__m128i*>(p.yi), yi);
    p.fx = _mm_sub_ps(x, _mm_cvtepi32_ps(xi));
    p.fy = _mm_sub_ps(y, _mm_cvtepi32_ps(yi));
    return p;
}

// The bilinear blend of one channel of four lanes' 2 x 2 blocks, then its
// 0..1 value.
template <class Px>
inline __m128 BilinearUnit(__m128 v00, __m128 v01, __m128 v10, __m128 v11, __m128 fx, __m128 fy) {
    const __m128 top = _mm_add_ps(v00, _mm_mul_ps(fx, _mm_sub_ps(v01, v00)));
    const __m128 bottom = _mm_add_ps(v10, _mm_mul_ps(fx, _mm_sub_ps(v11, v10)));
    return UnitChannel<Px>(_mm_add_ps(top, _mm_mul_ps(fy, _mm_sub_ps(bottom, top))));
}

// Bit j set where weight w[j] is exactly 0 (either sign) in every lane: the
// four lanes' zero tests of each tap packed into one 32-bit lane.
inline int DeadTaps(const __m128 (&w)[4]) {
    const __m128 zero = _mm_setzero_ps();
    const auto isZero = [&](int j) { return _mm_castps_si128(_mm_cmpeq_ps(w[j], zero)); };
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(isZero(0), isZero(1)),
                                          _mm_packs_epi32(isZero(2), isZero(3)));
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(bytes, _mm_set1_epi32(-1))));
}

// Bit j set where weight w[j] is nonzero in some lane.
inline int LiveTaps(const __m128 (&w)[4]) { return ~DeadTaps(w) & 0xF; }

// The column side of the four-lane bicubic samplers: positions, column
// weights and which columns are live. As in a one-position sampler, a row
// or column whose weight is exactly 0 in every lane adds +-0 to every sum and
// is left out (a row of undisplaced pixels at whole-pixel heights needs one
// row of four). Where every lane's run of reads from column xi - 1 stays
// inside the row up to pixel xi + 1 + reach, each lane's four pixels of a row
// are read together (`inner`); elsewhere each column is clamped and read on
// its own.
struct CubicColumns {
    LanePositions p;
    __m128 wx[4];
    int live = 0;  // bit j: column xi - 1 + j has a nonzero weight in some lane
    bool inner;
    int cols[4][4];  // clamped column j of lane k, set where not inner
};

// Which of the columns c.wx are live, whether the lanes' runs are inner, and
// where not, every lane's clamped columns; from c.p.xi and c.wx.
QUELLITH_SAMPLER_INLINE void MarkColumns(const PF_LayerDef* world, int reach, CubicColumns& c) {
    const int lastX = world->width - 1;
    c.live = LiveTaps(c.wx);
    const __m128i xi = _mm_load_si128(reinterpret_cast<const __m128i*>(c.p.xi));
    c.inner = _mm_movemask_epi8(
                  _mm_and_si128(_mm_cmpgt_epi32(xi, _mm_setzero_si128()),
                                _mm_cmplt_epi32(xi, _mm_set1_epi32(lastX - reach)))) == 0xFFFF;
    if (!c.inner)
        for (int j = -1; j <= 2; ++j)
            for (int k = 0; k < 4; ++k) c.cols[j + 1][k] = ClampIndex(c.p.xi[k] + j, lastX);
}

// Rows yi - 1 + i (i = 0 .. 3) of four lanes, clamped to the world. Where
// every lane's four rows lie inside it, each row is found from the lane's
// first one by a step of the row bytes; elsewhere each is clamped on its own.
class LaneRows {
  public:
    LaneRows(const PF_LayerDef* world, const int (&yi)[4]) : world_(world), yi_(yi) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(yi));
        inner_ = _mm_movemask_epi8(_mm_and_si128(
                     _mm_cmpgt_epi32(v, _mm_setzero_si128()),
                     _mm_cmplt_epi32(v, _mm_set1_epi32(world->height - 2)))) == 0xFFFF;
        if (inner_)
            for (int k = 0; k < 4; ++k)
                top_[k] = reinterpret_cast<const char*>(world->data) +
                          std::ptrdiff_t(yi[k] - 1) * world->rowbytes;
    }

    template <class Px>
    QUELLITH_SAMPLER_INLINE void Get(int i, const Px* (&rows)[4]) const {
        if (inner_) {
            const std::ptrdiff_t step = std::ptrdiff_t(i) * world_->rowbytes;
            for (int k = 0; k < 4; ++k) rows[k] = reinterpret_cast<const Px*>(top_[k] + step);
        } else {
            for (int k = 0; k < 4; ++k)
                rows[k] = WorldRow<Px>(world_, ClampIndex(yi_[k] + i - 1, world_->height - 1));
        }
    }

  private:
    const PF_LayerDef* world_;
    const int (&yi_)[4];
    bool inner_;
    const char* top_[4] = {};
};

// The end of the bicubic samplers for one channel: lanes whose weight sum
// is above 0.001 are divided by it, the others kept; then the channel's
// 0..1 value.
template <class Px>
QUELLITH_SAMPLER_INLINE __m128 FinishChannel(__m128 weightSum, __m128 sum) {
    const __m128 divide = _mm_cmpgt_ps(weightSum, _mm_set1_ps(0.001f));
    const __m128 q = _mm_div_ps(sum, weightSum);
    return UnitChannel<Px>(_mm_or_ps(_mm_and_ps(divide, q), _mm_andnot_ps(divide, sum)));
}

template <class Px>
QUELLITH_SAMPLER_INLINE RgbFloats FinishRgb(__m128 weightSum, const RgbFloats& sum) {
    return {FinishChannel<Px>(weightSum, sum.r), FinishChannel<Px>(weightSum, sum.g),
            FinishChannel<Px>(weightSum, sum.b)};
}

// The weighted sums of the bicubic samplers over the columns `c` and the
// rows whose weights are wy[i] (row yi - 1 + i of each lane, given by
// rowsAt(i, rows)), then the division by the weight sum and the channel rule.
template <class Px, class RowsAt>
QUELLITH_SAMPLER_INLINE RgbFloats BicubicSums(const CubicColumns& c, const __m128 (&wy)[4],
                                              RowsAt rowsAt) {
    __m128 weightSum = _mm_setzero_ps();
    __m128 sr = _mm_setzero_ps(), sg = _mm_setzero_ps(), sb = _mm_setzero_ps();
    for (int i = 0; i < 4; ++i) {
        if (_mm_movemask_ps(_mm_cmpeq_ps(wy[i], _mm_setzero_ps())) == 0xF) continue;
        const Px* rows[4];
        rowsAt(i, rows);
        __m128i runs[8];
        if (c.inner) {
            const Px* first[4] = {rows[0] + (c.p.xi[0] - 1), rows[1] + (c.p.xi[1] - 1),
                                  rows[2] + (c.p.xi[2] - 1), rows[3] + (c.p.xi[3] - 1)};
            GatherRuns(first, runs);
        }
        for (int j = 0; j < 4; ++j) {
            if (!(c.live >> j & 1)) continue;
            RgbFloats v;
            if (c.inner) {
                v = ToFloats(RunColumn(runs, j, rows[0]));
            } else {
                const Px* px[4] = {rows[0] + c.cols[j][0], rows[1] + c.cols[j][1],
                                   rows[2] + c.cols[j][2], rows[3] + c.cols[j][3]};
                v = ToFloats(GatherRgb(px));
            }
            const __m128 w = _mm_mul_ps(c.wx[j], wy[i]);
            weightSum = _mm_add_ps(weightSum, w);
            sr = _mm_add_ps(sr, _mm_mul_ps(w, v.r));
            sg = _mm_add_ps(sg, _mm_mul_ps(w, v.g));
            sb = _mm_add_ps(sb, _mm_mul_ps(w, v.b));
        }
    }
    return FinishRgb<Px>(weightSum, {sr, sg, sb});
}

// Writes the first `lanes` (1 to 4) lanes of v to r, g and b.
inline void StoreRgb(const RgbFloats& v, int lanes, float* r, float* g, float* b) {
    if (lanes == 4) {
        _mm_storeu_ps(r, v.r);
        _mm_storeu_ps(g, v.g);
        _mm_storeu_ps(b, v.b);
        return;
    }
    alignas(16) float tr[4], tg[4], tb[4];
    _mm_store_ps(tr, v.r);
    _mm_store_ps(tg, v.g);
    _mm_store_ps(tb, v.b);
    for (int k = 0; k < lanes; ++k) {
        r[k] = tr[k];
        g[k] = tg[k];
        b[k] = tb[k];
    }
}

}  // namespace quellith::sampler_lanes
