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
// zone inwards; only pixels of the rim zone change. For a kernel of more
// than kBlurRowsMaxTaps taps the planes are blurred in a copy: `scratch`,
// when given, is a grid-sized buffer whose box rows may be overwritten (the
// box and the columns beside it within the blur's reach, which get the
// planes' values there: 0, as the planes are 0 outside the box); without it
// a grid buffer is allocated, of which only those pages are touched. Fewer
// taps need no copy and leave `scratch` as it is.
void BlurGlassEdge(Frame& frame, float* scratch = nullptr);

}  // namespace quellith
