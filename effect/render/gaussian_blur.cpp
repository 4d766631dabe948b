// Separable Gaussian blur over a box, masked, in place.
//
// The horizontal pass fills a ring of the last 2r + 1 intermediate rows
// instead of a whole intermediate image: the vertical pass of row y needs
// rows y - r .. y + r only, and the horizontal pass of row y + r reads data
// row y + r, which the vertical pass writes later. Vertical taps on rows
// outside the box add nothing (the intermediate is 0 there) and are skipped;
// since every sum starts at +0 and a sum is never -0, adding 0 would not
// change it, so the result is bit-identical while the scratch stays small and
// no page of a full-grid temporary is ever touched.
#include "gaussian_blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "float_math.h"
#include "gaussian_blur_lanes.h"
#include "zeroed_array.h"

// ---- The inner loops, one instantiation per instruction set ----------------

namespace quellith::blur_lanes {

// Whether any (every) lane of a comparison result is set, by the vector mask
// move where there is one.
#if defined(__SSE2__)
template <>
inline bool BlurLanes<4>::AnyLane(VecI v) {
    return _mm_movemask_ps(__m128(v)) != 0;
}
template <>
inline bool BlurLanes<4>::AllLanes(VecI v) {
    return _mm_movemask_ps(__m128(v)) == 0xF;
}
template <>
inline uint32_t BlurLanes<4>::LaneBits(VecI v) {
    return uint32_t(_mm_movemask_ps(__m128(v)));
}
#endif

// Wider vectors only through run-time dispatch. On Windows, where GCC keeps
// the stack aligned to 16 bytes only, the renderer is assembled with
// unaligned vector moves (CMakeLists.txt), so that no 32- or 64-byte spill
// can fault. A member function takes the
// instruction set in force where it is explicitly instantiated (an implicit
// instantiation takes the default one), so each wide kernel and every helper
// it calls is instantiated by name below, under its instruction set.
// The small kernels' passes of one lane count, for every odd size up to
// kMaxSmallTaps, mask rule and division, each instantiated by name (see
// above) where the instruction set is in force.
#define QUELLITH_SMALL_PASSES(L, T, R, D)                                                      \
    template void BlurLanes<L>::SmallHorizontalRow<T, R, D>(const float*, const float*, float, \
                                                            const float*, float*, int);        \
    template void BlurLanes<L>::SmallVerticalRow<T, R, D>(const float* const*, const float*,   \
                                                          float, const float*, float*, int);
#define QUELLITH_SMALL_DIVIDE(L, T, R) \
    QUELLITH_SMALL_PASSES(L, T, R, true) QUELLITH_SMALL_PASSES(L, T, R, false)
#define QUELLITH_SMALL_RULES(L, T)                                \
    QUELLITH_SMALL_DIVIDE(L, T, BlurMaskRule::kAtLeastOnePercent) \
    QUELLITH_SMALL_DIVIDE(L, T, BlurMaskRule::kPositive)          \
    QUELLITH_SMALL_DIVIDE(L, T, BlurMaskRule::kEveryPixel)
#define QUELLITH_SMALL_KERNELS(L)                                                                \
    template BlurLanes<L>::VecI BlurLanes<L>::UnselectedLanes<BlurMaskRule::kAtLeastOnePercent>( \
        const float*);                                                                           \
    template BlurLanes<L>::VecI BlurLanes<L>::UnselectedLanes<BlurMaskRule::kPositive>(          \
        const float*);                                                                           \
    QUELLITH_SMALL_RULES(L, 3)                                                                   \
    QUELLITH_SMALL_RULES(L, 5)                                                                   \
    QUELLITH_SMALL_RULES(L, 7)                                                                   \
    QUELLITH_SMALL_RULES(L, 9) QUELLITH_SMALL_RULES(L, 11)
static_assert(kMaxSmallTaps == 11, "the sizes instantiated above");
static_assert(kBlurRowsMaxTaps == kMaxSmallTaps, "the rows form runs the small kernels only");

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUELLITH_BLUR_WIDE 1
#pragma GCC push_options
#pragma GCC target("avx2")
template <>
inline bool BlurLanes<8>::AnyLane(VecI v) {
    return _mm256_movemask_ps(__m256(v)) != 0;
}
template <>
inline bool BlurLanes<8>::AllLanes(VecI v) {
    return _mm256_movemask_ps(__m256(v)) == 0xFF;
}
template <>
inline uint32_t BlurLanes<8>::LaneBits(VecI v) {
    return uint32_t(_mm256_movemask_ps(__m256(v)));
}
template BlurLanes<8>::VecF BlurLanes<8>::Load(const float*);
template void BlurLanes<8>::Store(float*, VecF);
template BlurLanes<8>::VecF BlurLanes<8>::Splat(float);
template BlurLanes<8>::VecI BlurLanes<8>::SelectedLanes(const float*, BlurMaskRule);
template void BlurLanes<8>::FinishHorizontal(VecF, VecF, bool, const float*, int, const float*,
                                             BlurMaskRule, float*);
template void BlurLanes<8>::FinishVertical(VecF, VecF, bool, const float*, BlurMaskRule, float*);
template void BlurLanes<8>::HorizontalRow(const float*, const float*, int, int, float, bool,
                                          const float*, BlurMaskRule, float*, int,
                                          const HorizontalTrim&);
template void BlurLanes<8>::VerticalRow(const float* const*, std::ptrdiff_t, const float*, int,
                                        float, bool, const float*, BlurMaskRule, float*, int);
template int BlurLanes<8>::FlatRunsOfLine(const float*, int, int, FlatRun*, int);
template void BlurLanes<8>::FillSelected(float, const float*, BlurMaskRule, float*, int);
QUELLITH_SMALL_KERNELS(8)
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f")
template <>
inline bool BlurLanes<16>::AnyLane(VecI v) {
    return _mm512_test_epi32_mask(__m512i(v), __m512i(v)) != 0;
}
template <>
inline bool BlurLanes<16>::AllLanes(VecI v) {
    return _mm512_test_epi32_mask(__m512i(v), __m512i(v)) == 0xFFFF;
}
template <>
inline uint32_t BlurLanes<16>::LaneBits(VecI v) {
    return uint32_t(_mm512_test_epi32_mask(__m512i(v), __m512i(v)));
}
template BlurLanes<16>::VecF BlurLanes<16>::Load(const float*);
template void BlurLanes<16>::Store(float*, VecF);
template BlurLanes<16>::VecF BlurLanes<16>::Splat(float);
template BlurLanes<16>::VecI BlurLanes<16>::SelectedLanes(const float*, BlurMaskRule);
template void BlurLanes<16>::FinishHorizontal(VecF, VecF, bool, const float*, int, const float*,
                                              BlurMaskRule, float*);
template void BlurLanes<16>::FinishVertical(VecF, VecF, bool, const float*, BlurMaskRule, float*);
template void BlurLanes<16>::HorizontalRow(const float*, const float*, int, int, float, bool,
                                           const float*, BlurMaskRule, float*, int,
                                           const HorizontalTrim&);
template void BlurLanes<16>::VerticalRow(const float* const*, std::ptrdiff_t, const float*, int,
                                         float, bool, const float*, BlurMaskRule, float*, int);
template int BlurLanes<16>::FlatRunsOfLine(const float*, int, int, FlatRun*, int);
template void BlurLanes<16>::FillSelected(float, const float*, BlurMaskRule, float*, int);
QUELLITH_SMALL_KERNELS(16)
#pragma GCC pop_options
#endif
QUELLITH_SMALL_KERNELS(4)
#undef QUELLITH_SMALL_KERNELS
#undef QUELLITH_SMALL_RULES
#undef QUELLITH_SMALL_DIVIDE
#undef QUELLITH_SMALL_PASSES

}  // namespace quellith::blur_lanes

namespace quellith {
namespace {

using blur_lanes::BlurLanes;
using blur_lanes::FlatRun;
using blur_lanes::HorizontalPixel;
using blur_lanes::HorizontalTrim;
using blur_lanes::kMaxSmallTaps;

constexpr int kMaxTaps = 127;
constexpr int kBatchRows = 8;        // rows of one vertical batch
constexpr int kStripBytes = 131072;  // intermediate rows of a strip: within L2
constexpr int kStripUnit = 64;       // strips are whole multiples of this many pixels

constexpr uint32_t kOneBits = 0x3f800000u;  // the bits of 1.0f

// Asks for the next row of data and mask ahead of the horizontal pass: rows
// of full-grid buffers mostly come from main memory, a page at a time.
void PrefetchRow(const float* dataRow, const float* maskRow, int x0, int x1, int r, int width) {
    constexpr int kFloatsPerLine = 16;
    const int from = std::max(x0 - r, 0), to = std::min(x1 + r, width - 1);
    for (int x = from; x <= to; x += kFloatsPerLine) __builtin_prefetch(dataRow + x);
    if (maskRow)
        for (int x = 0; x <= x1 - x0; x += kFloatsPerLine) __builtin_prefetch(maskRow + x);
}

// The inner loops of one instruction set.
struct RowKernels {
    void (*horizontal)(const float*, const float*, int, int, float, bool, const float*,
                       BlurMaskRule, float*, int, const blur_lanes::HorizontalTrim&);
    void (*vertical)(const float* const*, std::ptrdiff_t, const float*, int, float, bool,
                     const float*, BlurMaskRule, float*, int);
    int (*flatRuns)(const float*, int, int, FlatRun*, int);
    void (*fillSelected)(float, const float*, BlurMaskRule, float*, int);
};

template <int kLanes>
RowKernels KernelsOf() {
    return {&BlurLanes<kLanes>::HorizontalRow, &BlurLanes<kLanes>::VerticalRow,
            &BlurLanes<kLanes>::FlatRunsOfLine, &BlurLanes<kLanes>::FillSelected};
}

// Pixels a vector of the level's kernels holds.
int LanesOf(SimdLevel resolved) {
#ifdef QUELLITH_BLUR_WIDE
    if (resolved == SimdLevel::kAvx512) return 16;
    if (resolved == SimdLevel::kAvx2) return 8;
#else
    (void)resolved;
#endif
    return 4;
}

SimdLevel ResolveLevel(SimdLevel level) {
    if (level != SimdLevel::kAuto) return level;
    if (SimdLevelAvailable(SimdLevel::kAvx512)) return SimdLevel::kAvx512;
    if (SimdLevelAvailable(SimdLevel::kAvx2)) return SimdLevel::kAvx2;
    return SimdLevel::kSse2;
}

RowKernels KernelsFor(SimdLevel level) {
#ifdef QUELLITH_BLUR_WIDE
    if (level == SimdLevel::kAvx512) return KernelsOf<16>();
    if (level == SimdLevel::kAvx2) return KernelsOf<8>();
#else
    (void)level;
#endif
    return KernelsOf<4>();
}

// The passes of one small kernel (size, mask rule, division) in one
// instruction set.
struct SmallPasses {
    void (*horizontal)(const float*, const float*, float, const float*, float*, int);
    void (*vertical)(const float* const*, const float*, float, const float*, float*, int);
};

template <int kLanes, int kTaps, BlurMaskRule kRule>
SmallPasses SmallPassesOf(bool divide) {
    using L = BlurLanes<kLanes>;
    if (divide)
        return {&L::template SmallHorizontalRow<kTaps, kRule, true>,
                &L::template SmallVerticalRow<kTaps, kRule, true>};
    return {&L::template SmallHorizontalRow<kTaps, kRule, false>,
            &L::template SmallVerticalRow<kTaps, kRule, false>};
}

template <int kLanes, int kTaps>
SmallPasses SmallPassesOf(BlurMaskRule rule, bool divide) {
    switch (rule) {
        case BlurMaskRule::kPositive:
            return SmallPassesOf<kLanes, kTaps, BlurMaskRule::kPositive>(divide);
        case BlurMaskRule::kEveryPixel:
            return SmallPassesOf<kLanes, kTaps, BlurMaskRule::kEveryPixel>(divide);
        default: return SmallPassesOf<kLanes, kTaps, BlurMaskRule::kAtLeastOnePercent>(divide);
    }
}

// `size`: odd, 3 .. kMaxSmallTaps.
template <int kLanes>
SmallPasses SmallPassesOf(int size, BlurMaskRule rule, bool divide) {
    switch (size) {
        case 3: return SmallPassesOf<kLanes, 3>(rule, divide);
        case 5: return SmallPassesOf<kLanes, 5>(rule, divide);
        case 7: return SmallPassesOf<kLanes, 7>(rule, divide);
        case 9: return SmallPassesOf<kLanes, 9>(rule, divide);
        default: return SmallPassesOf<kLanes, 11>(rule, divide);
    }
}

SmallPasses SmallPassesFor(SimdLevel level, int size, BlurMaskRule rule, bool divide) {
#ifdef QUELLITH_BLUR_WIDE
    if (level == SimdLevel::kAvx512) return SmallPassesOf<16>(size, rule, divide);
    if (level == SimdLevel::kAvx2) return SmallPassesOf<8>(size, rule, divide);
#else
    (void)level;
#endif
    return SmallPassesOf<4>(size, rule, divide);
}

// Byte flags eight at a time, in a 64-bit word (the tests below do not
// depend on the byte order).
inline uint64_t FlagWord(const std::uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
constexpr uint64_t kLowBits = 0x0101010101010101u, kLow7 = 0x7f7f7f7f7f7f7f7fu;
// 1 in each byte of w that is not 0, 0 in the others.
inline uint64_t NonzeroBytes(uint64_t w) { return ((((w & kLow7) + kLow7) | w) >> 7) & kLowBits; }
inline bool NoZeroByte(uint64_t w) { return NonzeroBytes(w) == kLowBits; }

// Runs of nonzero bytes of flags[from .. to): calls run(start, length) for
// each. Words of eight zero (or eight nonzero) bytes are passed at once.
template <class Run>
void ForEachRun(const std::uint8_t* flags, int from, int to, Run run) {
    int x = from;
    while (x < to) {
        while (x + 8 <= to && FlagWord(flags + x) == 0) x += 8;
        while (x < to && !flags[x]) ++x;
        const int start = x;
        while (x + 8 <= to && NoZeroByte(FlagWord(flags + x))) x += 8;
        while (x < to && flags[x]) ++x;
        if (x > start) run(start, x - start);
    }
}

// counts[x] += sign x (flags[x] != 0) for x < n; returns how many flags are
// not 0. A count never leaves 0 .. 255 (the caller's counts stay within
// 0 .. kMaxTaps), so bytes added eight at a time never carry or borrow.
int64_t AddFlags(std::uint8_t* counts, const std::uint8_t* flags, int n, bool subtract) {
    int64_t total = 0;
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const uint64_t f = FlagWord(flags + x);
        if (f == 0) continue;
        const uint64_t ones = NonzeroBytes(f);
        uint64_t c = FlagWord(counts + x);
        c = subtract ? c - ones : c + ones;
        std::memcpy(counts + x, &c, sizeof c);
        // The 0/1 bytes summed by one multiply into the top byte (at most
        // 8, so nothing carries): no library call where the build has no
        // population count instruction.
        total += int64_t((ones * kLowBits) >> 56);
    }
    for (; x < n; ++x)
        if (flags[x]) {
            counts[x] = std::uint8_t(subtract ? counts[x] - 1 : counts[x] + 1);
            ++total;
        }
    return total;
}

// p[0 .. n) = the flat value with these bits.
void FillFlat(float* p, int n, uint32_t bits) {
    if (bits == 0) {
        std::memset(p, 0, sizeof(float) * std::size_t(n));
        return;
    }
    float v;
    std::memcpy(&v, &bits, sizeof v);
    const float four[4] = {v, v, v, v};
    int i = 0;
    for (; i + 4 <= n; i += 4) std::memcpy(p + i, four, sizeof four);
    for (; i < n; ++i) p[i] = v;
}

// Splits [from, to) by `runs` (in order, disjoint): flat(run, a, b) for each
// part inside a run, other(a, n) for each part outside all of them.
template <class Flat, class Other>
void SplitByRuns(const FlatRun* runs, int count, int from, int to, Flat flat, Other other) {
    int x = from;
    for (int i = 0; i < count && x < to; ++i) {
        const int a = std::max(runs[i].from, x), b = std::min(runs[i].to, to);
        if (a >= b) continue;
        if (a > x) other(x, a - x);
        flat(runs[i], a, b);
        x = b;
    }
    if (x < to) other(x, to - x);
}

constexpr int kMaxRuns = 8;         // flat runs kept per row
constexpr int kMinFlat = 16;        // shorter flat runs are computed like any other pixels
constexpr int kFlatSampleRows = 8;  // rows sampled to decide whether flat runs pay
// Flat runs are looked for when the sampled share of flat pixels times the
// taps reaches this: a flat pixel saves work in proportion to the taps.
constexpr int kFlatPayoff = 2;

// a becomes the parts of its runs that lie in a run of b with the same value
// or, with `uniformOnly`, in a run of b that is uniform (at most kMaxRuns of
// them; leaving some out only means computing them).
int IntersectRuns(FlatRun* a, int na, const FlatRun* b, int nb, bool uniformOnly) {
    FlatRun out[kMaxRuns];
    int m = 0;
    for (int i = 0, k = 0; i < na && k < nb && m < kMaxRuns;) {
        const int f = std::max(a[i].from, b[k].from), t = std::min(a[i].to, b[k].to);
        if (f < t && (uniformOnly ? b[k].uniform : a[i].bits == b[k].bits))
            out[m++] = FlatRun{a[i].bits, f, t, a[i].value, a[i].uniform};
        if (a[i].to < b[k].to)
            ++i;
        else
            ++k;
    }
    std::copy(out, out + m, a);
    return m;
}

// Row y of data from r columns left of x0 to r right of x1, as the
// horizontal taps read it: where the grid holds all of it, the row itself;
// otherwise a copy in `copy` with the edge columns repeated.
const float* RowWindow(const float* src, int x0, int x1, int r, int width, float* copy) {
    const int from = x0 - r, to = x1 + r;
    if (from >= 0 && to <= width - 1) return src + from;
    float* c = copy;
    const int inFrom = std::max(from, 0), inTo = std::min(to, width - 1);
    for (int i = from; i < inFrom; ++i) *c++ = src[0];
    std::memcpy(c, src + inFrom, sizeof(float) * std::size_t(inTo - inFrom + 1));
    c += inTo - inFrom + 1;
    for (int i = inTo + 1; i <= to; ++i) *c++ = src[width - 1];
    return copy;
}

// Column runs [from, to) of the clipped box, at most kMaxSpans of them.
constexpr int kMaxSpans = kMaxSmallTaps * BlurRowRuns::kMax;
struct Spans {
    int count = 0;
    int from[kMaxSpans], to[kMaxSpans];
};

// The blur of one clipped, non-empty box with at most kMaxSmallTaps taps.
// Row by row: the horizontal pass of row j into a ring of `size`
// intermediate rows, then the vertical pass of row j - r, all of whose taps
// the ring holds by then (row j - r + k for k < size, clamped to the grid; a
// tap off the box reads a row of +0, the value the intermediate has there).
// The horizontal pass of row j reads data row j, which the vertical pass
// writes only later. Flat runs are not looked for: with so few taps, summing
// a pixel costs about what finding it flat does.
//
// With `runs` (one per row of `box`), the vertical pass of row y runs on its
// row's runs and the horizontal pass of row j on the union of the runs of
// rows j - r .. j + r (the columns that their vertical taps read), each run
// widened to at least one vector; every pixel worked out gets the whole
// blur's value.
//
// With `sinks`, the vertical pass writes a row of the grid's width instead of
// data row y, handed to the plane's sink; the horizontal passes still to come
// read rows below y + r only.
//
// `nplanes` planes of the grid (same mask, box and runs) are blurred side by
// side: each row's horizontal passes, then each row's vertical passes, plane
// after plane, each plane in a ring of its own. A plane's passes read only
// that plane, so each gets exactly its own blur's values; together they share
// the loop over rows, the runs' spans and the mask rows, read from memory
// once while they are still in the first-level cache for the next plane.
void SmallBoxBlur(float* const* planes, int nplanes, const float* mask, BlurMaskRule rule,
                  int width, int height, int size, float sigma, const BBox& box, int x0, int x1,
                  int y0, int y1, const BlurRowRuns* runs, BlurRowSink* const* sinks,
                  BufferAllocator& alloc, SimdLevel level, BlurRunsFiller* filler) {
    const int r = size / 2, bw = x1 - x0 + 1;
    const std::ptrdiff_t W = width;
    ScratchArray<float> w(alloc, size);
    GaussianKernelWeights(sigma, size, w.data());
    float wsum = 0.0f;
    for (int k = 0; k < size; ++k) wsum = wsum + w[k];
    const bool divide = wsum != 1.0f;  // x / 1 is x, bit for bit
    const SimdLevel resolved = ResolveLevel(level);
    const SmallPasses passes = SmallPassesFor(resolved, size, rule, divide);
    const int lanes = LanesOf(resolved);
    // `size` ring rows per plane, then one row of +0 that is never written.
    ScratchArray<float> ring(alloc, int64_t(bw) * (int64_t(size) * nplanes + 1));
    ScratchArray<float> copy(alloc, int64_t(bw) + 2 * r);
    ScratchArray<float> sinkRow;  // one for all planes: each sink is done with it when it returns
    if (sinks) sinkRow.Reset(alloc, width);
    const float* zeros = ring.data() + std::ptrdiff_t(bw) * size * nplanes;
    const auto slotRow = [&](int p, int j) {
        return ring.data() + (std::ptrdiff_t(p) * size + (j - y0) % size) * bw;
    };
    // The runs of rows first .. last clipped to the box, sorted and merged,
    // each widened to a vector where the box is that wide.
    const int shift = x0 - box.minX;
    const auto spansOf = [&](int first, int last, Spans& out) {
        if (filler) filler->Through(last);
        Spans all;
        for (int y = first; y <= last; ++y) {
            const BlurRowRuns& rr = runs[y - box.minY];
            for (int i = 0; i < rr.count; ++i) {
                int a = std::max(rr.from[i] - shift, 0), b = std::min(rr.to[i] - shift, bw);
                if (a >= b) continue;
                if (b - a < lanes) {
                    b = std::min(a + lanes, bw);
                    a = std::max(b - lanes, 0);
                }
                int k = all.count++;  // insertion by start
                for (; k > 0 && all.from[k - 1] > a; --k) {
                    all.from[k] = all.from[k - 1];
                    all.to[k] = all.to[k - 1];
                }
                all.from[k] = a;
                all.to[k] = b;
            }
        }
        out.count = 0;
        for (int i = 0; i < all.count; ++i) {
            if (out.count > 0 && all.from[i] <= out.to[out.count - 1]) {
                out.to[out.count - 1] = std::max(out.to[out.count - 1], all.to[i]);
                continue;
            }
            out.from[out.count] = all.from[i];
            out.to[out.count] = all.to[i];
            ++out.count;
        }
    };
    Spans spans;
    const float* rows[kMaxSmallTaps];
    const float* shifted[kMaxSmallTaps];
    for (int j = y0; j <= y1 + r; ++j) {
        if (j <= y1) {
            const float* m = mask ? mask + j * W + x0 : nullptr;
            if (runs) {
                spansOf(std::max(j - r, y0), std::min(j + r, y1), spans);
            } else {
                spans.count = 1;
                spans.from[0] = 0;
                spans.to[0] = bw;
            }
            for (int p = 0; p < nplanes && spans.count > 0; ++p) {
                const float* src = planes[p] + j * W;
                if (j + 1 <= y1)
                    PrefetchRow(src + W, p == 0 && m ? m + W : nullptr, x0, x1, r, width);
                const float* line = RowWindow(src, x0, x1, r, width, copy.data());
                float* out = slotRow(p, j);
                for (int i = 0; i < spans.count; ++i) {
                    const int a = spans.from[i];
                    passes.horizontal(line + a, w.data(), wsum, m ? m + a : nullptr, out + a,
                                      spans.to[i] - a);
                }
            }
        }
        const int y = j - r;
        if (y < y0) continue;
        if (runs) {
            spansOf(y, y, spans);
            if (spans.count == 0) continue;
        } else {
            spans.count = 1;
            spans.from[0] = 0;
            spans.to[0] = bw;
        }
        const float* m = mask ? mask + y * W + x0 : nullptr;
        for (int p = 0; p < nplanes; ++p) {
            for (int k = 0; k < size; ++k) {
                const int t = std::clamp(y - r + k, 0, height - 1);
                rows[k] = t < y0 || t > y1 ? zeros : slotRow(p, t);
            }
            float* dst = (sinks ? sinkRow.data() : planes[p] + y * W) + x0;
            for (int i = 0; i < spans.count; ++i) {
                const int a = spans.from[i];
                for (int k = 0; k < size; ++k) shifted[k] = rows[k] + a;
                passes.vertical(shifted, w.data(), wsum, m ? m + a : nullptr, dst + a,
                                spans.to[i] - a);
            }
            if (sinks) sinks[p]->Row(y, sinkRow.data());
        }
    }
}

// The blur of one clipped, non-empty box; with `needed`, only the needed box
// pixels are worked out, and the horizontal pass only in the columns that a
// needed pixel within r rows reads. Every value worked out is the same as in
// the whole blur.
//
// The vertical pass runs on batches of kBatchRows rows. For each batch,
// FillRing runs the horizontal pass on the rows that the batch's taps read
// and the ring does not hold yet, PlanRows works out each row's taps and the
// columns that need no sum or one sum, and SumStrips sums the taps in strips
// narrow enough that the batch's intermediate rows of one strip stay in the
// second-level cache (narrower ones, for the first level, measured no faster
// and cost more calls a row).
class BoxBlur {
  public:
    // x0 .. x1 and y0 .. y1: the box clipped to the grid; `size` taps.
    BoxBlur(float* data, const float* mask, BlurMaskRule rule, int width, int height, int size,
            float sigma, const BBox& box, int x0, int x1, int y0, int y1,
            const std::uint8_t* needed, BufferAllocator& alloc, SimdLevel level)
        : data_(data),
          mask_(mask),
          rule_(rule),
          width_(width),
          height_(height),
          size_(size),
          r_(size / 2),
          x0_(x0),
          x1_(x1),
          y0_(y0),
          y1_(y1),
          bw_(x1 - x0 + 1),
          bh_(y1 - y0 + 1),
          w_(alloc, size),
          slots_(std::min(size + kBatchRows - 1, bh_)),
          strip_(std::max(kStripUnit,
                          kStripBytes / int(sizeof(float)) / slots_ / kStripUnit * kStripUnit)),
          line_(alloc, int64_t(bw_) + 2 * r_),
          ring_(alloc, int64_t(bw_) * slots_),
          needed_(needed),
          // `needed` is laid out on the box as given, before any clipping.
          neededFirst_(needed ? needed + (x0 - box.minX) : nullptr),
          neededStride_(box.maxX - box.minX + 1),
          neededTop_(box.minY),
          windowFrom_(y0),
          windowTo_(y0 - 1),
          kernels_(KernelsFor(ResolveLevel(level))),
          nextRow_(y0) {
        GaussianKernelWeights(sigma, size_, w_.data());
        for (int k = 0; k < size_; ++k) wsum_ = wsum_ + w_[k];
        divide_ = wsum_ != 1.0f;  // x / 1 is x, bit for bit
        leadSums_.Reset(alloc, int64_t(size_) + 1);
        for (int k = 0; k < size_; ++k) leadSums_[k + 1] = leadSums_[k] + w_[k] * 1.0f;
        if (needed_) columnNeeds_.Reset(alloc, bw_);
        runs_.Reset(alloc, int64_t(slots_) * kMaxRuns);
        runCount_.Reset(alloc, slots_);
        sameAsAbove_.Reset(alloc, slots_);
        suffixFlat_.Reset(alloc, size_);
        suffixSame_.Reset(alloc, size_);
        useFlat_ = FlatRunsPay();
    }

    void Run() {
        for (int y = y0_; y <= y1_; y += kBatchRows) {
            const int yEnd = std::min(y + kBatchRows - 1, y1_);
            FillRing(std::min(yEnd + r_, y1_));
            PlanRows(y, yEnd);
            SumStrips(y, yEnd);
        }
    }

  private:
    // One row of a batch: its vertical taps that read a box row holding
    // anything but +0, in tap order (the ring row, weight, slot and row of
    // each); the box columns whose taps all read one flat value, where the
    // row's own data holds that value already; and the other box columns
    // over which every tap's intermediate row holds one value, where one sum
    // serves all of them.
    // At most kMaxRuns runs.
    struct RunList {
        int n;
        FlatRun run[kMaxRuns];
    };

    struct RowPlan {
        const float* rows[kMaxTaps];
        float wt[kMaxTaps];
        int tapSlot[kMaxTaps];
        int tapRow[kMaxTaps];
        int ntaps;
        FlatRun flat[kMaxRuns];
        int nflat;
        FlatRun same[kMaxRuns];
        int nsame;
    };

    int SlotIndex(int j) const { return (j - y0_) % slots_; }
    float* SlotRow(int j) { return ring_.data() + std::ptrdiff_t(SlotIndex(j)) * bw_; }
    const float* MaskRow(int y) const { return mask_ ? mask_ + y * W() + x0_ : nullptr; }
    std::ptrdiff_t W() const { return width_; }
    const std::uint8_t* NeededRow(int y) const {
        return neededFirst_ + std::ptrdiff_t(y - neededTop_) * neededStride_;
    }
    FlatRun* SlotRuns(int slot) { return runs_.data() + std::ptrdiff_t(slot) * kMaxRuns; }
    // Whether the slot's row is +0 in every column.
    bool AllZero(int slot) {
        const FlatRun* fr = SlotRuns(slot);
        return runCount_[std::size_t(slot)] == 1 && fr->bits == 0 && fr->from == 0 && fr->to == bw_;
    }

    // Row y of data from r columns left of the box to r right of it, as the
    // horizontal taps read it (RowWindow).
    const float* RowLine(int y) {
        return RowWindow(data_ + y * W(), x0_, x1_, r_, width_, line_.data());
    }

    // The flat runs of a row line: box columns whose horizontal taps all
    // read +0 or all read 1, so that their intermediate is that value
    // without summing. Returns their number.
    int FlatRunsOf(const float* l, FlatRun* fr) const {
        const int nr = kernels_.flatRuns(l, bw_ + 2 * r_, 2 * r_ + kMinFlat, fr, kMaxRuns);
        for (int i = 0; i < nr; ++i) fr[i].to -= 2 * r_;  // pixels whose whole window is flat
        return nr;
    }

    // Looking for flat runs costs about a pass over each row; it is done
    // only when a few sample rows say that it saves more than that.
    bool FlatRunsPay() {
        const int samples = std::min(bh_, kFlatSampleRows);
        int64_t flatPixels = 0;
        for (int i = 0; i < samples; ++i) {
            FlatRun fr[kMaxRuns];
            const int nr =
                FlatRunsOf(RowLine(y0_ + int((2 * int64_t(i) + 1) * bh_ / (2 * samples))), fr);
            for (int k = 0; k < nr; ++k) flatPixels += fr[k].to - fr[k].from;
        }
        return flatPixels * size_ >= int64_t(samples) * bw_ * kFlatPayoff;
    }

    // With `needed`: moves the window of counted rows to j - r .. j + r, the
    // rows whose vertical taps read row j.
    void MoveWindow(int j) {
        for (const int to = std::min(j + r_, y1_); windowTo_ < to;)
            windowNeeds_ += AddFlags(columnNeeds_.data(), NeededRow(++windowTo_), bw_, false);
        for (; windowFrom_ < j - r_; ++windowFrom_)
            windowNeeds_ -= AddFlags(columnNeeds_.data(), NeededRow(windowFrom_), bw_, true);
    }

    // Records whether row j's runs are those of the row above it:
    // intersecting a list of runs with the same runs again changes nothing.
    void MarkSameAsAbove(int j) {
        const int slot = SlotIndex(j), above = SlotIndex(j - 1);
        const int nr = runCount_[std::size_t(slot)];
        bool same = j > y0_ && runCount_[std::size_t(above)] == nr;
        for (int i = 0; same && i < nr; ++i) {
            const FlatRun &p = SlotRuns(slot)[i], &q = SlotRuns(above)[i];
            same = p.bits == q.bits && p.from == q.from && p.to == q.to && p.uniform == q.uniform;
        }
        sameAsAbove_[std::size_t(slot)] = same;
    }

    // The horizontal pass of the rows up to `last` into the ring.
    void FillRing(int last) {
        for (; nextRow_ <= last; ++nextRow_) HorizontalPass(nextRow_);
    }

    // The horizontal pass of row j into its ring slot, with its flat runs.
    void HorizontalPass(int j) {
        const int slot = SlotIndex(j);
        if (needed_) {
            MoveWindow(j);
            if (windowNeeds_ == 0) {  // no needed pixel reads this row
                runCount_[std::size_t(slot)] = 0;
                MarkSameAsAbove(j);
                return;
            }
        }
        const float* src = data_ + j * W();
        if (j + 1 <= y1_) PrefetchRow(src + W(), MaskRow(j + 1), x0_, x1_, r_, width_);
        const float* l = RowLine(j);
        FlatRun* fr = SlotRuns(slot);
        const int nr = useFlat_ ? FlatRunsOf(l, fr) : 0;
        runCount_[std::size_t(slot)] = nr;
        const float* m = MaskRow(j);
        for (int i = 0; i < nr; ++i) {
            FlatRun& run = fr[i];
            const float s = HorizontalPixel(l + run.from, w_.data(), size_, r_, wsum_, divide_,
                                            nullptr, 0, BlurMaskRule::kEveryPixel);
            std::memcpy(&run.value, &s, sizeof s);
            run.uniform = run.value == run.bits || rule_ == BlurMaskRule::kEveryPixel;
        }
        MarkSameAsAbove(j);
        float* out = SlotRow(j);
        const auto columns = [&](int a, int n) {
            SplitByRuns(
                fr, nr, a, a + n,
                [&](const FlatRun& run, int fa, int fb) {
                    if (run.uniform) {
                        FillFlat(out + fa, fb - fa, run.value);
                        return;
                    }
                    float s;
                    std::memcpy(&s, &run.value, sizeof s);
                    FillFlat(out + fa, fb - fa, run.bits);
                    kernels_.fillSelected(s, m + fa, rule_, out + fa, fb - fa);
                },
                [&](int ga, int gn) {
                    kernels_.horizontal(l + ga, w_.data(), size_, r_, wsum_, divide_,
                                        m ? m + ga : nullptr, rule_, out + ga, gn,
                                        TrimOf(fr, nr, ga, gn));
                });
        };
        if (!needed_)
            columns(0, bw_);
        else
            ForEachRun(columnNeeds_.data(), 0, bw_, columns);
    }

    // What the flat runs fr[0 .. nr) of a row line tell of the taps of box
    // columns [ga, ga + gn), none of which lies in a run: a run before them
    // of +-0 or 1 and one after them of +-0. A run [from, to) of box columns
    // is line [from, to + 2r) (FlatRunsOf), so the run before covers line
    // index ga when it reaches past it, and the run after starts past the
    // columns' last pixel and reaches past the last index that pixel reads.
    HorizontalTrim TrimOf(const FlatRun* fr, int nr, int ga, int gn) const {
        HorizontalTrim trim;
        for (int i = 0; i < nr; ++i) {
            const uint32_t magnitude = fr[i].bits & 0x7fffffffu;
            if (fr[i].to <= ga) {  // before the columns: the last one counts
                trim.leadEnd = 0;
                trim.leadSums = nullptr;
                if (magnitude == 0 || fr[i].bits == kOneBits) {
                    trim.leadEnd = fr[i].to + 2 * r_ - ga;
                    trim.leadSums = magnitude == 0 ? nullptr : leadSums_.data();
                }
            } else if (fr[i].from >= ga + gn) {  // the first one after them
                if (magnitude == 0) trim.trailFrom = fr[i].from - ga;
                break;
            }
        }
        return trim;
    }

    // The taps and the flat and same-sum columns of rows y .. yEnd.
    void PlanRows(int y, int yEnd) {
        for (int yy = y; yy <= yEnd; ++yy) {
            RowPlan& plan = plans_[yy - y];
            int n = 0;
            int inBox = 0;
            bool dropped = false;
            for (int k = 0; k < size_; ++k) {
                const int j = std::clamp(yy - r_ + k, 0, height_ - 1);
                if (j < y0_ || j > y1_) continue;  // intermediate is 0 there: adds nothing
                ++inBox;
                const int slot = SlotIndex(j);
                if (AllZero(slot)) {  // +0 in every column: adds nothing either
                    dropped = true;
                    continue;
                }
                plan.rows[n] = ring_.data() + std::ptrdiff_t(slot) * bw_;
                plan.wt[n] = w_[k];
                plan.tapSlot[n] = slot;
                plan.tapRow[n] = j;
                ++n;
            }
            plan.ntaps = n;
            // Flat columns: +0 in every tap read, or 1 in every one of all
            // `size` taps. With no tap left, the row itself is all +0.
            int nf = 0, ns = 0;
            if (n == 0) {
                plan.flat[nf++] = FlatRun{0, 0, bw_, 0, true};
                plan.nflat = nf;
                plan.nsame = ns;
                continue;
            }
            const bool onesToo = inBox == size_ && !dropped;
            // The runs every tap row shares (the rows of +0 left out above
            // are flat and uniform over the whole row, so taking them in
            // changes neither set).
            WindowRuns(std::max(yy - r_, y0_), std::min(yy + r_, y1_));
            for (int i = 0; i < windowFlat_.n; ++i) {
                const uint32_t bits = windowFlat_.run[i].bits;
                if (bits == 0 || (onesToo && bits == kOneBits))
                    plan.flat[nf++] = windowFlat_.run[i];
            }
            std::copy(windowSame_.run, windowSame_.run + windowSame_.n, plan.same);
            plan.nflat = nf;
            plan.nsame = windowSame_.n;
        }
    }

    // The runs of row j: all of them (for runs of one value in every row)
    // and its uniform ones (for runs where every row holds one value).
    void RowRunLists(int j, RunList& flat, RunList& same) {
        const int slot = SlotIndex(j);
        const FlatRun* fr = SlotRuns(slot);
        flat.n = runCount_[std::size_t(slot)];
        same.n = 0;
        for (int i = 0; i < flat.n; ++i) {
            flat.run[i] = fr[i];
            if (fr[i].uniform) same.run[same.n++] = fr[i];
        }
    }
    // a becomes a's part in b (IntersectRuns).
    static void Meet(RunList& a, const RunList& b, bool uniformOnly) {
        a.n = IntersectRuns(a.run, a.n, b.run, b.n, uniformOnly);
    }

    // windowFlat_ / windowSame_ = the box columns where rows s .. e (box
    // rows, e - s < size) all have runs of one value, and all hold one
    // value. Rows are cut into chunks of `size` rows from y0; a window
    // reaches over at most two, and is the suffix of the first (rows s to
    // its end) met with the prefix of the second (its start to e); a window
    // within one chunk starts at the chunk's start or ends at its end (it is
    // shorter than a chunk only at the box's top or bottom). Prefixes grow
    // row by row as e does; a chunk's suffixes are worked out at its own
    // window (rows cs .. ce, all in the ring then), which comes before every
    // other window starting in it. So each window costs a few intersections
    // instead of one per row. Meeting sets in another order, or leaving out
    // runs past kMaxRuns, only computes some flat columns in full, which
    // gives the same values.
    void WindowRuns(int s, int e) {
        const int cs = s - (s - y0_) % size_, ce = std::min(cs + size_ - 1, y1_);
        if (s == cs) {  // a prefix of s's chunk
            Prefix(e);
            windowFlat_ = prefixFlat_;
            windowSame_ = prefixSame_;
            if (e == ce && suffixChunk_ != cs) {
                RowRunLists(ce, suffixFlat_[std::size_t(ce - cs)],
                            suffixSame_[std::size_t(ce - cs)]);
                for (int j = ce - 1; j >= cs; --j) {
                    RunList& f = suffixFlat_[std::size_t(j - cs)];
                    RunList& u = suffixSame_[std::size_t(j - cs)];
                    RowRunLists(j, f, u);
                    Meet(f, suffixFlat_[std::size_t(j + 1 - cs)], false);
                    Meet(u, suffixSame_[std::size_t(j + 1 - cs)], true);
                }
                suffixChunk_ = cs;
            }
            return;
        }
        if (suffixChunk_ != cs) {  // not met above; no runs is always right
            windowFlat_.n = windowSame_.n = 0;
            return;
        }
        windowFlat_ = suffixFlat_[std::size_t(s - cs)];
        windowSame_ = suffixSame_[std::size_t(s - cs)];
        if (e <= ce) return;  // the suffix of s's chunk
        Prefix(e);
        Meet(windowFlat_, prefixFlat_, false);
        Meet(windowSame_, prefixSame_, true);
    }
    // prefixFlat_ / prefixSame_ for rows from e's chunk's start to e; e
    // never goes back.
    void Prefix(int e) {
        const int cs = e - (e - y0_) % size_;
        if (prefixChunk_ != cs) {
            prefixChunk_ = cs;
            prefixRow_ = cs;
            RowRunLists(cs, prefixFlat_, prefixSame_);
        }
        for (RunList f, u; prefixRow_ < e;) {
            RowRunLists(++prefixRow_, f, u);
            Meet(prefixFlat_, f, false);
            Meet(prefixSame_, u, true);
        }
    }

    // The vertical pass of rows y .. yEnd, strip by strip.
    void SumStrips(int y, int yEnd) {
        for (int xs = 0; xs < bw_; xs += strip_) {
            const int count = std::min(strip_, bw_ - xs);
            for (int yy = y; yy <= yEnd; ++yy) {
                const RowPlan& plan = plans_[yy - y];
                const float* m = MaskRow(yy);
                float* dst = data_ + yy * W() + x0_;
                const auto columns = [&](int a, int n) { SumColumns(plan, m, dst, a, n); };
                if (needed_)
                    ForEachRun(NeededRow(yy), xs, xs + count, columns);
                else
                    columns(xs, count);
            }
        }
    }

    // The vertical pass of box columns a .. a + n - 1 of one row (mask row
    // m, data row dst from the box's left edge): nothing in its flat
    // columns, one sum for each run of same-sum columns, the taps elsewhere.
    void SumColumns(const RowPlan& plan, const float* m, float* dst, int a, int n) {
        const auto sameSum = [&](const FlatRun&, int fa, int fb) {
            float acc = 0.0f;
            for (int t = 0; t < plan.ntaps; ++t) acc = acc + plan.wt[t] * plan.rows[t][fa];
            const float s = divide_ ? acc / wsum_ : acc;
            if (rule_ == BlurMaskRule::kEveryPixel) {
                uint32_t bits;
                std::memcpy(&bits, &s, sizeof bits);
                FillFlat(dst + fa, fb - fa, bits);
            } else {
                kernels_.fillSelected(s, m + fa, rule_, dst + fa, fb - fa);
            }
        };
        const auto computed = [&](int ga, int gn) {
            kernels_.vertical(plan.rows, ga, plan.wt, plan.ntaps, wsum_, divide_,
                              m ? m + ga : nullptr, rule_, dst + ga, gn);
        };
        SplitByRuns(
            plan.flat, plan.nflat, a, a + n, [](const FlatRun&, int, int) {},
            [&](int ga, int gn) {
                SplitByRuns(plan.same, plan.nsame, ga, ga + gn, sameSum, computed);
            });
    }

    float* data_;
    const float* mask_;
    BlurMaskRule rule_;
    int width_;
    int height_;
    int size_, r_;
    int x0_, x1_, y0_, y1_;
    int bw_, bh_;
    ScratchArray<float> w_;         // the kernel's weights
    ScratchArray<float> leadSums_;  // leadSums_[k] = 0 + w_[0] + ... + w_[k - 1], in order
    float wsum_ = 0.0f;             // the divisor: the normalised weights summed in tap order
    bool divide_ = true;
    int slots_;  // intermediate rows in the ring
    int strip_;  // box columns of one strip of the vertical pass
    ScratchArray<float> line_;
    ScratchArray<float> ring_;
    const std::uint8_t* needed_;
    const std::uint8_t* neededFirst_;  // needed_ at the clipped box's first column
    int neededStride_, neededTop_;
    // With `needed`: per column, the needed pixels in the rows whose
    // vertical taps read the row of the horizontal pass (at most
    // 2r + 1 <= kMaxTaps), and their sum over the columns.
    ScratchArray<std::uint8_t> columnNeeds_;
    int windowFrom_, windowTo_;  // rows counted in columnNeeds_
    int64_t windowNeeds_ = 0;
    RowKernels kernels_;
    // Per ring slot, the intermediate row's flat runs, their number, and
    // whether they are those of the row above.
    ScratchArray<FlatRun> runs_;
    ScratchArray<int> runCount_;
    ScratchArray<std::uint8_t> sameAsAbove_;
    bool useFlat_ = false;
    int nextRow_;  // next row for the horizontal pass
    // WindowRuns: the suffixes of one chunk of rows, the prefix of another
    // up to prefixRow_, and the latest window's runs.
    ScratchArray<RunList> suffixFlat_, suffixSame_;
    int suffixChunk_ = -1;
    RunList prefixFlat_{}, prefixSame_{};
    int prefixChunk_ = -1, prefixRow_ = -1;
    RunList windowFlat_{}, windowSame_{};
    RowPlan plans_[kBatchRows];
};

// Whether a whole blur of kMaxSmallTaps - 2 or more taps does better with
// flat runs than with the small kernels' passes: sampled rows are nearly all
// flat (a highlight map, mostly +0).
bool MostlyFlat(const float* data, int width, int size, int x0, int x1, int y0, int y1,
                const std::uint8_t* needed, const BlurRowRuns* runs, const BlurRowSink* sink,
                BufferAllocator& alloc, SimdLevel level) {
    constexpr int kMinTaps = kMaxSmallTaps - 2, kPercent = 80;
    if (size < kMinTaps || needed || runs || sink) return false;
    const int r = size / 2, bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    const RowKernels kernels = KernelsFor(ResolveLevel(level));
    ScratchArray<float> copy(alloc, int64_t(bw) + 2 * r);
    const int samples = std::min(bh, kFlatSampleRows);
    int64_t flatPixels = 0;
    for (int i = 0; i < samples; ++i) {
        const int y = y0 + int((2 * int64_t(i) + 1) * bh / (2 * samples));
        FlatRun fr[kMaxRuns];
        const int nr = kernels.flatRuns(
            RowWindow(data + std::ptrdiff_t(y) * width, x0, x1, r, width, copy.data()), bw + 2 * r,
            2 * r + kMinFlat, fr, kMaxRuns);
        for (int k = 0; k < nr; ++k) flatPixels += fr[k].to - 2 * r - fr[k].from;
    }
    return flatPixels * 100 >= int64_t(samples) * bw * kPercent;
}

// Clips the box and runs the blur of each of `nplanes` planes: of every box
// pixel, of the pixels whose byte in `needed` is not 0, or of the pixels in
// `runs` (at most one of the two given); with `sinks`, one per plane. Planes
// that take the small kernels' passes are blurred side by side.
void BlurBox(float* const* planes, int nplanes, const float* mask, BlurMaskRule rule, int width,
             int height, float sigma, const BBox& box, const std::uint8_t* needed,
             const BlurRowRuns* runs, BufferAllocator& alloc, SimdLevel level,
             BlurRowSink* const* sinks = nullptr, BlurRunsFiller* filler = nullptr) {
    const int size = GaussianKernelSize(sigma);
    if (size == 0) return;
    // Sizes in 64 bits: a count that does not fit a signed 32-bit count is
    // refused before any pixel is read.
    if (GridElementCount(width, height) < 0) throw std::bad_alloc();
    // The caller keeps the box inside the grid; clipping makes sure of it.
    const int x0 = std::max(box.minX, 0), x1 = std::min(box.maxX, width - 1);
    const int y0 = std::max(box.minY, 0), y1 = std::min(box.maxY, height - 1);
    if (x0 > x1 || y0 > y1) return;
    if (rule != BlurMaskRule::kEveryPixel && !mask) rule = BlurMaskRule::kEveryPixel;
    const int64_t boxW = int64_t(box.maxX) - box.minX + 1, boxH = int64_t(box.maxY) - box.minY + 1;
    const BlurRowSink* sink = sinks ? sinks[0] : nullptr;
    bool small = size <= kMaxSmallTaps;
    for (int p = 0; p < nplanes && small; ++p)
        small =
            !MostlyFlat(planes[p], width, size, x0, x1, y0, y1, needed, runs, sink, alloc, level);
    if (!small && size <= kMaxSmallTaps && nplanes > 1) {
        // Some plane does better with flat runs: each plane on its own.
        for (int p = 0; p < nplanes; ++p)
            BlurBox(planes + p, 1, mask, rule, width, height, sigma, box, needed, runs, alloc,
                    level, sinks ? sinks + p : nullptr, filler);
        return;
    }
    if (small) {
        ScratchArray<BlurRowRuns> fromFlags;
        if (needed) {  // the runs of the needed bytes of each box row
            fromFlags.Reset(alloc, boxH);
            for (int64_t y = 0; y < boxH; ++y)
                ForEachRun(needed + y * boxW, 0, int(boxW),
                           [&](int a, int n) { fromFlags[std::size_t(y)].Add(a, a + n); });
            runs = fromFlags.data();
        }
        SmallBoxBlur(planes, nplanes, mask, rule, width, height, size, sigma, box, x0, x1, y0, y1,
                     runs, sinks, alloc, level, filler);
        return;
    }
    if (sink) throw std::invalid_argument("GaussianBlurRowsInRuns: too many taps");
    ScratchArray<std::uint8_t> fromRuns;
    if (runs) {  // the runs as bytes
        fromRuns.Reset(alloc, boxW * boxH);
        for (int64_t y = 0; y < boxH; ++y)
            for (int i = 0; i < runs[y].count; ++i)
                std::memset(fromRuns.data() + y * boxW + runs[y].from[i], 1,
                            std::size_t(runs[y].to[i] - runs[y].from[i]));
        needed = fromRuns.data();
    }
    for (int p = 0; p < nplanes; ++p) {
        BoxBlur blur(planes[p], mask, rule, width, height, size, sigma, box, x0, x1, y0, y1, needed,
                     alloc, level);
        blur.Run();
    }
}

// BlurBox of one plane.
void BlurBox(float* data, const float* mask, BlurMaskRule rule, int width, int height, float sigma,
             const BBox& box, const std::uint8_t* needed, const BlurRowRuns* runs,
             BufferAllocator& alloc, SimdLevel level, BlurRowSink* sink = nullptr) {
    BlurRowSink* const sinks[1] = {sink};
    BlurBox(&data, 1, mask, rule, width, height, sigma, box, needed, runs, alloc, level,
            sink ? sinks : nullptr);
}

}  // namespace

bool SimdLevelAvailable(SimdLevel level) {
    switch (level) {
        case SimdLevel::kAuto:
        case SimdLevel::kSse2: return true;
#ifdef QUELLITH_BLUR_WIDE
        case SimdLevel::kAvx2: return __builtin_cpu_supports("avx2");
        case SimdLevel::kAvx512: return __builtin_cpu_supports("avx512f");
#endif
        default: return false;
    }
}

int GaussianKernelSize(float sigma) {
    if (!(sigma >= 0.5f)) return 0;
    // Truncation of 3 sigma, made odd, capped at 127 taps, at least 3. Beyond
    // 128 the cap decides, so the conversion never sees an out-of-range value.
    const float t = 3.0f * sigma;
    int size = t >= 128.0f ? kMaxTaps : (static_cast<int>(t) | 1);
    size = std::min(size, kMaxTaps);
    if (size < 4) size = 3;
    return size;
}

void GaussianKernelWeights(float sigma, int size, float* weights) {
    const int r = size / 2;
    const float denom = (sigma + sigma) * sigma;
    float sum = 0.0f;
    for (int i = 0; i < size; ++i) {
        const float o = static_cast<float>(i - r);
        weights[i] = ExpF(-(o * o) / denom);
        sum = sum + weights[i];
    }
    for (int i = 0; i < size; ++i) weights[i] = weights[i] / sum;
}

void GaussianBlurChannelWithRule(float* data, const float* mask, BlurMaskRule rule, int width,
                                 int height, float sigma, const BBox& box, BufferAllocator& alloc,
                                 SimdLevel level) {
    BlurBox(data, mask, rule, width, height, sigma, box, nullptr, nullptr, alloc, level);
}

void GaussianBlurWhereNeeded(float* data, const float* mask, BlurMaskRule rule, int width,
                             int height, float sigma, const BBox& box, const std::uint8_t* needed,
                             BufferAllocator& alloc, SimdLevel level) {
    BlurBox(data, mask, rule, width, height, sigma, box, needed, nullptr, alloc, level);
}

void GaussianBlurInRuns(float* data, const float* mask, BlurMaskRule rule, int width, int height,
                        float sigma, const BBox& box, const BlurRowRuns* runs,
                        BufferAllocator& alloc, SimdLevel level) {
    BlurBox(data, mask, rule, width, height, sigma, box, nullptr, runs, alloc, level);
}

void GaussianBlurRowsInRuns(const float* data, const float* mask, BlurMaskRule rule, int width,
                            int height, float sigma, const BBox& box, const BlurRowRuns* runs,
                            BlurRowSink& sink, BufferAllocator& alloc, SimdLevel level) {
    if (GaussianKernelSize(sigma) > kBlurRowsMaxTaps)
        throw std::invalid_argument("GaussianBlurRowsInRuns: too many taps");
    // Only read: the vertical pass writes the sink's row.
    BlurBox(const_cast<float*>(data), mask, rule, width, height, sigma, box, nullptr, runs, alloc,
            level, &sink);
}

void GaussianBlurPlanesWithRule(float* const* planes, int count, const float* mask,
                                BlurMaskRule rule, int width, int height, float sigma,
                                const BBox& box, BufferAllocator& alloc, SimdLevel level) {
    if (count <= 0) return;
    BlurBox(planes, count, mask, rule, width, height, sigma, box, nullptr, nullptr, alloc, level);
}

void GaussianBlurPlanesRowsInRuns(float* const* planes, int count, const float* mask,
                                  BlurMaskRule rule, int width, int height, float sigma,
                                  const BBox& box, const BlurRowRuns* runs,
                                  BlurRowSink* const* sinks, BufferAllocator& alloc,
                                  SimdLevel level, BlurRunsFiller* filler) {
    if (GaussianKernelSize(sigma) > kBlurRowsMaxTaps)
        throw std::invalid_argument("GaussianBlurRowsInRuns: too many taps");
    if (count <= 0) return;
    BlurBox(planes, count, mask, rule, width, height, sigma, box, nullptr, runs, alloc, level,
            sinks, filler);
}

void GaussianBlurChannel(float* data, const float* mask, int width, int height, float sigma,
                         const BBox& box, BufferAllocator& alloc) {
    GaussianBlurChannelWithRule(data, mask,
                                mask ? BlurMaskRule::kAtLeastOnePercent : BlurMaskRule::kEveryPixel,
                                width, height, sigma, box, alloc);
}

}  // namespace quellith
