// Source Layer lookups at fractional positions, four at a time: bilinear
// and bicubic (Keys cubic, a = -0.5), 8 and 16 bits, clamped to the edge.
// Positions are in pixels of the world, pixel centres at integers (no
// half-pixel offset); positions off the world read its edge pixels. The world
// needs a width and height of at least 1; `rowbytes` may include padding.
// Every channel is interpolated in single precision, cut at 0 and at full
// scale (255 or 32768) and truncated toward zero: 127.9 gives 127.
#pragma once

#include "../pf_host.h"

namespace quellith {

// The red, green and blue channels that the sampler of the given depth and
// kind returns at (xs[i], ys[i]), for i below `count`, as 0..1 values: each
// divided by 255 at 8 bits, times 2^-15 at 16 bits. Four positions travel
// together, one per vector lane, each lane doing a plain one-position
// sampler's operations in their order, so every value is the same bit for bit
// as sampling one position, one channel at a time.
void SampleUnitRgb(const PF_LayerDef* world, bool deep, bool bicubic, const float* xs,
                   const float* ys, int count, float* r, float* g, float* b);

// One channel per position: channels[i] (1 red, 2 green, 3 blue) of the
// sampler of the given depth and kind at (xs[i], ys[i]), as a 0..1 value, the
// same bits as SampleUnitRgb gives for that channel. Where each position
// needs only one channel (the dispersing rim), this blends one instead of three.
void SampleUnitChannel(const PF_LayerDef* world, bool deep, bool bicubic, const float* xs,
                       const float* ys, const int* channels, int count, float* out);

// Bicubic sampling of undisplaced pixels, whose positions in a row are
// (float(x) * scaleX, rowY) for grid columns x. BicubicColumnSetUp works out
// once, for the columns x0 + i with i below `count`, what the four-position
// bicubic sampler derives from x there: whole[i], the source column, and
// weights[4i .. 4i + 3], the four column weights. SampleUnitRgbAtColumns then
// gives, for the columns x0 + columns[k] of a row, the same red, green and
// blue bits as SampleUnitRgb (bicubic) at those positions, without working
// out the weights again and with the row's weights and rows worked out once.
void BicubicColumnSetUp(const PF_LayerDef* world, float scaleX, int x0, int count, int* whole,
                        float* weights);
void SampleUnitRgbAtColumns(const PF_LayerDef* world, bool deep, float rowY, const int* whole,
                            const float* weights, const int* columns, int count, float* r, float* g,
                            float* b);

}  // namespace quellith
