// The frame's two halves, in the order the driver (render.cpp) calls them.
// The benchmarks call the same two functions.
#pragma once

#include "frame.h"

namespace quellith {

// The shape: reads the settings, sizes the working grid, resamples the input
// layer's alpha onto it (coverage, with the centroid's sums), finds the box,
// builds the distance field and the shape's measures, filling `frame` (whose
// input, source and output must be set); the smoothed coverage is left to
// RenderOpticsToOutput. Returns false when no grid pixel has coverage: the frame is
// then transparent and nothing else is computed. Throws std::bad_alloc when
// the grid does not fit a signed 32-bit count or an allocation fails.
bool PrepareShape(Frame& frame, PF_ParamDef* const params[]);

// Samples the Source Layer through the glass and finishes the frame: optics,
// body and edge blurs, the smoothed coverage (unless the frame holds one),
// highlights, shadow, compositing and the output world. Runs after
// PrepareShape; allocates what it needs through frame.alloc.
void RenderOpticsToOutput(Frame& frame);

}  // namespace quellith
