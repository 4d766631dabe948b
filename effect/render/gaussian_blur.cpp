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

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "float_math.h"
#include "zeroed_array.h"

namespace quellith {
namespace {

constexpr float kMaskThreshold = 0.01f;
constexpr int kMaxTaps = 127;
constexpr int kBatchRows = 8;       // rows of one vertical batch
constexpr int kStripBytes = 32768;  // intermediate rows of a strip: within L1
constexpr int kStripUnit = 64;      // strips are whole multiples of this many pixels

inline bool PixelSelected(const float* maskRow, int x, BlurMaskRule rule) {
    switch (rule) {
        case BlurMaskRule::kEveryPixel: return true;
        case BlurMaskRule::kPositive: return maskRow[x] > 0.0f;
        default: return !(maskRow[x] < kMaskThreshold);
    }
}

// Scalar forms of one pixel of each pass (the vector loops' tails).
inline float HorizontalPixel(const float* line, const float* w, int taps, int r, float wsum,
                             bool divide, const float* maskRow, int x, BlurMaskRule rule) {
    if (!PixelSelected(maskRow, x, rule)) return line[r];
    float acc = 0.0f;
    for (int k = 0; k < taps; ++k) acc = acc + w[k] * line[k];
    return divide ? acc / wsum : acc;
}

inline void VerticalPixel(const float* const* rows, std::ptrdiff_t offset, const float* wt,
                          int ntaps, float wsum, bool divide, const float* maskRow, int x,
                          BlurMaskRule rule, float* dst) {
    if (!PixelSelected(maskRow, x, rule)) return;
    float acc = 0.0f;
    for (int t = 0; t < ntaps; ++t) acc = acc + wt[t] * rows[t][offset + x];
    dst[x] = divide ? acc / wsum : acc;
}

// A run of box columns [from, to) over which a row holds one value, by its
// bits. Every pixel whose window lies in such a run sums the same products
// in the same order, so its value is worked out once for the run. A window
// of taps that all read +0 sums to +0 and one that all read 1 sums to
// exactly the divisor (each product is the weight itself, added in the same
// order), so either pass gives those two values back unchanged there, for
// masked and unmasked pixels alike. `value` is the horizontal pass's value
// of a selected pixel in the run; `uniform` says whether the intermediate
// row holds one value over the run (not so where the mask keeps some
// pixels' own value and the sum differs from it).
struct FlatRun {
    uint32_t bits;
    int from, to;
    uint32_t value;
    bool uniform;
};
constexpr uint32_t kOneBits = 0x3f800000u;  // the bits of 1.0f

// Whether any lane of a comparison result is set.
#if defined(__SSE2__)
#define QUELLITH_BLUR_ANY_LANE(v) (_mm_movemask_ps(__m128(v)) != 0)
#define QUELLITH_BLUR_ALL_LANES(v) (_mm_movemask_ps(__m128(v)) == 0xF)
#else
#define QUELLITH_BLUR_ANY_LANE(v) AnyLaneGeneric(v)
#define QUELLITH_BLUR_ALL_LANES(v) AllLanesGeneric(v)
#endif
template <class V>
inline bool AnyLaneGeneric(V v) {
    int32_t any = 0;
    for (int i = 0; i < int(sizeof v / sizeof v[0]); ++i) any |= v[i];
    return any != 0;
}
template <class V>
inline bool AllLanesGeneric(V v) {
    int32_t all = -1;
    for (int i = 0; i < int(sizeof v / sizeof v[0]); ++i) all &= v[i];
    return all != 0;
}

namespace lanes4 {
#define QUELLITH_BLUR_LANES 4
#define QUELLITH_BLUR_BLOCK 4
#include "gaussian_blur_lanes.inc"
#undef QUELLITH_BLUR_LANES
#undef QUELLITH_BLUR_BLOCK
}  // namespace lanes4
#undef QUELLITH_BLUR_ANY_LANE
#undef QUELLITH_BLUR_ALL_LANES

// Wider vectors only through run-time dispatch. Not on Windows: GCC there
// cannot keep 32- and 64-byte stack slots aligned.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(_WIN32)
#define QUELLITH_BLUR_WIDE 1
#pragma GCC push_options
#pragma GCC target("avx2")
#define QUELLITH_BLUR_ANY_LANE(v) (_mm256_movemask_ps(__m256(v)) != 0)
#define QUELLITH_BLUR_ALL_LANES(v) (_mm256_movemask_ps(__m256(v)) == 0xFF)
namespace lanes8 {
#define QUELLITH_BLUR_LANES 8
#define QUELLITH_BLUR_BLOCK 4
#include "gaussian_blur_lanes.inc"
#undef QUELLITH_BLUR_LANES
#undef QUELLITH_BLUR_BLOCK
}  // namespace lanes8
#undef QUELLITH_BLUR_ANY_LANE
#undef QUELLITH_BLUR_ALL_LANES
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f")
#define QUELLITH_BLUR_ANY_LANE(v) (_mm512_test_epi32_mask(__m512i(v), __m512i(v)) != 0)
#define QUELLITH_BLUR_ALL_LANES(v) (_mm512_test_epi32_mask(__m512i(v), __m512i(v)) == 0xFFFF)
namespace lanes16 {
#define QUELLITH_BLUR_LANES 16
#define QUELLITH_BLUR_BLOCK 4
#include "gaussian_blur_lanes.inc"
#undef QUELLITH_BLUR_LANES
#undef QUELLITH_BLUR_BLOCK
}  // namespace lanes16
#undef QUELLITH_BLUR_ANY_LANE
#undef QUELLITH_BLUR_ALL_LANES
#pragma GCC pop_options
#endif

// Asks for the next row of data and mask ahead of the horizontal pass: rows
// of full-grid buffers mostly come from main memory, a page at a time.
void PrefetchRow(const float* dataRow, const float* maskRow, int x0, int x1, int r, int width) {
    constexpr int kFloatsPerLine = 16;
    const int from = std::max(x0 - r, 0), to = std::min(x1 + r, width - 1);
    for (int x = from; x <= to; x += kFloatsPerLine) __builtin_prefetch(dataRow + x);
    if (maskRow)
        for (int x = 0; x <= x1 - x0; x += kFloatsPerLine) __builtin_prefetch(maskRow + x);
}

struct RowKernels {
    void (*horizontal)(const float*, const float*, int, int, float, bool, const float*,
                       BlurMaskRule, float*, int);
    void (*vertical)(const float* const*, std::ptrdiff_t, const float*, int, float, bool,
                     const float*, BlurMaskRule, float*, int);
    int (*flatRuns)(const float*, int, int, FlatRun*, int);
    void (*fillSelected)(float, const float*, BlurMaskRule, float*, int);
};

SimdLevel ResolveLevel(SimdLevel level) {
    if (level != SimdLevel::kAuto) return level;
    if (SimdLevelAvailable(SimdLevel::kAvx512)) return SimdLevel::kAvx512;
    if (SimdLevelAvailable(SimdLevel::kAvx2)) return SimdLevel::kAvx2;
    return SimdLevel::kSse2;
}

RowKernels KernelsFor(SimdLevel level) {
#ifdef QUELLITH_BLUR_WIDE
    if (level == SimdLevel::kAvx512)
        return {&lanes16::HorizontalRow, &lanes16::VerticalRow, &lanes16::FlatRunsOfLine,
                &lanes16::FillSelected};
    if (level == SimdLevel::kAvx2)
        return {&lanes8::HorizontalRow, &lanes8::VerticalRow, &lanes8::FlatRunsOfLine,
                &lanes8::FillSelected};
#else
    (void)level;
#endif
    return {&lanes4::HorizontalRow, &lanes4::VerticalRow, &lanes4::FlatRunsOfLine,
            &lanes4::FillSelected};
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

namespace {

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
        total += __builtin_popcountll(ones);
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

// The blur; with `needed`, only the needed box pixels are worked out, and
// the horizontal pass only in the columns that a needed pixel within r rows
// reads. Every value worked out is the same as in the whole blur.
void BlurImpl(float* data, const float* mask, BlurMaskRule rule, int width, int height, float sigma,
              const BBox& box, const std::uint8_t* needed, BufferAllocator& alloc,
              SimdLevel level) {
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

    const int r = size / 2;
    const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;

    ScratchArray<float> w(alloc, size);
    GaussianKernelWeights(sigma, size, w.data());
    float wsum = 0.0f;  // the divisor: the normalised weights summed in tap order
    for (int k = 0; k < size; ++k) wsum = wsum + w[k];
    const bool divide = wsum != 1.0f;  // x / 1 is x, bit for bit

    // The vertical pass runs on batches of kBatchRows rows and, within a
    // batch, on strips narrow enough that the batch's intermediate rows of
    // one strip stay in the first-level cache while its rows are summed.
    const int slots = std::min(size + kBatchRows - 1, bh);
    const int strip =
        std::max(kStripUnit, kStripBytes / int(sizeof(float)) / slots / kStripUnit * kStripUnit);
    ScratchArray<float> line(alloc, int64_t(bw) + 2 * r);
    ScratchArray<float> ring(alloc, int64_t(bw) * slots);
    // With `needed`: per column, the needed pixels in rows nextRow - r ..
    // nextRow + r (the rows whose vertical taps read row nextRow), at most
    // 2r + 1 <= kMaxTaps.
    ScratchArray<std::uint8_t> columnNeeds;
    int windowFrom = y0, windowTo = y0 - 1;  // rows counted in columnNeeds
    int64_t windowNeeds = 0;
    if (needed) columnNeeds.Reset(alloc, bw);
    // `needed` is laid out on the box as given, before any clipping.
    const int neededStride = box.maxX - box.minX + 1;
    const auto neededRow = [&](int y) {
        return needed + std::ptrdiff_t(y - box.minY) * neededStride + (x0 - box.minX);
    };
    const auto moveWindow = [&](int j) {
        for (const int to = std::min(j + r, y1); windowTo < to;) {
            windowNeeds += AddFlags(columnNeeds.data(), neededRow(++windowTo), bw, false);
        }
        for (; windowFrom < j - r; ++windowFrom)
            windowNeeds -= AddFlags(columnNeeds.data(), neededRow(windowFrom), bw, true);
    };
    const RowKernels kernels = KernelsFor(ResolveLevel(level));
    const std::ptrdiff_t W = width;
    const auto slotIndex = [&](int j) { return (j - y0) % slots; };
    const auto slotRow = [&](int j) { return ring.data() + std::ptrdiff_t(slotIndex(j)) * bw; };
    const auto maskRow = [&](int y) { return mask ? mask + y * W + x0 : nullptr; };
    // Per ring slot, the intermediate row's flat runs: box columns whose
    // horizontal taps all read +0 or all read 1, so that their intermediate
    // is that value without summing.
    ScratchArray<FlatRun> runs(alloc, int64_t(slots) * kMaxRuns);
    ScratchArray<int> runCount(alloc, slots);
    // Per ring slot, whether its row's runs are those of the row above it:
    // intersecting a list of runs with the same runs again changes nothing.
    ScratchArray<std::uint8_t> sameAsAbove(alloc, slots);
    const auto slotRuns = [&](int slot) { return runs.data() + std::ptrdiff_t(slot) * kMaxRuns; };
    const auto allZero = [&](int slot) {
        const FlatRun* fr = slotRuns(slot);
        return runCount[std::size_t(slot)] == 1 && fr->bits == 0 && fr->from == 0 && fr->to == bw;
    };

    // Row y of data from r columns left of the box to r right of it, as the
    // horizontal taps read it: where the grid holds all of it, the row
    // itself; otherwise a copy in `line` with the edge columns repeated.
    const auto rowLine = [&](int y) -> const float* {
        const float* src = data + y * W;
        const int from = x0 - r, to = x1 + r;
        if (from >= 0 && to <= width - 1) return src + from;
        float* c = line.data();
        const int inFrom = std::max(from, 0), inTo = std::min(to, width - 1);
        for (int i = from; i < inFrom; ++i) *c++ = src[0];
        std::memcpy(c, src + inFrom, sizeof(float) * std::size_t(inTo - inFrom + 1));
        c += inTo - inFrom + 1;
        for (int i = inTo + 1; i <= to; ++i) *c++ = src[width - 1];
        return line.data();
    };
    // Looking for flat runs costs about a pass over each row; it is done
    // only when a few sample rows say that it saves more than that.
    const auto flatRunsOf = [&](const float* l, FlatRun* fr) {
        const int nr = kernels.flatRuns(l, bw + 2 * r, 2 * r + kMinFlat, fr, kMaxRuns);
        for (int i = 0; i < nr; ++i) fr[i].to -= 2 * r;  // pixels whose whole window is flat
        return nr;
    };
    bool useFlat = false;
    {
        const int samples = std::min(bh, kFlatSampleRows);
        int64_t flatPixels = 0;
        for (int i = 0; i < samples; ++i) {
            FlatRun fr[kMaxRuns];
            const int nr =
                flatRunsOf(rowLine(y0 + int((2 * int64_t(i) + 1) * bh / (2 * samples))), fr);
            for (int k = 0; k < nr; ++k) flatPixels += fr[k].to - fr[k].from;
        }
        useFlat = flatPixels * size >= int64_t(samples) * bw * kFlatPayoff;
    }

    int nextRow = y0;  // next row for the horizontal pass
    const float* rows[kBatchRows][kMaxTaps];
    float wt[kBatchRows][kMaxTaps];
    int tapSlot[kBatchRows][kMaxTaps];
    int tapRow[kBatchRows][kMaxTaps];
    int ntaps[kBatchRows];
    // Per row of a batch, the box columns whose vertical taps all read one
    // flat value: the row's own data holds that value there already.
    FlatRun flat[kBatchRows][kMaxRuns];
    int nflat[kBatchRows];
    // Per row of a batch, the other box columns over which every tap's
    // intermediate row holds one value: one sum serves all of them.
    FlatRun same[kBatchRows][kMaxRuns];
    int nsame[kBatchRows];
    for (int y = y0; y <= y1; y += kBatchRows) {
        const int yEnd = std::min(y + kBatchRows - 1, y1);
        for (const int last = std::min(yEnd + r, y1); nextRow <= last; ++nextRow) {
            const int slot = slotIndex(nextRow);
            const auto markSameAsAbove = [&] {
                const int above = slotIndex(nextRow - 1), nr = runCount[std::size_t(slot)];
                bool same = nextRow > y0 && runCount[std::size_t(above)] == nr;
                for (int i = 0; same && i < nr; ++i) {
                    const FlatRun &p = slotRuns(slot)[i], &q = slotRuns(above)[i];
                    same = p.bits == q.bits && p.from == q.from && p.to == q.to &&
                           p.uniform == q.uniform;
                }
                sameAsAbove[std::size_t(slot)] = same;
            };
            if (needed) {
                moveWindow(nextRow);
                if (windowNeeds == 0) {  // no needed pixel reads this row
                    runCount[std::size_t(slot)] = 0;
                    markSameAsAbove();
                    continue;
                }
            }
            const float* src = data + nextRow * W;
            if (nextRow + 1 <= y1) PrefetchRow(src + W, maskRow(nextRow + 1), x0, x1, r, width);
            const float* l = rowLine(nextRow);
            FlatRun* fr = slotRuns(slot);
            const int nr = useFlat ? flatRunsOf(l, fr) : 0;
            runCount[std::size_t(slot)] = nr;
            const float* m = maskRow(nextRow);
            for (int i = 0; i < nr; ++i) {
                FlatRun& run = fr[i];
                const float s = HorizontalPixel(l + run.from, w.data(), size, r, wsum, divide,
                                                nullptr, 0, BlurMaskRule::kEveryPixel);
                std::memcpy(&run.value, &s, sizeof s);
                run.uniform = run.value == run.bits || rule == BlurMaskRule::kEveryPixel;
            }
            markSameAsAbove();
            float* out = slotRow(nextRow);
            const auto horizontal = [&](int a, int n) {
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
                        kernels.fillSelected(s, m + fa, rule, out + fa, fb - fa);
                    },
                    [&](int ga, int gn) {
                        kernels.horizontal(l + ga, w.data(), size, r, wsum, divide,
                                           m ? m + ga : nullptr, rule, out + ga, gn);
                    });
            };
            if (!needed)
                horizontal(0, bw);
            else
                ForEachRun(columnNeeds.data(), 0, bw, horizontal);
        }
        for (int yy = y; yy <= yEnd; ++yy) {
            const int b = yy - y;
            int& n = ntaps[b];
            n = 0;
            int inBox = 0;
            bool dropped = false;
            for (int k = 0; k < size; ++k) {
                const int j = std::clamp(yy - r + k, 0, height - 1);
                if (j < y0 || j > y1) continue;  // intermediate is 0 there: adds nothing
                ++inBox;
                const int slot = slotIndex(j);
                if (allZero(slot)) {  // +0 in every column: adds nothing either
                    dropped = true;
                    continue;
                }
                rows[b][n] = ring.data() + std::ptrdiff_t(slot) * bw;
                wt[b][n] = w[k];
                tapSlot[b][n] = slot;
                tapRow[b][n] = j;
                ++n;
            }
            // Flat columns: +0 in every tap read, or 1 in every one of all
            // `size` taps. With no tap left, the row itself is all +0.
            int& nf = nflat[b];
            int& ns = nsame[b];
            nf = 0;
            ns = 0;
            if (n == 0) {
                flat[b][nf++] = FlatRun{0, 0, bw, 0, true};
                continue;
            }
            const bool onesToo = inBox == size && !dropped;
            const FlatRun* first = slotRuns(tapSlot[b][0]);
            for (int i = 0; i < runCount[std::size_t(tapSlot[b][0])]; ++i) {
                const uint32_t bits = first[i].bits;
                if (bits == 0 || (onesToo && bits == kOneBits)) flat[b][nf++] = first[i];
                if (first[i].uniform) same[b][ns++] = first[i];
            }
            for (int t = 1; t < n && (nf > 0 || ns > 0); ++t)
                if (tapRow[b][t] != tapRow[b][t - 1] &&
                    !(tapRow[b][t] == tapRow[b][t - 1] + 1 &&
                      sameAsAbove[std::size_t(tapSlot[b][t])])) {
                    const FlatRun* tr = slotRuns(tapSlot[b][t]);
                    const int tn = runCount[std::size_t(tapSlot[b][t])];
                    nf = IntersectRuns(flat[b], nf, tr, tn, false);
                    ns = IntersectRuns(same[b], ns, tr, tn, true);
                }
        }
        for (int xs = 0; xs < bw; xs += strip) {
            const int count = std::min(strip, bw - xs);
            for (int yy = y; yy <= yEnd; ++yy) {
                const int b = yy - y;
                const float* m = maskRow(yy);
                float* dst = data + yy * W + x0;
                const auto computed = [&](int ga, int gn) {
                    kernels.vertical(rows[b], ga, wt[b], ntaps[b], wsum, divide,
                                     m ? m + ga : nullptr, rule, dst + ga, gn);
                };
                const auto sameSum = [&](const FlatRun&, int fa, int fb) {
                    float acc = 0.0f;
                    for (int t = 0; t < ntaps[b]; ++t) acc = acc + wt[b][t] * rows[b][t][fa];
                    const float s = divide ? acc / wsum : acc;
                    if (rule == BlurMaskRule::kEveryPixel) {
                        uint32_t bits;
                        std::memcpy(&bits, &s, sizeof bits);
                        FillFlat(dst + fa, fb - fa, bits);
                    } else {
                        kernels.fillSelected(s, m + fa, rule, dst + fa, fb - fa);
                    }
                };
                const auto vertical = [&](int a, int n) {
                    SplitByRuns(
                        flat[b], nflat[b], a, a + n, [](const FlatRun&, int, int) {},
                        [&](int ga, int gn) {
                            SplitByRuns(same[b], nsame[b], ga, ga + gn, sameSum, computed);
                        });
                };
                if (needed)
                    ForEachRun(neededRow(yy), xs, xs + count, vertical);
                else
                    vertical(xs, count);
            }
        }
    }
}

}  // namespace

void GaussianBlurChannelWithRule(float* data, const float* mask, BlurMaskRule rule, int width,
                                 int height, float sigma, const BBox& box, BufferAllocator& alloc,
                                 SimdLevel level) {
    BlurImpl(data, mask, rule, width, height, sigma, box, nullptr, alloc, level);
}

void GaussianBlurWhereNeeded(float* data, const float* mask, BlurMaskRule rule, int width,
                             int height, float sigma, const BBox& box, const std::uint8_t* needed,
                             BufferAllocator& alloc, SimdLevel level) {
    BlurImpl(data, mask, rule, width, height, sigma, box, needed, alloc, level);
}

void GaussianBlurChannel(float* data, const float* mask, int width, int height, float sigma,
                         const BBox& box, BufferAllocator& alloc) {
    GaussianBlurChannelWithRule(data, mask,
                                mask ? BlurMaskRule::kAtLeastOnePercent : BlurMaskRule::kEveryPixel,
                                width, height, sigma, box, alloc);
}

}  // namespace quellith
