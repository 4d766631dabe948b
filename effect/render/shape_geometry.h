// Shape geometry between the distance field and the optics: size measures,
// centroid, radial directions, smoothed coverage and surface normals.
#pragma once

#include "frame.h"

namespace quellith {

// halfMinSide (half the box's shorter side, margins included) and the rim
// width bevelWidth: 35 % of it times "Scale (%)" / 100, at most 95 % of it,
// at least 8 output pixels (8 x ssFactor grid pixels; the floor wins over the
// cap). coverageSigma: 6 % of halfMinSide, between 4 and 20 output pixels.
ShapeGeometry ShapeSizes(const BBox& box, float bevelScale, int ssFactor);

// Fills frame.geometry and, all on the grid and only inside frame.box:
// radialX/Y (unit vector towards the centroid where distField >= 0.5),
// coverageSmooth (coverage blurred with coverageSigma over the whole box),
// normalX/Y (unit gradient of coverageSmooth where distField >= 0.5, away
// from the grid's outermost rows and columns); then allocates the zeroed
// optics buffers refractR, refractG, refractB and glassMask.
void ComputeShapeGeometry(Frame& frame);

}  // namespace quellith
