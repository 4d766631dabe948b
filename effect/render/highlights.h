// The highlight map: the strength of the directional light that
// each glass pixel near the rim reflects.
#pragma once

#include "frame.h"
#include "refraction.h"

namespace quellith {

// Per-frame values of the highlight stage.
struct SpecularSetup {
    float e1 = 6, e2 = 9, e3 = 80;  // primary, secondary and lobe exponents
    float bandWidth = 0, bandDivisor = 1;
    float gain = 0;
    float cosTheta = 1, sinTheta = 0;
    float hx = 0, hy = 0, hz = 1;  // half vector
};

SpecularSetup MakeSpecularSetup(const RenderSettings& settings, const OpticsSetup& optics);

// Strength (0..3) of one glass pixel at distance d < bandWidth with inward
// normal (nx, ny).
float HighlightStrength(const SpecularSetup& s, float d, float nx, float ny);

// The values HighlightStrengthLanes (highlight_rows.h) reads, into out.
// Returns false where one of the powers takes PowF's scalar path (an
// exponent of 0, NaN or infinite), which the lanes do not take.
struct StrengthLanesSetup;
bool MakeStrengthLanesSetup(const SpecularSetup& s, StrengthLanesSetup& out);

// Fills the highlight map at glass pixels of the box inside the band and
// softens it with the masked blur (sigma ssFactor x (1.5 + 0.4 x Softness)).
// The map is `zeroed` (a zero-filled grid buffer) when one is handed in, else
// a new allocation.
GridBuffer RenderHighlightMap(Frame& frame, const OpticsSetup& optics, GridBuffer zeroed = {});

// RenderHighlightMap into the smoothed coverage's own plane, which the frame
// no longer reads afterwards: takes frame.coverageSmooth (0 outside the box)
// and returns it holding the same map as RenderHighlightMap gives, box pixels
// outside the band 0. Only two box-wide rows are allocated.
GridBuffer RenderHighlightMapInPlace(Frame& frame, const OpticsSetup& optics);

}  // namespace quellith
