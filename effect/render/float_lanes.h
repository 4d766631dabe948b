// Four-lane (SSE2) forms of the renderer's small float helpers, for passes
// that work on four neighbouring pixels at once. Each lane takes exactly the
// scalar helper's operations, in the same order, so a lane's result is the
// scalar result bit for bit (comparisons pick lanes; no min/max instruction
// stands in for a comparison, so NaN lanes follow the scalar code too).
#pragma once

#include <emmintrin.h>

namespace quellith::lanes {

// Per lane: `when` ? a : b (`when` a comparison's all-ones or all-zeros lane).
inline __m128 Select(__m128 when, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(when, a), _mm_andnot_ps(when, b));
}

// CapAt(v, cap): v < cap ? v : cap.
inline __m128 CapAt(__m128 v, __m128 cap) { return Select(_mm_cmplt_ps(v, cap), v, cap); }

// t clamped to 0..1 as the scalar code writes it, t < 0 ? 0 : CapAt(t, 1):
// t < 0 gives +0, a NaN t gives 1.
inline __m128 ClampUnit(__m128 t) {
    return _mm_andnot_ps(_mm_cmplt_ps(t, _mm_setzero_ps()), CapAt(t, _mm_set1_ps(1.0f)));
}

// Smoothstep(t): t clamped to 0..1, then t x t x (3 - 2t).
inline __m128 Smoothstep(__m128 t) {
    const __m128 u = ClampUnit(t);
    return _mm_mul_ps(_mm_mul_ps(u, u),
                      _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), u)));
}

}  // namespace quellith::lanes
