// The drop shadow: a blurred, offset copy of the coverage darkening the
// Source Layer around the glass, written into the composite planes.
#pragma once

#include "composite_planes.h"
#include "frame.h"
#include "refraction.h"

namespace quellith {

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
// shadow pixel. The density map is `spare` when one is handed in: a grid
// buffer that is 0 outside the frame's box (its box pixels may hold
// anything); else a new one.
void RenderShadow(const Frame& frame, const OpticsSetup& setup, const float* glassMask,
                  CompositePlanes& comp, GridBuffer spare = {});

}  // namespace quellith
