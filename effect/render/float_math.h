// The renderer's transcendental functions, one implementation compiled into
// every build, so that Linux, Windows and WebAssembly builds compute the same
// bits (the C libraries' float functions differ in their last bits).
//
// Each function evaluates in double with +, -, *, / and sqrt alone, the
// operations IEEE 754 rounds exactly, in a fixed order (the renderer builds
// with -ffp-contract=off, so no fused multiply-add), plus integer arithmetic;
// the double result is rounded to float once. The double result is within
// 2^-44 (relative) of the exact value, so every float result lies within
// 0.5 + 2^-20 ulp of the exact value: correctly rounded except where the
// exact value lies within 2^-20 ulp of a halfway point between two floats.
// tests/render/float_math_test.cpp checks that bound exhaustively over the
// renderer's domain of each one-argument function (and on samples beyond it),
// and on a large sample for PowF, against the C library's double functions.
//
// Special values follow the C library: NaN in gives NaN out (PowF(1, NaN) and
// PowF(NaN, 0) are 1), SinF/CosF/TanF of an infinity and AsinF outside -1..1
// are NaN, ExpF and PowF overflow to infinity and underflow to zero.
#pragma once

namespace quellith {

float SinF(float x);
float CosF(float x);
float TanF(float x);
float AsinF(float x);
float ExpF(float x);
float PowF(float x, float y);

// The path PowF takes for a positive x with the exponent y, decided once for
// an exponent that stays fixed (PowPositiveLanes, float_math_lanes.h, takes
// it for every lane): kWholeOrHalf for a whole or half-whole y up to 16
// (y = twice / 2), kGeneral for the other finite nonzero y (e^(y ln x) with
// its overflow and underflow), kScalar for y = 0, NaN or infinite, which the
// lanes leave to PowF. atInfinity is PowF(+infinity, y).
struct PowPlan {
    enum Kind { kScalar, kWholeOrHalf, kGeneral };
    Kind kind = kScalar;
    int twice = 0;
    float y = 0;
    float atInfinity = 0;
};
PowPlan PlanPow(float y);

}  // namespace quellith
