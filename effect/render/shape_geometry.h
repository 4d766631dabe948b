// Shape geometry between the distance field and the optics: size measures,
// centroid, radial directions, smoothed coverage and surface normals.
#pragma once

#include <cmath>
#include <cstddef>

#include "frame.h"
#include "working_grid.h"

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

// The inward surface normal of glass pixel (x, y) of the box at distance
// `dist` from the edge: the unit central-difference gradient of the smoothed
// coverage `smooth` (gridWidth x gridHeight). (0, 0) where dist is below 0.5,
// on the grid's outermost rows and columns (a neighbour would be missing),
// and where the gradient is no longer than 0.0001. Worked out where it is
// used instead of being kept as two grid planes.
inline Direction SurfaceNormal(const float* smooth, int gridWidth, int gridHeight, int x, int y,
                               float dist) {
    if (dist < 0.5f || x < 1 || y < 1 || x > gridWidth - 2 || y > gridHeight - 2)
        return {0.0f, 0.0f};
    const float* s = smooth + std::ptrdiff_t(y) * gridWidth;
    const float gx = s[x + 1] - s[x - 1];
    const float gy = s[x + gridWidth] - s[x - gridWidth];
    const float len = std::sqrt(gx * gx + gy * gy);
    if (len > 0.0001f) return {gx / len, gy / len};
    return {0.0f, 0.0f};
}

// Fills frame.geometry (sizes and centroid) and allocates the zeroed optics
// planes refractR, refractG and refractB. The smoothed coverage is left to
// SmoothCoverage, which the frame runs once the edge blur has finished with
// the plane that becomes it.
// `sums`, when given, are the centroid's sums that ResampleCoverage gave
// with this coverage (every pixel above 0.5 lies in the box, so they are the
// box's sums); without them the box is summed here.
void ComputeShapeMeasures(Frame& frame, const CentroidSums* sums = nullptr);

// Makes `plane` (a grid buffer that is 0 outside frame.box; its box pixels
// may hold anything) frame.coverageSmooth: the box's nonzero coverage (+0
// elsewhere in the box), blurred with coverageSigma at every box pixel.
// Gives the same values as a fresh zero-filled plane would. A missing
// plane, or one of another size, is replaced by a fresh allocation.
void SmoothCoverage(Frame& frame, GridBuffer plane);

// ComputeShapeMeasures, then SmoothCoverage into a fresh plane.
void ComputeShapeGeometry(Frame& frame);

}  // namespace quellith
