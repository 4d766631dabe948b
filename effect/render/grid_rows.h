// Row kernel of the working grid's same-size coverage, written once over a
// lane type (lanes.h): working_grid.cpp builds it for four lanes,
// render_avx2.cpp for eight.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quellith {

// Coverage of one row from the input's alpha, whole vectors from x up to
// `width`: alpha / 255 (8 bits) or alpha x 2^-15 (16 bits), stored where it
// is above 0 (a vector with no such lane is not written, so that transparent
// pages stay untouched); `first` (when below 0) and `last` become the first
// and last column so stored. Returns where it stopped.
template <class L>
int AlphaRowLanes(const std::uint8_t* row, bool deep, float* out, int x, int width, int& first,
                  int& last) {
    using F = typename L::F;
    using I = typename L::I;
    constexpr int n = L::kCount;
    const F v255 = L::Set1(255.0f), vDeepUnit = L::Set1(3.0517578125e-05f), zero = L::Zero();
    const I byte = L::Set1I(0xFF), word = L::Set1I(0xFFFF);
    for (; x + n <= width; x += n) {
        F a;
        if (deep) {
            I low, high;
            L::PixelWords(row + 8 * std::ptrdiff_t(x), low, high);
            a = L::Mul(L::ToFloat(L::AndI(low, word)), vDeepUnit);
        } else {
            a = L::Div(L::ToFloat(L::AndI(L::LoadI(row + 4 * std::ptrdiff_t(x)), byte)), v255);
        }
        const F positive = L::Gt(a, zero);
        const int bits = L::Mask(positive);
        if (bits == 0) continue;
        L::Store(out + x, L::Select(positive, a, L::Load(out + x)));
        if (first < 0) first = x + __builtin_ctz(unsigned(bits));
        last = x + 31 - __builtin_clz(unsigned(bits));
    }
    return x;
}

}  // namespace quellith
