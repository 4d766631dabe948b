// SampleUnitRgb: red, green and blue at four positions at a time, bilinear
// or bicubic, one position per lane.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "avx2_kernels.h"
#include "sampler_lanes.h"
#include "samplers.h"

namespace quellith {
namespace {

using namespace sampler_lanes;

// Turns arrays of x and y positions into separate arrays of red, green and blue. SampleUnitRgb
// picks one of four template instances by pixel depth and filter, and SampleUnitRgbLanes walks the
// positions in order: groups of eight through the AVX2 kernels where those are built in and
// chosen, then groups of four, then a padded tail. Each group of four goes through BilinearLanes
// or BicubicLanes, which split positions into whole pixels and fractions, gather the taps and
// weight them. The index i carries the progress from one stage to the next.
template <class Px>
QUELLITH_SAMPLER_INLINE RgbFloats BilinearLanes(const PF_LayerDef* world, __m128 x, __m128 y) {
    const int lastX = world->width - 1, lastY = world->height - 1;
    const LanePositions p = SplitPositions(world, x, y);
    RgbFloats a, b, c, d;
    const __m128i xi = _mm_load_si128(reinterpret_cast<const __m128i*>(p.xi));
    // All four lanes must pass, so one lane in the last column sends the whole group to the
    // clamped branch. With width 10, lastX is 9: xi = 8 passes and reads pixels 8 and 9, while xi
    // = 9 does not.
    if (_mm_movemask_epi8(_mm_cmplt_epi32(xi, _mm_set1_epi32(lastX))) == 0xFFFF) {
        // Every lane's right-hand neighbour xi + 1 is inside the row: each row
        // of a lane's 2 x 2 block is one load.
        const Px *top[4], *bottom[4];
        for (int k = 0; k < 4; ++k) {
            top[k] = WorldRow<Px>(world, p.yi[k]) + p.xi[k];
            // In the last row the top row serves as the bottom one too, since a step of rowbytes
            // would leave the world. The step is in bytes, hence the cast to char.
            bottom[k] = p.yi[k] < lastY
                            ? reinterpret_cast<const Px*>(reinterpret_cast<const char*>(top[k]) +
                                                          world->rowbytes)
                            : top[k];
        }
        const RgbLanePairs t = GatherRgbPairs(top), u = GatherRgbPairs(bottom);
        a = ToFloats(t.left);
        b = ToFloats(t.right);
        c = ToFloats(u.left);
        d = ToFloats(u.right);
    } else {
        const Px *p00[4], *p01[4], *p10[4], *p11[4];
        for (int k = 0; k < 4; ++k) {
            // Neighbours past the edge repeat the edge pixel: with lastX 9 and xi 9, x1 is 9, so
            // p01 equals p00.
            const int x1 = p.xi[k] + 1 > lastX ? lastX : p.xi[k] + 1;
            const int y1 = p.yi[k] + 1 > lastY ? lastY : p.yi[k] + 1;
            const Px* r0 = WorldRow<Px>(world, p.yi[k]);
            const Px* r1 = WorldRow<Px>(world, y1);
            p00[k] = r0 + p.xi[k];
            p01[k] = r0 + x1;
            p10[k] = r1 + p.xi[k];
            p11[k] = r1 + x1;
        }
        a = ToFloats(GatherRgb(p00));
        b = ToFloats(GatherRgb(p01));
        c = ToFloats(GatherRgb(p10));
        d = ToFloats(GatherRgb(p11));
    }
    return {BilinearUnit<Px>(a.r, b.r, c.r, d.r, p.fx, p.fy),
            BilinearUnit<Px>(a.g, b.g, c.g, d.g, p.fx, p.fy),
            BilinearUnit<Px>(a.b, b.b, c.b, d.b, p.fx, p.fy)};
}

// The order matters: the split fills c.p, whose fractions give the weights, and MarkColumns comes
// last because it works on both.
QUELLITH_SAMPLER_INLINE void SetUpColumns(const PF_LayerDef* world, __m128 x, __m128 y, int reach,
                                          CubicColumns& c) {
    c.p = SplitPositions(world, x, y);
    FractionWeights(c.p.fx, c.wx);
    MarkColumns(world, reach, c);
}

template <class Px>
QUELLITH_SAMPLER_INLINE RgbFloats BicubicLanes(const PF_LayerDef* world, __m128 x, __m128 y) {
    CubicColumns c;
    // A reach of 1 is enough here because runs start at a pixel's first byte; the one-channel
    // sampler starts at a channel inside the pixel, reads further and passes 2.
    SetUpColumns(world, x, y, 1, c);
    __m128 wy[4];
    FractionWeights(c.p.fy, wy);
    const LaneRows laneRows(world, c.p.yi);
    return BicubicSums<Px>(c, wy, [&](int i, const Px*(&rows)[4]) { laneRows.Get(i, rows); });
}

template <class Px, bool kBicubic>
void SampleUnitRgbLanes(const PF_LayerDef* world, const float* xs, const float* ys, int count,
                        float* r, float* g, float* b, [[maybe_unused]] SimdPath simd) {
    int i = 0;
#if defined(QUELLITH_AVX2_KERNELS)
    // Eight positions at a time where their taps lie inside the world (the
    // bilinear sampler's: where each position's right-hand neighbour is in
    // its row); otherwise those eight as two groups of four.
    if (simd == SimdPath::kAvx2)
        for (; i + 8 <= count; i += 8) {
            // The kernel returns the index it got to, which may be short of the end when a group
            // needs the four-lane code.
            i = kBicubic ? avx2::BicubicRgb8(world, sizeof(Px) == 8, xs, ys, i, count, r, g, b)
                         : avx2::BilinearRgb8(world, sizeof(Px) == 8, xs, ys, i, count, r, g, b);
            // Fewer than eight positions may be left after the kernel: with count 20 and i = 16,
            // going on would read up to xs[23].
            if (i + 8 > count) break;
            for (int h = i; h < i + 8; h += 4) {
                const __m128 x = _mm_loadu_ps(xs + h), y = _mm_loadu_ps(ys + h);
                StoreRgb(kBicubic ? BicubicLanes<Px>(world, x, y) : BilinearLanes<Px>(world, x, y),
                         4, r + h, g + h, b + h);
            }
        }
#endif
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(xs + i), y = _mm_loadu_ps(ys + i);
        StoreRgb(kBicubic ? BicubicLanes<Px>(world, x, y) : BilinearLanes<Px>(world, x, y), 4,
                 r + i, g + i, b + i);
    }
    // This also covers count 0, where the padding below would read xs[-1].
    if (i == count) return;
    // The last one to three positions, the spare lanes repeating the last.
    alignas(16) float tx[4], ty[4];
    for (int k = 0; k < 4; ++k) {
        // With count 10 and i = 8, the lanes take positions 8, 9, 9, 9, and only count - i = 2
        // results are stored.
        const int from = i + k < count ? i + k : count - 1;
        tx[k] = xs[from];
        ty[k] = ys[from];
    }
    const __m128 x = _mm_load_ps(tx), y = _mm_load_ps(ty);
    StoreRgb(kBicubic ? BicubicLanes<Px>(world, x, y) : BilinearLanes<Px>(world, x, y), count - i,
             r + i, g + i, b + i);
}

}  // namespace

void SampleUnitRgb(const PF_LayerDef* world, bool deep, bool bicubic, const float* xs,
                   const float* ys, int count, float* r, float* g, float* b, SimdPath simd) {
    if (deep) {
        if (bicubic)
            SampleUnitRgbLanes<PF_Pixel16, true>(world, xs, ys, count, r, g, b, simd);
        else
            SampleUnitRgbLanes<PF_Pixel16, false>(world, xs, ys, count, r, g, b, simd);
    } else if (bicubic) {
        SampleUnitRgbLanes<PF_Pixel, true>(world, xs, ys, count, r, g, b, simd);
    } else {
        SampleUnitRgbLanes<PF_Pixel, false>(world, xs, ys, count, r, g, b, simd);
    }
}

}  // namespace quellith
