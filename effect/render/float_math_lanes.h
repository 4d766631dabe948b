// PowF on double lanes (double_lanes.h: D2, D4), for an exponent that is the
// same in every lane: each lane performs exactly the double operations of
// PowF's path for that exponent, in the same order, and the result is
// rounded to float once, so every lane gives PowF's bits. Written once over
// the lane type; highlights.cpp builds it for two lanes, render_avx2.cpp for
// four. Also the constants PowF shares with it (float_math.cpp).
//
// Only templates and constants here: render_avx2.cpp includes this file
// after switching its target to AVX2.
#pragma once

#include <cstdint>
#include <limits>

#include "float_math.h"

// Each kernel is inlined into its caller, so that a vector's three powers
// keep their constants and values in registers.
#define QUELLITH_POW_LANES inline __attribute__((always_inline))

namespace quellith {
namespace float_math {

// ln 2 as Hi + Lo, Hi with 45 significant bits (k * Hi exact for |k| < 2^8).
constexpr double kLn2Hi = 0x1.62e42fefa3900p-1;
constexpr double kLn2Lo = 0x1.de6af278ece60p-46;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
constexpr double kSqrt2 = 0x1.6a09e667f3bcdp+0;
// 1.5 x 2^52: v + kRoundShift - kRoundShift is v rounded to an integer.
constexpr double kRoundShift = 0x1.8p52;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// e^r = 1 + r + r^2 P(r) on |r| <= ln(2)/2, lowest degree first.
constexpr double kExpPoly[] = {0x1.0000000000000p-1,  0x1.5555555553b7dp-3,  0x1.5555555554cb8p-5,
                               0x1.1111111c45d5bp-7,  0x1.6c16c1738ecf7p-10, 0x1.a019adabfb6abp-13,
                               0x1.a019c9ab213aap-16, 0x1.72c720b2e07bfp-19, 0x1.28803926c8ea8p-22};
// ln m = 2 atanh s = 2s + s^3 P(s^2) on |s| <= (sqrt 2 - 1) / (sqrt 2 + 1).
constexpr double kLogPoly[] = {0x1.5555555555558p-1, 0x1.99999999952d7p-2, 0x1.2492492df281ap-2,
                               0x1.c71c62e3f11e6p-3, 0x1.7462b51cb66b1p-3, 0x1.39fe51a7c18f9p-3,
                               0x1.2b5900de53b32p-3};

// c[I] + t (c[I + 1] + t (c[I + 2] + ...)), as float_math.cpp's Horner.
template <class D, int N, int I = 0>
QUELLITH_POW_LANES typename D::V HornerLanes(const double (&c)[N], typename D::V t) {
    if constexpr (I == N - 1)
        return D::Set1(c[I]);
    else
        return D::Add(D::Set1(c[I]), D::Mul(t, HornerLanes<D, N, I + 1>(c, t)));
}

// LogKernel of each lane (a positive finite double, a float's value). The
// exponent field e + 1023 comes out of the word as a small integer and
// becomes the double e through 2^52 + field - (2^52 + 1023), both exact.
template <class D>
QUELLITH_POW_LANES typename D::V LogKernelLanes(typename D::V a) {
    using V = typename D::V;
    constexpr std::uint64_t kMantissa = (std::uint64_t(1) << 52) - 1;
    constexpr std::uint64_t kOne = std::uint64_t(1023) << 52;
    constexpr std::uint64_t kTwo52 = std::uint64_t(0x433) << 52;
    const V field = D::Or(D::template ShiftRightBits<52>(a), D::Bits(kTwo52));
    V de = D::Sub(field, D::Set1(0x1p52 + 1023.0));
    V m = D::Or(D::And(a, D::Bits(kMantissa)), D::Bits(kOne));
    const V big = D::Gt(m, D::Set1(kSqrt2));
    m = D::Select(big, D::Mul(D::Set1(0.5), m), m);
    de = D::Select(big, D::Add(de, D::Set1(1.0)), de);
    const V one = D::Set1(1.0);
    const V s = D::Div(D::Sub(m, one), D::Add(m, one));
    const V t = D::Mul(s, s);
    const V p = HornerLanes<D>(kLogPoly, t);
    const V logM = D::Add(D::Mul(D::Set1(2.0), s), D::Mul(D::Mul(s, t), p));
    return D::Add(D::Mul(de, D::Set1(kLn2Hi)), D::Add(logM, D::Mul(de, D::Set1(kLn2Lo))));
}

// ExpKernel of each lane (|z| <= 110; other lanes give unused values). The
// rounded k sits in the low word bits of v + 1.5 x 2^52 (2^51 + k there);
// adding 1023 and shifting by 52 leaves (k + 1023) << 52, TwoToThe(k).
template <class D>
QUELLITH_POW_LANES typename D::V ExpKernelLanes(typename D::V z) {
    using V = typename D::V;
    const V shifted = D::Add(D::Mul(z, D::Set1(kInvLn2)), D::Set1(kRoundShift));
    const V k = D::Sub(shifted, D::Set1(kRoundShift));
    const V r = D::Sub(D::Sub(z, D::Mul(k, D::Set1(kLn2Hi))), D::Mul(k, D::Set1(kLn2Lo)));
    const V p = HornerLanes<D>(kExpPoly, r);
    const V scale = D::template ShiftLeftBits<52>(D::AddBits(shifted, D::Bits(1023)));
    return D::Mul(D::Add(D::Add(D::Set1(1.0), r), D::Mul(D::Mul(r, r), p)), scale);
}

// WholeOrHalfPower(b, twice) of each lane.
template <class D>
QUELLITH_POW_LANES typename D::V WholeOrHalfPowerLanes(typename D::V b, int twice) {
    using V = typename D::V;
    V r = (twice & 1) != 0 ? D::Sqrt(b) : D::Set1(1.0);
    V square = b;
    for (int n = twice >> 1; n != 0;) {
        if ((n & 1) != 0) r = D::Mul(r, square);
        n >>= 1;
        if (n != 0) square = D::Mul(square, square);
    }
    return r;
}

// PowF(x, plan.y) for x > 0 and +0 for every other x (0, negative, NaN),
// before the rounding to float: x is a float's value in double, plan is
// PlanPow(y) of a kind other than kScalar.
template <class D>
QUELLITH_POW_LANES typename D::V PowPositiveLanes(const PowPlan& plan, typename D::V x) {
    using V = typename D::V;
    V r;
    if (plan.kind == PowPlan::kWholeOrHalf) {
        r = WholeOrHalfPowerLanes<D>(x, plan.twice);
    } else {
        const V z = D::Mul(D::Set1(double(plan.y)), LogKernelLanes<D>(x));
        r = ExpKernelLanes<D>(z);
        r = D::Select(D::Gt(z, D::Set1(100.0)), D::Set1(kInfinity), r);
        r = D::Select(D::Lt(z, D::Set1(-110.0)), D::Set1(0.0), r);
    }
    // x = +infinity: PowF's infinity or 0 (the whole path's products give
    // infinity too, but the logarithm's path reads a wrong exponent).
    r = D::Select(D::Eq(x, D::Set1(kInfinity)), D::Set1(double(plan.atInfinity)), r);
    return D::And(D::Gt(x, D::Set1(0.0)), r);
}

// PowPositiveLanes on a float vector of twice D's lanes, rounded to float.
template <class D>
QUELLITH_POW_LANES typename D::F PowPositiveFloatLanes(const PowPlan& plan, typename D::F x) {
    typename D::V lo, hi;
    D::Widen(x, lo, hi);
    return D::Narrow(PowPositiveLanes<D>(plan, lo), PowPositiveLanes<D>(plan, hi));
}

}  // namespace float_math
}  // namespace quellith

#undef QUELLITH_POW_LANES
