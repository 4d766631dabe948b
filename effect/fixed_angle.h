// Angles as the host's records hold them: degrees in 16.16 fixed point. The
// effect, the stand-in host and the playground convert through these alone.
#pragma once

#include <cmath>

#include "pf_host.h"

namespace quellith {

constexpr double kFixedOne = 65536.0;

// Whole degrees (a registered default) to 16.16 fixed point.
constexpr PF_Fixed FixedFromWholeDegrees(int degrees) { return PF_Fixed(degrees * 65536); }

// Degrees to 16.16 fixed point, rounded to the nearest step.
inline PF_Fixed FixedFromDegrees(double degrees) {
    return PF_Fixed(std::lround(degrees * kFixedOne));
}

// 16.16 fixed point to degrees, scaled in double.
inline double DegreesFromFixed(PF_Fixed value) { return double(value) * (1.0 / kFixedOne); }

}  // namespace quellith
