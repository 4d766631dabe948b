// Row kernels of the working grid's coverage (with the centroid's sums) and
// of the smoothed coverage's start, written once over a lane type (lanes.h): working_grid.cpp
// builds it for four lanes, render_avx2.cpp for eight.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace quellith {

// The centroid's running sums as the coverage kernels keep them: x in lane 0
// and y in lane 1 of `sum`, so that one vector add makes a pixel's two
// scalar float adds, each lane exactly (lanes 2 and 3 add 0 to 0); `count`
// the pixels added. Pixels are added in row-major order.
struct CentroidLanes {
    __m128 sum;
    std::int64_t count;
};

namespace grid_rows {

// Adds the pixels x + k of a row (lane 1 of `at` holds its float(y)) whose
// bit k of `over` (a mask from L::Mask) is set, k ascending. Lane 0 of `at`
// is set to float(x + k) for each, exact for every int; in a whole vector
// below 2^24 by adding 1 to float(x) (exact there; lane 1 adds +0 to a y of
// at least 0, lanes 2 and 3 0 to 0).
template <class L>
inline void AddOverHalf(int over, int x, __m128& at, __m128& sum, std::int64_t& count) {
    if (over == L::kAllMask) {
        count += L::kCount;
        if (x <= (1 << 24) - L::kCount) {
            const __m128 one = _mm_setr_ps(1.0f, 0.0f, 0.0f, 0.0f);
            at = _mm_cvtsi32_ss(at, x);
            sum = _mm_add_ps(sum, at);
#pragma GCC unroll 8
            for (int k = 1; k < L::kCount; ++k) {
                at = _mm_add_ps(at, one);
                sum = _mm_add_ps(sum, at);
            }
            return;
        }
        for (int k = 0; k < L::kCount; ++k) {
            at = _mm_cvtsi32_ss(at, x + k);
            sum = _mm_add_ps(sum, at);
        }
        return;
    }
    for (unsigned b = unsigned(over); b; b &= b - 1) {
        at = _mm_cvtsi32_ss(at, x + __builtin_ctz(b));
        sum = _mm_add_ps(sum, at);
        ++count;
    }
}

// One vector of coverage v at columns x..: stored where above 0 (the other
// lanes keep what out holds), the row's first and last such column tracked,
// and the columns above 0.5 added to the centroid's sums.
template <class L>
inline void StoreCoverage(typename L::F v, float* out, int x, int& first, int& last, __m128& at,
                          __m128& sum, std::int64_t& count) {
    const typename L::F positive = L::Gt(v, L::Zero());
    const int bits = L::Mask(positive);
    if (bits == 0) return;
    L::Store(out + x, L::Select(positive, v, L::Load(out + x)));
    if (first < 0) first = x + __builtin_ctz(unsigned(bits));
    last = x + 31 - __builtin_clz(unsigned(bits));
    if (const int over = L::Mask(L::Gt(v, L::Set1(0.5f)))) AddOverHalf<L>(over, x, at, sum, count);
}

}  // namespace grid_rows

// Coverage of one row from the input's alpha, whole vectors from x up to
// `width`: alpha / 255 (8 bits) or alpha x 2^-15 (16 bits), stored where it
// is above 0 (a vector with no such lane is not written, so that transparent
// pages stay untouched); `first` (when below 0) and `last` become the first
// and last column so stored; the columns above 0.5 of row y are added to
// `centroid`. Returns where it stopped.
template <class L>
int AlphaRowLanes(const std::uint8_t* row, bool deep, float* out, int x, int width, int& first,
                  int& last, int y, CentroidLanes& centroid) {
    using F = typename L::F;
    using I = typename L::I;
    constexpr int n = L::kCount;
    const F v255 = L::Set1(255.0f), vDeepUnit = L::Set1(3.0517578125e-05f);
    const I byte = L::Set1I(0xFF), word = L::Set1I(0xFFFF);
    __m128 sum = centroid.sum, at = _mm_setr_ps(0.0f, float(y), 0.0f, 0.0f);
    std::int64_t count = centroid.count;
    for (; x + n <= width; x += n) {
        F a;
        if (deep) {
            I low, high;
            L::PixelWords(row + 8 * std::ptrdiff_t(x), low, high);
            a = L::Mul(L::ToFloat(L::AndI(low, word)), vDeepUnit);
        } else {
            a = L::Div(L::ToFloat(L::AndI(L::LoadI(row + 4 * std::ptrdiff_t(x)), byte)), v255);
        }
        grid_rows::StoreCoverage<L>(a, out, x, first, last, at, sum, count);
    }
    centroid.sum = sum;
    centroid.count = count;
    return x;
}

// Scaled coverage of one grid row, whole vectors of columns from c up to
// cTo (exclusive): the bilinear blend of the input rows a and b at the
// columns' sources colA / colB with weights txs / uxs and the row's ty,
// (unit(aa) x ux + unit(ab) x tx) x (1 - ty) + (unit(ba) x ux + unit(bb) x tx)
// x ty, stored where above 0, as AlphaRowLanes stores, and the columns above
// 0.5 of grid row r added to `centroid`.
template <class L>
int ScaledAlphaLanes(const std::uint8_t* a, const std::uint8_t* b, bool deep,
                     const std::int32_t* colA, const std::int32_t* colB, const float* txs,
                     const float* uxs, float ty, float* out, int c, int cTo, int& first, int& last,
                     int r, CentroidLanes& centroid) {
    using F = typename L::F;
    using I = typename L::I;
    constexpr int n = L::kCount;
    const F v255 = L::Set1(255.0f), vDeepUnit = L::Set1(3.0517578125e-05f);
    __m128 sum = centroid.sum, at = _mm_setr_ps(0.0f, float(r), 0.0f, 0.0f);
    std::int64_t count = centroid.count;
    const F vTy = L::Set1(ty), vUy = L::Set1(1.0f - ty);
    const I mask = L::Set1I(deep ? 0xFFFF : 0xFF);
    const auto unit = [&](const std::uint8_t* row, const std::int32_t* cols) {
        const I raw = L::AndI(
            deep ? L::template Gather<8>(row, cols) : L::template Gather<4>(row, cols), mask);
        return deep ? L::Mul(L::ToFloat(raw), vDeepUnit) : L::Div(L::ToFloat(raw), v255);
    };
    for (; c + n <= cTo; c += n) {
        const F tx = L::Load(txs + c), ux = L::Load(uxs + c);
        const F top = L::Add(L::Mul(unit(a, colA + c), ux), L::Mul(unit(a, colB + c), tx));
        const F bottom = L::Add(L::Mul(unit(b, colA + c), ux), L::Mul(unit(b, colB + c), tx));
        const F v = L::Add(L::Mul(top, vUy), L::Mul(bottom, vTy));
        grid_rows::StoreCoverage<L>(v, out, c, first, last, at, sum, count);
    }
    centroid.sum = sum;
    centroid.count = count;
    return c;
}

// ScaledAlphaLanes at twice the size (ssShift 1), for whole vectors whose
// sources lie inside the row without clamping: column c = 2k reads source
// columns k - 1 and k, column 2k + 1 columns k and k + 1, so the n columns
// from an even c read the n consecutive pixels from c / 2 - 1 on, loaded
// once per input row and spread (HalfIndexUp / HalfIndexNext) instead of
// gathered. The same unit values and the same blend as ScaledAlphaLanes
// (txs and uxs are the columns' own weights), stored and added to `centroid`
// as it does. c must be even and at least 2; stops before the first vector
// whose pixels would pass the row's last, `width` - 1.
template <class L>
int ScaledAlphaPairsLanes(const std::uint8_t* a, const std::uint8_t* b, bool deep, int width,
                          const float* txs, const float* uxs, float ty, float* out, int c, int cTo,
                          int& first, int& last, int r, CentroidLanes& centroid) {
    using F = typename L::F;
    using I = typename L::I;
    constexpr int n = L::kCount;
    const F v255 = L::Set1(255.0f), vDeepUnit = L::Set1(3.0517578125e-05f);
    const F vTy = L::Set1(ty), vUy = L::Set1(1.0f - ty);
    const I byte = L::Set1I(0xFF), word = L::Set1I(0xFFFF);
    __m128 sum = centroid.sum, at = _mm_setr_ps(0.0f, float(r), 0.0f, 0.0f);
    std::int64_t count = centroid.count;
    // The unit alpha of the n pixels from column k on.
    const auto units = [&](const std::uint8_t* row, int k) {
        if (deep) {
            I low, high;
            L::PixelWords(row + 8 * std::ptrdiff_t(k), low, high);
            return L::Mul(L::ToFloat(L::AndI(low, word)), vDeepUnit);
        }
        return L::Div(L::ToFloat(L::AndI(L::LoadI(row + 4 * std::ptrdiff_t(k)), byte)), v255);
    };
    for (; c + n <= cTo && (c >> 1) - 1 + n <= width; c += n) {
        const int k = (c >> 1) - 1;
        const F ua = units(a, k), ub = units(b, k);
        const F tx = L::Load(txs + c), ux = L::Load(uxs + c);
        const F top = L::Add(L::Mul(L::HalfIndexUp(ua), ux), L::Mul(L::HalfIndexNext(ua), tx));
        const F bottom = L::Add(L::Mul(L::HalfIndexUp(ub), ux), L::Mul(L::HalfIndexNext(ub), tx));
        const F v = L::Add(L::Mul(top, vUy), L::Mul(bottom, vTy));
        grid_rows::StoreCoverage<L>(v, out, c, first, last, at, sum, count);
    }
    centroid.sum = sum;
    centroid.count = count;
    return c;
}

// dst[x] = src[x] where src[x] != 0 (NaN included), else +0 (-0 included),
// whole vectors from x up to `last`: what a zero-filled dst holds after its
// nonzero values are copied in, whatever dst held before.
template <class L>
int CopyNonzeroLanes(const float* src, float* dst, int x, int last) {
    using F = typename L::F;
    const F zero = L::Zero();
    for (; x + L::kCount - 1 <= last; x += L::kCount) {
        const F v = L::Load(src + x);
        L::Store(dst + x, L::Select(L::Ne(v, zero), v, zero));
    }
    return x;
}

}  // namespace quellith
