// The renderer's transcendental functions (float_math.h): double evaluation
// with IEEE-exact operations only, rounded to float once.
//
// The polynomials are near-minimax fits (Chebyshev interpolation at 60
// digits, coefficients rounded to double) of each function's reduced form on
// the interval its reduction leaves; their relative error there is below
// 2^-49 (sin, cos, exp, log below 2^-52). The constants are written in hex,
// so every compiler reads the same doubles.
#include "float_math.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "float_math_lanes.h"

namespace quellith {
namespace {

constexpr double kPiOver2 = 0x1.921fb54442d18p+0;
constexpr double kPiOver4 = 0x1.921fb54442d18p-1;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// pi/2 as P1 + P2 + P3: P1 and P2 carry 33 significant bits each, so k * P1
// and k * P2 are exact for |k| < 2^20.
constexpr double kP1 = 0x1.921fb54400000p+0;
constexpr double kP2 = 0x1.0b4611a600000p-34;
constexpr double kP3 = 0x1.3198a2e037073p-69;
// ln 2 as Hi + Lo, 1 / ln 2, sqrt 2 and the exp and log polynomials are
// shared with the lanes (float_math_lanes.h).
using float_math::kExpPoly;
using float_math::kInvLn2;
using float_math::kLn2Hi;
using float_math::kLn2Lo;
using float_math::kLogPoly;
using float_math::kSqrt2;

// 2/pi in binary, 32 bits a word from the point on: as many as a float's
// largest exponent needs (160 bits from the word holding its leading bits).
constexpr std::uint32_t kTwoOverPiWords[8] = {0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0,
                                              0xDB629599, 0x3C439041, 0xFE5163AB, 0xDEBBC561};

// Polynomial coefficients, lowest degree first.
// sin r = r + r^3 P(r^2) and cos r = 1 - r^2/2 + r^4 P(r^2) on |r| <= pi/4.
constexpr double kSinPoly[] = {-0x1.5555555555555p-3,  0x1.1111111110bb2p-7,
                               -0x1.a01a019e83aaep-13, 0x1.71de37968a100p-19,
                               -0x1.ae600b02b6262p-26, 0x1.5e0b19f8b1451p-33};
constexpr double kCosPoly[] = {0x1.5555555555555p-5,  -0x1.6c16c16c16967p-10,
                               0x1.a01a019f4eb01p-16, -0x1.27e4fa17da09ep-22,
                               0x1.1eeb68e93b64cp-29, -0x1.907da367a37cbp-37};
// asin a = a + a^3 P(a^2) on 0 <= a <= 1/2.
constexpr double kAsinPoly[] = {0x1.55555555555bbp-3,  0x1.33333333030cfp-4, 0x1.6db6dba99e56dp-5,
                                0x1.f1c6ff7f5507fp-6,  0x1.6e8f34a32a3ecp-6, 0x1.1c0d74beb3610p-6,
                                0x1.cf5ed14c7cb7ep-7,  0x1.512bc40e88a9ep-7, 0x1.fa1b2b4831188p-7,
                                -0x1.bf16e7c9f283cp-8, 0x1.c8a4a8d5d7026p-6};
// c[I] + t (c[I + 1] + t (c[I + 2] + ...)), written out at compile time.
template <int N, int I = 0>
double Horner(const double (&c)[N], double t) {
    if constexpr (I == N - 1)
        return c[I];
    else
        return c[I] + t * Horner<N, I + 1>(c, t);
}

float NaNF() { return std::numeric_limits<float>::quiet_NaN(); }
float InfinityF() { return std::numeric_limits<float>::infinity(); }

bool SignBit(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits >> 31) != 0;
}

// The nearest integer to v (|v| < 2^51), ties to even: adding 1.5 x 2^52
// leaves no fraction bits, and the subtraction is exact.
double RoundToInteger(double v) {
    constexpr double kShift = 0x1.8p52;
    return (v + kShift) - kShift;
}

// 2^k for -1022 <= k <= 1023.
double TwoToThe(int k) {
    const std::uint64_t bits = std::uint64_t(k + 1023) << 52;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// sin r and cos r for |r| <= pi/4.
double SinKernel(double r) {
    const double t = r * r;
    const double p = Horner(kSinPoly, t);
    return r + (r * t) * p;
}

double CosKernel(double r) {
    const double t = r * r;
    const double p = Horner(kCosPoly, t);
    return (1.0 - 0.5 * t) + (t * t) * p;
}

// asin a for 0 <= a <= 1/2, as a + a^3 P(a^2).
double AsinKernel(double a, double t) {
    const double p = Horner(kAsinPoly, t);
    return a + (a * t) * p;
}

// e^z for |z| <= 110: z = k ln 2 + r with |r| <= ln(2)/2, e^z = 2^k e^r.
double ExpKernel(double z) {
    const double k = RoundToInteger(z * kInvLn2);
    // k x Hi is exact and lies within a factor 2 of z, so z - k x Hi is too.
    const double r = (z - k * kLn2Hi) - k * kLn2Lo;
    const double p = Horner(kExpPoly, r);
    return ((1.0 + r) + (r * r) * p) * TwoToThe(int(k));
}

// ln a for a positive finite float a: a = 2^e m with m in sqrt(1/2)..sqrt(2),
// ln m = 2 atanh(s) with s = (m - 1) / (m + 1), both m - 1 and m + 1 exact.
double LogKernel(double a) {
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    int e = int(bits >> 52) - 1023;  // a float is a normal double
    bits = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1023) << 52);
    double m;
    std::memcpy(&m, &bits, sizeof m);
    if (m > kSqrt2) {
        m = 0.5 * m;
        e = e + 1;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double t = s * s;
    const double p = Horner(kLogPoly, t);
    const double logM = 2.0 * s + (s * t) * p;
    const double de = e;
    return de * kLn2Hi + (logM + de * kLn2Lo);
}

// Bits lo .. lo + 63 of a little-endian number of 32-bit limbs.
std::uint64_t Bits64(const std::uint32_t* limbs, int lo) {
    const int w = lo / 32;
    const int s = lo % 32;
    std::uint64_t v = (limbs[w] | (std::uint64_t(limbs[w + 1]) << 32)) >> s;
    if (s != 0) v |= std::uint64_t(limbs[w + 2]) << (64 - s);
    return v;
}

// x - n pi/2 for |x| >= 2^20 (Payne-Hanek): x = m 2^e with m below 2^24, and
// x (2/pi) mod 4 comes from the product of m with the 160 bits of 2/pi that
// can reach below 2^2, in integers. The quarter turns n (mod 4) go to *n.
double ReduceLarge(float x, int* n) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint32_t m = (bits & 0x7fffff) | 0x800000;
    const int e = int((bits >> 23) & 0xff) - 150;
    // Words before first contribute multiples of 4 (m is an integer).
    const int first = e >= 2 ? (e - 2) / 32 : 0;
    std::uint32_t product[8] = {};
    std::uint64_t carry = 0;
    for (int j = 0; j < 5; ++j) {
        const std::uint64_t t = std::uint64_t(m) * kTwoOverPiWords[first + 4 - j] + carry;
        product[j] = std::uint32_t(t);
        carry = t >> 32;
    }
    product[5] = std::uint32_t(carry);
    // The product's bit `top` has the value 2^1 in x (2/pi): bits top - 1 and
    // top give n, the 94 below the fraction of a quarter turn.
    const int top = 161 - (e - 32 * first);
    const std::uint64_t high = Bits64(product, top - 63);
    const std::uint32_t low = std::uint32_t(Bits64(product, top - 95));
    int quarter = int(high >> 62);
    std::int64_t fraction = std::int64_t(high & ((std::uint64_t(1) << 62) - 1));
    if (fraction >= (std::int64_t(1) << 61)) {
        fraction -= std::int64_t(1) << 62;
        quarter = quarter + 1;
    }
    double r = (double(fraction) + double(low) * 0x1p-32) * (kPiOver2 * 0x1p-62);
    if (bits >> 31) {
        r = -r;
        quarter = -quarter;
    }
    *n = quarter & 3;
    return r;
}

// x - n pi/2 in about -pi/4..pi/4 for finite x; n mod 4 goes to *n.
double ReduceQuarterTurns(float x, int* n) {
    const double d = x;
    const double a = std::fabs(d);
    if (a <= kPiOver4) {
        *n = 0;
        return d;
    }
    if (a < 0x1p20) {
        const double k = RoundToInteger(d * kTwoOverPi);
        *n = int(std::int64_t(k) & 3);
        // d - k P1 is exact (k P1 lies within a factor 2 of d).
        return ((d - k * kP1) - k * kP2) - k * kP3;
    }
    return ReduceLarge(x, n);
}

bool IsFinite(float x) { return x - x == 0.0f; }

// b^(twice / 2) for a positive finite b and 0 < twice <= 32: at most nine
// products and a square root, each rounded once, so the relative error stays
// below 2^-48. Every partial product lies between 1 and the result, so none
// leaves the double range unless the float result is 0 or infinite anyway.
double WholeOrHalfPower(double b, int twice) {
    double r = (twice & 1) != 0 ? std::sqrt(b) : 1.0;
    double square = b;
    for (int n = twice >> 1; n != 0;) {
        if ((n & 1) != 0) r = r * square;
        n >>= 1;
        if (n != 0) square = square * square;
    }
    return r;
}

}  // namespace

float SinF(float x) {
    if (x == 0.0f) return x;  // keeps the sign of zero
    if (!IsFinite(x)) return NaNF();
    int n;
    const double r = ReduceQuarterTurns(x, &n);
    switch (n) {
        case 0: return float(SinKernel(r));
        case 1: return float(CosKernel(r));
        case 2: return float(-SinKernel(r));
        default: return float(-CosKernel(r));
    }
}

float CosF(float x) {
    if (!IsFinite(x)) return NaNF();
    int n;
    const double r = ReduceQuarterTurns(x, &n);
    switch (n) {
        case 0: return float(CosKernel(r));
        case 1: return float(-SinKernel(r));
        case 2: return float(-CosKernel(r));
        default: return float(SinKernel(r));
    }
}

float TanF(float x) {
    if (x == 0.0f) return x;
    if (!IsFinite(x)) return NaNF();
    int n;
    const double r = ReduceQuarterTurns(x, &n);
    const double s = SinKernel(r);
    const double c = CosKernel(r);
    return float((n & 1) != 0 ? -c / s : s / c);
}

float AsinF(float x) {
    if (x == 0.0f) return x;
    const double a = std::fabs(double(x));
    if (!(a <= 1.0)) return NaNF();
    double r;
    if (a <= 0.5) {
        r = AsinKernel(a, a * a);
    } else {
        // asin a = pi/2 - 2 asin(sqrt((1 - a) / 2)); 1 - a and the halving are exact.
        const double z = (1.0 - a) * 0.5;
        r = kPiOver2 - 2.0 * AsinKernel(std::sqrt(z), z);
    }
    return float(SignBit(x) ? -r : r);
}

float ExpF(float x) {
    if (x != x) return NaNF();
    if (x > 100.0f) return InfinityF();
    if (x < -110.0f) return 0.0f;
    return float(ExpKernel(x));
}

float PowF(float x, float y) {
    if (y == 0.0f || x == 1.0f) return 1.0f;
    if (x != x || y != y) return NaNF();
    double sign = 1.0;
    float ax = x;
    if (SignBit(x)) {
        const float ay = y < 0.0f ? -y : y;
        // Floats from 2^24 on are even integers.
        const bool integer = ay >= 0x1p24f || float(std::int32_t(ay)) == ay;
        const bool odd = ay < 0x1p24f && integer && (std::int32_t(ay) & 1) != 0;
        if (x < 0.0f && !integer) return NaNF();
        if (odd) sign = -1.0;
        ax = -x;
    }
    if (ax == 0.0f) return float(sign * (y < 0.0f ? double(InfinityF()) : 0.0));
    if (!IsFinite(ax)) return float(sign * (y < 0.0f ? 0.0 : double(InfinityF())));
    if (!IsFinite(y)) {
        if (ax == 1.0f) return 1.0f;
        return (ax < 1.0f) == (y < 0.0f) ? InfinityF() : 0.0f;
    }
    // Whole and half-whole exponents up to 16 (the renderer's fixed ones).
    if (y > 0.0f && y <= 16.0f && float(int(y + y)) == y + y)
        return float(sign * WholeOrHalfPower(ax, int(y + y)));
    const double z = double(y) * LogKernel(ax);
    if (z > 100.0) return float(sign * double(InfinityF()));
    if (z < -110.0) return float(sign * 0.0);
    return float(sign * ExpKernel(z));
}

PowPlan PlanPow(float y) {
    PowPlan plan;
    plan.y = y;
    plan.atInfinity = y < 0.0f ? 0.0f : InfinityF();
    if (y == 0.0f || !IsFinite(y)) return plan;  // kScalar (NaN included)
    // The tests of PowF in its order, for a positive finite x other than 1
    // (x = 1 gives 1 on both paths: ln 1 = 0 and e^0 = 1 exactly).
    if (y > 0.0f && y <= 16.0f && float(int(y + y)) == y + y) {
        plan.kind = PowPlan::kWholeOrHalf;
        plan.twice = int(y + y);
    } else {
        plan.kind = PowPlan::kGeneral;
    }
    return plan;
}

}  // namespace quellith
