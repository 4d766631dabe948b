// The renderer's one blur: separable Gaussian, in place, masked, inside a box.
#pragma once

#include <cstdint>

#include "render_types.h"

namespace quellith {

// Blurs `data` (width x height floats, row-major) in place at the box pixels
// whose mask is at least 0.01; every other pixel keeps its value. Reads data
// outside the box (horizontal taps) but never writes it. Sigma below 0.5 does
// nothing. A null mask selects every box pixel. Temporaries come from `alloc`
// and are released before it returns. Throws std::bad_alloc when width x
// height does not fit a signed 32-bit count or an allocation fails.
void GaussianBlurChannel(float* data, const float* mask, int width, int height, float sigma,
                         const BBox& box, BufferAllocator& alloc);

// Which box pixels a blur replaces.
enum class BlurMaskRule {
    kAtLeastOnePercent,  // mask >= 0.01 (a mask below 0.01 keeps the pixel)
    kPositive,           // mask > 0
    kEveryPixel,         // every box pixel; the mask is not read
};

// Instruction sets of the blur's inner loops. Every level gives bit-identical
// results: lanes hold neighbouring pixels and each pixel's taps are summed in
// tap order with separate multiplies and adds, exactly like scalar code.
enum class SimdLevel { kAuto, kSse2, kAvx2, kAvx512 };
bool SimdLevelAvailable(SimdLevel level);

// GaussianBlurChannel with an explicit mask rule and instruction set.
void GaussianBlurChannelWithRule(float* data, const float* mask, BlurMaskRule rule, int width,
                                 int height, float sigma, const BBox& box, BufferAllocator& alloc,
                                 SimdLevel level = SimdLevel::kAuto);

// GaussianBlurChannelWithRule for the box pixels whose byte in `needed` is
// not 0 (one byte per box pixel, row by row, box width bytes a row): those
// get exactly the whole blur's values; the box's other pixels are left with
// values no caller may read. For callers that read the blur in a few places.
void GaussianBlurWhereNeeded(float* data, const float* mask, BlurMaskRule rule, int width,
                             int height, float sigma, const BBox& box, const std::uint8_t* needed,
                             BufferAllocator& alloc, SimdLevel level = SimdLevel::kAuto);

// Runs of needed columns of one box row: [from, to) counted from the box's
// left edge, in order, disjoint, at most kMax of them. Zero-filled: no runs.
struct BlurRowRuns {
    static constexpr int kMax = 4;
    int count;
    int from[kMax], to[kMax];
    // Adds [from, to) (from at or past the last run's end); past kMax runs
    // the last one is stretched over it, which only adds pixels.
    void Add(int runFrom, int runTo) {
        if (count == kMax) {
            to[kMax - 1] = runTo;
            return;
        }
        from[count] = runFrom;
        to[count] = runTo;
        ++count;
    }
};

// GaussianBlurWhereNeeded with the needed pixels given as runs, one
// BlurRowRuns per box row (box height of them).
void GaussianBlurInRuns(float* data, const float* mask, BlurMaskRule rule, int width, int height,
                        float sigma, const BBox& box, const BlurRowRuns* runs,
                        BufferAllocator& alloc, SimdLevel level = SimdLevel::kAuto);

// Receives the rows of GaussianBlurRowsInRuns.
class BlurRowSink {
  public:
    virtual ~BlurRowSink() = default;
    // Box row y's blurred values: blurred[x] for grid column x, exactly the
    // whole blur's at the pixels of the row's runs that the mask rule
    // selects (its other columns, the unselected pixels among them, whose
    // value the blur keeps, hold values no caller may read). Called in row order for the rows with
    // runs, each after the blur's last read of data row y, so that the sink
    // may change that row.
    virtual void Row(int y, const float* blurred) = 0;
};

// The kernels GaussianBlurRowsInRuns takes: at most this many taps.
constexpr int kBlurRowsMaxTaps = 11;

// GaussianBlurInRuns that leaves `data` as it is and hands each row's
// blurred values to `sink` instead, for a sigma whose kernel has at most
// kBlurRowsMaxTaps taps (GaussianKernelSize; larger ones throw
// std::invalid_argument). Only a row of the grid's width is allocated
// besides the blur's own few rows.
void GaussianBlurRowsInRuns(const float* data, const float* mask, BlurMaskRule rule, int width,
                            int height, float sigma, const BBox& box, const BlurRowRuns* runs,
                            BlurRowSink& sink, BufferAllocator& alloc,
                            SimdLevel level = SimdLevel::kAuto);

// GaussianBlurChannelWithRule of each of `count` planes of one grid, with one
// mask, box and sigma: each plane gets exactly the values of its own blur.
// Small kernels blur the planes side by side, row by row, sharing the
// passes' loops and the mask rows.
void GaussianBlurPlanesWithRule(float* const* planes, int count, const float* mask,
                                BlurMaskRule rule, int width, int height, float sigma,
                                const BBox& box, BufferAllocator& alloc,
                                SimdLevel level = SimdLevel::kAuto);

// Works out the runs of a blur's box rows as the blur comes to them.
class BlurRunsFiller {
  public:
    virtual ~BlurRunsFiller() = default;
    // Fills the runs of every box row up to grid row y that it has not
    // filled yet, in the runs array given with it. Called with growing y.
    virtual void Through(int y) = 0;
};

// GaussianBlurRowsInRuns of each of `count` planes, side by side: sinks[p]
// gets plane p's rows, with the same guarantees (row y of plane p once the
// blur reads that row of plane p no more; the planes' sinks of one row in
// plane order). The planes are only read. With `filler`, the runs of a row
// are read only after filler->Through(y) for that row or one below it, so
// that they may be worked out while the blur goes down the box (the rows
// they come from still in the cache).
void GaussianBlurPlanesRowsInRuns(float* const* planes, int count, const float* mask,
                                  BlurMaskRule rule, int width, int height, float sigma,
                                  const BBox& box, const BlurRowRuns* runs,
                                  BlurRowSink* const* sinks, BufferAllocator& alloc,
                                  SimdLevel level = SimdLevel::kAuto,
                                  BlurRunsFiller* filler = nullptr);

// Taps of the kernel for `sigma`: odd, 3 to 127 (about +-1.5 sigma); 0 when
// sigma is below 0.5 (or not a number) and nothing is blurred.
int GaussianKernelSize(float sigma);
// The `size` normalised weights for `sigma`: exp(-o^2 / (2 sigma^2)) at
// offsets o = -size/2 .. size/2, divided by their sum taken in index order.
void GaussianKernelWeights(float sigma, int size, float* weights);

}  // namespace quellith
