// Double-precision lanes for the float functions' vector forms
// (float_math_lanes.h): D2 (SSE2, two doubles, the half of a Lanes4 vector)
// and D4 (AVX2, four doubles, the half of a Lanes8 vector). Every operation
// is lane-wise IEEE double precision with no contraction, or a bit operation
// on the lanes' 64-bit words, so each lane computes what the scalar double
// code does.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "simd_path.h"

namespace quellith {

struct D2 {
    using V = __m128d;
    using F = __m128;  // the float vector of Lanes4, two halves of V
    static V Set1(double v) { return _mm_set1_pd(v); }
    static V Add(V a, V b) { return _mm_add_pd(a, b); }
    static V Sub(V a, V b) { return _mm_sub_pd(a, b); }
    static V Mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V Div(V a, V b) { return _mm_div_pd(a, b); }
    static V Sqrt(V a) { return _mm_sqrt_pd(a); }
    static V And(V a, V b) { return _mm_and_pd(a, b); }
    static V Or(V a, V b) { return _mm_or_pd(a, b); }
    static V Gt(V a, V b) { return _mm_cmpgt_pd(a, b); }
    static V Lt(V a, V b) { return _mm_cmplt_pd(a, b); }
    static V Eq(V a, V b) { return _mm_cmpeq_pd(a, b); }
    static V Select(V when, V a, V b) {
        return _mm_or_pd(_mm_and_pd(when, a), _mm_andnot_pd(when, b));
    }
    // The lanes' 64-bit words as unsigned integers.
    static V Bits(std::uint64_t w) { return _mm_castsi128_pd(_mm_set1_epi64x(std::int64_t(w))); }
    static V AddBits(V a, V b) {
        return _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(a), _mm_castpd_si128(b)));
    }
    template <int kBits>
    static V ShiftRightBits(V a) {
        return _mm_castsi128_pd(_mm_srli_epi64(_mm_castpd_si128(a), kBits));
    }
    template <int kBits>
    static V ShiftLeftBits(V a) {
        return _mm_castsi128_pd(_mm_slli_epi64(_mm_castpd_si128(a), kBits));
    }
    // double(f) of the float lanes 0-1 (lo) and 2-3 (hi), and back, each
    // rounded to float once.
    static void Widen(F f, V& lo, V& hi) {
        lo = _mm_cvtps_pd(f);
        hi = _mm_cvtps_pd(_mm_movehl_ps(f, f));
    }
    static F Narrow(V lo, V hi) { return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)); }
};

}  // namespace quellith

#if defined(QUELLITH_AVX2_KERNELS)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

#define QUELLITH_D4 static inline __attribute__((always_inline))

namespace quellith {

// D2 on four lanes; only the AVX2 translation unit uses it.
struct D4 {
    using V = __m256d;
    using F = __m256;  // the float vector of Lanes8
    QUELLITH_D4 V Set1(double v) { return _mm256_set1_pd(v); }
    QUELLITH_D4 V Add(V a, V b) { return _mm256_add_pd(a, b); }
    QUELLITH_D4 V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
    QUELLITH_D4 V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
    QUELLITH_D4 V Div(V a, V b) { return _mm256_div_pd(a, b); }
    QUELLITH_D4 V Sqrt(V a) { return _mm256_sqrt_pd(a); }
    QUELLITH_D4 V And(V a, V b) { return _mm256_and_pd(a, b); }
    QUELLITH_D4 V Or(V a, V b) { return _mm256_or_pd(a, b); }
    // The SSE2 predicates: ordered, false for a NaN lane.
    QUELLITH_D4 V Gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OS); }
    QUELLITH_D4 V Lt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OS); }
    QUELLITH_D4 V Eq(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    QUELLITH_D4 V Select(V when, V a, V b) { return _mm256_blendv_pd(b, a, when); }
    QUELLITH_D4 V Bits(std::uint64_t w) {
        return _mm256_castsi256_pd(_mm256_set1_epi64x(std::int64_t(w)));
    }
    QUELLITH_D4 V AddBits(V a, V b) {
        return _mm256_castsi256_pd(
            _mm256_add_epi64(_mm256_castpd_si256(a), _mm256_castpd_si256(b)));
    }
    template <int kBits>
    QUELLITH_D4 V ShiftRightBits(V a) {
        return _mm256_castsi256_pd(_mm256_srli_epi64(_mm256_castpd_si256(a), kBits));
    }
    template <int kBits>
    QUELLITH_D4 V ShiftLeftBits(V a) {
        return _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(a), kBits));
    }
    QUELLITH_D4 void Widen(F f, V& lo, V& hi) {
        lo = _mm256_cvtps_pd(_mm256_castps256_ps128(f));
        hi = _mm256_cvtps_pd(_mm256_extractf128_ps(f, 1));
    }
    QUELLITH_D4 F Narrow(V lo, V hi) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)),
                                    _mm256_cvtpd_ps(hi), 1);
    }
};

}  // namespace quellith

#undef QUELLITH_D4
#pragma GCC pop_options
#endif
