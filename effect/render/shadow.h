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

// The same pass with the frame's coverage, handed over, as the density map:
// the coverage is 0 outside the box, so over the shadow box it is the map
// as it stands, and no plane is copied into or faulted in for it (a frame
// whose shadow box does not hold its box gets a copy). With `glassMask` the
// coverage is also the glass mask, as RenderShadow's; its under-glass pixels
// are found before the map changes. The coverage is freed on return; the
// frame's own coverage member is not read.
void RenderShadowOnCoverage(const Frame& frame, const OpticsSetup& setup, GridBuffer coverage,
                            bool glassMask, CompositePlanes& comp);

}  // namespace quellith
