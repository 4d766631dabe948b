// The renderer's one blur: separable Gaussian, in place, masked, inside a box.
#pragma once

#include "render_types.h"

namespace quellith {

// Blurs `data` (width x height floats, row-major) in place at the box pixels
// whose mask is at least 0.01; every other pixel keeps its value. Reads data
// outside the box (horizontal taps) but never writes it. Sigma below 0.5 does
// nothing. Temporaries come from `alloc` and are released before it returns.
void GaussianBlurChannel(float* data, const float* mask, int width, int height, float sigma,
                         const BBox& box, BufferAllocator& alloc);

}  // namespace quellith
