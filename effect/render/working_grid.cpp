#include "working_grid.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "avx2_kernels.h"
#include "grid_rows.h"
#include "lanes.h"
#include "zeroed_array.h"

namespace quellith {
namespace {

constexpr float k8BitFullScale = 255.0f;

// Alpha as 0-1: byte / 255 or word x 2^-15. The byte's quotients come from
// a table of all 256 of them, made per call (no state between calls), so
// that each pixel costs a look-up instead of a division.
struct ByteUnits {
    float v[256];
    ByteUnits() {
        for (int i = 0; i < 256; ++i) v[i] = float(i) / k8BitFullScale;
    }
    float Alpha8(const std::uint8_t* row, int x) const { return v[row[std::size_t(x) * 4]]; }
};
inline float Alpha16(const std::uint8_t* row, int x) {
    std::uint16_t w;
    __builtin_memcpy(&w, row + std::size_t(x) * 8, sizeof w);
    return float(w) * 3.0517578125e-05f;  // 2^-15
}

// A pixel of coverage v at column x of the row whose float(y) is lane 1 of
// `at`, into the centroid's sums (see CentroidLanes).
inline void AddToCentroid(float v, int x, __m128& at, CentroidLanes& centroid) {
    if (!(v > 0.5f)) return;
    at = _mm_cvtsi32_ss(at, x);
    centroid.sum = _mm_add_ps(centroid.sum, at);
    ++centroid.count;
}

inline void Include(CoverageExtent& e, int x, int y) {
    e.minX = std::min(e.minX, x);
    e.maxX = std::max(e.maxX, x);
    e.minY = std::min(e.minY, y);
    e.maxY = std::max(e.maxY, y);
}

// One grid pixel per input pixel: coverage is the alpha itself (the bilinear
// weights are exactly 1 and 0 there).
// Whole vectors first (eight lanes on the AVX2 path, then four).
template <bool kDeep>
void ResampleSameSize(const AlphaLayer& in, float* coverage, int gridWidth, int gridHeight,
                      CoverageExtent& e, CentroidLanes& centroid, [[maybe_unused]] SimdPath simd) {
    const ByteUnits units;
    for (int y = 0; y < gridHeight; ++y) {
        const std::uint8_t* row = in.data + std::ptrdiff_t(y) * in.rowbytes;
        float* out = coverage + std::ptrdiff_t(y) * gridWidth;
        int first = -1, last = -1;
        int x = 0;
#if defined(QUELLITH_AVX2_KERNELS)
        if (simd == SimdPath::kAvx2)
            x = avx2::AlphaRowLanes(row, kDeep, out, x, gridWidth, first, last, y, centroid);
#endif
        x = AlphaRowLanes<Lanes4>(row, kDeep, out, x, gridWidth, first, last, y, centroid);
        __m128 at = _mm_setr_ps(0.0f, float(y), 0.0f, 0.0f);
        for (; x < gridWidth; ++x) {
            const float a = kDeep ? Alpha16(row, x) : units.Alpha8(row, x);
            if (a > 0.0f) {
                out[x] = a;
                if (first < 0) first = x;
                last = x;
                AddToCentroid(a, x, at, centroid);
            }
        }
        if (first >= 0) {
            Include(e, first, y);
            Include(e, last, y);
        }
    }
}

// The general bilinear resampling (used at Ultra, twice the output size).
// Each column's source columns and weight are worked out once per frame, and
// each input row's first and last pixel with alpha above 0 once per row: a
// grid pixel whose four source pixels lie outside both of its rows' spans
// reads four transparent pixels and stays 0, so only the columns whose
// sources reach into a span are visited.
template <bool kDeep>
void ResampleScaled(const AlphaLayer& in, int ssShift, float* coverage, int gridWidth,
                    int gridHeight, CoverageExtent& e, CentroidLanes& centroid,
                    BufferAllocator& alloc, [[maybe_unused]] SimdPath simd) {
    const float f = float(1 << ssShift);
    const float inv = 1.0f / f;
    const int outW = in.width, outH = in.height;
    ScratchArray<int32_t> colA(alloc, gridWidth), colB(alloc, gridWidth);
    ScratchArray<float> txs(alloc, gridWidth), uxs(alloc, gridWidth);
    for (int c = 0; c < gridWidth; ++c) {
        const float fx = (float(c) + 0.5f) * inv - 0.5f;
        const int x0 = int(std::floor(fx));
        txs[c] = fx - float(x0);
        uxs[c] = 1.0f - txs[c];
        colA[c] = std::clamp(x0, 0, outW - 1);
        colB[c] = std::clamp(x0 + 1, 0, outW - 1);
    }
    const auto raw = [](const std::uint8_t* row, int x) -> unsigned {
        if (kDeep) {
            std::uint16_t w;
            __builtin_memcpy(&w, row + std::size_t(x) * 8, sizeof w);
            return w;
        }
        return row[std::size_t(x) * 4];
    };
    // Per input row: its first and last pixel with alpha above 0 (first >
    // last when there is none).
    ScratchArray<int32_t> spanFirst(alloc, outH), spanLast(alloc, outH);
    for (int y = 0; y < outH; ++y) {
        const std::uint8_t* row = in.data + std::ptrdiff_t(y) * in.rowbytes;
        int first = 0, last = outW - 1;
        while (first < outW && raw(row, first) == 0) ++first;
        while (last >= first && raw(row, last) == 0) --last;
        if (first == outW) last = -1;
        spanFirst[y] = first;
        spanLast[y] = last;
    }
    const ByteUnits units;
    const auto unit = [&units](unsigned v) {
        return kDeep ? float(v) * 3.0517578125e-05f : units.v[v];
    };
    for (int r = 0; r < gridHeight; ++r) {
        const float fy = (float(r) + 0.5f) * inv - 0.5f;
        const int y0 = int(std::floor(fy));
        const float ty = fy - float(y0);
        const int rowA = std::clamp(y0, 0, outH - 1), rowB = std::clamp(y0 + 1, 0, outH - 1);
        const std::uint8_t* a = in.data + std::ptrdiff_t(rowA) * in.rowbytes;
        const std::uint8_t* b = in.data + std::ptrdiff_t(rowB) * in.rowbytes;
        float* out = coverage + std::ptrdiff_t(r) * gridWidth;
        const int lo = std::min(spanFirst[rowA], spanFirst[rowB]);
        const int hi = std::max(spanLast[rowA], spanLast[rowB]);
        if (lo > hi) continue;  // both rows transparent
        // Source columns grow with c: the columns whose right source reaches
        // lo up to those whose left source is at most hi.
        const int cFrom =
            int(std::lower_bound(colB.data(), colB.data() + gridWidth, lo) - colB.data());
        const int cTo =
            int(std::upper_bound(colA.data(), colA.data() + gridWidth, hi) - colA.data());
        int first = -1, last = -1;
        __m128 at = _mm_setr_ps(0.0f, float(r), 0.0f, 0.0f);
        const auto column = [&](int c) {
            const unsigned aa = raw(a, colA[c]), ab = raw(a, colB[c]);
            const unsigned ba = raw(b, colA[c]), bb = raw(b, colB[c]);
            if ((aa | ab | ba | bb) == 0) return;  // all four transparent: exactly 0
            const float tx = txs[c];
            const float ux = uxs[c];
            const float v = (unit(aa) * ux + unit(ab) * tx) * (1.0f - ty) +
                            (unit(ba) * ux + unit(bb) * tx) * ty;
            if (v > 0.0f) {
                out[c] = v;
                if (first < 0) first = c;
                last = c;
                AddToCentroid(v, c, at, centroid);
            }
        };
        int c = cFrom;
        if (ssShift == 1) {
            // Twice the size: from the first even column from 2 on, below
            // 2^22 (where the tables' columns are exactly c / 2 - 1 and c / 2,
            // or c / 2 and c / 2 + 1), the sources of whole vectors are
            // consecutive pixels and are loaded instead of gathered.
            const int pairsTo = std::min(cTo, 1 << 22);
            const int start = std::min(std::max(c + (c & 1), 2), pairsTo);
            for (; c < start; ++c) column(c);
#if defined(QUELLITH_AVX2_KERNELS)
            if (simd == SimdPath::kAvx2)
                c = avx2::ScaledAlphaPairsLanes(a, b, kDeep, outW, txs.data(), uxs.data(), ty, out,
                                                c, pairsTo, first, last, r, centroid);
#endif
            c = ScaledAlphaPairsLanes<Lanes4>(a, b, kDeep, outW, txs.data(), uxs.data(), ty, out, c,
                                              pairsTo, first, last, r, centroid);
        }
        // Whole vectors (eight lanes on the AVX2 path, then four), then single columns.
#if defined(QUELLITH_AVX2_KERNELS)
        if (simd == SimdPath::kAvx2)
            c = avx2::ScaledAlphaLanes(a, b, kDeep, colA.data(), colB.data(), txs.data(),
                                       uxs.data(), ty, out, c, cTo, first, last, r, centroid);
#endif
        c = ScaledAlphaLanes<Lanes4>(a, b, kDeep, colA.data(), colB.data(), txs.data(), uxs.data(),
                                     ty, out, c, cTo, first, last, r, centroid);
        for (; c < cTo; ++c) column(c);
        if (first >= 0) {
            Include(e, first, r);
            Include(e, last, r);
        }
    }
}

}  // namespace

GridSize WorkingGridSize(int outWidth, int outHeight, int ssShift) {
    const int64_t factor = int64_t(1) << ssShift;
    const int64_t w = int64_t(outWidth) * factor, h = int64_t(outHeight) * factor;
    if (w > INT32_MAX || h > INT32_MAX || GridElementCount(w, h) < 0) throw std::bad_alloc();
    return {int(w), int(h)};
}

CoverageExtent ResampleCoverage(const AlphaLayer& input, int ssShift, float* coverage,
                                int gridWidth, int gridHeight, BufferAllocator& alloc,
                                SimdPath simd) {
    CoverageExtent e{gridWidth, gridHeight, 0, 0, {}};
    CentroidLanes centroid{_mm_setzero_ps(), 0};
    if (ssShift == 0) {
        if (input.is16Bit)
            ResampleSameSize<true>(input, coverage, gridWidth, gridHeight, e, centroid, simd);
        else
            ResampleSameSize<false>(input, coverage, gridWidth, gridHeight, e, centroid, simd);
    } else {
        if (input.is16Bit)
            ResampleScaled<true>(input, ssShift, coverage, gridWidth, gridHeight, e, centroid,
                                 alloc, simd);
        else
            ResampleScaled<false>(input, ssShift, coverage, gridWidth, gridHeight, e, centroid,
                                  alloc, simd);
    }
    float sums[4];
    _mm_storeu_ps(sums, centroid.sum);
    e.centroid = CentroidSums{sums[0], sums[1], centroid.count};
    return e;
}

bool BoxFromExtent(const CoverageExtent& e, int gridWidth, int gridHeight, int ssFactor,
                   BBox* box) {
    const int margin = 40 * ssFactor;
    // In 64 bits: the extent may still be at its starting values near INT32_MAX.
    box->minX = int32_t(std::max<int64_t>(0, int64_t(e.minX) - margin));
    box->minY = int32_t(std::max<int64_t>(0, int64_t(e.minY) - margin));
    box->maxX = int32_t(std::min<int64_t>(int64_t(e.maxX) + margin, int64_t(gridWidth) - 1));
    box->maxY = int32_t(std::min<int64_t>(int64_t(e.maxY) + margin, int64_t(gridHeight) - 1));
    return box->maxX > box->minX && box->maxY > box->minY;
}

bool FindBox(const float* coverage, int gridWidth, int gridHeight, int ssFactor, BBox* box) {
    CoverageExtent e{gridWidth, gridHeight, 0, 0, {}};
    for (int y = 0; y < gridHeight; ++y) {
        const float* row = coverage + std::ptrdiff_t(y) * gridWidth;
        for (int x = 0; x < gridWidth; ++x)
            if (row[x] > 0.0f) Include(e, x, y);
    }
    return BoxFromExtent(e, gridWidth, gridHeight, ssFactor, box);
}

}  // namespace quellith
