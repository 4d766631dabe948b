// The working grid, the input layer's alpha resampled onto it (`coverage`),
// and the render's box.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render_types.h"
#include "simd_path.h"

namespace quellith {

// Grid size for an output of outWidth x outHeight with the supersample
// shift (1 at Ultra). Computed in 64 bits; throws std::bad_alloc when a side
// or the element count does not fit a signed 32-bit integer.
struct GridSize {
    int width, height;
};
GridSize WorkingGridSize(int outWidth, int outHeight, int ssShift);

// The input layer as the resampling reads it: alpha is the first byte (8
// bits, full scale 255) or the first 16-bit word (full scale 32768) of each
// pixel; rows are `rowbytes` apart. Its size is the output's.
struct AlphaLayer {
    const std::uint8_t* data;
    std::ptrdiff_t rowbytes;
    int width, height;
    bool is16Bit;
};

// Columns and rows of the grid pixels with coverage above 0, as the box
// search gathers them: it starts from minX = gridWidth, minY = gridHeight,
// maxX = maxY = 0 and only moves towards the pixels it finds.
// With them, the sums of the centroid: over the grid pixels with coverage
// above 0.5 (NaN is not), in row-major order, the float sums of x and of y,
// each added one pixel at a time as a scalar loop adds, and their count.
struct CentroidSums {
    float x = 0.0f, y = 0.0f;
    int64_t count = 0;
};
struct CoverageExtent {
    int minX, minY, maxX, maxY;
    CentroidSums centroid;
};

// Fills `coverage` (gridWidth x gridHeight, zero-filled by its allocator)
// with the input alpha, bilinearly resampled so that pixel centres map onto
// pixel centres (0 to 1; at ssShift 0 exactly alpha / 255 or alpha / 32768),
// and returns the extent of the pixels above 0 and the centroid's sums (the
// same as summed over any box that holds the extent). Zero values are not written:
// the buffer already holds them, and untouched pages stay untouched. At
// ssShift above 0 it takes small per-column tables from `alloc`. `simd`
// picks the vector width (the same coverage on either path).
CoverageExtent ResampleCoverage(const AlphaLayer& input, int ssShift, float* coverage,
                                int gridWidth, int gridHeight, BufferAllocator& alloc,
                                SimdPath simd = ChooseSimdPath());

// The box from the extent: 40 x ssFactor grid pixels of margin on each side,
// clipped to the grid. Returns false when the box is empty (maxX <= minX or
// maxY <= minY).
bool BoxFromExtent(const CoverageExtent& extent, int gridWidth, int gridHeight, int ssFactor,
                   BBox* box);

// The box search on its own, over a finished coverage buffer.
bool FindBox(const float* coverage, int gridWidth, int gridHeight, int ssFactor, BBox* box);

}  // namespace quellith
