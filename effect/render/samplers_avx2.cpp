// Eight-lane (AVX2) forms of the samplers' common cases: eight positions
// at a time, each lane with the operations of the four-lane samplers
// (samplers.cpp) in their order, so every value has the same bits. Where a
// group of eight leaves the common case, the caller samples it as two groups
// of four. Built like render_avx2.cpp: shared headers first, then the AVX2
// target for this file's own code only.
#include "simd_path.h"

#if defined(QUELLITH_AVX2_KERNELS)
#include <immintrin.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../pf_host.h"
#include "avx2_kernels.h"

#pragma GCC push_options
#pragma GCC target("avx2")

namespace quellith::avx2 {
namespace {

#define QUELLITH_SAMPLER8 inline __attribute__((always_inline))

// ClampCoordinates: a NaN lane gives 0 (maxps returns its second operand).
QUELLITH_SAMPLER8 __m256 Clamp(__m256 v, float last) {
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(last));
}

QUELLITH_SAMPLER8 __m256 Abs(__m256 v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }

// The two pieces of the cubic kernel, each evaluated as written.
QUELLITH_SAMPLER8 __m256 CubicNear(__m256 t) {
    const __m256 a = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(1.5f), t), t), t);
    const __m256 b = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(2.5f), t), t);
    return _mm256_add_ps(_mm256_sub_ps(a, b), _mm256_set1_ps(1.0f));
}
QUELLITH_SAMPLER8 __m256 CubicFar(__m256 t) {
    const __m256 a = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(-0.5f), t), t), t);
    const __m256 b = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(2.5f), t), t);
    return _mm256_add_ps(_mm256_sub_ps(_mm256_add_ps(a, b), _mm256_mul_ps(_mm256_set1_ps(4.0f), t)),
                         _mm256_set1_ps(2.0f));
}

// FractionWeights: the weights of the taps -1 .. 2 at fractions f in [0, 1).
QUELLITH_SAMPLER8 void FractionWeights(__m256 f, __m256 (&w)[4]) {
    w[0] = CubicFar(Abs(_mm256_sub_ps(f, _mm256_set1_ps(-1.0f))));
    w[1] = CubicNear(Abs(_mm256_sub_ps(f, _mm256_set1_ps(0.0f))));
    w[2] = CubicNear(Abs(_mm256_sub_ps(f, _mm256_set1_ps(1.0f))));
    w[3] = CubicFar(Abs(_mm256_sub_ps(f, _mm256_set1_ps(2.0f))));
}

// The channel rule (negative and NaN give 0, capped at full scale,
// truncated), then the channel's 0..1 value.
template <bool kDeep>
QUELLITH_SAMPLER8 __m256 UnitChannel(__m256 v) {
    constexpr float kFull = kDeep ? 32768.0f : 255.0f;
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(kFull));
    const __m256 c = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(v));
    if (kDeep) return _mm256_mul_ps(c, _mm256_set1_ps(1.0f / 32768.0f));
    return _mm256_div_ps(c, _mm256_set1_ps(255.0f));
}

// Lanes whose weight sum is above 0.001 divided by it, the others kept; then
// the channel's 0..1 value.
template <bool kDeep>
QUELLITH_SAMPLER8 __m256 FinishChannel(__m256 weightSum, __m256 sum) {
    const __m256 divide = _mm256_cmp_ps(weightSum, _mm256_set1_ps(0.001f), _CMP_GT_OS);
    const __m256 q = _mm256_div_ps(sum, weightSum);
    return UnitChannel<kDeep>(
        _mm256_or_ps(_mm256_and_ps(divide, q), _mm256_andnot_ps(divide, sum)));
}

// The 4 x 4 transpose of 32-bit words, for lanes 0-3 (a) and 4-7 (b) at
// once: words[j] holds word j of each lane's load.
QUELLITH_SAMPLER8 void TransposeWords(const __m128i (&q)[8], __m256i (&words)[4]) {
    __m256i r[4];
    for (int k = 0; k < 4; ++k) r[k] = _mm256_set_m128i(q[k + 4], q[k]);
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpacklo_epi32(r[2], r[3]);
    const __m256i t2 = _mm256_unpackhi_epi32(r[0], r[1]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    words[0] = _mm256_unpacklo_epi64(t0, t1);
    words[1] = _mm256_unpackhi_epi64(t0, t1);
    words[2] = _mm256_unpacklo_epi64(t2, t3);
    words[3] = _mm256_unpackhi_epi64(t2, t3);
}

// Eight lanes' runs of one channel over four neighbouring pixels, each read
// from the lane's address of that channel in its first pixel: lane k of
// words[j] starts with the channel of pixel j of lane k's run.
template <bool kDeep>
QUELLITH_SAMPLER8 void ChannelRuns(const char* const (&p)[8], std::ptrdiff_t step,
                                   __m256i (&words)[4]) {
    __m128i q[8];
    for (int k = 0; k < 8; ++k) {
        const char* at = p[k] + step;
        if (kDeep) {
            // Two loads of two pixels; the channel is their first and third words.
            const __m128 lo =
                _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
            const __m128 hi =
                _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)));
            q[k] = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
        } else {
            q[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        }
    }
    TransposeWords(q, words);
}

// Lanes k (low half) and k + 4 (high half) of a row's loads: 16 bytes from each address.
QUELLITH_SAMPLER8 __m256i LoadPair(const char* low, const char* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// The 4 x 4 transpose of 32-bit words of lanes 0-3 (low halves) and 4-7 (high
// halves) at once: r[k] holds the loads of lanes k and k + 4, words[j] word j
// of every lane's load.
QUELLITH_SAMPLER8 void TransposePairs(__m256i r0, __m256i r1, __m256i r2, __m256i r3,
                                      __m256i (&words)[4]) {
    const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpacklo_epi32(r2, r3);
    const __m256i t2 = _mm256_unpackhi_epi32(r0, r1), t3 = _mm256_unpackhi_epi32(r2, r3);
    words[0] = _mm256_unpacklo_epi64(t0, t1);
    words[1] = _mm256_unpackhi_epi64(t0, t1);
    words[2] = _mm256_unpacklo_epi64(t2, t3);
    words[3] = _mm256_unpackhi_epi64(t2, t3);
}

// One row of ChannelRuns, its loads written out so that the lanes' addresses
// stay in registers: lane k of words[j] starts with the channel of pixel j of
// lane k's run, read `step` bytes on from p[k].
template <bool kDeep>
QUELLITH_SAMPLER8 void ChannelRow(const char* const (&p)[8], std::ptrdiff_t step,
                                  __m256i (&words)[4]) {
    __m256i r[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const char* low = p[k] + step;
        const char* high = p[k + 4] + step;
        if (kDeep) {
            // Two loads of two pixels; the channel is their first and third words.
            const __m256 lo = _mm256_castsi256_ps(LoadPair(low, high));
            const __m256 hi = _mm256_castsi256_ps(LoadPair(low + 16, high + 16));
            r[k] = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
        } else {
            r[k] = LoadPair(low, high);
        }
    }
    TransposePairs(r[0], r[1], r[2], r[3], words);
}

// The bicubic sampler's channel channels[k] at (xs[k], ys[k]), eight
// positions at a time from entry i while every position's runs of reads lie
// inside the world (see BicubicChannel8); returns where it stopped.
template <bool kDeep>
int BicubicChannelsOf(const PF_LayerDef* world, const float* xs, const float* ys,
                      const int* channels, int i, int count, float* out) {
    const float lastX = float(world->width - 1), lastY = float(world->height - 1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i innerX = _mm256_set1_epi32(world->width - 3);
    const __m256i innerY = _mm256_set1_epi32(world->height - 2);
    const std::ptrdiff_t rowbytes = world->rowbytes;
    const char* data = reinterpret_cast<const char*>(world->data);
    const int pixelShift = kDeep ? 3 : 2, channelShift = kDeep ? 1 : 0;
    const __m256i mask = _mm256_set1_epi32(kDeep ? 0xFFFF : 0xFF);
    // A world below 2 GiB: every tap's byte offset from its start is an int.
    const bool small = std::int64_t(world->height) * std::llabs(rowbytes) <= INT32_MAX - 64;
    for (; i + 8 <= count; i += 8) {
        const __m256 cx = Clamp(_mm256_loadu_ps(xs + i), lastX);
        const __m256 cy = Clamp(_mm256_loadu_ps(ys + i), lastY);
        const __m256i xi = _mm256_cvttps_epi32(cx), yi = _mm256_cvttps_epi32(cy);
        // A run read from a lane's channel of its first pixel reaches into
        // pixel xi + 3; the rows yi - 1 .. yi + 2.
        const __m256i inner = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpgt_epi32(xi, zero), _mm256_cmpgt_epi32(innerX, xi)),
            _mm256_and_si256(_mm256_cmpgt_epi32(yi, zero), _mm256_cmpgt_epi32(innerY, yi)));
        if (_mm256_movemask_epi8(inner) != -1) return i;
        __m256 wx[4];
        FractionWeights(_mm256_sub_ps(cx, _mm256_cvtepi32_ps(xi)), wx);
        // The row weights one row at a time (FractionWeights' pieces), so
        // that fewer vectors are live across the taps.
        const __m256 fy = _mm256_sub_ps(cy, _mm256_cvtepi32_ps(yi));
        // Each lane's bytes from the start of row yi - 1 to its run: the
        // channel's byte in pixel xi - 1 (within the row, so in int range).
        alignas(32) int lead[8], rows[8];
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(lead),
            _mm256_add_epi32(
                _mm256_slli_epi32(_mm256_sub_epi32(xi, _mm256_set1_epi32(1)), pixelShift),
                _mm256_slli_epi32(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channels + i)),
                    channelShift)));
        const char* first[8];
        if (small) {
            // The lanes' byte offsets from the world's start in one vector.
            _mm256_store_si256(
                reinterpret_cast<__m256i*>(rows),
                _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(yi, _mm256_set1_epi32(1)),
                                                    _mm256_set1_epi32(int(rowbytes))),
                                 _mm256_load_si256(reinterpret_cast<const __m256i*>(lead))));
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) first[k] = data + rows[k];
        } else {
            _mm256_store_si256(reinterpret_cast<__m256i*>(rows), yi);
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k)
                first[k] = data + std::ptrdiff_t(rows[k] - 1) * rowbytes + lead[k];
        }
        // Every tap is summed, also one whose weight is 0 in all lanes (which
        // the four-lane sampler may leave out): it adds +-0 x a finite channel
        // to sums that start at +0 and are never -0, which changes no bit.
        __m256 weightSum = _mm256_setzero_ps(), sum = _mm256_setzero_ps();
#pragma GCC unroll 4
        for (int row = 0; row < 4; ++row) {
            __m256i words[4];
            ChannelRow<kDeep>(first, row * rowbytes, words);
            const __m256 t = Abs(_mm256_sub_ps(fy, _mm256_set1_ps(float(row - 1))));
            const __m256 wy = row == 1 || row == 2 ? CubicNear(t) : CubicFar(t);
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                const __m256 w = _mm256_mul_ps(wx[j], wy);
                weightSum = _mm256_add_ps(weightSum, w);
                sum = _mm256_add_ps(
                    sum, _mm256_mul_ps(w, _mm256_cvtepi32_ps(_mm256_and_si256(words[j], mask))));
            }
        }
        _mm256_storeu_ps(out + i, FinishChannel<kDeep>(weightSum, sum));
    }
    return i;
}

// Red, green and blue of each lane's pixel j of its run, from the runs' words
// (8 bits: one word a pixel; 16 bits: words[j] alpha | red << 16 and
// words[j + 4] green | blue << 16).
struct Rgb8 {
    __m256 r, g, b;
};

// A bicubic sample's running sums over its taps, in tap order: the weight
// sum, then w x red, w x green, w x blue.
struct RgbTapSums {
    __m256 weight, r, g, b;
    QUELLITH_SAMPLER8 RgbTapSums()
        : weight(_mm256_setzero_ps()),
          r(_mm256_setzero_ps()),
          g(_mm256_setzero_ps()),
          b(_mm256_setzero_ps()) {}
    QUELLITH_SAMPLER8 void Add(__m256 w, const Rgb8& v) {
        weight = _mm256_add_ps(weight, w);
        r = _mm256_add_ps(r, _mm256_mul_ps(w, v.r));
        g = _mm256_add_ps(g, _mm256_mul_ps(w, v.g));
        b = _mm256_add_ps(b, _mm256_mul_ps(w, v.b));
    }
    // The three channels as the plain sampler finishes them, to outR, outG, outB.
    template <bool kDeep>
    QUELLITH_SAMPLER8 void Store(float* outR, float* outG, float* outB) const {
        _mm256_storeu_ps(outR, FinishChannel<kDeep>(weight, r));
        _mm256_storeu_ps(outG, FinishChannel<kDeep>(weight, g));
        _mm256_storeu_ps(outB, FinishChannel<kDeep>(weight, b));
    }
};

template <bool kDeep>
QUELLITH_SAMPLER8 Rgb8 RunColumn(const __m256i (&words)[8], int j) {
    if (kDeep) {
        const __m256i l = words[j], h = words[j + 4];
        return {_mm256_cvtepi32_ps(_mm256_srli_epi32(l, 16)),
                _mm256_cvtepi32_ps(_mm256_and_si256(h, _mm256_set1_epi32(0xFFFF))),
                _mm256_cvtepi32_ps(_mm256_srli_epi32(h, 16))};
    }
    const __m256i v = words[j], byte = _mm256_set1_epi32(0xFF);
    return {_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 8), byte)),
            _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 16), byte)),
            _mm256_cvtepi32_ps(_mm256_srli_epi32(v, 24))};
}

// Eight lanes' runs of four whole pixels from the addresses p[k].
template <bool kDeep>
QUELLITH_SAMPLER8 void PixelRuns(const char* const (&p)[8], __m256i (&words)[8]) {
    __m128i q[8];
    if (!kDeep) {
        for (int k = 0; k < 8; ++k) q[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[k]));
        __m256i w[4];
        TransposeWords(q, w);
        for (int j = 0; j < 4; ++j) words[j] = w[j];
        return;
    }
    for (int half = 0; half < 2; ++half) {
        // Pixels 2 x half and 2 x half + 1 of every run, two words each.
        for (int k = 0; k < 8; ++k)
            q[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[k] + 16 * half));
        __m256i w[4];
        TransposeWords(q, w);
        words[2 * half] = w[0];
        words[2 * half + 4] = w[1];
        words[2 * half + 1] = w[2];
        words[2 * half + 5] = w[3];
    }
}

// Red, green and blue of eight neighbouring pixels of a row, from the first's
// address: 8 bits, one word a pixel; 16 bits, two words a pixel (alpha |
// red << 16, then green | blue << 16).
template <bool kDeep>
QUELLITH_SAMPLER8 Rgb8 RgbOfEight(const char* p) {
    if (kDeep) {
        const __m256 lo = _mm256_loadu_ps(reinterpret_cast<const float*>(p));
        const __m256 hi = _mm256_loadu_ps(reinterpret_cast<const float*>(p + 32));
        // Each half of the shuffles holds pixels 0, 1, 4, 5 and 2, 3, 6, 7;
        // the permutation puts them in order.
        const __m256i l = _mm256_permute4x64_epi64(
            _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8);
        const __m256i h = _mm256_permute4x64_epi64(
            _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8);
        return {_mm256_cvtepi32_ps(_mm256_srli_epi32(l, 16)),
                _mm256_cvtepi32_ps(_mm256_and_si256(h, _mm256_set1_epi32(0xFFFF))),
                _mm256_cvtepi32_ps(_mm256_srli_epi32(h, 16))};
    }
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i byte = _mm256_set1_epi32(0xFF);
    return {_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 8), byte)),
            _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 16), byte)),
            _mm256_cvtepi32_ps(_mm256_srli_epi32(v, 24))};
}

// The column samples of eight pixels that share their column weights wx and
// whose source columns are x0 .. x0 + 7 (a run of pixels at one fraction, as
// every other grid column is at half-pixel steps), each lane with the
// operations of the four-lane sampler: for every live row, then every
// column, w = wx x wy, the weight sum and the channels' sums. A column whose
// weight is 0 (either sign) is left out, as a row whose weight is 0 is: it
// adds +-0 x a finite channel to sums that start at +0 and are never -0,
// which changes no bit. False, computing nothing, where a live column's run
// would reach past the row (the four-lane sampler clamps there).
template <bool kDeep>
QUELLITH_SAMPLER8 bool SharedWeightColumns(const PF_LayerDef* world, const float* wx, int x0,
                                           const float (&wy)[4], int liveRows,
                                           const void* const (&rowOf)[4], Rgb8& out) {
    constexpr int kPixel = kDeep ? 8 : 4;
    // Bit j set where column j's weight is not 0.
    const int live =
        (wx[0] != 0.0f) | (wx[1] != 0.0f) << 1 | (wx[2] != 0.0f) << 2 | (wx[3] != 0.0f) << 3;
    if (live == 0) return false;
    const int firstLive = __builtin_ctz(unsigned(live)),
              lastLive = 31 - __builtin_clz(unsigned(live));
    if (x0 - 1 + firstLive < 0 || x0 + 6 + lastLive > world->width - 1) return false;
    RgbTapSums sums;
    for (int row = 0; row < 4; ++row) {
        if (!(liveRows >> row & 1)) continue;
        const char* base = static_cast<const char*>(rowOf[row]) + std::ptrdiff_t(x0 - 1) * kPixel;
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            if (!(live >> j & 1)) continue;
            // The lanes' products wx x wy are one product, the same in every lane.
            const __m256 w = _mm256_set1_ps(wx[j] * wy[row]);
            const Rgb8 v = RgbOfEight<kDeep>(base + j * kPixel);
            sums.Add(w, v);
        }
    }
    out = {FinishChannel<kDeep>(sums.weight, sums.r), FinishChannel<kDeep>(sums.weight, sums.g),
           FinishChannel<kDeep>(sums.weight, sums.b)};
    return true;
}

// Whether `pairs` groups of eight floats from `w` on (the 4-float column
// weights of two neighbouring columns a group) all equal the first group, bit
// for bit: columns c, c + 2, ... share one set of weights, c + 1, c + 3, ...
// the other.
QUELLITH_SAMPLER8 bool SameWeights(const float* w, int pairs) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    __m256i same = _mm256_set1_epi32(-1);
    for (int m = 1; m < pairs; ++m)
        same = _mm256_and_si256(
            same, _mm256_cmpeq_epi32(
                      first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8 * m))));
    return _mm256_movemask_epi8(same) == -1;
}

// The weights FractionWeights gives at fraction 1/2 and at 0, bit for bit.
constexpr float kHalfStep[4] = {-0.0625f, 0.5625f, 0.5625f, -0.0625f};
constexpr float kWholeStep[4] = {0.0f, 1.0f, 0.0f, 0.0f};

QUELLITH_SAMPLER8 bool SameBits(const float* w, const float (&to)[4]) {
    return std::memcmp(w, to, sizeof to) == 0;
}

// A block of 16 grid columns at half-pixel steps (see SharedWeightRun) on a
// row at a half-pixel height, 8 bits: columns c0 + 2k and c0 + 2k + 1 take
// the weights w[0 .. 3] and w[4 .. 7], one set kWholeStep, the other
// kHalfStep, as does the row (wy); whole0[0] and whole0[1] are the two sets'
// first source columns. The whole-step columns' sums are the rows' sums of
// one source column, each row's tap w = 1 x wy = wy in row order as the
// four-lane sampler adds them (the columns of weight 0 add nothing). The
// half-step columns' sums are exact in any order: every weight product is a
// multiple of 2^-8 of magnitude at most 1, a channel at most 255, so every
// product and every partial sum (below 1.5625 x 255 in magnitude) is a
// multiple of 2^-8 below 2^17, which a float holds; so they are formed from
// the whole-step columns' row sums (exact as well: multiples of 2^-4), four
// taps instead of sixteen, with the same result. False, computing nothing,
// where the block is not of this kind or its columns reach past the row.
template <bool kDeep>
QUELLITH_SAMPLER8 bool HalfStepBlock(const PF_LayerDef* world, const float* w, const int* whole0,
                                     const float (&wy)[4], int liveRows,
                                     const void* const (&rowOf)[4], Rgb8& a, Rgb8& o) {
    if (kDeep || liveRows != 0xF || !SameBits(wy, kHalfStep)) return false;
    const bool firstHalf = SameBits(w, kHalfStep) && SameBits(w + 4, kWholeStep);
    if (!firstHalf && !(SameBits(w, kWholeStep) && SameBits(w + 4, kHalfStep))) return false;
    const int xHalf = firstHalf ? whole0[0] : whole0[1];
    const int xWhole = firstHalf ? whole0[1] : whole0[0];
    // Row sums of the source columns xHalf - 1 .. xHalf + 14, entry m column
    // xHalf - 1 + m: the half-step lanes read entries k .. k + 3, the
    // whole-step lanes entry k + lead.
    const int lead = xWhole - xHalf + 1;
    if (xHalf < 1 || xHalf + 14 > world->width - 1 || lead < 0 || lead > 8) return false;
    alignas(32) float sums[3][16];
    for (int h = 0; h < 2; ++h) {
        __m256 sr = _mm256_setzero_ps(), sg = _mm256_setzero_ps(), sb = _mm256_setzero_ps();
#pragma GCC unroll 4
        for (int row = 0; row < 4; ++row) {
            const __m256 t = _mm256_set1_ps(wy[row]);
            const Rgb8 v = RgbOfEight<false>(static_cast<const char*>(rowOf[row]) +
                                             std::ptrdiff_t(xHalf - 1 + 8 * h) * 4);
            sr = _mm256_add_ps(sr, _mm256_mul_ps(t, v.r));
            sg = _mm256_add_ps(sg, _mm256_mul_ps(t, v.g));
            sb = _mm256_add_ps(sb, _mm256_mul_ps(t, v.b));
        }
        _mm256_store_ps(sums[0] + 8 * h, sr);
        _mm256_store_ps(sums[1] + 8 * h, sg);
        _mm256_store_ps(sums[2] + 8 * h, sb);
    }
    // The weight sums in the four-lane sampler's order.
    float wholeSum = 0.0f, halfSum = 0.0f;
    for (int row = 0; row < 4; ++row) {
        wholeSum += wy[row];
        for (int j = 0; j < 4; ++j) halfSum += kHalfStep[j] * wy[row];
    }
    Rgb8 sw, sh;
    __m256* wholeOut[3] = {&sw.r, &sw.g, &sw.b};
    __m256* halfOut[3] = {&sh.r, &sh.g, &sh.b};
    for (int c = 0; c < 3; ++c) {
        *wholeOut[c] =
            FinishChannel<false>(_mm256_set1_ps(wholeSum), _mm256_loadu_ps(sums[c] + lead));
        __m256 sum = _mm256_setzero_ps();
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
            sum = _mm256_add_ps(
                sum, _mm256_mul_ps(_mm256_set1_ps(kHalfStep[j]), _mm256_loadu_ps(sums[c] + j)));
        *halfOut[c] = FinishChannel<false>(_mm256_set1_ps(halfSum), sum);
    }
    a = firstHalf ? sh : sw;
    o = firstHalf ? sw : sh;
    return true;
}

// Runs of undisplaced pixels at columns that share their weights: sixteen
// neighbouring grid columns at half-pixel steps (two sets of eight, every
// other column, each with one set of weights and source columns one apart),
// or eight neighbouring grid columns at whole-pixel steps. Returns the
// number of entries done from entry i (16, 8 or 0).
template <bool kDeep>
QUELLITH_SAMPLER8 int SharedWeightRun(const PF_LayerDef* world, const int* whole,
                                      const float* weights, const int* columns, int i, int count,
                                      const float (&wy)[4], int liveRows,
                                      const void* const (&rowOf)[4], float* r, float* g, float* b) {
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const int c0 = columns[i];
    const __m256i cols = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + i));
    if (_mm256_movemask_epi8(
            _mm256_cmpeq_epi32(cols, _mm256_add_epi32(_mm256_set1_epi32(c0), iota))) != -1)
        return 0;
    const __m256i h0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(whole + c0));
    if (i + 16 <= count &&
        _mm256_movemask_epi8(_mm256_cmpeq_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + i + 8)),
            _mm256_add_epi32(_mm256_set1_epi32(c0 + 8), iota))) == -1) {
        // Half-pixel steps: whole[c0 + 2k] = whole[c0] + k and whole[c0 + 2k + 1]
        // = whole[c0 + 1] + k.
        const __m256i pair =
            _mm256_permutevar8x32_epi32(h0, _mm256_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1));
        const __m256i steps = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
        const __m256i h1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(whole + c0 + 8));
        const __m256i same = _mm256_and_si256(
            _mm256_cmpeq_epi32(h0, _mm256_add_epi32(pair, steps)),
            _mm256_cmpeq_epi32(
                h1, _mm256_add_epi32(pair, _mm256_add_epi32(steps, _mm256_set1_epi32(4)))));
        const float* w = weights + 4 * std::ptrdiff_t(c0);
        Rgb8 a, o;
        if (_mm256_movemask_epi8(same) == -1 && SameWeights(w, 8) &&
            (HalfStepBlock<kDeep>(world, w, whole + c0, wy, liveRows, rowOf, a, o) ||
             (SharedWeightColumns<kDeep>(world, w, whole[c0], wy, liveRows, rowOf, a) &&
              SharedWeightColumns<kDeep>(world, w + 4, whole[c0 + 1], wy, liveRows, rowOf, o)))) {
            // Entry i + 2k is lane k of a, entry i + 2k + 1 lane k of o.
            const auto store = [](__m256 even, __m256 odd, float* to) {
                const __m256 lo = _mm256_unpacklo_ps(even, odd), hi = _mm256_unpackhi_ps(even, odd);
                _mm256_storeu_ps(to, _mm256_permute2f128_ps(lo, hi, 0x20));
                _mm256_storeu_ps(to + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
            };
            store(a.r, o.r, r + i);
            store(a.g, o.g, g + i);
            store(a.b, o.b, b + i);
            return 16;
        }
    }
    // Whole-pixel steps: whole[c0 + k] = whole[c0] + k, one set of weights.
    if (_mm256_movemask_epi8(
            _mm256_cmpeq_epi32(h0, _mm256_add_epi32(_mm256_set1_epi32(whole[c0]), iota))) != -1)
        return 0;
    const float* w = weights + 4 * std::ptrdiff_t(c0);
    const __m256i first =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
    __m256i same = _mm256_set1_epi32(-1);
    for (int m = 0; m < 4; ++m)
        same = _mm256_and_si256(
            same, _mm256_cmpeq_epi32(
                      first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8 * m))));
    Rgb8 a;
    if (_mm256_movemask_epi8(same) != -1 ||
        !SharedWeightColumns<kDeep>(world, w, whole[c0], wy, liveRows, rowOf, a))
        return 0;
    _mm256_storeu_ps(r + i, a.r);
    _mm256_storeu_ps(g + i, a.g);
    _mm256_storeu_ps(b + i, a.b);
    return 8;
}

template <bool kDeep>
int ColumnsRgbOf(const PF_LayerDef* world, const int* whole, const float* weights,
                 const int* columns, int i, int count, const float (&wy)[4], int liveRows,
                 const void* const (&rowOf)[4], float* r, float* g, float* b) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lastInner = _mm256_set1_epi32(world->width - 2);
    constexpr int kPixel = kDeep ? 8 : 4;
    for (; i + 8 <= count; i += 8) {
        if (const int done = SharedWeightRun<kDeep>(world, whole, weights, columns, i, count, wy,
                                                    liveRows, rowOf, r, g, b)) {
            i += done - 8;
            continue;
        }
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + i));
        const __m256i xi = _mm256_i32gather_epi32(whole, at, 4);
        // Each lane's run of four pixels from xi - 1 lies inside the row.
        const __m256i inner =
            _mm256_and_si256(_mm256_cmpgt_epi32(xi, zero), _mm256_cmpgt_epi32(lastInner, xi));
        if (_mm256_movemask_epi8(inner) != -1) return i;
        // The column weights of lanes 0-3 and 4-7, transposed.
        alignas(32) int lane[8], col[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lane), at);
        _mm256_store_si256(reinterpret_cast<__m256i*>(col), xi);
        __m128i q[8];
        for (int k = 0; k < 8; ++k)
            q[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 4 * lane[k]));
        __m256i wi[4];
        TransposeWords(q, wi);
        __m256 wx[4];
        for (int j = 0; j < 4; ++j) wx[j] = _mm256_castsi256_ps(wi[j]);
        RgbTapSums sums;
        // Every column is summed, also one whose weight is 0 in all lanes
        // (see BicubicChannelOf); rows whose weight is 0 are left out as the
        // four-lane sampler leaves them out.
        for (int row = 0; row < 4; ++row) {
            if (!(liveRows >> row & 1)) continue;
            const char* base = static_cast<const char*>(rowOf[row]);
            const char* first[8];
            for (int k = 0; k < 8; ++k) first[k] = base + std::ptrdiff_t(col[k] - 1) * kPixel;
            __m256i runs[8];
            PixelRuns<kDeep>(first, runs);
            const __m256 vy = _mm256_set1_ps(wy[row]);
            for (int j = 0; j < 4; ++j) {
                const Rgb8 v = RunColumn<kDeep>(runs, j);
                const __m256 w = _mm256_mul_ps(wx[j], vy);
                sums.Add(w, v);
            }
        }
        sums.Store<kDeep>(r + i, g + i, b + i);
    }
    return i;
}

// One channel of each lane's pixel and of its right-hand neighbour, from the
// lanes' addresses of that channel in the pixel, each pair in one load.
template <bool kDeep>
QUELLITH_SAMPLER8 void ChannelPairs(const char* const (&p)[8], __m256i& left, __m256i& right) {
    __m128i l[2], r[2];
    for (int h = 0; h < 2; ++h) {
        __m128i q[4];
        for (int k = 0; k < 4; ++k)
            q[k] = kDeep ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[4 * h + k]))
                         : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[4 * h + k]));
        if (kDeep) {
            // The channel is the low word of each pixel's first 32 bits.
            const __m128i l01 = _mm_unpacklo_epi32(q[0], q[1]),
                          l23 = _mm_unpacklo_epi32(q[2], q[3]);
            const __m128i r01 = _mm_unpackhi_epi32(q[0], q[1]),
                          r23 = _mm_unpackhi_epi32(q[2], q[3]);
            l[h] = _mm_unpacklo_epi64(l01, l23);
            r[h] = _mm_unpacklo_epi64(r01, r23);
        } else {
            const __m128i t01 = _mm_unpacklo_epi32(q[0], q[1]),
                          t23 = _mm_unpacklo_epi32(q[2], q[3]);
            l[h] = _mm_unpacklo_epi64(t01, t23);
            r[h] = _mm_unpackhi_epi64(t01, t23);
        }
    }
    const __m256i mask = _mm256_set1_epi32(kDeep ? 0xFFFF : 0xFF);
    left = _mm256_and_si256(_mm256_set_m128i(l[1], l[0]), mask);
    right = _mm256_and_si256(_mm256_set_m128i(r[1], r[0]), mask);
}

// The least of the eight lanes, in every lane.
QUELLITH_SAMPLER8 __m256i Least(__m256i v) {
    v = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
    v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
    return _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0xB1));
}

// The common case of BilinearChannelOf on 8-bit pixels where all eight
// lanes' 2 x 2 blocks start on one row or two neighbouring rows and within
// sixteen pixels of the leftmost (neighbouring rim pixels' positions mostly
// do): each of those rows and the one below is read as two 32-byte loads
// from the leftmost block's column, every lane's pixels picked out of them by
// its column and row; the channel values, and so the blend's operations, are
// those of the gathers. Returns false (nothing written) where the blocks are
// not so placed.
QUELLITH_SAMPLER8 bool NarrowBlocks(const PF_LayerDef* world, __m256i xi, __m256i yi,
                                    const int* channels, __m256 fx, __m256 fy, float* out) {
    // Each lane's row from the first one: 0, or 1 (lower); mostly all lanes
    // share lane 0's.
    __m256i firstRow = _mm256_permutevar8x32_epi32(yi, _mm256_setzero_si256());
    const bool oneRow = _mm256_movemask_epi8(_mm256_cmpeq_epi32(yi, firstRow)) == -1;
    if (!oneRow) {
        firstRow = Least(yi);
        if (_mm256_movemask_epi8(
                _mm256_cmpgt_epi32(_mm256_sub_epi32(yi, firstRow), _mm256_set1_epi32(1))) != 0)
            return false;
    }
    // The leftmost block's column, and each lane's column from it.
    const __m256i least = Least(xi);
    const int from = _mm_cvtsi128_si32(_mm256_castsi256_si128(least));
    const __m256i left = _mm256_sub_epi32(xi, least);
    // Both pixels of every block among the sixteen loaded, which lie in the row.
    if (from > world->width - 16 ||
        _mm256_movemask_epi8(_mm256_cmpgt_epi32(left, _mm256_set1_epi32(14))) != 0)
        return false;
    const int y = _mm_cvtsi128_si32(_mm256_castsi256_si128(firstRow));
    const int lastY = world->height - 1;
    const char* at = reinterpret_cast<const char*>(world->data) + std::ptrdiff_t(from) * 4;
    // Rows y, y + 1 and y + 2, a row below the last row being the last row.
    const auto rowAt = [&](int r) {
        return at + std::ptrdiff_t(r < lastY ? r : lastY) * world->rowbytes;
    };
    const __m256i right = _mm256_add_epi32(left, _mm256_set1_epi32(1));
    const __m256i leftHigh = _mm256_cmpgt_epi32(left, _mm256_set1_epi32(7));
    const __m256i rightHigh = _mm256_cmpgt_epi32(right, _mm256_set1_epi32(7));
    // Bits from a pixel's start to the lane's channel.
    const __m256i shift =
        _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(channels)), 3);
    const __m256i mask = _mm256_set1_epi32(0xFF);
    // The channel of each lane's left and right pixel on one row.
    const auto pixels = [&](const char* p, __m256i& l, __m256i& r) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const auto pick = [&](__m256i column, __m256i highLanes) {
            const __m256i px =
                _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, column),
                                   _mm256_permutevar8x32_epi32(high, column), highLanes);
            return _mm256_and_si256(_mm256_srlv_epi32(px, shift), mask);
        };
        l = pick(left, leftHigh);
        r = pick(right, rightHigh);
    };
    __m256i i00, i01, i10, i11;
    pixels(rowAt(y), i00, i01);
    pixels(rowAt(y + 1), i10, i11);
    if (!oneRow) {
        const __m256i lower = _mm256_cmpgt_epi32(yi, firstRow);
        // The lower lanes' top row is the upper lanes' bottom row.
        __m256i i20, i21;
        pixels(rowAt(y + 2), i20, i21);
        i00 = _mm256_blendv_epi8(i00, i10, lower);
        i01 = _mm256_blendv_epi8(i01, i11, lower);
        i10 = _mm256_blendv_epi8(i10, i20, lower);
        i11 = _mm256_blendv_epi8(i11, i21, lower);
    }
    const __m256 v00 = _mm256_cvtepi32_ps(i00), v01 = _mm256_cvtepi32_ps(i01);
    const __m256 v10 = _mm256_cvtepi32_ps(i10), v11 = _mm256_cvtepi32_ps(i11);
    const __m256 t = _mm256_add_ps(v00, _mm256_mul_ps(fx, _mm256_sub_ps(v01, v00)));
    const __m256 b = _mm256_add_ps(v10, _mm256_mul_ps(fx, _mm256_sub_ps(v11, v10)));
    _mm256_storeu_ps(out,
                     UnitChannel<false>(_mm256_add_ps(t, _mm256_mul_ps(fy, _mm256_sub_ps(b, t)))));
    return true;
}

template <bool kDeep>
QUELLITH_SAMPLER8 bool BilinearChannelOf(const PF_LayerDef* world, const float* xs, const float* ys,
                                         const int* channels, float* out) {
    const int lastX = world->width - 1, lastY = world->height - 1;
    const __m256 cx = Clamp(_mm256_loadu_ps(xs), float(lastX));
    const __m256 cy = Clamp(_mm256_loadu_ps(ys), float(lastY));
    const __m256i xi = _mm256_cvttps_epi32(cx), yi = _mm256_cvttps_epi32(cy);
    // Pixel xi + 2 exists in every lane: each row of a lane's 2 x 2 block is
    // one load from the lane's channel of its left pixel.
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(_mm256_set1_epi32(lastX - 1), xi)) != -1)
        return false;
    const __m256 fx = _mm256_sub_ps(cx, _mm256_cvtepi32_ps(xi));
    const __m256 fy = _mm256_sub_ps(cy, _mm256_cvtepi32_ps(yi));
    if (!kDeep && NarrowBlocks(world, xi, yi, channels, fx, fy, out)) return true;
    // Byte offsets of the lanes' channels from the world's start (the world
    // is below 2 GiB: checked by the caller), read by gathers.
    const int* data = static_cast<const int*>(static_cast<const void*>(world->data));
    const int rowbytes = int(world->rowbytes);
    constexpr int kPixel = kDeep ? 8 : 4, kChannel = kDeep ? 2 : 1;
    const __m256i channel = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channels));
    const __m256i top =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(yi, _mm256_set1_epi32(rowbytes)),
                                          _mm256_mullo_epi32(xi, _mm256_set1_epi32(kPixel))),
                         _mm256_mullo_epi32(channel, _mm256_set1_epi32(kChannel)));
    const __m256i bottom =
        _mm256_add_epi32(top, _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(lastY), yi),
                                               _mm256_set1_epi32(rowbytes)));
    const __m256i right = _mm256_set1_epi32(kPixel);
    const __m256i mask = _mm256_set1_epi32(kDeep ? 0xFFFF : 0xFF);
    const auto at = [&](__m256i offset) {
        return _mm256_and_si256(_mm256_i32gather_epi32(data, offset, 1), mask);
    };
    const __m256i i00 = at(top), i01 = at(_mm256_add_epi32(top, right));
    const __m256i i10 = at(bottom), i11 = at(_mm256_add_epi32(bottom, right));
    const __m256 v00 = _mm256_cvtepi32_ps(i00), v01 = _mm256_cvtepi32_ps(i01);
    const __m256 v10 = _mm256_cvtepi32_ps(i10), v11 = _mm256_cvtepi32_ps(i11);
    const __m256 t = _mm256_add_ps(v00, _mm256_mul_ps(fx, _mm256_sub_ps(v01, v00)));
    const __m256 b = _mm256_add_ps(v10, _mm256_mul_ps(fx, _mm256_sub_ps(v11, v10)));
    _mm256_storeu_ps(out,
                     UnitChannel<kDeep>(_mm256_add_ps(t, _mm256_mul_ps(fy, _mm256_sub_ps(b, t)))));
    return true;
}

// PixelRuns of one row, its loads written out so that the lanes' addresses
// stay in registers: the runs of four whole pixels read `step` bytes on from
// p[k], as words (see RunColumn).
template <bool kDeep>
QUELLITH_SAMPLER8 void PixelRow(const char* const (&p)[8], std::ptrdiff_t step,
                                __m256i (&words)[8]) {
    const auto pair = [&](int k, int at) {
        return LoadPair(p[k] + step + at, p[k + 4] + step + at);
    };
    if (!kDeep) {
        __m256i w[4];
        TransposePairs(pair(0, 0), pair(1, 0), pair(2, 0), pair(3, 0), w);
        for (int j = 0; j < 4; ++j) words[j] = w[j];
        return;
    }
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
        // Pixels 2 x half and 2 x half + 1 of every run, two words each.
        __m256i w[4];
        const int at = 16 * half;
        TransposePairs(pair(0, at), pair(1, at), pair(2, at), pair(3, at), w);
        words[2 * half] = w[0];
        words[2 * half + 4] = w[1];
        words[2 * half + 1] = w[2];
        words[2 * half + 5] = w[3];
    }
}

// Red, green and blue of the bicubic sampler at (xs[k], ys[k]), eight
// positions at a time from entry i while every position's runs of four
// pixels from column xi - 1 and rows yi - 1 .. yi + 2 lie inside the world;
// returns where it stopped (that group unwritten).
template <bool kDeep>
int BicubicRgbOf(const PF_LayerDef* world, const float* xs, const float* ys, int i, int count,
                 float* r, float* g, float* b) {
    const float lastX = float(world->width - 1), lastY = float(world->height - 1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i innerX = _mm256_set1_epi32(world->width - 2);
    const __m256i innerY = _mm256_set1_epi32(world->height - 2);
    constexpr int kPixel = kDeep ? 8 : 4;
    const std::ptrdiff_t rowbytes = world->rowbytes;
    const char* data = reinterpret_cast<const char*>(world->data);
    // A world below 2 GiB: every tap's byte offset from its start is an int.
    const bool small = std::int64_t(world->height) * std::llabs(rowbytes) <= INT32_MAX - 64;
    for (; i + 8 <= count; i += 8) {
        const __m256 cx = Clamp(_mm256_loadu_ps(xs + i), lastX);
        const __m256 cy = Clamp(_mm256_loadu_ps(ys + i), lastY);
        const __m256i xi = _mm256_cvttps_epi32(cx), yi = _mm256_cvttps_epi32(cy);
        const __m256i inner = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpgt_epi32(xi, zero), _mm256_cmpgt_epi32(innerX, xi)),
            _mm256_and_si256(_mm256_cmpgt_epi32(yi, zero), _mm256_cmpgt_epi32(innerY, yi)));
        if (_mm256_movemask_epi8(inner) != -1) return i;
        __m256 wx[4], wy[4];
        FractionWeights(_mm256_sub_ps(cx, _mm256_cvtepi32_ps(xi)), wx);
        FractionWeights(_mm256_sub_ps(cy, _mm256_cvtepi32_ps(yi)), wy);
        alignas(32) int at[8];
        const char* first[8];
        if (small) {
            _mm256_store_si256(
                reinterpret_cast<__m256i*>(at),
                _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(yi, _mm256_set1_epi32(1)),
                                                    _mm256_set1_epi32(int(rowbytes))),
                                 _mm256_mullo_epi32(_mm256_sub_epi32(xi, _mm256_set1_epi32(1)),
                                                    _mm256_set1_epi32(kPixel))));
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) first[k] = data + at[k];
        } else {
            alignas(32) int row[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(at), xi);
            _mm256_store_si256(reinterpret_cast<__m256i*>(row), yi);
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k)
                first[k] = data + std::ptrdiff_t(row[k] - 1) * rowbytes +
                           std::ptrdiff_t(at[k] - 1) * kPixel;
        }
        // Every tap is summed (see BicubicChannelsOf).
        RgbTapSums sums;
#pragma GCC unroll 4
        for (int row = 0; row < 4; ++row) {
            __m256i runs[8];
            PixelRow<kDeep>(first, row * rowbytes, runs);
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                const Rgb8 v = RunColumn<kDeep>(runs, j);
                const __m256 w = _mm256_mul_ps(wx[j], wy[row]);
                sums.Add(w, v);
            }
        }
        sums.Store<kDeep>(r + i, g + i, b + i);
    }
    return i;
}

// The red, green and blue words of eight lanes' pixel pairs (a pixel and its
// right-hand neighbour, read in one load from the left pixel's address):
// 8 bits, each pair two words; 16 bits, four (alpha | red << 16, then green |
// blue << 16, for the left pixel and then the right).
template <bool kDeep>
QUELLITH_SAMPLER8 void RgbPairs(const char* const (&p)[8], Rgb8& left, Rgb8& right) {
    __m256i r[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        if (kDeep) {
            r[k] = LoadPair(p[k], p[k + 4]);
        } else {
            r[k] = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[k]))),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[k + 4])), 1);
        }
    }
    __m256i w[4];
    TransposePairs(r[0], r[1], r[2], r[3], w);
    const __m256i word = _mm256_set1_epi32(0xFFFF), byte = _mm256_set1_epi32(0xFF);
    const auto of8 = [&](__m256i v) -> Rgb8 {
        return {_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 8), byte)),
                _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 16), byte)),
                _mm256_cvtepi32_ps(_mm256_srli_epi32(v, 24))};
    };
    const auto of16 = [&](__m256i l, __m256i h) -> Rgb8 {
        return {_mm256_cvtepi32_ps(_mm256_srli_epi32(l, 16)),
                _mm256_cvtepi32_ps(_mm256_and_si256(h, word)),
                _mm256_cvtepi32_ps(_mm256_srli_epi32(h, 16))};
    };
    if (kDeep) {
        left = of16(w[0], w[1]);
        right = of16(w[2], w[3]);
    } else {
        left = of8(w[0]);
        right = of8(w[1]);
    }
}

// The bilinear blend of one channel, then its 0..1 value (BilinearUnit).
template <bool kDeep>
QUELLITH_SAMPLER8 __m256 BilinearOf(__m256 v00, __m256 v01, __m256 v10, __m256 v11, __m256 fx,
                                    __m256 fy) {
    const __m256 t = _mm256_add_ps(v00, _mm256_mul_ps(fx, _mm256_sub_ps(v01, v00)));
    const __m256 b = _mm256_add_ps(v10, _mm256_mul_ps(fx, _mm256_sub_ps(v11, v10)));
    return UnitChannel<kDeep>(_mm256_add_ps(t, _mm256_mul_ps(fy, _mm256_sub_ps(b, t))));
}

// Red, green and blue of the bilinear sampler at (xs[k], ys[k]), eight
// positions at a time from entry i while every position's right-hand
// neighbour lies inside its row (BilinearLanes' common case: each row of a
// lane's 2 x 2 block one load, the row below the last row being the last
// row); returns where it stopped (that group unwritten).
template <bool kDeep>
int BilinearRgbOf(const PF_LayerDef* world, const float* xs, const float* ys, int i, int count,
                  float* r, float* g, float* b) {
    const int lastX = world->width - 1, lastY = world->height - 1;
    constexpr int kPixel = kDeep ? 8 : 4;
    const std::ptrdiff_t rowbytes = world->rowbytes;
    const char* data = reinterpret_cast<const char*>(world->data);
    for (; i + 8 <= count; i += 8) {
        const __m256 cx = Clamp(_mm256_loadu_ps(xs + i), float(lastX));
        const __m256 cy = Clamp(_mm256_loadu_ps(ys + i), float(lastY));
        const __m256i xi = _mm256_cvttps_epi32(cx), yi = _mm256_cvttps_epi32(cy);
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(_mm256_set1_epi32(lastX), xi)) != -1) return i;
        const __m256 fx = _mm256_sub_ps(cx, _mm256_cvtepi32_ps(xi));
        const __m256 fy = _mm256_sub_ps(cy, _mm256_cvtepi32_ps(yi));
        alignas(32) int col[8], row[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(col), xi);
        _mm256_store_si256(reinterpret_cast<__m256i*>(row), yi);
        const char *top[8], *bottom[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            top[k] = data + std::ptrdiff_t(row[k]) * rowbytes + std::ptrdiff_t(col[k]) * kPixel;
            bottom[k] = row[k] < lastY ? top[k] + rowbytes : top[k];
        }
        Rgb8 a, c, d, e;
        RgbPairs<kDeep>(top, a, c);
        RgbPairs<kDeep>(bottom, d, e);
        _mm256_storeu_ps(r + i, BilinearOf<kDeep>(a.r, c.r, d.r, e.r, fx, fy));
        _mm256_storeu_ps(g + i, BilinearOf<kDeep>(a.g, c.g, d.g, e.g, fx, fy));
        _mm256_storeu_ps(b + i, BilinearOf<kDeep>(a.b, c.b, d.b, e.b, fx, fy));
    }
    return i;
}

}  // namespace

int BicubicRgb8(const PF_LayerDef* world, bool deep, const float* xs, const float* ys, int i,
                int count, float* r, float* g, float* b) {
    return deep ? BicubicRgbOf<true>(world, xs, ys, i, count, r, g, b)
                : BicubicRgbOf<false>(world, xs, ys, i, count, r, g, b);
}

// BilinearChannelOf over a list, eight positions at a time from entry i;
// returns where it stopped.
template <bool kDeep>
int BilinearChannelsOf(const PF_LayerDef* world, const float* xs, const float* ys,
                       const int* channels, int i, int count, float* out) {
    for (; i + 8 <= count; i += 8)
        if (!BilinearChannelOf<kDeep>(world, xs + i, ys + i, channels + i, out + i)) return i;
    return i;
}

int BilinearRgb8(const PF_LayerDef* world, bool deep, const float* xs, const float* ys, int i,
                 int count, float* r, float* g, float* b) {
    return deep ? BilinearRgbOf<true>(world, xs, ys, i, count, r, g, b)
                : BilinearRgbOf<false>(world, xs, ys, i, count, r, g, b);
}

int BilinearChannel8(const PF_LayerDef* world, bool deep, const float* xs, const float* ys,
                     const int* channels, int i, int count, float* out) {
    if (std::int64_t(world->height) * std::llabs(world->rowbytes) > INT32_MAX - 64) return i;
    return deep ? BilinearChannelsOf<true>(world, xs, ys, channels, i, count, out)
                : BilinearChannelsOf<false>(world, xs, ys, channels, i, count, out);
}

int ColumnsRgb8(const PF_LayerDef* world, bool deep, const int* whole, const float* weights,
                const int* columns, int i, int count, const float (&wy)[4], int liveRows,
                const void* const (&rowOf)[4], float* r, float* g, float* b) {
    return deep ? ColumnsRgbOf<true>(world, whole, weights, columns, i, count, wy, liveRows, rowOf,
                                     r, g, b)
                : ColumnsRgbOf<false>(world, whole, weights, columns, i, count, wy, liveRows, rowOf,
                                      r, g, b);
}

int BicubicChannel8(const PF_LayerDef* world, bool deep, const float* xs, const float* ys,
                    const int* channels, int i, int count, float* out) {
    return deep ? BicubicChannelsOf<true>(world, xs, ys, channels, i, count, out)
                : BicubicChannelsOf<false>(world, xs, ys, channels, i, count, out);
}

}  // namespace quellith::avx2

#pragma GCC pop_options
#endif
