// The renderer's vector lanes as one small interface, so that a row kernel
// is written once as a template and built for four lanes (Lanes4, SSE2, the
// baseline) and for eight (Lanes8 in lanes_avx2.h, chosen at run time).
// Every operation is lane-wise IEEE single precision with no contraction, so
// each lane of either width computes bit for bit what the scalar code does.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "float_lanes.h"

namespace quellith {

struct Lanes4 {
    using F = __m128;
    static constexpr int kCount = 4;
    static constexpr int kAllMask = 0xF;
    static F Load(const float* p) { return _mm_loadu_ps(p); }
    static void Store(float* p, F v) { _mm_storeu_ps(p, v); }
    static F Set1(float v) { return _mm_set1_ps(v); }
    static F Zero() { return _mm_setzero_ps(); }
    static F Add(F a, F b) { return _mm_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F Div(F a, F b) { return _mm_div_ps(a, b); }
    static F Sqrt(F a) { return _mm_sqrt_ps(a); }
    static F And(F a, F b) { return _mm_and_ps(a, b); }
    static F Or(F a, F b) { return _mm_or_ps(a, b); }
    static F AndNot(F mask, F v) { return _mm_andnot_ps(mask, v); }
    static F Lt(F a, F b) { return _mm_cmplt_ps(a, b); }
    static F Gt(F a, F b) { return _mm_cmpgt_ps(a, b); }
    static F Ge(F a, F b) { return _mm_cmpge_ps(a, b); }
    static F NotLt(F a, F b) { return _mm_cmpnlt_ps(a, b); }
    static F NotGe(F a, F b) { return _mm_cmpnge_ps(a, b); }
    static int Mask(F v) { return _mm_movemask_ps(v); }
    static F Le(F a, F b) { return _mm_cmple_ps(a, b); }
    static F Ne(F a, F b) { return _mm_cmpneq_ps(a, b); }
    static F Select(F when, F a, F b) { return lanes::Select(when, a, b); }
    static F CapAt(F v, F cap) { return lanes::CapAt(v, cap); }
    static F ClampUnit(F t) { return lanes::ClampUnit(t); }
    static F Smoothstep(F t) { return lanes::Smoothstep(t); }

    // 32-bit integer lanes.
    using I = __m128i;
    static I LoadI(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static I Set1I(int v) { return _mm_set1_epi32(v); }
    static I AndI(I a, I b) { return _mm_and_si128(a, b); }
    template <int kBits>
    static I ShiftRight(I v) {
        return _mm_srli_epi32(v, kBits);
    }
    static F ToFloat(I v) { return _mm_cvtepi32_ps(v); }
    // The same bits as floats (no conversion).
    static F AsFloat(I v) { return _mm_castsi128_ps(v); }
    // The 32-bit words at base + kScale x index[k], one per lane.
    template <int kScale>
    static I Gather(const void* base, const std::int32_t* index) {
        std::int32_t w[4];
        for (int k = 0; k < 4; ++k)
            std::memcpy(&w[k], static_cast<const char*>(base) + std::ptrdiff_t(kScale) * index[k],
                        4);
        return _mm_setr_epi32(w[0], w[1], w[2], w[3]);
    }
    // The two 32-bit words of kCount consecutive 8-byte pixels, in pixel
    // order: `low` the first word of each, `high` the second.
    static void PixelWords(const void* p, I& low, I& high) {
        const __m128 q0 = _mm_castsi128_ps(LoadI(p));
        const __m128 q1 = _mm_castsi128_ps(LoadI(static_cast<const char*>(p) + 16));
        low = _mm_castps_si128(_mm_shuffle_ps(q0, q1, _MM_SHUFFLE(2, 0, 2, 0)));
        high = _mm_castps_si128(_mm_shuffle_ps(q0, q1, _MM_SHUFFLE(3, 1, 3, 1)));
    }

    // Lane j takes lane (j + 1) / 2 of v (0, 1, 1, 2), and lane
    // (j + 1) / 2 + 1 (1, 2, 2, 3): the left and right sources of columns
    // upsampled twice.
    static F HalfIndexUp(F v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 1, 1, 0)); }
    static F HalfIndexNext(F v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 2, 2, 1)); }
};

}  // namespace quellith
