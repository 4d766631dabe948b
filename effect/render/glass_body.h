// The body ("Thickness (Blur)") and rim ("Edge Blur") blurs of the
// refracted planes.
#pragma once

#include "frame.h"

namespace quellith {

// Blurs refractR, refractG, refractB in place with sigma 0.5 x thicknessPx
// (when thicknessPx > 0.5), masked by the coverage (glass pixels: at least
// 0.01), inside the box.
void BlurGlassBody(Frame& frame);

// Edge blur (when edgeBlurPx > 0.5): blurs each refracted plane with sigma
// 0.4 x edgeBlurPx and blends blurred and unblurred colour at glass pixels of
// the box by k = 1 - smoothstep(d / (1.2 x bevelWidth)), k = 0 from the rim
// zone inwards. `scratch`, when given, is a grid-sized buffer whose box
// pixels may be overwritten (nothing outside the box is written); without
// it a grid buffer is allocated, of which only the box pages are touched.
void BlurGlassEdge(Frame& frame, float* scratch = nullptr);

}  // namespace quellith
