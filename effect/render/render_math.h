// The renderer's small arithmetic helpers, each written once. Every helper
// keeps the exact operations (and their order) of the code it serves: the
// renderer's output depends on them bit for bit.
#pragma once

#include "../fixed_angle.h"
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

}  // namespace quellith
