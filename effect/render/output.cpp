// The last pass of a frame: the composite planes reduced to output resolution
// and written at 8 or 16 bits. Four pixels at a time: the four planes are
// loaded as four vectors, transposed into pixels (shuffles only), scaled,
// clamped and truncated in four lanes, and packed with saturation.
#include "output.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "avx2_kernels.h"
#include "pixel_simd.h"
#include "render_math.h"

namespace quellith {
namespace {

// The sum of one plane over the ssFactor x ssFactor blocks of four adjacent
// output pixels, rows outer and columns inner.
template <int SS>
inline __m128 BlockSum4(const float* row0, const float* row1, int gx);
template <>
inline __m128 BlockSum4<1>(const float* row0, const float*, int gx) {
    return _mm_loadu_ps(row0 + gx);
}
// Each row supplies eight neighbouring floats, and lane k of the result sums columns gx + 2k and
// gx + 2k + 1 of both rows. With gx = 0 the even shuffle gathers columns 0, 2, 4, 6 and the odd
// one columns 1, 3, 5, 7.
template <>
inline __m128 BlockSum4<2>(const float* row0, const float* row1, int gx) {
    const __m128 a0 = _mm_loadu_ps(row0 + gx), a1 = _mm_loadu_ps(row0 + gx + 4);
    const __m128 b0 = _mm_loadu_ps(row1 + gx), b1 = _mm_loadu_ps(row1 + gx + 4);
    const __m128 evenA = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 oddA = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 evenB = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 oddB = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1));
    // Float addition is not associative, so this order (upper left, upper right, lower left, lower
    // right) has to match BlockSum1<2>; otherwise a pixel's value could depend on which loop
    // handled it.
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(evenA, oddA), evenB), oddB);
}

template <int SS>
inline float BlockSum1(const float* row0, const float* row1, int gx);
template <>
inline float BlockSum1<1>(const float* row0, const float*, int gx) {
    return row0[gx];
}
template <>
inline float BlockSum1<2>(const float* row0, const float* row1, int gx) {
    return row0[gx] + row0[gx + 1] + row1[gx] + row1[gx + 1];
}

inline void StoreChannels4(PF_Pixel* dst, __m128i c0, __m128i c1, __m128i c2, __m128i c3) {
    // Each argument is one pixel of four 32-bit channels. The packs keep their order, and as
    // ToChannels has already limited them to 0..255, neither pack saturates.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(c0, c1), _mm_packs_epi32(c2, c3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), bytes);
}
// Two 8-byte pixels fill a vector, so four pixels take two stores. PackWords is needed because a
// plain signed pack would cut full scale, 32768, to 32767.
inline void StoreChannels4(PF_Pixel16* dst, __m128i c0, __m128i c1, __m128i c2, __m128i c3) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), simd::PackWords(c0, c1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst) + 1, simd::PackWords(c2, c3));
}

// Depth and block size are template arguments, so the pixel loops hold no branch on either. `wide`
// is read only where the AVX2 kernels are built.
template <class Px, int SS>
void WriteOutputRows(const CompositePlanes& comp, int gridWidth, const BBox& written,
                     PF_LayerDef& output, [[maybe_unused]] bool wide) {
    constexpr float kFull = Depth<Px>::kFullScale;
    const float reduction = 1.0f / float(SS * SS);
    const __m128 vReduction = _mm_set1_ps(reduction), vFull = _mm_set1_ps(kFull);
    const int outW = output.width, outH = output.height;
    // Output pixels whose block holds a grid pixel of `written`.
    const bool any = written.minX <= written.maxX && written.minY <= written.maxY;
    // Division rounds down to the block that holds the grid pixel: with SS = 2, columns 5..8 give
    // output columns 2..4. An empty box gives ranges whose start lies past their end, so every row
    // is zeroed.
    const int ox0 = any ? written.minX / SS : outW,
              ox1 = any ? MinInt(written.maxX / SS, outW - 1) : -1;
    const int oy0 = any ? written.minY / SS : outH,
              oy1 = any ? MinInt(written.maxY / SS, outH - 1) : -1;
    const std::size_t W = std::size_t(gridWidth);

    for (int y = 0; y < outH; ++y) {
        Px* out = reinterpret_cast<Px*>(reinterpret_cast<char*>(output.data) +
                                        std::ptrdiff_t(y) * output.rowbytes);
        // The ox0 > ox1 test also catches a box that starts right of the output, where the left
        // memset below would run past the row.
        if (y < oy0 || y > oy1 || ox0 > ox1) {
            std::memset(out, 0, std::size_t(outW) * sizeof(Px));
            continue;
        }
        std::memset(out, 0, std::size_t(ox0) * sizeof(Px));
        std::memset(out + ox1 + 1, 0, std::size_t(outW - 1 - ox1) * sizeof(Px));

        // First and last grid row of the block: for y = 3, rows 6 and 7 with SS = 2, and row 3
        // twice with SS = 1.
        const std::size_t r0 = std::size_t(y) * SS * W, r1 = (std::size_t(y) * SS + SS - 1) * W;
        const float *a0 = comp.a.data() + r0, *a1 = comp.a.data() + r1;
        const float *cr0 = comp.r.data() + r0, *cr1 = comp.r.data() + r1;
        const float *g0 = comp.g.data() + r0, *g1 = comp.g.data() + r1;
        const float *b0 = comp.b.data() + r0, *b1 = comp.b.data() + r1;

        int x = ox0;
#if defined(QUELLITH_AVX2_KERNELS)
        if (wide) {
            const OutputRow planes{a0, a1, cr0, cr1, g0, g1, b0, b1};
            // The wide kernel hands back the column where it stopped, and the two loops below
            // finish the row from there.
            x = avx2::OutputLanes(planes, sizeof(Px) == 8, SS, out, x, ox1);
        }
#endif
        // Runs only while four whole pixels remain, so no load passes the block of ox1. Columns
        // 2..8 give one vector, 2..5, and leave 6, 7 and 8 to the single-pixel loop.
        for (; x + 3 <= ox1; x += 4) {
            const int gx = x * SS;
            __m128 pa = BlockSum4<SS>(a0, a1, gx), pr = BlockSum4<SS>(cr0, cr1, gx);
            __m128 pg = BlockSum4<SS>(g0, g1, gx), pb = BlockSum4<SS>(b0, b1, gx);
            // Planes to pixels: each vector becomes (alpha, red, green, blue).
            _MM_TRANSPOSE4_PS(pa, pr, pg, pb);
            // Four grid values of 0.5 sum to 2, average to 0.5, scale to 127.5 at 8 bits and are
            // stored as 127.
            const __m128i c0 =
                simd::ToChannels(_mm_mul_ps(_mm_mul_ps(pa, vReduction), vFull), kFull);
            const __m128i c1 =
                simd::ToChannels(_mm_mul_ps(_mm_mul_ps(pr, vReduction), vFull), kFull);
            const __m128i c2 =
                simd::ToChannels(_mm_mul_ps(_mm_mul_ps(pg, vReduction), vFull), kFull);
            const __m128i c3 =
                simd::ToChannels(_mm_mul_ps(_mm_mul_ps(pb, vReduction), vFull), kFull);
            StoreChannels4(out + x, c0, c1, c2, c3);
        }
        for (; x <= ox1; ++x) {
            const int gx = x * SS;
            const __m128 sum = _mm_setr_ps(BlockSum1<SS>(a0, a1, gx), BlockSum1<SS>(cr0, cr1, gx),
                                           BlockSum1<SS>(g0, g1, gx), BlockSum1<SS>(b0, b1, gx));
            // Same multiplications in the same order as the vector loop, so both round alike.
            out[x] = simd::StorePixel<Px>(_mm_mul_ps(_mm_mul_ps(sum, vReduction), vFull));
        }
    }
}

}  // namespace

void WriteOutput(const CompositePlanes& comp, int gridWidth, int /*gridHeight*/, int ssShift,
                 const BBox& written, bool is16Bit, PF_LayerDef& output, SimdPath simd) {
    const bool wide = simd == SimdPath::kAvx2;
    if (is16Bit) {
        // Any non-zero shift selects 2 x 2 blocks.
        if (ssShift)
            WriteOutputRows<PF_Pixel16, 2>(comp, gridWidth, written, output, wide);
        else
            WriteOutputRows<PF_Pixel16, 1>(comp, gridWidth, written, output, wide);
    } else {
        if (ssShift)
            WriteOutputRows<PF_Pixel, 2>(comp, gridWidth, written, output, wide);
        else
            WriteOutputRows<PF_Pixel, 1>(comp, gridWidth, written, output, wide);
    }
}

}  // namespace quellith
