// The renderer's small arithmetic helpers, each written once. Every helper
// keeps the exact operations (and their order) of the code it serves: the
// renderer's output depends on them bit for bit.
#pragma once

#include "../pf_host.h"

namespace quellith {

// min(cap, v) in that argument order: a NaN v (0 / 0) gives the cap.
inline float CapAt(float v, float cap) { return v < cap ? v : cap; }

inline int MinInt(int a, int b) { return a < b ? a : b; }
inline int MaxInt(int a, int b) { return a > b ? a : b; }

// The soft transition 3t^2 - 2t^3, as t x t x (3 - 2t), for a t already
// within 0..1 (callers that clamp it themselves).
inline float SmoothstepOfUnit(float t) { return t * t * (3.0f - 2.0f * t); }

// The same transition on t clamped to 0..1 first (a NaN t counts as 1).
inline float Smoothstep(float t) { return SmoothstepOfUnit(t < 0.0f ? 0.0f : CapAt(t, 1.0f)); }

// Angles as the host holds them: degrees in 16.16 fixed point.
constexpr double kFixedOne = 65536.0;
// Whole degrees (a registered default) to 16.16 fixed point.
constexpr PF_Fixed FixedFromWholeDegrees(int degrees) { return PF_Fixed(degrees * 65536); }
// 16.16 fixed point to degrees, scaled in double.
inline double DegreesFromFixed(PF_Fixed value) { return double(value) * (1.0 / kFixedOne); }

}  // namespace quellith
