// Eight-lane (AVX2) form of the Lanes4 interface of lanes.h. Its functions
// carry the AVX2 target themselves, so that they run only where the
// processor has been checked (ChooseSimdPath); a kernel template that uses
// them must be compiled for AVX2 too (render_avx2.cpp).
#pragma once

#include "simd_path.h"

#if defined(QUELLITH_AVX2_KERNELS)
#include <immintrin.h>

#include <cstdint>

#pragma GCC push_options
#pragma GCC target("avx2")

#define QUELLITH_LANES8 static inline __attribute__((always_inline))

namespace quellith {

struct Lanes8 {
    using F = __m256;
    static constexpr int kCount = 8;
    static constexpr int kAllMask = 0xFF;
    QUELLITH_LANES8 F Load(const float* p) { return _mm256_loadu_ps(p); }
    QUELLITH_LANES8 void Store(float* p, F v) { _mm256_storeu_ps(p, v); }
    QUELLITH_LANES8 F Set1(float v) { return _mm256_set1_ps(v); }
    QUELLITH_LANES8 F Zero() { return _mm256_setzero_ps(); }
    QUELLITH_LANES8 F Add(F a, F b) { return _mm256_add_ps(a, b); }
    QUELLITH_LANES8 F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
    QUELLITH_LANES8 F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
    QUELLITH_LANES8 F Div(F a, F b) { return _mm256_div_ps(a, b); }
    QUELLITH_LANES8 F Sqrt(F a) { return _mm256_sqrt_ps(a); }
    QUELLITH_LANES8 F And(F a, F b) { return _mm256_and_ps(a, b); }
    QUELLITH_LANES8 F Or(F a, F b) { return _mm256_or_ps(a, b); }
    QUELLITH_LANES8 F AndNot(F mask, F v) { return _mm256_andnot_ps(mask, v); }
    // The ordered, signalling-free predicates of the SSE2 comparisons: lt,
    // gt and ge are false for a NaN lane, nlt and nge true.
    QUELLITH_LANES8 F Lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
    QUELLITH_LANES8 F Gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
    QUELLITH_LANES8 F Ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
    QUELLITH_LANES8 F NotLt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NLT_US); }
    QUELLITH_LANES8 F NotGe(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NGE_US); }
    QUELLITH_LANES8 int Mask(F v) { return _mm256_movemask_ps(v); }
    QUELLITH_LANES8 F Le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OS); }
    QUELLITH_LANES8 F Ne(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ); }
    QUELLITH_LANES8 F Select(F when, F a, F b) {
        return _mm256_or_ps(_mm256_and_ps(when, a), _mm256_andnot_ps(when, b));
    }
    QUELLITH_LANES8 F CapAt(F v, F cap) { return Select(Lt(v, cap), v, cap); }
    QUELLITH_LANES8 F ClampUnit(F t) {
        return _mm256_andnot_ps(Lt(t, _mm256_setzero_ps()), CapAt(t, _mm256_set1_ps(1.0f)));
    }
    QUELLITH_LANES8 F Smoothstep(F t) {
        const F u = ClampUnit(t);
        return Mul(Mul(u, u), Sub(Set1(3.0f), Mul(Set1(2.0f), u)));
    }

    using I = __m256i;
    QUELLITH_LANES8 I LoadI(const void* p) {
        return _mm256_loadu_si256(static_cast<const __m256i*>(p));
    }
    QUELLITH_LANES8 I Set1I(int v) { return _mm256_set1_epi32(v); }
    QUELLITH_LANES8 I AndI(I a, I b) { return _mm256_and_si256(a, b); }
    template <int kBits>
    QUELLITH_LANES8 I ShiftRight(I v) {
        return _mm256_srli_epi32(v, kBits);
    }
    QUELLITH_LANES8 F ToFloat(I v) { return _mm256_cvtepi32_ps(v); }
    QUELLITH_LANES8 F AsFloat(I v) { return _mm256_castsi256_ps(v); }
    template <int kScale>
    QUELLITH_LANES8 I Gather(const void* base, const std::int32_t* index) {
        return _mm256_i32gather_epi32(static_cast<const int*>(base), LoadI(index), kScale);
    }
    QUELLITH_LANES8 void PixelWords(const void* p, I& low, I& high) {
        const __m256 q0 = _mm256_castsi256_ps(LoadI(p));
        const __m256 q1 = _mm256_castsi256_ps(LoadI(static_cast<const char*>(p) + 32));
        // In-half shuffles give pixels 0, 1, 4, 5 | 2, 3, 6, 7; the 64-bit
        // permutation puts them in order.
        low = _mm256_permute4x64_epi64(
            _mm256_castps_si256(_mm256_shuffle_ps(q0, q1, _MM_SHUFFLE(2, 0, 2, 0))),
            _MM_SHUFFLE(3, 1, 2, 0));
        high = _mm256_permute4x64_epi64(
            _mm256_castps_si256(_mm256_shuffle_ps(q0, q1, _MM_SHUFFLE(3, 1, 3, 1))),
            _MM_SHUFFLE(3, 1, 2, 0));
    }
    // Lane j takes lane (j + 1) / 2 of v (0, 1, 1, 2, 2, 3, 3, 4), and lane
    // (j + 1) / 2 + 1 (1, 2, 2, 3, 3, 4, 4, 5), as in Lanes4.
    QUELLITH_LANES8 F HalfIndexUp(F v) {
        return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 1, 1, 2, 2, 3, 3, 4));
    }
    QUELLITH_LANES8 F HalfIndexNext(F v) {
        return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(1, 2, 2, 3, 3, 4, 4, 5));
    }
};

}  // namespace quellith

#undef QUELLITH_LANES8
#pragma GCC pop_options
#endif
