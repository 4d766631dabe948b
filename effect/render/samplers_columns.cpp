// BicubicColumnSetUp and SampleUnitRgbAtColumns: bicubic red, green and blue
// of undisplaced pixels, whose column weights are worked out once per frame
// and whose row weights and rows once per row.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "sampler_lanes.h"
#include "samplers.h"

namespace quellith {
namespace {

using namespace sampler_lanes;

// One tap of the bicubic sums of red, green and blue.
QUELLITH_SAMPLER_INLINE void RgbTap(__m128 wx, __m128 wy, const RgbFloats& v, __m128& weightSum,
                                    RgbFloats& sum) {
    const __m128 w = _mm_mul_ps(wx, wy);
    weightSum = _mm_add_ps(weightSum, w);
    sum.r = _mm_add_ps(sum.r, _mm_mul_ps(w, v.r));
    sum.g = _mm_add_ps(sum.g, _mm_mul_ps(w, v.g));
    sum.b = _mm_add_ps(sum.b, _mm_mul_ps(w, v.b));
}

// Four undisplaced pixels of one row at the columns given by the lanes'
// entries of the column set-up, as BicubicLanes gives them at their
// positions: the same whole pixels and column weights (read instead of
// worked out), the row's weights wy and rows shared by all lanes (bit i of
// liveRows set where wy[i] is nonzero). Where every lane's run is inside
// the row and every column live, each row's four taps run straight through.
template <class Px>
QUELLITH_SAMPLER_INLINE RgbFloats BicubicColumnLanes(const PF_LayerDef* world, const int* whole,
                                                     const float* weights, const int (&at)[4],
                                                     const __m128 (&wy)[4], int liveRows,
                                                     const Px* const (&rowOf)[4]) {
    CubicColumns c;
    __m128 w0 = _mm_loadu_ps(weights + 4 * at[0]), w1 = _mm_loadu_ps(weights + 4 * at[1]);
    __m128 w2 = _mm_loadu_ps(weights + 4 * at[2]), w3 = _mm_loadu_ps(weights + 4 * at[3]);
    _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
    c.wx[0] = w0;
    c.wx[1] = w1;
    c.wx[2] = w2;
    c.wx[3] = w3;
    for (int k = 0; k < 4; ++k) c.p.xi[k] = whole[at[k]];
    MarkColumns(world, 1, c);
    if (c.live == 0xF && c.inner) {
        __m128 weightSum = _mm_setzero_ps();
        RgbFloats sum = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
        for (int i = 0; i < 4; ++i) {
            if (!(liveRows >> i & 1)) continue;
            const Px* const first[4] = {rowOf[i] + (c.p.xi[0] - 1), rowOf[i] + (c.p.xi[1] - 1),
                                        rowOf[i] + (c.p.xi[2] - 1), rowOf[i] + (c.p.xi[3] - 1)};
            __m128i runs[8];
            GatherRuns(first, runs);
            RgbTap(c.wx[0], wy[i], ToFloats(RunColumn(runs, 0, first[0])), weightSum, sum);
            RgbTap(c.wx[1], wy[i], ToFloats(RunColumn(runs, 1, first[0])), weightSum, sum);
            RgbTap(c.wx[2], wy[i], ToFloats(RunColumn(runs, 2, first[0])), weightSum, sum);
            RgbTap(c.wx[3], wy[i], ToFloats(RunColumn(runs, 3, first[0])), weightSum, sum);
        }
        return FinishRgb<Px>(weightSum, sum);
    }
    return BicubicSums<Px>(c, wy, [&](int i, const Px*(&rows)[4]) {
        for (int k = 0; k < 4; ++k) rows[k] = rowOf[i];
    });
}

template <class Px>
void SampleAtColumns(const PF_LayerDef* world, float rowY, const int* whole, const float* weights,
                     const int* columns, int count, float* r, float* g, float* b) {
    // The row side as SplitPositions and BicubicLanes work it out, once.
    const LanePositions p = SplitPositions(world, _mm_setzero_ps(), _mm_set1_ps(rowY));
    __m128 wy[4];
    const Px* rowOf[4];
    FractionWeights(p.fy, wy);
    const int liveRows = LiveTaps(wy);
    for (int i = 0; i < 4; ++i) {
        rowOf[i] = WorldRow<Px>(world, ClampIndex(p.yi[0] + i - 1, world->height - 1));
    }
    for (int i = 0; i < count; i += 4) {
        int at[4];
        for (int k = 0; k < 4; ++k) at[k] = columns[i + k < count ? i + k : count - 1];
        StoreRgb(BicubicColumnLanes<Px>(world, whole, weights, at, wy, liveRows, rowOf),
                 count - i < 4 ? count - i : 4, r + i, g + i, b + i);
    }
}

}  // namespace

void BicubicColumnSetUp(const PF_LayerDef* world, float scaleX, int x0, int count, int* whole,
                        float* weights) {
    for (int i = 0; i < count; i += 4) {
        // The positions as the optics pass forms them; spare lanes repeat the last.
        alignas(16) float xs[4];
        for (int k = 0; k < 4; ++k)
            xs[k] = float(x0 + (i + k < count ? i + k : count - 1)) * scaleX;
        const LanePositions p = SplitPositions(world, _mm_load_ps(xs), _mm_setzero_ps());
        __m128 wx[4];
        FractionWeights(p.fx, wx);
        _MM_TRANSPOSE4_PS(wx[0], wx[1], wx[2], wx[3]);
        for (int k = 0; k < 4 && i + k < count; ++k) {
            whole[i + k] = p.xi[k];
            _mm_storeu_ps(weights + 4 * (i + k), wx[k]);
        }
    }
}

void SampleUnitRgbAtColumns(const PF_LayerDef* world, bool deep, float rowY, const int* whole,
                            const float* weights, const int* columns, int count, float* r, float* g,
                            float* b) {
    if (deep)
        SampleAtColumns<PF_Pixel16>(world, rowY, whole, weights, columns, count, r, g, b);
    else
        SampleAtColumns<PF_Pixel>(world, rowY, whole, weights, columns, count, r, g, b);
}

}  // namespace quellith
