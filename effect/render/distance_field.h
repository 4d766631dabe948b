// The distance field: for every shape pixel, its distance in grid pixels to
// the nearest pixel outside the shape, refined by a sub-pixel term from
// coverage; 0 outside.
#pragma once

#include "render_types.h"
#include "simd_path.h"

namespace quellith {

// One-dimensional squared distance transform, in place: f[q] becomes the
// minimum over p in [0, n) of f[p] + (q - p)^2 (the lower envelope of
// parabolas), in single precision. Elements beyond n are not touched; n < 1
// does nothing. Its three working arrays come from `alloc`.
//
// Lines longer than 4096 are computed with the intersections in double
// precision: beyond 4096 a square q^2 no longer fits a float exactly, and the
// single-precision intersections drift far enough to move whole parabolas, so
// that pixels outside the shape would get distances of 1 or 2.
void EDT_1D(float* f, int n, BufferAllocator& alloc);

// Builds `distField` (allocated here, gridWidth x gridHeight, 0 outside the
// box) from `coverage`: inside pixels (coverage > 0.5) start at 9999 for the
// two-pass chamfer or at 1e10 for the exact Euclidean transform (rows, then
// columns, then square roots), as `quality` chooses; then the sub-pixel
// correction; with smoothDistance a Gaussian blur with sigma 1.5 x ssFactor over the box pixels
// with coverage above 0. The box must not be empty. `simd` picks the vector
// width of the row loops (the same field on either path).
void BuildDistanceField(const float* coverage, int gridWidth, int gridHeight, const BBox& box,
                        const QualityChoices& quality, int ssFactor, GridBuffer& distField,
                        BufferAllocator& alloc, SimdPath simd = ChooseSimdPath());

}  // namespace quellith
