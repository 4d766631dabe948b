// SampleUnitChannel: one channel per position (the dispersing rim's red,
// green or blue), four positions at a time, bilinear or bicubic.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "avx2_kernels.h"
#include "sampler_lanes.h"
#include "samplers.h"

namespace quellith {
namespace {

using namespace sampler_lanes;

// Bytes from a pixel's start to its channel c (0 alpha ... 3 blue).
template <class Px>
inline int ChannelBytes(int c) {
    return c * int(sizeof(Px) / 4);
}

inline int ChannelAt(const char* p, const PF_Pixel*) {
    return *reinterpret_cast<const A_u_char*>(p);
}
inline int ChannelAt(const char* p, const PF_Pixel16*) {
    A_u_short v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// From four lanes' addresses of one channel in a pixel, that channel of the
// pixel and of its right-hand neighbour, each pair in one load. The load
// reaches up to (not including) the same channel of the pixel after those two.
inline void ChannelPairs(const char* const (&p)[4], const PF_Pixel*, __m128i& left,
                         __m128i& right) {
    const auto load = [](const char* q) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
    };
    const __m128i t01 = _mm_unpacklo_epi32(load(p[0]), load(p[1]));
    const __m128i t23 = _mm_unpacklo_epi32(load(p[2]), load(p[3]));
    const __m128i byte = _mm_set1_epi32(0xFF);
    left = _mm_and_si128(_mm_unpacklo_epi64(t01, t23), byte);
    right = _mm_and_si128(_mm_unpackhi_epi64(t01, t23), byte);
}

inline void ChannelPairs(const char* const (&p)[4], const PF_Pixel16*, __m128i& left,
                         __m128i& right) {
    const auto load = [](const char* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    const __m128i q0 = load(p[0]), q1 = load(p[1]), q2 = load(p[2]), q3 = load(p[3]);
    // The channel is the low word of each pixel's first 32 bits.
    const __m128i l01 = _mm_unpacklo_epi32(q0, q1), l23 = _mm_unpacklo_epi32(q2, q3);
    const __m128i r01 = _mm_unpackhi_epi32(q0, q1), r23 = _mm_unpackhi_epi32(q2, q3);
    const __m128i word = _mm_set1_epi32(0xFFFF);
    left = _mm_and_si128(_mm_unpacklo_epi64(l01, l23), word);
    right = _mm_and_si128(_mm_unpacklo_epi64(r01, r23), word);
}

// The bilinear sampler's channel channels[k] (1 red, 2 green, 3 blue) at the
// position of lane k, as BilinearLanes gives that channel.
template <class Px>
QUELLITH_SAMPLER_INLINE __m128 BilinearChannelLanes(const PF_LayerDef* world, __m128 x, __m128 y,
                                                    const int* channels) {
    const int lastX = world->width - 1, lastY = world->height - 1;
    const LanePositions p = SplitPositions(world, x, y);
    __m128i v00, v01, v10, v11;
    const __m128i xi = _mm_load_si128(reinterpret_cast<const __m128i*>(p.xi));
    if (_mm_movemask_epi8(_mm_cmplt_epi32(xi, _mm_set1_epi32(lastX - 1))) == 0xFFFF) {
        // Pixel xi + 2 exists in every lane: each row of a lane's 2 x 2 block
        // is one load from the lane's channel of its left pixel.
        const char *top[4], *bottom[4];
        for (int k = 0; k < 4; ++k) {
            top[k] = reinterpret_cast<const char*>(WorldRow<Px>(world, p.yi[k]) + p.xi[k]) +
                     ChannelBytes<Px>(channels[k]);
            bottom[k] = p.yi[k] < lastY ? top[k] + world->rowbytes : top[k];
        }
        ChannelPairs(top, static_cast<const Px*>(nullptr), v00, v01);
        ChannelPairs(bottom, static_cast<const Px*>(nullptr), v10, v11);
    } else {
        alignas(16) int c00[4], c01[4], c10[4], c11[4];
        for (int k = 0; k < 4; ++k) {
            const int x1 = p.xi[k] + 1 > lastX ? lastX : p.xi[k] + 1;
            const int y1 = p.yi[k] + 1 > lastY ? lastY : p.yi[k] + 1;
            const Px* r0 = WorldRow<Px>(world, p.yi[k]);
            const Px* r1 = WorldRow<Px>(world, y1);
            const int at = ChannelBytes<Px>(channels[k]);
            const Px* tag = nullptr;
            c00[k] = ChannelAt(reinterpret_cast<const char*>(r0 + p.xi[k]) + at, tag);
            c01[k] = ChannelAt(reinterpret_cast<const char*>(r0 + x1) + at, tag);
            c10[k] = ChannelAt(reinterpret_cast<const char*>(r1 + p.xi[k]) + at, tag);
            c11[k] = ChannelAt(reinterpret_cast<const char*>(r1 + x1) + at, tag);
        }
        v00 = _mm_load_si128(reinterpret_cast<const __m128i*>(c00));
        v01 = _mm_load_si128(reinterpret_cast<const __m128i*>(c01));
        v10 = _mm_load_si128(reinterpret_cast<const __m128i*>(c10));
        v11 = _mm_load_si128(reinterpret_cast<const __m128i*>(c11));
    }
    return BilinearUnit<Px>(_mm_cvtepi32_ps(v00), _mm_cvtepi32_ps(v01), _mm_cvtepi32_ps(v10),
                            _mm_cvtepi32_ps(v11), p.fx, p.fy);
}

// Four lanes' runs of one channel over four neighbouring pixels of a row,
// each run read from the lane's address `p[k] + step` of that channel in its
// first pixel, as one vector per column: lane k of words[j] starts with the
// channel of pixel j of lane k's run (the bits above it are other channels).
QUELLITH_SAMPLER_INLINE void ChannelRuns(const char* const (&p)[4], std::ptrdiff_t step,
                                         const PF_Pixel*, __m128i (&words)[4]) {
    const auto load = [&](int k) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[k] + step));
    };
    TransposeWords(load(0), load(1), load(2), load(3), words);
}

QUELLITH_SAMPLER_INLINE void ChannelRuns(const char* const (&p)[4], std::ptrdiff_t step,
                                         const PF_Pixel16*, __m128i (&words)[4]) {
    // Each lane's run is two loads of two pixels; the channel's words of the
    // four pixels are the first and third words of each load.
    const auto load = [&](int k) {
        const __m128 lo =
            _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p[k] + step)));
        const __m128 hi =
            _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p[k] + step + 16)));
        return _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    };
    TransposeWords(load(0), load(1), load(2), load(3), words);
}

// One tap of the one-channel bicubic sums: weight wx * wy, then the
// channel (the low bits of `word` under `mask`) weighted by it.
QUELLITH_SAMPLER_INLINE void ChannelTap(__m128 wx, __m128 wy, __m128i word, __m128i mask,
                                        __m128& weightSum, __m128& sum) {
    const __m128 w = _mm_mul_ps(wx, wy);
    weightSum = _mm_add_ps(weightSum, w);
    sum = _mm_add_ps(sum, _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_and_si128(word, mask))));
}

// The four taps of one row, its runs read `step` bytes on from `first`.
template <class Px>
QUELLITH_SAMPLER_INLINE void ChannelRowTaps(const char* const (&first)[4], std::ptrdiff_t step,
                                            const __m128 (&wx)[4], __m128 wy, __m128& weightSum,
                                            __m128& sum) {
    const __m128i mask = _mm_set1_epi32(sizeof(Px) == 4 ? 0xFF : 0xFFFF);
    __m128i words[4];
    ChannelRuns(first, step, static_cast<const Px*>(nullptr), words);
    ChannelTap(wx[0], wy, words[0], mask, weightSum, sum);
    ChannelTap(wx[1], wy, words[1], mask, weightSum, sum);
    ChannelTap(wx[2], wy, words[2], mask, weightSum, sum);
    ChannelTap(wx[3], wy, words[3], mask, weightSum, sum);
}

// The common case of BicubicChannelLanes: every lane's four rows and its run
// of reads lie inside the world, and every row and column of the four has a
// nonzero weight in some lane, so all sixteen taps are summed, row by row, in
// straight-line code with the lanes' addresses in registers.
template <class Px>
QUELLITH_SAMPLER_INLINE __m128 BicubicChannelInner(const PF_LayerDef* world, __m128i xi,
                                                   __m128i yiv, const int* channels,
                                                   const __m128 (&wx)[4], const __m128 (&wy)[4]) {
    const std::ptrdiff_t rowbytes = world->rowbytes;
    const char* data = reinterpret_cast<const char*>(world->data);
    // Each lane's bytes from the start of a row to its run: the channel's
    // byte in pixel xi - 1 (within the row, so in int range).
    const int pixelShift = sizeof(Px) == 4 ? 2 : 3, channelShift = sizeof(Px) == 4 ? 0 : 1;
    alignas(16) int lead[4];
    _mm_store_si128(
        reinterpret_cast<__m128i*>(lead),
        _mm_add_epi32(_mm_slli_epi32(_mm_sub_epi32(xi, _mm_set1_epi32(1)), pixelShift),
                      _mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(channels)),
                                     channelShift)));
    alignas(16) int yi[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(yi), yiv);
    const auto at = [&](int k) { return data + std::ptrdiff_t(yi[k] - 1) * rowbytes + lead[k]; };
    const char* const first[4] = {at(0), at(1), at(2), at(3)};
    __m128 weightSum = _mm_setzero_ps(), sum = _mm_setzero_ps();
    ChannelRowTaps<Px>(first, 0, wx, wy[0], weightSum, sum);
    ChannelRowTaps<Px>(first, rowbytes, wx, wy[1], weightSum, sum);
    ChannelRowTaps<Px>(first, 2 * rowbytes, wx, wy[2], weightSum, sum);
    ChannelRowTaps<Px>(first, 3 * rowbytes, wx, wy[3], weightSum, sum);
    return FinishChannel<Px>(weightSum, sum);
}

// BicubicChannelLanes where some lane's rows or run reach past the world's
// edge or a row or column of taps is 0 in every lane: each row and column
// clamped and tested on its own. Rare, so kept out of line, where its arrays
// do not weigh on the common case's registers.
template <class Px>
QUELLITH_SAMPLER_NOINLINE __m128 BicubicChannelEdge(const PF_LayerDef* world, __m128 x, __m128 y,
                                                    const int* channels) {
    CubicColumns c;
    c.p = SplitPositions(world, x, y);
    FractionWeights(c.p.fx, c.wx);
    __m128 wy[4];
    FractionWeights(c.p.fy, wy);
    MarkColumns(world, 2, c);
    const int liveRows = LiveTaps(wy);
    int at[4];
    for (int k = 0; k < 4; ++k) at[k] = ChannelBytes<Px>(channels[k]);
    const __m128i mask = _mm_set1_epi32(sizeof(Px) == 4 ? 0xFF : 0xFFFF);
    __m128 weightSum = _mm_setzero_ps(), sum = _mm_setzero_ps();
    const LaneRows laneRows(world, c.p.yi);
    // A lane's run starts at the same byte of each of its rows.
    std::ptrdiff_t lead[4];
    for (int k = 0; k < 4; ++k)
        lead[k] = std::ptrdiff_t(c.p.xi[k] - 1) * std::ptrdiff_t(sizeof(Px)) + at[k];
    for (int i = 0; i < 4; ++i) {
        if (!(liveRows >> i & 1)) continue;
        const Px* rows[4];
        laneRows.Get(i, rows);
        __m128i runs[8];
        if (c.inner) {
            const Px* first[4];
            for (int k = 0; k < 4; ++k)
                first[k] =
                    reinterpret_cast<const Px*>(reinterpret_cast<const char*>(rows[k]) + lead[k]);
            GatherRuns(first, runs);
        }
        for (int j = 0; j < 4; ++j) {
            if (!(c.live >> j & 1)) continue;
            __m128i value;
            if (c.inner) {
                value = _mm_and_si128(runs[j], mask);
            } else {
                alignas(16) int v[4];
                for (int k = 0; k < 4; ++k)
                    v[k] = ChannelAt(reinterpret_cast<const char*>(rows[k] + c.cols[j][k]) + at[k],
                                     rows[0]);
                value = _mm_load_si128(reinterpret_cast<const __m128i*>(v));
            }
            const __m128 w = _mm_mul_ps(c.wx[j], wy[i]);
            weightSum = _mm_add_ps(weightSum, w);
            sum = _mm_add_ps(sum, _mm_mul_ps(w, _mm_cvtepi32_ps(value)));
        }
    }
    return FinishChannel<Px>(weightSum, sum);
}

// The bicubic sampler's channel channels[k] (1 red, 2 green, 3 blue) at the
// position of lane k, as BicubicLanes gives that channel: the positions and
// weights worked out in registers, as SplitPositions and FractionWeights do.
template <class Px>
QUELLITH_SAMPLER_INLINE __m128 BicubicChannelLanes(const PF_LayerDef* world, __m128 x, __m128 y,
                                                   const int* channels) {
    const __m128 cx = ClampCoordinates(x, float(world->width - 1));
    const __m128 cy = ClampCoordinates(y, float(world->height - 1));
    const __m128i xi = _mm_cvttps_epi32(cx), yi = _mm_cvttps_epi32(cy);
    __m128 wx[4], wy[4];
    FractionWeights(_mm_sub_ps(cx, _mm_cvtepi32_ps(xi)), wx);
    FractionWeights(_mm_sub_ps(cy, _mm_cvtepi32_ps(yi)), wy);
    // A run read from a lane's channel of its first pixel reaches into pixel xi + 3.
    const __m128i inner =
        _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(xi, _mm_setzero_si128()),
                                    _mm_cmplt_epi32(xi, _mm_set1_epi32(world->width - 3))),
                      _mm_and_si128(_mm_cmpgt_epi32(yi, _mm_setzero_si128()),
                                    _mm_cmplt_epi32(yi, _mm_set1_epi32(world->height - 2))));
    if ((DeadTaps(wx) | DeadTaps(wy)) == 0 && _mm_movemask_epi8(inner) == 0xFFFF)
        return BicubicChannelInner<Px>(world, xi, yi, channels, wx, wy);
    return BicubicChannelEdge<Px>(world, x, y, channels);
}

template <class Px, bool kBicubic>
QUELLITH_SAMPLER_INLINE __m128 ChannelLanes(const PF_LayerDef* world, __m128 x, __m128 y,
                                            const int* channels) {
    return kBicubic ? BicubicChannelLanes<Px>(world, x, y, channels)
                    : BilinearChannelLanes<Px>(world, x, y, channels);
}

template <class Px, bool kBicubic>
void SampleUnitChannelLanes(const PF_LayerDef* source, const float* xs, const float* ys,
                            const int* channels, int count, float* out,
                            [[maybe_unused]] SimdPath simd) {
    // A copy no store can reach, so that what the groups derive from the
    // world's size (limits, their float forms) is worked out once.
    const PF_LayerDef copy = *source;
    const PF_LayerDef* world = &copy;
    int i = 0;
#if defined(QUELLITH_AVX2_KERNELS)
    // Eight positions at a time where their taps lie inside the world;
    // otherwise those eight as two groups of four.
    if (simd == SimdPath::kAvx2)
        for (; i + 8 <= count; i += 8) {
            i = kBicubic
                    ? avx2::BicubicChannel8(world, sizeof(Px) == 8, xs, ys, channels, i, count, out)
                    : avx2::BilinearChannel8(world, sizeof(Px) == 8, xs, ys, channels, i, count,
                                             out);
            if (i + 8 > count) break;
            for (int h = i; h < i + 8; h += 4)
                _mm_storeu_ps(out + h,
                              ChannelLanes<Px, kBicubic>(world, _mm_loadu_ps(xs + h),
                                                         _mm_loadu_ps(ys + h), channels + h));
        }
#endif
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(out + i, ChannelLanes<Px, kBicubic>(world, _mm_loadu_ps(xs + i),
                                                          _mm_loadu_ps(ys + i), channels + i));
    if (i == count) return;
    // The last one to three positions, the spare lanes repeating the last.
    alignas(16) float tx[4], ty[4], to[4];
    int tc[4];
    for (int k = 0; k < 4; ++k) {
        const int from = i + k < count ? i + k : count - 1;
        tx[k] = xs[from];
        ty[k] = ys[from];
        tc[k] = channels[from];
    }
    _mm_store_ps(to, ChannelLanes<Px, kBicubic>(world, _mm_load_ps(tx), _mm_load_ps(ty), tc));
    for (int k = 0; i + k < count; ++k) out[i + k] = to[k];
}

}  // namespace

void SampleUnitChannel(const PF_LayerDef* world, bool deep, bool bicubic, const float* xs,
                       const float* ys, const int* channels, int count, float* out, SimdPath simd) {
    if (deep) {
        if (bicubic)
            SampleUnitChannelLanes<PF_Pixel16, true>(world, xs, ys, channels, count, out, simd);
        else
            SampleUnitChannelLanes<PF_Pixel16, false>(world, xs, ys, channels, count, out, simd);
    } else if (bicubic) {
        SampleUnitChannelLanes<PF_Pixel, true>(world, xs, ys, channels, count, out, simd);
    } else {
        SampleUnitChannelLanes<PF_Pixel, false>(world, xs, ys, channels, count, out, simd);
    }
}

}  // namespace quellith
