// The renderer's float functions against the C library's double ones: every
// float of each function's domain in the renderer (exhaustively, on two
// threads), samples of the rest of the float line, and special values.
#include "float_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "avx2_kernels.h"
#include "double_lanes.h"
#include "float_math_lanes.h"
#include "simd_path.h"

namespace quellith::test {
namespace {

// The documented bound: within 0.5 + 2^-20 ulp of the exact value. The
// reference's own error (below 1 ulp of double, 2^-28 ulp of float) fits
// in the margin.
constexpr double kBoundUlps = 0.5 + 0x1p-20;

constexpr double kQuarterTurn = 0x1.921fb54442d18p+0;  // pi/2

float FromBits(std::uint32_t bits) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

std::uint32_t BitsOf(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// |got - ref| in units of the float spacing at ref; a ref that rounds past
// the largest float expects an infinity of its sign.
double UlpError(float got, double ref) {
    if (std::isnan(ref)) return std::isnan(got) ? 0.0 : HUGE_VAL;
    const double a = std::fabs(ref);
    if (a >= 0x1p128 * (1.0 - 0x1p-25))
        return got == float(std::copysign(HUGE_VAL, ref)) ? 0.0 : HUGE_VAL;
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int exponent = std::max(int(bits >> 52) - 1023, -126);  // of a; subnormals at -126
    const std::uint64_t perUlpBits = std::uint64_t(1023 - (exponent - 23)) << 52;
    double perUlp;  // 1 / ulp, a power of two
    std::memcpy(&perUlp, &perUlpBits, sizeof perUlp);
    return std::fabs(double(got) - ref) * perUlp;
}

struct Worst {
    double ulps = 0.0;
    float x = 0.0f;
};

// The largest error of f against ref over the floats whose bit patterns run
// from `first` to `last` (inclusive) in steps of `stride`, on two threads.
template <class F, class R>
Worst Sweep(std::uint32_t first, std::uint32_t last, std::uint32_t stride, F f, R ref) {
    const std::uint64_t count = (std::uint64_t(last) - first) / stride + 1;
    Worst worst[2];
    const auto run = [&](int part) {
        const std::uint64_t from = count * part / 2, to = count * (part + 1) / 2;
        Worst w;
        for (std::uint64_t i = from; i < to; ++i) {
            const float x = FromBits(std::uint32_t(first + i * stride));
            const double err = UlpError(f(x), ref(double(x)));
            if (!(err <= w.ulps)) w = {err, x};
        }
        worst[part] = w;
    };
    std::thread other(run, 1);
    run(0);
    other.join();
    return worst[0].ulps >= worst[1].ulps ? worst[0] : worst[1];
}

template <class F, class R>
void ExpectWithinBound(const char* what, std::uint32_t first, std::uint32_t last,
                       std::uint32_t stride, F f, R ref) {
    const Worst w = Sweep(first, last, stride, f, ref);
    std::printf("%-10s max %.9f ulp at %a\n", what, w.ulps, double(w.x));
    EXPECT_LE(w.ulps, kBoundUlps) << what << ": " << w.ulps << " ulp at x = " << w.x << " ("
                                  << std::hexfloat << w.x << ")";
}

// Positive float bit patterns: `from` .. `to`.
std::uint32_t B(float x) { return BitsOf(x); }
constexpr std::uint32_t kNegative = 0x80000000u;
constexpr std::uint32_t kLargestFinite = 0x7f7fffffu;

// Below 2^-20 each function is x or 1 within 2^-40 (relative); those floats
// (most of the float line) are sampled, every 4099th.
constexpr float kTiny = 0x1p-20f;

// Every float of a domain, natively; under the sanitizers (which check the
// memory, not the numbers) and under Wine, every 13th.
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
constexpr std::uint32_t kEvery = 13;
#else
constexpr std::uint32_t kEvery = 1;
#endif

float Sin(float x) { return SinF(x); }
float Cos(float x) { return CosF(x); }
float Tan(float x) { return TanF(x); }
float Asin(float x) { return AsinF(x); }
float Exp(float x) { return ExpF(x); }
double RefSin(double x) { return std::sin(x); }
double RefCos(double x) { return std::cos(x); }
double RefTan(double x) { return std::tan(x); }
double RefAsin(double x) { return std::asin(x); }
double RefExp(double x) { return std::exp(x); }

// sin and cos: angles of the optics (0 .. asin 0.99) and the light direction
// (a 16.16 fixed-point angle in degrees, in radians: within +-572) lie
// within +-1024; tan: the difference of two refraction angles, within
// +-pi/2. Negative angles are checked through the symmetry below.
TEST(FloatMath, SinEveryFloatToMagnitude1024) {
    ExpectWithinBound("sin", B(kTiny), B(1024.0f), kEvery, Sin, RefSin);
}

TEST(FloatMath, CosEveryFloatToMagnitude1024) {
    ExpectWithinBound("cos", B(kTiny), B(1024.0f), kEvery, Cos, RefCos);
}

TEST(FloatMath, TanEveryFloatWithinQuarterTurn) {
    ExpectWithinBound("tan", B(kTiny), B(float(kQuarterTurn)), kEvery, Tan, RefTan);
}

// sin, tan and asin are odd and cos even, bit for bit (the reductions and
// kernels negate exactly), so the sweeps of positive arguments hold for
// negative ones too; checked on every 61st float up to 1024.
TEST(FloatMath, OddAndEvenBitForBit) {
    std::uint64_t broken = 0;
    float first = 0.0f;
    for (std::uint32_t b = 0; b <= B(1024.0f); b += 61) {
        const float x = FromBits(b);
        const bool ok = BitsOf(SinF(-x)) == BitsOf(-SinF(x)) &&
                        BitsOf(CosF(-x)) == BitsOf(CosF(x)) &&
                        BitsOf(TanF(-x)) == BitsOf(-TanF(x)) &&
                        (x > 1.0f || BitsOf(AsinF(-x)) == BitsOf(-AsinF(x)));
        if (!ok && broken++ == 0) first = x;
    }
    EXPECT_EQ(broken, 0u) << "first at " << std::hexfloat << first;
}

// asin: 0 .. 0.999 in the renderer; every float in 0 .. 1.
TEST(FloatMath, AsinEveryFloatToOne) {
    ExpectWithinBound("asin", B(kTiny), B(1.0f), kEvery, Asin, RefAsin);
}

// exp: the Gaussian weights' exponents, all <= 0, down to where e^x
// rounds to zero.
TEST(FloatMath, ExpEveryNonPositiveFloat) {
    ExpectWithinBound("exp-", kNegative | B(kTiny), kNegative | B(110.0f), kEvery, Exp, RefExp);
}

// The rest of the float line, sampled: tiny inputs, large angles (the
// reduction by multiples of pi/2 in integers), the other signs.
TEST(FloatMath, SampledBeyondTheRenderersDomains) {
    const std::uint32_t stride = 4099;
    const float quarter = float(kQuarterTurn);
    for (const std::uint32_t sign : {0u, kNegative}) {
        ExpectWithinBound("sin tiny", sign, sign | B(kTiny), stride, Sin, RefSin);
        ExpectWithinBound("cos tiny", sign, sign | B(kTiny), stride, Cos, RefCos);
        ExpectWithinBound("tan tiny", sign, sign | B(kTiny), stride, Tan, RefTan);
        ExpectWithinBound("asin tiny", sign, sign | B(kTiny), stride, Asin, RefAsin);
        ExpectWithinBound("exp tiny", sign, sign | B(kTiny), stride, Exp, RefExp);
#if !defined(_WIN32)  // Wine's runtime reduces large angles inexactly for sin and cos
        ExpectWithinBound("sin large", sign | B(1024.0f), sign | kLargestFinite, 1021, Sin, RefSin);
        ExpectWithinBound("cos large", sign | B(1024.0f), sign | kLargestFinite, 1021, Cos, RefCos);
#endif
        ExpectWithinBound("tan large", sign | B(quarter), sign | kLargestFinite, 1021, Tan, RefTan);
    }
    ExpectWithinBound("sin- small", kNegative | B(kTiny), kNegative | B(1.0f), 31, Sin, RefSin);
    ExpectWithinBound("cos- small", kNegative | B(kTiny), kNegative | B(1.0f), 31, Cos, RefCos);
    ExpectWithinBound("asin-", kNegative | B(kTiny), kNegative | B(1.0f), 31, Asin, RefAsin);
    ExpectWithinBound("exp+", B(kTiny), B(100.0f), 31, Exp, RefExp);
    ExpectWithinBound("exp--", kNegative | B(110.0f), kNegative | kLargestFinite, 4099, Exp,
                      RefExp);
}

// Known hard cases for the reduction by pi/2: floats very close to a
// multiple of pi/2, where the remainder keeps few of the input's bits.
// (Against glibc; Wine's runtime is inexact there.)
#if !defined(_WIN32)
TEST(FloatMath, AnglesNearMultiplesOfQuarterTurns) {
    for (const float x : {0x1.921fb6p+0f, 0x1.921fb6p+1f, 0x1.2d97c8p+2f, 0x1.921fb6p+10f,
                          0x1.47d0fep+34f, 0x1.f0a06cp+93f, 0x1.fffffep+127f}) {
        for (const float v : {x, -x}) {
            EXPECT_LE(UlpError(SinF(v), std::sin(double(v))), kBoundUlps) << std::hexfloat << v;
            EXPECT_LE(UlpError(CosF(v), std::cos(double(v))), kBoundUlps) << std::hexfloat << v;
            EXPECT_LE(UlpError(TanF(v), std::tan(double(v))), kBoundUlps) << std::hexfloat << v;
        }
    }
}
#endif

// The same bits on every build: a digest of each function's results over a
// fixed spread of inputs (every 4093rd float, both signs; pow on pairs from
// a fixed sequence), equal to the digest the Linux build gives. The
// Windows build runs this under Wine.
std::uint64_t Digest(std::uint64_t h, float v) {
    const std::uint32_t bits = BitsOf(v);
    for (int i = 0; i < 4; ++i) h = (h ^ ((bits >> (8 * i)) & 0xff)) * 0x100000001b3u;
    return h;
}

template <class F>
std::uint64_t DigestOver(F f) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (std::uint64_t b = 0; b <= 0xffffffffu; b += 4093)
        h = Digest(h, f(FromBits(std::uint32_t(b))));
    return h;
}

TEST(FloatMath, SameBitsOnEveryBuild) {
    std::uint32_t state = 1;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    std::uint64_t pow = 0xcbf29ce484222325u;
    for (int i = 0; i < (1 << 20); ++i) {
        const float x = FromBits(next() & 0x7fffffffu);
        const float y = float(std::int32_t(next())) * 0x1p-26f;  // within +-32
        pow = Digest(pow, PowF(x, y));
    }
    const struct {
        const char* name;
        std::uint64_t got, want;
    } digests[] = {
        {"sin", DigestOver(Sin), 0x837090bbfb8ffdb5u},
        {"cos", DigestOver(Cos), 0x2cc866133035b3e2u},
        {"tan", DigestOver(Tan), 0x451ebacfbf38f57au},
        {"asin", DigestOver(Asin), 0xe23c66c3cbd66b0fu},
        {"exp", DigestOver(Exp), 0xc535c507d55fbed6u},
        {"pow", pow, 0x04173d706af0dae4u},
    };
    for (const auto& d : digests) EXPECT_EQ(d.got, d.want) << d.name << ": 0x" << std::hex << d.got;
}

// pow: every float in 1/4 .. 1 at the renderer's fixed exponents, and a
// large random sample of bases over the whole float line with exponents of
// either sign, weighted towards results within the float range.
TEST(FloatMath, PowSampled) {
    for (const float y : {2.5f, 8.0f, 10.0f}) {
        ExpectWithinBound(
            "pow fixed", B(0.25f), B(1.0f), kEvery, [y](float x) { return PowF(x, y); },
            [y](double x) { return std::pow(x, double(y)); });
    }
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::uint32_t> anyPositive(1, kLargestFinite);
    std::uniform_real_distribution<float> smallExponent(-12.0f, 12.0f);
    std::uniform_real_distribution<float> largeExponent(-200.0f, 200.0f);
    double worst = 0.0;
    float worstX = 0.0f, worstY = 0.0f;
    for (int i = 0; i < (1 << 22); ++i) {
        const float x = FromBits(anyPositive(rng));
        // Exponents that keep x^y within the float range most of the time.
        const float lx = std::fabs(std::log2(x)) + 1.0f;
        const float y = (i & 1) != 0 ? smallExponent(rng) : largeExponent(rng) / lx;
        const double err = UlpError(PowF(x, y), std::pow(double(x), double(y)));
        if (!(err <= worst)) {
            worst = err;
            worstX = x;
            worstY = y;
        }
    }
    // Whole and half-whole exponents (products and a square root).
    std::uniform_int_distribution<int> twiceExponent(1, 32);
    for (int i = 0; i < (1 << 20); ++i) {
        const float x = FromBits(anyPositive(rng));
        const float y = float(twiceExponent(rng)) * 0.5f;
        const double err = UlpError(PowF(x, y), std::pow(double(x), double(y)));
        if (!(err <= worst)) {
            worst = err;
            worstX = x;
            worstY = y;
        }
    }
    EXPECT_LE(worst, kBoundUlps) << "pow(" << std::hexfloat << worstX << ", " << worstY << ")";
    std::printf("pow sample max %.9f ulp at %a^%a\n", worst, double(worstX), double(worstY));
    // Negative bases with integer exponents.
    for (const float x : {-0.75f, -1.5f, -3.0f, -0x1p-20f}) {
        for (const float y : {-3.0f, -2.0f, 3.0f, 7.0f, 0x1p25f}) {
            EXPECT_LE(UlpError(PowF(x, y), std::pow(double(x), double(y))), kBoundUlps)
                << x << "^" << y;
        }
    }
}

// The per-frame path of an exponent, as PowF's tests decide it.
TEST(FloatMath, PowPlanFollowsPowF) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float y;
        PowPlan::Kind kind;
        int twice;
        float atInfinity;
    } cases[] = {
        {0.0f, PowPlan::kScalar, 0, inf},        {-0.0f, PowPlan::kScalar, 0, inf},
        {nan, PowPlan::kScalar, 0, inf},         {inf, PowPlan::kScalar, 0, inf},
        {-inf, PowPlan::kScalar, 0, 0.0f},       {0.5f, PowPlan::kWholeOrHalf, 1, inf},
        {1.0f, PowPlan::kWholeOrHalf, 2, inf},   {6.0f, PowPlan::kWholeOrHalf, 12, inf},
        {15.5f, PowPlan::kWholeOrHalf, 31, inf}, {16.0f, PowPlan::kWholeOrHalf, 32, inf},
        {16.5f, PowPlan::kGeneral, 0, inf},      {17.0f, PowPlan::kGeneral, 0, inf},
        {0.25f, PowPlan::kGeneral, 0, inf},      {3.15f, PowPlan::kGeneral, 0, inf},
        {-2.0f, PowPlan::kGeneral, 0, 0.0f},     {0x1p-149f, PowPlan::kGeneral, 0, inf},
    };
    for (const auto& c : cases) {
        const PowPlan plan = PlanPow(c.y);
        EXPECT_EQ(plan.kind, c.kind) << c.y;
        if (c.kind == PowPlan::kWholeOrHalf) {
            EXPECT_EQ(plan.twice, c.twice) << c.y;
        }
        EXPECT_EQ(BitsOf(plan.atInfinity), BitsOf(c.atInfinity)) << c.y;
    }
}

// x > 0 ? PowF(x, y) : +0 (the highlights' power), the lanes' reference.
float PowPositiveReference(float x, float y) { return x > 0.0f ? PowF(x, y) : 0.0f; }

// The lanes' pow (two doubles a vector on SSE2, four on AVX2) against PowF,
// bit for bit, for a table of exponents: every path (whole, half-whole,
// general, overflow and underflow of e^z) over random floats of the whole
// line (subnormals, tiny bases whose z is below -110, infinity, NaN, zeros,
// negative ones) and bases next to 1.
TEST(FloatMath, PowLanesMatchPowF) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> xs = {0.0f,
                             -0.0f,
                             1.0f,
                             -1.0f,
                             inf,
                             -inf,
                             std::numeric_limits<float>::quiet_NaN(),
                             0x1p-149f,
                             0x1p-126f,
                             0x1.fffffep-127f,
                             0x1.fffffep127f,
                             0.5f,
                             2.0f};
    for (std::uint32_t k = 1; k < 4096; ++k) {
        xs.push_back(FromBits(B(1.0f) + k));
        xs.push_back(FromBits(B(1.0f) - k));
    }
    std::mt19937 rng(2027);
    std::uniform_int_distribution<std::uint32_t> anyBits;
    std::uniform_int_distribution<std::uint32_t> subnormal(1, 0x7fffff);
    for (int i = 0; i < (1 << 16); ++i) xs.push_back(FromBits(anyBits(rng) & 0x7fffffffu));
    for (int i = 0; i < 4096; ++i) xs.push_back(FromBits(subnormal(rng)));
    for (int i = 0; i < 4096; ++i) xs.push_back(FromBits(anyBits(rng)));  // either sign
    while (xs.size() % 8 != 0) xs.push_back(0.75f);
    const int n = int(xs.size());
    const bool avx2 = SimdPathAvailable(SimdPath::kAvx2);
    std::vector<float> got(xs.size());
    for (const float y : {0.5f,   1.0f,    2.0f,     2.5f,  3.0f,  6.0f,   8.0f,  9.0f,  10.0f,
                          15.5f,  16.0f,   16.5f,    0.3f,  3.15f, 4.725f, 0.45f, 17.0f, 40.0f,
                          120.0f, 3000.0f, 0x1p-20f, -0.5f, -2.0f, -3.15f, -40.0f}) {
        const PowPlan plan = PlanPow(y);
        ASSERT_NE(plan.kind, PowPlan::kScalar);
        for (int i = 0; i < n; i += 4)
            _mm_storeu_ps(got.data() + i,
                          float_math::PowPositiveFloatLanes<D2>(plan, _mm_loadu_ps(&xs[i])));
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(BitsOf(got[i]), BitsOf(PowPositiveReference(xs[i], y)))
                << "two lanes, " << std::hexfloat << xs[i] << "^" << y << " lane " << i % 2;
#if defined(QUELLITH_AVX2_KERNELS)
        if (!avx2) continue;
        avx2::PowPositiveLanes(plan, xs.data(), got.data(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(BitsOf(got[i]), BitsOf(PowPositiveReference(xs[i], y)))
                << "four lanes, " << std::hexfloat << xs[i] << "^" << y << " lane " << i % 4;
#endif
    }
    if (!avx2) GTEST_SKIP() << "no AVX2 here: two lanes only";
}

TEST(FloatMath, SpecialValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto same = [](float a, float b) {
        return (std::isnan(a) && std::isnan(b)) || BitsOf(a) == BitsOf(b);
    };
    struct Case {
        float got, want;
        const char* what;
    };
    const Case cases[] = {
        {SinF(-0.0f), -0.0f, "sin -0"},
        {CosF(-0.0f), 1.0f, "cos -0"},
        {TanF(-0.0f), -0.0f, "tan -0"},
        {AsinF(-0.0f), -0.0f, "asin -0"},
        {SinF(inf), nan, "sin inf"},
        {CosF(-inf), nan, "cos -inf"},
        {TanF(nan), nan, "tan nan"},
        {AsinF(1.0f), float(kQuarterTurn), "asin 1"},
        {AsinF(-1.0f), -float(kQuarterTurn), "asin -1"},
        {AsinF(1.0000001f), nan, "asin above 1"},
        {ExpF(-inf), 0.0f, "exp -inf"},
        {ExpF(inf), inf, "exp inf"},
        {ExpF(89.0f), inf, "exp 89"},
        {ExpF(nan), nan, "exp nan"},
        {PowF(nan, 0.0f), 1.0f, "nan^0"},
        {PowF(1.0f, nan), 1.0f, "1^nan"},
        {PowF(0.0f, 2.5f), 0.0f, "0^2.5"},
        {PowF(-0.0f, 3.0f), -0.0f, "-0^3"},
        {PowF(-0.0f, -3.0f), -inf, "-0^-3"},
        {PowF(0.0f, -1.0f), inf, "0^-1"},
        {PowF(-2.0f, 0.5f), nan, "-2^0.5"},
        {PowF(-1.0f, inf), 1.0f, "-1^inf"},
        {PowF(0.5f, inf), 0.0f, "0.5^inf"},
        {PowF(0.5f, -inf), inf, "0.5^-inf"},
        {PowF(2.0f, inf), inf, "2^inf"},
        {PowF(inf, -2.0f), 0.0f, "inf^-2"},
        {PowF(-inf, 3.0f), -inf, "-inf^3"},
        {PowF(2.0f, 128.0f), inf, "2^128"},
        {PowF(0.5f, 151.0f), 0.0f, "0.5^151"},
        {PowF(0.5f, 149.0f), 0x1p-149f, "0.5^149"},
    };
    for (const Case& c : cases) EXPECT_TRUE(same(c.got, c.want)) << c.what << ": " << c.got;
}

}  // namespace
}  // namespace quellith::test
