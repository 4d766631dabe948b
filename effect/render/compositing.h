// The composite planes, the drop shadow and the output pass.
#pragma once

#include <utility>

#include "frame.h"
#include "refraction.h"

namespace quellith {

// Straight (not premultiplied) colour and alpha on the working grid, 0..1.
// The glass shading pass writes glass pixels, the shadow pass the pixels
// around them, the output pass reads them; every other pixel stays 0.
struct CompositePlanes {
    CompositePlanes(BufferAllocator& alloc, int64_t count)
        : r(alloc, count), g(alloc, count), b(alloc, count), a(alloc, count) {}
    // Takes over four zero-filled grid buffers.
    CompositePlanes(GridBuffer zr, GridBuffer zg, GridBuffer zb, GridBuffer za)
        : r(std::move(zr)), g(std::move(zg)), b(std::move(zb)), a(std::move(za)) {}
    GridBuffer r, g, b, a;
};

// The rectangle of grid pixels the shadow pass may write: the box grown by
// the shadow margin, clipped to the grid.
BBox ShadowBox(const RenderSettings& settings, const BBox& box, int gridWidth, int gridHeight);

// True when the shadow pass runs: Enable on and Opacity above 0.1 %.
bool ShadowEnabled(const RenderSettings& settings);

// Shadow pass: the darkened Source Layer plus the light-coloured glow,
// written into `comp` at shadowBox pixels whose density reaches 0.005.
// `glassMask`, when given, marks the pixels that the glass shading pass
// writes whole (mask >= 0.01; the frame passes its coverage); they are
// skipped since nothing of their shadow survives. Pass null to write every
// shadow pixel. The density map is `zeroed` (a zero-filled grid buffer) when
// one is handed in, else allocated.
void RenderShadow(const Frame& frame, const OpticsSetup& setup, const float* glassMask,
                  CompositePlanes& comp, GridBuffer zeroed = {});

// Output pass: reduces the planes to output resolution (mean of each
// ssFactor x ssFactor block) and writes every output pixel at the world's
// depth: value x full scale, negatives cut to 0, capped at full scale,
// truncated. `written` bounds the grid pixels that may be non-zero; outside it
// the planes are known to be 0 and the output is written as 0 without reading them.
void WriteOutput(const CompositePlanes& comp, int gridWidth, int gridHeight, int ssShift,
                 const BBox& written, bool is16Bit, PF_LayerDef& output);

}  // namespace quellith
