// The eight-lane (AVX2) row kernels, built in render_avx2.cpp. Call them only
// on the SimdPath::kAvx2 path (where ChooseSimdPath has checked the
// processor); each computes exactly what its four-lane form computes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../pf_host.h"
#include "simd_path.h"

#if defined(QUELLITH_AVX2_KERNELS)
namespace quellith {
struct ShadeRow;
struct OpticsRow;
struct RunEnvelopes;
struct ShadowRow;
struct ShadowSamples;
struct BandSkipOut;
struct StrengthLanesSetup;
struct PowPlan;
struct CentroidLanes;
struct DisplacedRow;
struct RimRow;

// The grid rows of one output row: each plane's first and last row of the
// output row's blocks.
struct OutputRow {
    const float *a0, *a1, *r0, *r1, *g0, *g1, *b0, *b1;
};
namespace avx2 {

int ShadeGlassLanes(const ShadeRow& row, int x, int last);
int BlendEdgeLanes(const float* mask, const float* dist, const float* blurred, float* colour, int x,
                   int last, float rimZone);
int RootsCorrectedLanes(float* d, const float* cov, int i, int n);
int FillRunSquaresLanes(float* row, int x, int e, int left, int right);
int RunEndLanes(const float* cov, int x, int end, bool inside);
int TrackNonzeroLanes(const float* row, int j, int n, int y, int* first, int* last);
int StoreChangedLanes(float* dst, const float* res, const float* before, int j, int n);
// The distance field's column envelopes by run ends, n a multiple of 8
// (BuildRunEnvelopesLanes, FinishRunEnvelopesLanes).
void BuildRunEnvelopesLanes(const float* block, int r0, int r1, int n, const RunEnvelopes& e);
void FinishRunEnvelopesLanes(const float* block, int y0, int y1, int nb, const RunEnvelopes& e,
                             const float* cov, float* field, std::ptrdiff_t width);

// Output pixels x .. last of one output row, eight at a time (see
// WriteOutput): the planes' grid rows (the block's first and last), the
// depth (16 bits or 8) and the supersample factor (1 or 2).
// The optics pass's undisplaced pixels, eight at a time (StillOpticsLanes).
int StillOpticsLanes(const OpticsRow& row, int x, int last, int* masks);
// The displaced pixels' sample positions, eight at a time (DisplacedPositionsLanes).
int DisplacedPositionsLanes(const DisplacedRow& row, int k, int count);
// The optics pass's rim pixels, eight at a time (RimLanes).
int RimLanes(const RimRow& row, int x, int last, int& moved, int& dispersed);

// Same-size coverage of one row, eight pixels at a time (AlphaRowLanes).
int AlphaRowLanes(const std::uint8_t* row, bool deep, float* out, int x, int width, int& first,
                  int& last, int y, CentroidLanes& centroid);
int CopyNonzeroLanes(const float* src, float* dst, int x, int last);
int ScaledAlphaLanes(const std::uint8_t* a, const std::uint8_t* b, bool deep,
                     const std::int32_t* colA, const std::int32_t* colB, const float* txs,
                     const float* uxs, float ty, float* out, int c, int cTo, int& first, int& last,
                     int r, CentroidLanes& centroid);
int ScaledAlphaPairsLanes(const std::uint8_t* a, const std::uint8_t* b, bool deep, int width,
                          const float* txs, const float* uxs, float ty, float* out, int c, int cTo,
                          int& first, int& last, int r, CentroidLanes& centroid);

// The bicubic sampler's channel channels[k] at (xs[k], ys[k]), as
// SampleUnitChannel gives it, into out[k]: eight positions at a time from
// entry i while every position's taps lie inside the world; returns where it
// stopped, at the first group of eight that has a position whose taps reach
// past the world's edge (which it leaves unwritten) or at the last whole
// group's end (samplers_avx2.cpp).
int BicubicChannel8(const PF_LayerDef* world, bool deep, const float* xs, const float* ys,
                    const int* channels, int i, int count, float* out);
// Red, green and blue of the bicubic sampler at (xs[k], ys[k]), as
// SampleUnitRgb gives them: eight positions at a time from entry i while
// every position's taps lie inside the world; returns where it stopped (at
// a group with a position whose taps reach past the world's edge, left
// unwritten, or at the last whole group's end).
int BicubicRgb8(const PF_LayerDef* world, bool deep, const float* xs, const float* ys, int i,
                int count, float* r, float* g, float* b);
// The bilinear sampler's red, green and blue (as BicubicRgb8): it stops at
// a group with a position whose right-hand neighbour is past its row's end.
int BilinearRgb8(const PF_LayerDef* world, bool deep, const float* xs, const float* ys, int i,
                 int count, float* r, float* g, float* b);
// The same for the bilinear channel sampler (as BicubicChannel8): it stops
// at a group with a position whose right-hand neighbour pair reaches the
// row's last pixel, and at once in a world of 2 GiB or more.
int BilinearChannel8(const PF_LayerDef* world, bool deep, const float* xs, const float* ys,
                     const int* channels, int i, int count, float* out);

// The bicubic column samples of SampleUnitRgbAtColumns, eight columns at a
// time from entry i of `columns` while every column's run of taps lies
// inside the row; returns where it stopped. wy and rowOf: the row's weights
// (bit i of liveRows set where wy[i] is not 0) and its four source rows.
int ColumnsRgb8(const PF_LayerDef* world, bool deep, const int* whole, const float* weights,
                const int* columns, int i, int count, const float (&wy)[4], int liveRows,
                const void* const (&rowOf)[4], float* r, float* g, float* b);

int OutputLanes(const OutputRow& planes, bool deep, int ss, void* out, int x, int last);

// The shadow's colour pass (shadow_rows.h): the colour of a row's dense
// pixels over a unit-scale source, and the dense pixels of a row for a
// scaled one, eight at a time.
int ShadowOwnLanes(const ShadowRow& row, int i, int last);
int ShadowDenseLanes(const ShadowRow& row, int i, int last, int* pixels, float* densities,
                     int* count);
// The colour of a row's sampled pixels over a scaled source, eight at a time.
int ShadowSampledLanes(const ShadowSamples& row, int k);
// The highlight map's band search, eight pixels at a time (SkipOutsideBandLanes).
int SkipOutsideBandLanes(const float* mask, const float* dist, float band, int x, int last,
                         const BandSkipOut& to);
// The highlight band's strengths, eight pixels at a time (HighlightStrengthLanes).
void HighlightStrengthLanes(const StrengthLanesSetup& s, const float* d, const float* nx,
                            const float* ny, float* out, int count);
// x > 0 ? PowF(x, plan.y) : +0 of x[0 .. count - 1] (count a multiple of 8),
// PowPositiveLanes eight at a time (tests).
void PowPositiveLanes(const PowPlan& plan, const float* x, float* out, int count);

}  // namespace avx2
}  // namespace quellith
#endif
