// Glass shading: the refracted colour tinted and highlighted, with the
// feathered alpha, into the composite planes.
#pragma once

#include "composite_planes.h"
#include "frame.h"

namespace quellith {

// Glass shading: at box pixels whose coverage is at least 0.01, writes the
// tinted, highlighted colour and the feathered, faded alpha into `comp`,
// whole (the shadow pass leaves these pixels alone). Other pixels keep their
// value; with `alphaWholeBox`, the alpha of the box's other pixels becomes 0
// (so comp.a may come in holding anything inside the box).
// The colour comes from refractR/G/B, or, once the frame has moved those into
// comp's colour planes (shading in place), from comp itself; likewise the
// distances come from distField, or from comp.a once the frame has made the
// distance plane the alpha plane (then alphaWholeBox must be set, so that
// every box pixel's alpha replaces its distance).
void ShadeGlass(const Frame& frame, const float* highlightMap, CompositePlanes& comp,
                bool alphaWholeBox = false);

}  // namespace quellith
