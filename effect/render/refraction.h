// The optics stage: Snell refraction over the curved rim and
// chromatic dispersion, sampling the Source Layer into three colour planes.
#pragma once

#include "frame.h"

namespace quellith {

// Values fixed once per frame at the start of the optics stage. Later stages
// (highlights, shadow) read the light direction and the sampling set-up here.
struct OpticsSetup {
    float srcScaleX = 1, srcScaleY = 1;  // Source Layer pixels per grid pixel
    bool bicubic = false;  // bicubic sampling (else bilinear), as "Quality" chose
    bool is16Bit = false;
    float bevelWidth = 1, rimDivisor = 1;  // rim divisor: max(0.5 x bevelWidth, 1)
    float refractGain = 0, maxOffset = 0, rimFadeWidth = 16;
    float ior = 1, iorRed = 1, iorBlue = 1, chromaAmount = 0;
    float sinTheta = 0, cosTheta = 1;  // light direction, (cos, sin) in grid coordinates
};

OpticsSetup MakeOpticsSetup(const RenderSettings& settings, const ShapeGeometry& geometry,
                            int gridWidth, int gridHeight, const PF_LayerDef& source);

// Displacements of one glass pixel along its radial direction, in grid pixels.
// `main` moves all three channels; `red` and `blue` are the red and blue
// channels' own displacements, set only when `disperse` is true (Amount > 0.1
// and main > 0.5).
struct RimOffsets {
    float main = 0, red = 0, blue = 0;
    bool disperse = false;
};

// The displacements for a pixel at distance d from the edge: edge proximity,
// rim weight and fade-in, Snell's law at the curved rim, the bulge, and the
// red and blue channels' dispersion. The trigonometry runs only where it can change the result:
// where p, Su or Se is 0 the displacement is exactly 0 (+0 or -0), which moves
// no position, so those pixels return zeros without it.
RimOffsets ComputeRimOffsets(const OpticsSetup& setup, float d);

// Fills refractR/G/B (0..1) at every glass pixel (a box pixel whose coverage
// is at least 0.01); all other pixels keep 0. Reads coverage, distField,
// the centroid (for the radial directions) and the Source Layer.
void RefractSource(Frame& frame, const OpticsSetup& setup);

}  // namespace quellith
