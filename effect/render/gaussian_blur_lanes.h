// Inner loops of the Gaussian blur, written once for kLanes neighbouring
// pixels per vector; gaussian_blur.cpp, and only it, instantiates BlurLanes
// once per instruction set. Only lane-wise multiplies, adds, divides and
// selects are used and every pixel's taps are summed in tap order, so a lane
// computes bit for bit what the scalar tail computes for its pixel (the
// renderer is built without multiply-add contraction).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gaussian_blur.h"

namespace quellith::blur_lanes {

constexpr float kMaskThreshold = 0.01f;
// Kernels up to this many taps have passes of their own (SmallHorizontalRow,
// SmallVerticalRow) for each odd size.
constexpr int kMaxSmallTaps = 11;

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

// Taps of the horizontal pass known without summing them: line[i] for i
// from the start of the pixels' line up to leadEnd holds one value, +-0 or
// (with leadSums) 1, and line[i] for i from trailFrom to the last index the
// pixels read holds +-0 (indices relative to the line given). The sum starts
// at +0 and is never -0, so taps that read +-0 before any other leave it +0
// and taps that read +-0 after leave it as it is; k taps that read 1 add
// exactly the weights, giving leadSums[k] (0 + w[0] + ... + w[k - 1] in tap
// order). The defaults know nothing.
struct HorizontalTrim {
    int leadEnd = 0;
    const float* leadSums = nullptr;  // leadSums[k] for k <= taps, or null for a lead of +-0
    int trailFrom = 1 << 30;
};

// Vectors of kLanes floats and of kLanes 32-bit lane masks.
template <int kLanes>
struct LaneVectors;
template <>
struct LaneVectors<4> {
    typedef float VecF __attribute__((vector_size(16)));
    typedef int32_t VecI __attribute__((vector_size(16)));
};
template <>
struct LaneVectors<8> {
    typedef float VecF __attribute__((vector_size(32)));
    typedef int32_t VecI __attribute__((vector_size(32)));
};
template <>
struct LaneVectors<16> {
    typedef float VecF __attribute__((vector_size(64)));
    typedef int32_t VecI __attribute__((vector_size(64)));
};

template <int kLanes>
struct BlurLanes {
    using VecF = typename LaneVectors<kLanes>::VecF;
    using VecI = typename LaneVectors<kLanes>::VecI;
    static constexpr int kBlock = 4;      // vectors summed side by side, sharing each weight
    static constexpr int kSmallStep = 4;  // vectors of one step of the small kernels' passes

    static VecF Load(const float* p) {
        VecF v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
    static void Store(float* p, VecF v) { __builtin_memcpy(p, &v, sizeof v); }
    static VecF Splat(float x) {
        VecF v;
#if defined(__clang__)
        // Unrolled, clang makes one broadcast of it instead of a loop of lane
        // stores through the stack (the WebAssembly build).
#pragma clang loop unroll(full)
#endif
        for (int i = 0; i < kLanes; ++i) v[i] = x;
        return v;
    }
    static VecI SelectedLanes(const float* mask, BlurMaskRule rule) {
        const VecF m = Load(mask);
        if (rule == BlurMaskRule::kPositive) return m > Splat(0.0f);
        return ~(m < Splat(kMaskThreshold));
    }
    // Whether any (every) lane of a comparison result is set. Written
    // generically here; the instruction sets with a mask move of their own
    // specialise them where the blur instantiates its kernels.
    static bool AnyLane(VecI v) {
        int32_t any = 0;
        for (int i = 0; i < kLanes; ++i) any |= v[i];
        return any != 0;
    }
    static bool AllLanes(VecI v) {
        int32_t all = -1;
        for (int i = 0; i < kLanes; ++i) all &= v[i];
        return all != 0;
    }
    // Bit i set where lane i of a comparison result is set (specialised like
    // AnyLane).
    static uint32_t LaneBits(VecI v) {
        uint32_t bits = 0;
        for (int i = 0; i < kLanes; ++i) bits |= uint32_t(v[i] != 0) << i;
        return bits;
    }

    // Horizontal pass of one row: out[x] for x in [0, count). `line` holds the
    // row's data from r columns left of the box (edge columns repeated), so pixel
    // x's taps are line[x .. x + taps - 1] and its own value is line[x + r].
    static void FinishHorizontal(VecF acc, VecF wsum, bool divide, const float* line, int r,
                                 const float* maskRow, BlurMaskRule rule, float* out) {
        VecF v = divide ? acc / wsum : acc;
        if (rule != BlurMaskRule::kEveryPixel)
            v = SelectedLanes(maskRow, rule) ? v : Load(line + r);
        Store(out, v);
    }

    // Where the next block of kBlock vectors starts: at x while it ends
    // within `count`; then, when more than two vectors' worth of pixels are
    // left, at count - kBlock x kLanes, overlapping the block before (each
    // pass writes what it does not read, so the pixels worked out again get
    // the same values); else none (false), and single vectors take the rest.
    static bool LastBlock(int& x, int count) {
        if (x + kBlock * kLanes <= count) return true;
        if (count - x <= 2 * kLanes) return false;
        x = count - kBlock * kLanes;
        return true;
    }

    // With `trim`, a vector of pixels leaves out its first k0 taps where
    // they all read the lead run and its taps from k1 on where they all read
    // the trailing run of +-0 (see HorizontalTrim).
    static void HorizontalRow(const float* line, const float* w, int taps, int r, float wsum,
                              bool divide, const float* maskRow, BlurMaskRule rule, float* out,
                              int count, const HorizontalTrim& trim) {
        const VecF vsum = Splat(wsum);
        // The taps [k0, k1) that pixels x .. x + n - 1 sum, and the sum of
        // the taps before k0.
        int k0 = 0, k1 = taps;
        float start = 0.0f;
        const auto tapsOf = [&](int x, int n) {
            k0 = trim.leadEnd - (x + n - 1);
            k0 = k0 < 0 ? 0 : k0 > taps ? taps : k0;
            k1 = trim.trailFrom - x;
            k1 = k1 < k0 ? k0 : k1 > taps ? taps : k1;
            start = trim.leadSums && k0 > 0 ? trim.leadSums[k0] : 0.0f;
        };
        int x = 0;
        for (; x < count && count >= kBlock * kLanes; x += kBlock * kLanes) {
            if (!LastBlock(x, count)) break;
            tapsOf(x, kBlock * kLanes);
            VecF a[kBlock];
#pragma GCC unroll 16
            for (int b = 0; b < kBlock; ++b) a[b] = Splat(start);
            const float* p = line + x;
            for (int k = k0; k < k1; ++k) {
                const VecF wk = Splat(w[k]);
#pragma GCC unroll 16
                for (int b = 0; b < kBlock; ++b) a[b] = a[b] + wk * Load(p + k + b * kLanes);
            }
#pragma GCC unroll 16
            for (int b = 0; b < kBlock; ++b)
                FinishHorizontal(a[b], vsum, divide, p + b * kLanes, r,
                                 maskRow ? maskRow + x + b * kLanes : nullptr, rule,
                                 out + x + b * kLanes);
        }
        // Then single vectors, the last one ending at `count` (as in
        // VerticalRow), or single pixels in a row narrower than a vector.
        for (; x < count && count >= kLanes; x += kLanes) {
            if (x + kLanes > count) x = count - kLanes;
            tapsOf(x, kLanes);
            VecF a = Splat(start);
            const float* p = line + x;
            for (int k = k0; k < k1; ++k) a = a + Splat(w[k]) * Load(p + k);
            FinishHorizontal(a, vsum, divide, p, r, maskRow ? maskRow + x : nullptr, rule, out + x);
        }
        for (; x < count; ++x)
            out[x] = HorizontalPixel(line + x, w, taps, r, wsum, divide, maskRow, x, rule);
    }

    // Vertical pass of one row: rows[t] (t < ntaps) are the intermediate rows of
    // the taps that fall on box rows, in tap order, with their weights wt[t].
    static void FinishVertical(VecF acc, VecF wsum, bool divide, const float* maskRow,
                               BlurMaskRule rule, float* dst) {
        const VecF v = divide ? acc / wsum : acc;
        if (rule == BlurMaskRule::kEveryPixel) {
            Store(dst, v);
            return;
        }
        const VecI sel = SelectedLanes(maskRow, rule);
        if (AllLanes(sel))
            Store(dst, v);
        else if (AnyLane(sel))
            Store(dst, sel ? v : Load(dst));  // the others keep their value
    }

    static void VerticalRow(const float* const* rows, std::ptrdiff_t offset, const float* wt,
                            int ntaps, float wsum, bool divide, const float* maskRow,
                            BlurMaskRule rule, float* dst, int count) {
        const VecF vsum = Splat(wsum);
        int x = 0;
        for (; x < count && count >= kBlock * kLanes; x += kBlock * kLanes) {
            if (!LastBlock(x, count)) break;
            VecF a[kBlock];
#pragma GCC unroll 16
            for (int b = 0; b < kBlock; ++b) a[b] = Splat(0.0f);
            for (int t = 0; t < ntaps; ++t) {
                const VecF wk = Splat(wt[t]);
                const float* p = rows[t] + offset + x;
#pragma GCC unroll 16
                for (int b = 0; b < kBlock; ++b) a[b] = a[b] + wk * Load(p + b * kLanes);
            }
#pragma GCC unroll 16
            for (int b = 0; b < kBlock; ++b)
                FinishVertical(a[b], vsum, divide, maskRow ? maskRow + x + b * kLanes : nullptr,
                               rule, dst + x + b * kLanes);
        }
        // Then single vectors, the last one ending at `count` (it works out
        // again pixels of the one before: the pass writes what it does not
        // read, so they get the same values), or single pixels in a row
        // narrower than a vector.
        for (; x < count && count >= kLanes; x += kLanes) {
            if (x + kLanes > count) x = count - kLanes;
            VecF a = Splat(0.0f);
            for (int t = 0; t < ntaps; ++t) a = a + Splat(wt[t]) * Load(rows[t] + offset + x);
            FinishVertical(a, vsum, divide, maskRow ? maskRow + x : nullptr, rule, dst + x);
        }
        for (; x < count; ++x)
            VerticalPixel(rows, offset, wt, ntaps, wsum, divide, maskRow, x, rule, dst);
    }

    // The lanes a rule leaves unselected (mask < 0.01, or mask not above 0):
    // one comparison, where SelectedLanes takes two.
    template <BlurMaskRule kRule>
    static VecI UnselectedLanes(const float* mask) {
        const VecF m = Load(mask);
        if constexpr (kRule == BlurMaskRule::kPositive)
            return ~(m > Splat(0.0f));
        else
            return m < Splat(kMaskThreshold);
    }

    // Both passes for kernels of kTaps taps (at most kMaxSmallTaps), with
    // the weights held in registers, the mask rule and the division fixed
    // at compile time, and, in the vertical pass, vectors of kLanes pixels
    // whose mask selects none of them passed over. Every selected pixel sums exactly the products
    // of HorizontalRow / VerticalRow in the same order; the row's last pixels are a last vector
    // ending at `count`, overlapping the one before it (each pass writes values it does not read,
    // so the overlap stores the same values again), or the scalar pixels when the row is narrower
    // than a vector.
    template <int kTaps, BlurMaskRule kRule, bool kDivide>
    static void SmallHorizontalRow(const float* line, const float* w, float wsum,
                                   const float* maskRow, float* out, int count) {
        constexpr int r = kTaps / 2;
        if (count < kLanes) {
            for (int x = 0; x < count; ++x)
                out[x] = HorizontalPixel(line + x, w, kTaps, r, wsum, kDivide, maskRow, x, kRule);
            return;
        }
        VecF wv[kTaps];
#pragma GCC unroll 16
        for (int k = 0; k < kTaps; ++k) wv[k] = Splat(w[k]);
        const VecF vsum = Splat(wsum);
        // kSmallStep vectors a step, those of the last step clamped to end
        // at `count`. No lambda: its body might not take the kernel's
        // instruction set.
        const std::ptrdiff_t last = count - kLanes;
        for (std::ptrdiff_t x0 = 0; x0 < count; x0 += kSmallStep * kLanes) {
#pragma GCC unroll 4
            for (int u = 0; u < kSmallStep; ++u) {
                const std::ptrdiff_t x = x0 + u * kLanes < last ? x0 + u * kLanes : last;
                const float* p = line + x;
                VecF a = Splat(0.0f);
#pragma GCC unroll 16
                for (int k = 0; k < kTaps; ++k) a = a + wv[k] * Load(p + k);
                if constexpr (kDivide) a = a / vsum;
                if constexpr (kRule != BlurMaskRule::kEveryPixel)
                    a = UnselectedLanes<kRule>(maskRow + x) ? Load(p + r) : a;
                Store(out + x, a);
            }
        }
    }

    // rows[k]: the intermediate row of tap k (a row of +0 for a tap off the
    // box), so every pixel sums all kTaps taps; adding w x (+0) to a sum
    // that is never -0 leaves it as it is, so this gives the values of
    // VerticalRow, which leaves those taps out.
    template <int kTaps, BlurMaskRule kRule, bool kDivide>
    static void SmallVerticalRow(const float* const* rows, const float* w, float wsum,
                                 const float* maskRow, float* dst, int count) {
        if (count < kLanes) {
            for (int x = 0; x < count; ++x)
                VerticalPixel(rows, 0, w, kTaps, wsum, kDivide, maskRow, x, kRule, dst);
            return;
        }
        VecF wv[kTaps];
        const float* rp[kTaps];
#pragma GCC unroll 16
        for (int k = 0; k < kTaps; ++k) {
            wv[k] = Splat(w[k]);
            rp[k] = rows[k];
        }
        const VecF vsum = Splat(wsum);
        const std::ptrdiff_t last = count - kLanes;
        for (std::ptrdiff_t x0 = 0; x0 < count; x0 += kSmallStep * kLanes) {
#pragma GCC unroll 4
            for (int u = 0; u < kSmallStep; ++u) {
                const std::ptrdiff_t x = x0 + u * kLanes < last ? x0 + u * kLanes : last;
                VecI unsel{};
                if constexpr (kRule != BlurMaskRule::kEveryPixel) {
                    unsel = UnselectedLanes<kRule>(maskRow + x);
                    if (AllLanes(unsel)) continue;  // every pixel keeps its value
                }
                VecF a = Splat(0.0f);
#pragma GCC unroll 16
                for (int k = 0; k < kTaps; ++k) a = a + wv[k] * Load(rp[k] + x);
                if constexpr (kDivide) a = a / vsum;
                if constexpr (kRule != BlurMaskRule::kEveryPixel) a = unsel ? Load(dst + x) : a;
                Store(dst + x, a);
            }
        }
    }

    // Runs of line[0 .. n) whose elements all have the same bits, at least
    // minLength long: out[i] = {bits, start, end} (end exclusive), in order, at
    // most maxRuns of them (later ones are left out). Returns their number.
    // Whole vectors in which no element equals its right neighbour, or that go
    // on with the current run's bits, are passed over with one test. When
    // minLength exceeds kLanes, a run that starts in a vector and ends in it
    // is too short to keep, so a vector of other values needs only its first
    // and last run starts (the elements whose bits differ from the one
    // before): the first ends the open run, the last opens the next.
    static int FlatRunsOfLine(const float* line, int n, int minLength, FlatRun* out, int maxRuns) {
        int count = 0, start = -1;
        uint32_t runBits = 0;
        const auto close = [&](int end) {
            if (start >= 0 && end - start >= minLength && count < maxRuns)
                out[count++] = FlatRun{runBits, start, end, 0, false};
        };
        const auto step = [&](int i) {
            uint32_t b;
            __builtin_memcpy(&b, line + i, sizeof b);
            if (start >= 0 && b == runBits) return;
            close(i);
            start = i;
            runBits = b;
        };
        int x = 0;
        for (; x + kLanes + 1 <= n; x += kLanes) {
            if (start >= 0) {  // four vectors a test while the run goes on
                VecI run;
                for (int i = 0; i < kLanes; ++i) run[i] = int32_t(runBits);
                for (; x + 4 * kLanes + 1 <= n; x += 4 * kLanes) {
                    VecI v0, v1, v2, v3;  // one load each (an array of them goes through the stack)
                    __builtin_memcpy(&v0, line + x, sizeof v0);
                    __builtin_memcpy(&v1, line + x + kLanes, sizeof v1);
                    __builtin_memcpy(&v2, line + x + 2 * kLanes, sizeof v2);
                    __builtin_memcpy(&v3, line + x + 3 * kLanes, sizeof v3);
                    if (!AllLanes((v0 == run) & (v1 == run) & (v2 == run) & (v3 == run))) break;
                }
                if (x + kLanes + 1 > n) break;
            }
            VecI b, next;
            __builtin_memcpy(&b, line + x, sizeof b);
            __builtin_memcpy(&next, line + x + 1, sizeof next);
            if (start >= 0) {
                VecI run;
                for (int i = 0; i < kLanes; ++i) run[i] = int32_t(runBits);
                if (AllLanes(b == run)) continue;  // the run goes on
            }
            if (!AnyLane(b == next)) {
                // Runs of one element in lanes 1 .. kLanes - 2; the last lane
                // starts a run that may go on in the next vector.
                close(start >= 0 && uint32_t(b[0]) == runBits ? x + 1 : x);
                start = x + kLanes - 1;
                runBits = uint32_t(b[kLanes - 1]);
                continue;
            }
            if (start >= 0 && minLength > kLanes) {
                // start >= 0: line[x - 1] has been seen, and runBits are its
                // bits; some lane differs from them (the test above).
                VecI before;
                __builtin_memcpy(&before, line + x - 1, sizeof before);
                const uint32_t starts = ~LaneBits(b == before) & ((uint32_t(1) << kLanes) - 1);
                close(x + __builtin_ctz(starts));
                const int lastStart = 31 - __builtin_clz(starts);
                start = x + lastStart;
                runBits = uint32_t(b[lastStart]);
                continue;
            }
            for (int i = x; i < x + kLanes; ++i) step(i);
        }
        for (; x < n; ++x) step(x);
        close(n);
        return count;
    }

    // dst[x] = value for x in [0, count) where the mask selects the pixel; the
    // others keep their value.
    static void FillSelected(float value, const float* maskRow, BlurMaskRule rule, float* dst,
                             int count) {
        const VecF v = Splat(value);
        int x = 0;
        for (; x + kLanes <= count; x += kLanes) {
            const VecI sel = SelectedLanes(maskRow + x, rule);
            if (AllLanes(sel))
                Store(dst + x, v);
            else if (AnyLane(sel))
                Store(dst + x, sel ? v : Load(dst + x));
        }
        for (; x < count; ++x)
            if (PixelSelected(maskRow, x, rule)) dst[x] = value;
    }
};

}  // namespace quellith::blur_lanes
