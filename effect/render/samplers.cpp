// The four Source Layer samplers. The four channels of a pixel travel in one
// SSE2 vector (lanes alpha, red, green, blue, as in memory); every lane does
// exactly the scalar operations of the plain sampler, in the same order, so the
// results equal a channel-by-channel float implementation bit for bit.
#include "samplers.h"

#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "avx2_kernels.h"
#include "pixel_simd.h"

namespace quellith {
namespace {

// The four-lane samplers are inlined into their one loop: called, they pass
// the lanes' pointers and results through the stack.
#if defined(__GNUC__)
#define QUELLITH_SAMPLER_INLINE inline __attribute__((always_inline))
#define QUELLITH_SAMPLER_NOINLINE __attribute__((noinline))
#else
#define QUELLITH_SAMPLER_INLINE inline
#define QUELLITH_SAMPLER_NOINLINE
#endif

// Clamps a coordinate into 0 .. last (as floats). maxss/minss return their
// second operand when the first is NaN, so a NaN position reads pixel 0
// instead of reaching an undefined float-to-int conversion.
inline float ClampCoordinate(float v, float last) {
    __m128 c = _mm_max_ss(_mm_set_ss(v), _mm_setzero_ps());
    return _mm_cvtss_f32(_mm_min_ss(c, _mm_set_ss(last)));
}

inline int ClampIndex(int i, int last) { return i < 0 ? 0 : (i > last ? last : i); }

template <class Px>
Px SampleBilinear(const PF_LayerDef* world, float x, float y) {
    const int lastX = world->width - 1, lastY = world->height - 1;
    x = ClampCoordinate(x, float(lastX));
    y = ClampCoordinate(y, float(lastY));
    const int xi = int(x), yi = int(y);
    const float fx = x - float(xi), fy = y - float(yi);
    const int x1 = xi + 1 > lastX ? lastX : xi + 1;
    const int y1 = yi + 1 > lastY ? lastY : yi + 1;

    const Px* r0 = WorldRow<Px>(world, yi);
    const Px* r1 = WorldRow<Px>(world, y1);
    const __m128 p00 = simd::LoadPixel(r0 + xi), p01 = simd::LoadPixel(r0 + x1);
    const __m128 p10 = simd::LoadPixel(r1 + xi), p11 = simd::LoadPixel(r1 + x1);
    const __m128 vfx = _mm_set1_ps(fx), vfy = _mm_set1_ps(fy);
    const __m128 top = _mm_add_ps(p00, _mm_mul_ps(vfx, _mm_sub_ps(p01, p00)));
    const __m128 bottom = _mm_add_ps(p10, _mm_mul_ps(vfx, _mm_sub_ps(p11, p10)));
    const __m128 value = _mm_add_ps(top, _mm_mul_ps(vfy, _mm_sub_ps(bottom, top)));
    return simd::StorePixel<Px>(value);
}

template <class Px>
Px SampleBicubic(const PF_LayerDef* world, float x, float y) {
    const int lastX = world->width - 1, lastY = world->height - 1;
    x = ClampCoordinate(x, float(lastX));
    y = ClampCoordinate(y, float(lastY));
    const int xi = int(x), yi = int(y);
    const float fx = x - float(xi), fy = y - float(yi);

    // The column weights and indices are the same in every row. A tap whose
    // row or column weight is exactly 0 is left out: its weight w is +-0, so
    // it would add +-0 to both sums, which (starting from +0, and never -0
    // after that) leaves them unchanged. At a whole-pixel fraction only one
    // row or column of the four remains.
    float wx[4];
    int cols[4];
    int taps = 0;
    for (int j = -1; j <= 2; ++j) {
        const float w = CubicWeight(std::fabs(fx - float(j)));
        if (w == 0.0f) continue;
        wx[taps] = w;
        cols[taps] = ClampIndex(xi + j, lastX);
        ++taps;
    }
    float weightSum = 0.0f;
    __m128 sum = _mm_setzero_ps();
    for (int i = -1; i <= 2; ++i) {
        const float wy = CubicWeight(std::fabs(fy - float(i)));
        if (wy == 0.0f) continue;
        const Px* row = WorldRow<Px>(world, ClampIndex(yi + i, lastY));
        for (int j = 0; j < taps; ++j) {
            const float w = wx[j] * wy;
            weightSum += w;
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w), simd::LoadPixel(row + cols[j])));
        }
    }
    if (weightSum > 0.001f) sum = _mm_div_ps(sum, _mm_set1_ps(weightSum));
    return simd::StorePixel<Px>(sum);
}

// ---- Four positions at a time, one per lane ------------------------------

// Red, green and blue of four pixels (one per lane) as integer lanes.
struct RgbLanes {
    __m128i r, g, b;
};

// The lanes are put together in registers (a vector load of words just
// stored one by one would stall on the stores).
inline __m128i Word(const void* p) {
    int32_t bits;
    std::memcpy(&bits, p, 4);
    return _mm_cvtsi32_si128(bits);
}

// Red, green and blue of four 8-bit pixels held one per 32-bit lane.
inline RgbLanes RgbOfWords(__m128i v) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    return {_mm_and_si128(_mm_srli_epi32(v, 8), byte), _mm_and_si128(_mm_srli_epi32(v, 16), byte),
            _mm_srli_epi32(v, 24)};
}

// Red, green and blue of four 16-bit pixels, given as the lanes' first words
// (alpha | red << 16) and second words (green | blue << 16).
inline RgbLanes RgbOfWordPairs(__m128i l, __m128i h) {
    return {_mm_srli_epi32(l, 16), _mm_and_si128(h, _mm_set1_epi32(0xFFFF)), _mm_srli_epi32(h, 16)};
}

inline RgbLanes GatherRgb(const PF_Pixel* const (&p)[4]) {
    return RgbOfWords(_mm_unpacklo_epi64(_mm_unpacklo_epi32(Word(p[0]), Word(p[1])),
                                         _mm_unpacklo_epi32(Word(p[2]), Word(p[3]))));
}

inline RgbLanes GatherRgb(const PF_Pixel16* const (&p)[4]) {
    // Each pixel is two words: alpha | red << 16, then green | blue << 16.
    const auto load = [](const PF_Pixel16* q) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
    };
    const __m128i t01 = _mm_unpacklo_epi32(load(p[0]), load(p[1]));
    const __m128i t23 = _mm_unpacklo_epi32(load(p[2]), load(p[3]));
    return RgbOfWordPairs(_mm_unpacklo_epi64(t01, t23), _mm_unpackhi_epi64(t01, t23));
}

// Four pixels (one per lane) and their right-hand neighbours, each pair
// read in one load from the address of the left pixel.
struct RgbLanePairs {
    RgbLanes left, right;
};

inline RgbLanePairs GatherRgbPairs(const PF_Pixel* const (&p)[4]) {
    const auto load = [](const PF_Pixel* q) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
    };
    // Each load holds left | right << 32.
    const __m128i t01 = _mm_unpacklo_epi32(load(p[0]), load(p[1]));
    const __m128i t23 = _mm_unpacklo_epi32(load(p[2]), load(p[3]));
    return {RgbOfWords(_mm_unpacklo_epi64(t01, t23)), RgbOfWords(_mm_unpackhi_epi64(t01, t23))};
}

inline RgbLanePairs GatherRgbPairs(const PF_Pixel16* const (&p)[4]) {
    const auto load = [](const PF_Pixel16* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    // Each load holds the left pixel's two words, then the right pixel's.
    const __m128i q0 = load(p[0]), q1 = load(p[1]), q2 = load(p[2]), q3 = load(p[3]);
    const __m128i l01 = _mm_unpacklo_epi32(q0, q1), l23 = _mm_unpacklo_epi32(q2, q3);
    const __m128i r01 = _mm_unpackhi_epi32(q0, q1), r23 = _mm_unpackhi_epi32(q2, q3);
    return {RgbOfWordPairs(_mm_unpacklo_epi64(l01, l23), _mm_unpackhi_epi64(l01, l23)),
            RgbOfWordPairs(_mm_unpacklo_epi64(r01, r23), _mm_unpackhi_epi64(r01, r23))};
}

// The 4 x 4 transpose of 32-bit words: words[j] holds word j of q0 .. q3.
template <std::size_t N>
inline void TransposeWords(__m128i q0, __m128i q1, __m128i q2, __m128i q3, __m128i (&words)[N]) {
    static_assert(N >= 4, "four words at least");
    const __m128i t0 = _mm_unpacklo_epi32(q0, q1), t1 = _mm_unpacklo_epi32(q2, q3);
    const __m128i t2 = _mm_unpackhi_epi32(q0, q1), t3 = _mm_unpackhi_epi32(q2, q3);
    words[0] = _mm_unpacklo_epi64(t0, t1);
    words[1] = _mm_unpackhi_epi64(t0, t1);
    words[2] = _mm_unpacklo_epi64(t2, t3);
    words[3] = _mm_unpackhi_epi64(t2, t3);
}

// Four lanes' runs of four neighbouring pixels (each run read in one or two
// loads from the address of its first pixel) as one word vector per column:
// lane k of words[j] is pixel j of lane k's run (at 16 bits, words[j] and
// words[j + 4] hold the two words of each).
inline void GatherRuns(const PF_Pixel* const (&p)[4], __m128i (&words)[8]) {
    const auto load = [](const PF_Pixel* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    TransposeWords(load(p[0]), load(p[1]), load(p[2]), load(p[3]), words);
}

inline void GatherRuns(const PF_Pixel16* const (&p)[4], __m128i (&words)[8]) {
    const auto load = [](const PF_Pixel16* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    for (int half = 0; half < 2; ++half) {
        // Pixels 2 x half and 2 x half + 1 of every run.
        const __m128i q0 = load(p[0] + 2 * half), q1 = load(p[1] + 2 * half);
        const __m128i q2 = load(p[2] + 2 * half), q3 = load(p[3] + 2 * half);
        const __m128i l01 = _mm_unpacklo_epi32(q0, q1), l23 = _mm_unpacklo_epi32(q2, q3);
        const __m128i r01 = _mm_unpackhi_epi32(q0, q1), r23 = _mm_unpackhi_epi32(q2, q3);
        words[2 * half] = _mm_unpacklo_epi64(l01, l23);
        words[2 * half + 4] = _mm_unpackhi_epi64(l01, l23);
        words[2 * half + 1] = _mm_unpacklo_epi64(r01, r23);
        words[2 * half + 5] = _mm_unpackhi_epi64(r01, r23);
    }
}

inline RgbLanes RunColumn(const __m128i (&words)[8], int j, const PF_Pixel*) {
    return RgbOfWords(words[j]);
}
inline RgbLanes RunColumn(const __m128i (&words)[8], int j, const PF_Pixel16*) {
    return RgbOfWordPairs(words[j], words[j + 4]);
}

struct RgbFloats {
    __m128 r, g, b;
};

inline RgbFloats ToFloats(const RgbLanes& c) {
    return {_mm_cvtepi32_ps(c.r), _mm_cvtepi32_ps(c.g), _mm_cvtepi32_ps(c.b)};
}

// ClampCoordinate on four lanes (NaN gives 0 as there).
inline __m128 ClampCoordinates(__m128 v, float last) {
    return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(last));
}

// The two pieces of CubicWeight on four lanes, each evaluated as written.
inline __m128 CubicNear(__m128 t) {
    return _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(1.5f), t), t), t),
                                 _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.5f), t), t)),
                      _mm_set1_ps(1.0f));
}

inline __m128 CubicFar(__m128 t) {
    return _mm_add_ps(
        _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(-0.5f), t), t), t),
                              _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.5f), t), t)),
                   _mm_mul_ps(_mm_set1_ps(4.0f), t)),
        _mm_set1_ps(2.0f));
}

inline __m128 Abs(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

// The weights CubicWeight(|f - j|) of the taps j = -1 .. 2 at fractions f in
// [0, 1), as w[j + 1]. Which piece each tap takes is fixed: |f + 1| lies in
// [1, 2], |f| in [0, 1), |f - 1| in (0, 1] and |f - 2| in [1, 2] (rounding
// can reach the ends 1 and 2), and both pieces give +0 at 1; so every weight
// has the bits CubicWeight gives, without evaluating the other piece.
inline void FractionWeights(__m128 f, __m128 (&w)[4]) {
    w[0] = CubicFar(Abs(_mm_sub_ps(f, _mm_set1_ps(-1.0f))));
    w[1] = CubicNear(Abs(_mm_sub_ps(f, _mm_set1_ps(0.0f))));
    w[2] = CubicNear(Abs(_mm_sub_ps(f, _mm_set1_ps(1.0f))));
    w[3] = CubicFar(Abs(_mm_sub_ps(f, _mm_set1_ps(2.0f))));
}

// The channel rule of StorePixel, then the 0..1 value of that channel.
template <class Px>
inline __m128 UnitChannel(__m128 v) {
    const __m128 c = _mm_cvtepi32_ps(simd::ToChannels(v, Depth<Px>::kFullScale));
    if (Depth<Px>::kFullScale == 255.0f) return _mm_div_ps(c, _mm_set1_ps(255.0f));
    return _mm_mul_ps(c, _mm_set1_ps(1.0f / 32768.0f));
}

// Clamped positions of four lanes split into whole pixels and fractions.
struct LanePositions {
    alignas(16) int xi[4];
    alignas(16) int yi[4];
    __m128 fx, fy;
};

inline LanePositions SplitPositions(const PF_LayerDef* world, __m128 x, __m128 y) {
    LanePositions p;
    x = ClampCoordinates(x, float(world->width - 1));
    y = ClampCoordinates(y, float(world->height - 1));
    const __m128i xi = _mm_cvttps_epi32(x), yi = _mm_cvttps_epi32(y);
    _mm_store_si128(reinterpret_cast<__m128i*>(p.xi), xi);
    _mm_store_si128(reinterpret_cast<__m128i*>(p.yi), yi);
    p.fx = _mm_sub_ps(x, _mm_cvtepi32_ps(xi));
    p.fy = _mm_sub_ps(y, _mm_cvtepi32_ps(yi));
    return p;
}

// The bilinear blend of one channel of four lanes' 2 x 2 blocks, then its
// 0..1 value.
template <class Px>
inline __m128 BilinearUnit(__m128 v00, __m128 v01, __m128 v10, __m128 v11, __m128 fx, __m128 fy) {
    const __m128 top = _mm_add_ps(v00, _mm_mul_ps(fx, _mm_sub_ps(v01, v00)));
    const __m128 bottom = _mm_add_ps(v10, _mm_mul_ps(fx, _mm_sub_ps(v11, v10)));
    return UnitChannel<Px>(_mm_add_ps(top, _mm_mul_ps(fy, _mm_sub_ps(bottom, top))));
}

template <class Px>
QUELLITH_SAMPLER_INLINE RgbFloats BilinearLanes(const PF_LayerDef* world, __m128 x, __m128 y) {
    const int lastX = world->width - 1, lastY = world->height - 1;
    const LanePositions p = SplitPositions(world, x, y);
    RgbFloats a, b, c, d;
    const __m128i xi = _mm_load_si128(reinterpret_cast<const __m128i*>(p.xi));
    if (_mm_movemask_epi8(_mm_cmplt_epi32(xi, _mm_set1_epi32(lastX))) == 0xFFFF) {
        // Every lane's right-hand neighbour xi + 1 is inside the row: each row
        // of a lane's 2 x 2 block is one load.
        const Px *top[4], *bottom[4];
        for (int k = 0; k < 4; ++k) {
            top[k] = WorldRow<Px>(world, p.yi[k]) + p.xi[k];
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

// ---- One channel per lane ---------------------------------------------------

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

// Bit j set where weight w[j] is exactly 0 (either sign) in every lane: the
// four lanes' zero tests of each tap packed into one 32-bit lane.
inline int DeadTaps(const __m128 (&w)[4]) {
    const __m128 zero = _mm_setzero_ps();
    const auto isZero = [&](int j) { return _mm_castps_si128(_mm_cmpeq_ps(w[j], zero)); };
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(isZero(0), isZero(1)),
                                          _mm_packs_epi32(isZero(2), isZero(3)));
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(bytes, _mm_set1_epi32(-1))));
}

// Bit j set where weight w[j] is nonzero in some lane.
inline int LiveTaps(const __m128 (&w)[4]) { return ~DeadTaps(w) & 0xF; }

// The column side of the four-lane bicubic samplers: positions, column
// weights and which columns are live. As in the one-position sampler, a row
// or column whose weight is exactly 0 in every lane adds +-0 to every sum and
// is left out (a row of undisplaced pixels at whole-pixel heights needs one
// row of four). Where every lane's run of reads from column xi - 1 stays
// inside the row up to pixel xi + 1 + reach, each lane's four pixels of a row
// are read together (`inner`); elsewhere each column is clamped and read on
// its own.
struct CubicColumns {
    LanePositions p;
    __m128 wx[4];
    int live = 0;  // bit j: column xi - 1 + j has a nonzero weight in some lane
    bool inner;
    int cols[4][4];  // clamped column j of lane k, set where not inner
};

// Which of the columns c.wx are live, whether the lanes' runs are inner, and
// where not, every lane's clamped columns; from c.p.xi and c.wx.
QUELLITH_SAMPLER_INLINE void MarkColumns(const PF_LayerDef* world, int reach, CubicColumns& c) {
    const int lastX = world->width - 1;
    c.live = LiveTaps(c.wx);
    const __m128i xi = _mm_load_si128(reinterpret_cast<const __m128i*>(c.p.xi));
    c.inner = _mm_movemask_epi8(
                  _mm_and_si128(_mm_cmpgt_epi32(xi, _mm_setzero_si128()),
                                _mm_cmplt_epi32(xi, _mm_set1_epi32(lastX - reach)))) == 0xFFFF;
    if (!c.inner)
        for (int j = -1; j <= 2; ++j)
            for (int k = 0; k < 4; ++k) c.cols[j + 1][k] = ClampIndex(c.p.xi[k] + j, lastX);
}

QUELLITH_SAMPLER_INLINE void SetUpColumns(const PF_LayerDef* world, __m128 x, __m128 y, int reach,
                                          CubicColumns& c) {
    c.p = SplitPositions(world, x, y);
    FractionWeights(c.p.fx, c.wx);
    MarkColumns(world, reach, c);
}

// Rows yi - 1 + i (i = 0 .. 3) of four lanes, clamped to the world. Where
// every lane's four rows lie inside it, each row is found from the lane's
// first one by a step of the row bytes; elsewhere each is clamped on its own.
class LaneRows {
  public:
    LaneRows(const PF_LayerDef* world, const int (&yi)[4]) : world_(world), yi_(yi) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(yi));
        inner_ = _mm_movemask_epi8(_mm_and_si128(
                     _mm_cmpgt_epi32(v, _mm_setzero_si128()),
                     _mm_cmplt_epi32(v, _mm_set1_epi32(world->height - 2)))) == 0xFFFF;
        if (inner_)
            for (int k = 0; k < 4; ++k)
                top_[k] = reinterpret_cast<const char*>(world->data) +
                          std::ptrdiff_t(yi[k] - 1) * world->rowbytes;
    }

    template <class Px>
    QUELLITH_SAMPLER_INLINE void Get(int i, const Px* (&rows)[4]) const {
        if (inner_) {
            const std::ptrdiff_t step = std::ptrdiff_t(i) * world_->rowbytes;
            for (int k = 0; k < 4; ++k) rows[k] = reinterpret_cast<const Px*>(top_[k] + step);
        } else {
            for (int k = 0; k < 4; ++k)
                rows[k] = WorldRow<Px>(world_, ClampIndex(yi_[k] + i - 1, world_->height - 1));
        }
    }

  private:
    const PF_LayerDef* world_;
    const int (&yi_)[4];
    bool inner_;
    const char* top_[4] = {};
};

// The end of the bicubic samplers for one channel: lanes whose weight sum
// is above 0.001 are divided by it, the others kept; then the channel's
// 0..1 value.
template <class Px>
QUELLITH_SAMPLER_INLINE __m128 FinishChannel(__m128 weightSum, __m128 sum) {
    const __m128 divide = _mm_cmpgt_ps(weightSum, _mm_set1_ps(0.001f));
    const __m128 q = _mm_div_ps(sum, weightSum);
    return UnitChannel<Px>(_mm_or_ps(_mm_and_ps(divide, q), _mm_andnot_ps(divide, sum)));
}

template <class Px>
QUELLITH_SAMPLER_INLINE RgbFloats FinishRgb(__m128 weightSum, const RgbFloats& sum) {
    return {FinishChannel<Px>(weightSum, sum.r), FinishChannel<Px>(weightSum, sum.g),
            FinishChannel<Px>(weightSum, sum.b)};
}

// The weighted sums of the bicubic samplers over the columns `c` and the
// rows whose weights are wy[i] (row yi - 1 + i of each lane, given by
// rowsAt(i, rows)), then the division by the weight sum and the channel rule.
template <class Px, class RowsAt>
QUELLITH_SAMPLER_INLINE RgbFloats BicubicSums(const CubicColumns& c, const __m128 (&wy)[4],
                                              RowsAt rowsAt) {
    __m128 weightSum = _mm_setzero_ps();
    __m128 sr = _mm_setzero_ps(), sg = _mm_setzero_ps(), sb = _mm_setzero_ps();
    for (int i = 0; i < 4; ++i) {
        if (_mm_movemask_ps(_mm_cmpeq_ps(wy[i], _mm_setzero_ps())) == 0xF) continue;
        const Px* rows[4];
        rowsAt(i, rows);
        __m128i runs[8];
        if (c.inner) {
            const Px* first[4] = {rows[0] + (c.p.xi[0] - 1), rows[1] + (c.p.xi[1] - 1),
                                  rows[2] + (c.p.xi[2] - 1), rows[3] + (c.p.xi[3] - 1)};
            GatherRuns(first, runs);
        }
        for (int j = 0; j < 4; ++j) {
            if (!(c.live >> j & 1)) continue;
            RgbFloats v;
            if (c.inner) {
                v = ToFloats(RunColumn(runs, j, rows[0]));
            } else {
                const Px* px[4] = {rows[0] + c.cols[j][0], rows[1] + c.cols[j][1],
                                   rows[2] + c.cols[j][2], rows[3] + c.cols[j][3]};
                v = ToFloats(GatherRgb(px));
            }
            const __m128 w = _mm_mul_ps(c.wx[j], wy[i]);
            weightSum = _mm_add_ps(weightSum, w);
            sr = _mm_add_ps(sr, _mm_mul_ps(w, v.r));
            sg = _mm_add_ps(sg, _mm_mul_ps(w, v.g));
            sb = _mm_add_ps(sb, _mm_mul_ps(w, v.b));
        }
    }
    return FinishRgb<Px>(weightSum, {sr, sg, sb});
}

template <class Px>
QUELLITH_SAMPLER_INLINE RgbFloats BicubicLanes(const PF_LayerDef* world, __m128 x, __m128 y) {
    CubicColumns c;
    SetUpColumns(world, x, y, 1, c);
    __m128 wy[4];
    FractionWeights(c.p.fy, wy);
    const LaneRows laneRows(world, c.p.yi);
    return BicubicSums<Px>(c, wy, [&](int i, const Px*(&rows)[4]) { laneRows.Get(i, rows); });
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
            if (kBicubic ? avx2::BicubicChannel8(world, sizeof(Px) == 8, xs + i, ys + i,
                                                 channels + i, out + i)
                         : avx2::BilinearChannel8(world, sizeof(Px) == 8, xs + i, ys + i,
                                                  channels + i, out + i))
                continue;
            for (int h = i; h < i + 8; h += 4)
                _mm_storeu_ps(out + h, ChannelLanes<Px, kBicubic>(world, _mm_loadu_ps(xs + h),
                                                                  _mm_loadu_ps(ys + h),
                                                                  channels + h));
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

// Writes the first `lanes` (1 to 4) lanes of v to r, g and b.
inline void StoreRgb(const RgbFloats& v, int lanes, float* r, float* g, float* b) {
    if (lanes == 4) {
        _mm_storeu_ps(r, v.r);
        _mm_storeu_ps(g, v.g);
        _mm_storeu_ps(b, v.b);
        return;
    }
    alignas(16) float tr[4], tg[4], tb[4];
    _mm_store_ps(tr, v.r);
    _mm_store_ps(tg, v.g);
    _mm_store_ps(tb, v.b);
    for (int k = 0; k < lanes; ++k) {
        r[k] = tr[k];
        g[k] = tg[k];
        b[k] = tb[k];
    }
}

template <class Px, bool kBicubic>
void SampleUnitRgbLanes(const PF_LayerDef* world, const float* xs, const float* ys, int count,
                        float* r, float* g, float* b) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(xs + i), y = _mm_loadu_ps(ys + i);
        StoreRgb(kBicubic ? BicubicLanes<Px>(world, x, y) : BilinearLanes<Px>(world, x, y), 4,
                 r + i, g + i, b + i);
    }
    if (i == count) return;
    // The last one to three positions, the spare lanes repeating the last.
    alignas(16) float tx[4], ty[4];
    for (int k = 0; k < 4; ++k) {
        const int from = i + k < count ? i + k : count - 1;
        tx[k] = xs[from];
        ty[k] = ys[from];
    }
    const __m128 x = _mm_load_ps(tx), y = _mm_load_ps(ty);
    StoreRgb(kBicubic ? BicubicLanes<Px>(world, x, y) : BilinearLanes<Px>(world, x, y), count - i,
             r + i, g + i, b + i);
}

// Four undisplaced pixels of one row at the columns given by the lanes'
// entries of the column set-up, as BicubicLanes gives them at their
// positions: the same whole pixels and column weights (read instead of
// worked out), the row's weights wy and rows shared by all lanes.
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
                     const int* columns, int count, float* r, float* g, float* b,
                     [[maybe_unused]] SimdPath simd) {
    // The row side as SplitPositions and BicubicLanes work it out, once.
    const LanePositions p = SplitPositions(world, _mm_setzero_ps(), _mm_set1_ps(rowY));
    __m128 wy[4];
    const Px* rowOf[4];
    FractionWeights(p.fy, wy);
    const int liveRows = LiveTaps(wy);
    for (int i = 0; i < 4; ++i) {
        rowOf[i] = WorldRow<Px>(world, ClampIndex(p.yi[0] + i - 1, world->height - 1));
    }
    const auto fourColumns = [&](int i) {
        int at[4];
        for (int k = 0; k < 4; ++k) at[k] = columns[i + k < count ? i + k : count - 1];
        StoreRgb(BicubicColumnLanes<Px>(world, whole, weights, at, wy, liveRows, rowOf),
                 count - i < 4 ? count - i : 4, r + i, g + i, b + i);
    };
    int i = 0;
#if defined(QUELLITH_AVX2_KERNELS)
    // Eight columns at a time where their taps lie inside the row; a group
    // that does not, as two groups of four.
    if (simd == SimdPath::kAvx2) {
        const float rowWeights[4] = {_mm_cvtss_f32(wy[0]), _mm_cvtss_f32(wy[1]),
                                     _mm_cvtss_f32(wy[2]), _mm_cvtss_f32(wy[3])};
        const void* const rows[4] = {rowOf[0], rowOf[1], rowOf[2], rowOf[3]};
        while (i + 8 <= count) {
            i = avx2::ColumnsRgb8(world, sizeof(Px) == 8, whole, weights, columns, i, count,
                                  rowWeights, liveRows, rows, r, g, b);
            if (i + 8 > count) break;
            fourColumns(i);
            fourColumns(i + 4);
            i += 8;
        }
    }
#endif
    for (; i < count; i += 4) fourColumns(i);
}

}  // namespace

void SampleUnitRgb(const PF_LayerDef* world, bool deep, bool bicubic, const float* xs,
                   const float* ys, int count, float* r, float* g, float* b) {
    if (deep) {
        if (bicubic)
            SampleUnitRgbLanes<PF_Pixel16, true>(world, xs, ys, count, r, g, b);
        else
            SampleUnitRgbLanes<PF_Pixel16, false>(world, xs, ys, count, r, g, b);
    } else if (bicubic) {
        SampleUnitRgbLanes<PF_Pixel, true>(world, xs, ys, count, r, g, b);
    } else {
        SampleUnitRgbLanes<PF_Pixel, false>(world, xs, ys, count, r, g, b);
    }
}

void SampleUnitChannel(const PF_LayerDef* world, bool deep, bool bicubic, const float* xs,
                       const float* ys, const int* channels, int count, float* out,
                       SimdPath simd) {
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
                            float* b, SimdPath simd) {
    if (deep)
        SampleAtColumns<PF_Pixel16>(world, rowY, whole, weights, columns, count, r, g, b, simd);
    else
        SampleAtColumns<PF_Pixel>(world, rowY, whole, weights, columns, count, r, g, b, simd);
}

PF_Pixel SampleBilinear8(const PF_LayerDef* world, float x, float y) {
    return SampleBilinear<PF_Pixel>(world, x, y);
}
PF_Pixel16 SampleBilinear16(const PF_LayerDef* world, float x, float y) {
    return SampleBilinear<PF_Pixel16>(world, x, y);
}
PF_Pixel SampleBicubic8(const PF_LayerDef* world, float x, float y) {
    return SampleBicubic<PF_Pixel>(world, x, y);
}
PF_Pixel16 SampleBicubic16(const PF_LayerDef* world, float x, float y) {
    return SampleBicubic<PF_Pixel16>(world, x, y);
}

SamplerPair ChooseSamplers(bool bicubic) {
    if (!bicubic) return {&SampleBilinear8, &SampleBilinear16};
    return {&SampleBicubic8, &SampleBicubic16};
}

}  // namespace quellith
