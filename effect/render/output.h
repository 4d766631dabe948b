// The output pass: the composite planes reduced to the output world.
#pragma once

#include "../pf_host.h"
#include "composite_planes.h"
#include "simd_path.h"

namespace quellith {

// Output pass: reduces the planes to output resolution (mean of each
// ssFactor x ssFactor block) and writes every output pixel at the world's
// depth: value x full scale, negatives cut to 0, capped at full scale,
// truncated. `written` bounds the grid pixels that may be non-zero; outside it
// the planes are known to be 0 and the output is written as 0 without reading them.
// `simd` picks the vector width (the same bytes on either path).
void WriteOutput(const CompositePlanes& comp, int gridWidth, int gridHeight, int ssShift,
                 const BBox& written, bool is16Bit, PF_LayerDef& output,
                 SimdPath simd = ChooseSimdPath());

}  // namespace quellith
