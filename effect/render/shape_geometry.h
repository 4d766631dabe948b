// Shape geometry between the distance field and the optics: size measures,
// centroid, radial directions, smoothed coverage and surface normals.
#pragma once

#include <cmath>

#include "frame.h"

namespace quellith {

// halfMinSide (half the box's shorter side, margins included) and the rim
// width bevelWidth: 35 % of it times "Scale (%)" / 100, at most 95 % of it,
// at least 8 output pixels (8 x ssFactor grid pixels; the floor wins over the
// cap). coverageSigma: 6 % of halfMinSide, between 4 and 20 output pixels.
ShapeGeometry ShapeSizes(const BBox& box, float bevelScale, int ssFactor);

// The radial direction of a glass pixel (x, y) at distance `dist` from the
// edge: the unit vector from it towards the centroid, or the raw difference
// within 0.001 of the centroid; (0, 0) where dist is below 0.5. Worked out
// where it is used instead of being kept as two grid planes.
struct Direction {
    float x, y;
};
inline Direction RadialDirection(const ShapeGeometry& g, int x, int y, float dist) {
    if (dist < 0.5f) return {0.0f, 0.0f};
    float rx = g.centroidX - float(x), ry = g.centroidY - float(y);
    const float len = std::sqrt(rx * rx + ry * ry);
    if (len > 0.001f) {
        rx = rx / len;
        ry = ry / len;
    }
    return {rx, ry};
}

// Fills frame.geometry and, all on the grid and only inside frame.box:
// coverageSmooth (coverage blurred with coverageSigma over the whole box),
// normalX/Y (unit gradient of coverageSmooth where distField >= 0.5, away
// from the grid's outermost rows and columns); then allocates the zeroed
// optics buffers refractR, refractG, refractB and glassMask.
void ComputeShapeGeometry(Frame& frame);

}  // namespace quellith
