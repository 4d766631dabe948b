// Row kernels of the distance field's exact transform, written once over a
// lane type (lanes.h): distance_field.cpp builds them for four lanes,
// render_avx2.cpp for eight. Each row kernel runs whole vectors from i on and
// returns where it stopped; the caller finishes with narrower vectors and
// scalar elements, which compute the same values. The column envelopes
// (RunEnvelopes) walk a whole block at either width: their minima are exact
// integers, and the roots and corrections after them RootsCorrectedLanes'
// operations lane by lane.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quellith {

// kCount 32-bit integer lanes (GCC and clang vector extensions).
template <class L>
struct IntLanes {
    typedef std::int32_t V __attribute__((vector_size(4 * L::kCount)));
    static V Load(const void* p) {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void Store(void* p, V v) { std::memcpy(p, &v, sizeof v); }
    static V Splat(std::int32_t x) { return V{} + x; }
};

// SubPixelCorrected(sqrt(d), c), lane by lane.
template <class L>
typename L::F RootCorrected(typename L::F d, typename L::F c) {
    using F = typename L::F;
    const F half = L::Set1(0.5f), one = L::Set1(1.0f), zero = L::Zero();
    const F root = L::Sqrt(d);
    const F partInside = L::And(L::Ge(c, half), L::Lt(c, one));
    const F partOutside = L::And(L::Gt(c, zero), L::Lt(c, half));
    const F raised = L::Add(L::Sub(c, half), root);
    const F v = L::Or(L::And(partInside, raised), L::AndNot(partInside, root));
    return L::Or(L::And(partOutside, c), L::AndNot(partOutside, v));
}

// d[i] = SubPixelCorrected(sqrt(d[i]), cov[i]) for whole vectors.
template <class L>
int RootsCorrectedLanes(float* d, const float* cov, int i, int n) {
    for (; i + L::kCount <= n; i += L::kCount)
        L::Store(d + i, RootCorrected<L>(L::Load(d + i), L::Load(cov + i)));
    return i;
}

// The first x from x on where (cov[x] > 0.5) is not `inside`, if whole
// vectors up to end reach it; otherwise where they stopped.
template <class L>
int RunEndLanes(const float* cov, int x, int end, bool inside) {
    const typename L::F half = L::Set1(0.5f);
    const int flip = inside ? L::kAllMask : 0;
    for (; x + L::kCount <= end + 1; x += L::kCount) {
        const int m = L::Mask(L::Gt(L::Load(cov + x), half)) ^ flip;
        if (m != 0) return x + __builtin_ctz(unsigned(m));
    }
    return x;
}

// row[x] = d^2, d = min(x - left, right - x), for whole vectors from x up to e.
template <class L>
int FillRunSquaresLanes(float* row, int x, int e, int left, int right) {
    using F = typename L::F;
    const F fl = L::Set1(float(left)), fr = L::Set1(float(right));
    float stepsOf[L::kCount];
    for (int k = 0; k < L::kCount; ++k) stepsOf[k] = float(k);
    const F steps = L::Load(stepsOf);
    for (; x + L::kCount <= e + 1; x += L::kCount) {
        const F fx = L::Add(L::Set1(float(x)), steps);
        const F a = L::Sub(fx, fl), b = L::Sub(fr, fx);
        const F d = L::Select(L::Lt(a, b), a, b);  // minps(a, b)
        L::Store(row + x, L::Mul(d, d));
    }
    return x;
}

// first[j] / last[j] become y where row[j] is not +0 and y comes before /
// after them, for whole vectors from j on.
template <class L>
int TrackNonzeroLanes(const float* row, int j, int n, int y, int* first, int* last) {
    using I = IntLanes<L>;
    using V = typename I::V;
    const V yv = I::Splat(y), zero = I::Splat(0);
    for (; j + L::kCount <= n; j += L::kCount) {
        const V nonzero = I::Load(row + j) != zero;
        const V f = I::Load(first + j), l = I::Load(last + j);
        I::Store(last + j, nonzero ? yv : l);
        I::Store(first + j, (nonzero & (f > yv)) ? yv : f);
    }
    return j;
}

// dst[j] = res[j] where the bits differ from before[j] (which dst holds),
// for whole vectors from j on: pages whose values do not change are not
// written.
template <class L>
int StoreChangedLanes(float* dst, const float* res, const float* before, int j, int n) {
    using I = IntLanes<L>;
    using V = typename I::V;
    for (; j + L::kCount <= n; j += L::kCount) {
        const V r = I::Load(res + j), differs = r != I::Load(before + j);
        std::int32_t all = -1, any = 0;
        for (int k = 0; k < L::kCount; ++k) {
            all &= differs[k];
            any |= differs[k];
        }
        if (all != 0) {
            I::Store(dst + j, r);
        } else if (any != 0) {
            for (int i = j; i < j + L::kCount; ++i)
                if (differs[i - j]) dst[i] = res[i];
        }
    }
    return j;
}

// The lower envelopes of the columns of a block, built from the ends of each
// column's runs of equal values (distance_field.cpp says why that gives the
// column's transform). Entry k of column j is at k x stride + j, stride being
// the block's width, so that the memory touched grows with the deepest stack
// rather than with the columns' length. Positions are kept as floats.
struct RunEnvelopes {
    float* v;  // the parabola's position
    float* z;  // left end of the range in which it is lowest
    float* g;  // f[v] + v^2 (not for tall columns: may be null)
    float* f;  // f[v]
    std::ptrdiff_t stride;
    int* top;  // each column's top entry, -1 while empty
    // By row p: the least nonzero value whose parabola stays out (see
    // BuildRunEnvelopesLanes), +infinity where none does.
    const float* hiddenFrom;
    // While the rows are walked: each column's current parabola, its
    // position and height and the next parabola's z.
    int* own;
    float* ownV;
    float* ownF;
    float* nextZ;
    // Columns longer than 4096 rows: intersections by TallIntersection.
    bool tall;
};

// The intersection N / D of two parabolas of integer heights (D > 0), for
// columns longer than 4096 rows, where neither f[v] + v^2 nor a float
// rounding of N / D near an integer row keeps its order with every row m.
// N and D are exact integers; N / D is either an integer or at least 1 / D
// from every integer, and the double quotient's error, at most
// |N| / D x 2^-53, is less than that (|N| < 2^53), so it keeps its order with
// every integer (rounding is monotonic and integers are exact). It is
// then given as the integer itself or as floor + 1/2, clamped to
// [-2^22, 2^22] (beyond every row), which keeps that order: what the walk
// over the rows compares it with.
inline float TallIntersection(std::int64_t n, std::int64_t d) {
    constexpr double kBeyond = 4194304.0;  // 2^22
    // Clamped, floored, then the integer or its half step above.
    const double s = std::min(std::max(double(n) / double(d), -kBeyond), kBeyond);
    const double truncated = double(std::int64_t(s));
    const double floored = truncated - double(truncated > s);
    return float(floored + 0.5 * double(floored != s));
}

// Adds the parabola of f = fy at row y to column j's envelope, popping those
// it hides, with the intersection formed as EnvelopeNarrow forms it. A
// template only so that each lane width has its own copy (see
// render_avx2.cpp).
template <class L>
inline void PushParabola(const RunEnvelopes& e, int j, int y, float fy) {
    const std::ptrdiff_t st = e.stride;
    const float qf = float(y);
    const float gq = fy + float(std::int64_t(y) * y);
    const float twoQ = qf + qf;
    int k = e.top[j];
    float s = -1e20f;
    if (k >= 0) {
        for (;;) {
            const float vk = e.v[k * st + j];
            s = (gq - e.g[k * st + j]) / (twoQ - (vk + vk));
            if (e.z[k * st + j] < s || k == 0) break;
            --k;
        }
    }
    ++k;
    e.v[k * st + j] = qf;
    e.z[k * st + j] = s;
    e.g[k * st + j] = gq;
    e.f[k * st + j] = fy;
    e.top[j] = k;
}

// PushParabola for tall columns (e.tall). Heights are integers (squares,
// rounded beyond 2^24): exact as int64. Each intersection is kept as N / D,
// and z[k] < s is decided exactly as N_k D < N D_k, N_k / D_k being that of
// entries k - 1 and k (products below 2^50): the envelope is the exact one.
// Only the one pushed is divided out (TallIntersection), for the row walk;
// g is left alone (and its pages untouched).
template <class L>
inline void PushParabolaTall(const RunEnvelopes& e, int j, int y, float fy) {
    const std::ptrdiff_t st = e.stride;
    int k = e.top[j];
    float s = -1e20f;
    if (k >= 0) {
        const std::int64_t fq = std::int64_t(fy);
        std::int64_t vk = std::int64_t(e.v[k * st + j]), fk = std::int64_t(e.f[k * st + j]);
        std::int64_t n, d;
        for (;;) {
            const std::int64_t span = y - vk;
            n = (fq - fk) + span * (y + vk);
            d = 2 * span;
            if (k == 0) break;
            const std::int64_t vb = std::int64_t(e.v[(k - 1) * st + j]),
                               fb = std::int64_t(e.f[(k - 1) * st + j]);
            const std::int64_t spanK = vk - vb;
            if (((fk - fb) + spanK * (vk + vb)) * d < n * (2 * spanK)) break;
            --k;
            vk = vb;
            fk = fb;
        }
        s = TallIntersection(n, d);
    }
    ++k;
    e.v[k * st + j] = float(y);
    e.z[k * st + j] = s;
    e.f[k * st + j] = fy;
    e.top[j] = k;
}

// Builds the envelopes of columns [0, n) of `block` (n a multiple of
// L::kCount) over rows r0 .. r1: each row's value enters where it is the
// first or the last of a run of equal values, rows r0 and r1 always, except
//  - a nonzero value at row p of at least hiddenFrom[p];
//  - a value f[p] with f[p - 1] + f[p + 1] + 2 < 2 f[p]: its parabola is then
//    above one of its neighbours' everywhere (it is lower than that of p - 1
//    only after p + (f[p] - f[p - 1] - 1) / 2, than that of p + 1 only before
//    p + (f[p + 1] - f[p] + 1) / 2, which comes first), so it is nowhere a
//    minimum. The differences of two integers below 2^24 are exact and their
//    sum, rounded, keeps its order with -2.
// Parabolas enter by PushParabola (on tall columns PushParabolaTall). Then
// each column's first parabola is made current for FinishRunEnvelopesLanes.
template <class L, bool kTall>
void BuildRunEnvelopesOf(const float* block, int r0, int r1, int n, const RunEnvelopes& e) {
    const auto push = [&e](int j, int y, float fy) {
        if (kTall)
            PushParabolaTall<L>(e, j, y, fy);
        else
            PushParabola<L>(e, j, y, fy);
    };
    using F = typename L::F;
    const std::ptrdiff_t st = e.stride;
    const F zero = L::Zero(), minusTwo = L::Set1(-2.0f);
    for (int j = 0; j < n; ++j) e.top[j] = -1;
    for (int y = r0; y <= r1; ++y) {
        const float* row = block + y * st;
        if (y == r0 || y == r1) {
            for (int j = 0; j < n; ++j) push(j, y, row[j]);
            continue;
        }
        const F bound = L::Set1(e.hiddenFrom[y]);
        for (int j0 = 0; j0 < n; j0 += L::kCount) {
            const F c = L::Load(row + j0), above = L::Load(row - st + j0),
                    below = L::Load(row + st + j0);
            const F ends = L::Or(L::Ne(c, above), L::Ne(c, below));
            int m = L::Mask(ends);
            if (m == 0) continue;
            const F between = L::Lt(L::Add(L::Sub(above, c), L::Sub(below, c)), minusTwo);
            const F hidden = L::Or(L::And(L::Ge(c, bound), L::Gt(c, zero)), between);
            for (m = L::Mask(L::AndNot(hidden, ends)); m != 0; m &= m - 1) {
                const int j = j0 + __builtin_ctz(unsigned(m));
                push(j, y, row[j]);
            }
        }
    }
    for (int j = 0; j < n; ++j) {
        e.z[(e.top[j] + 1) * st + j] = 1e20f;  // only the last one is ever read
        e.own[j] = 0;
        e.ownV[j] = e.v[j];
        e.ownF[j] = e.f[j];
        e.nextZ[j] = e.z[st + j];
    }
}

// BuildRunEnvelopesOf for the envelopes' kind of column.
template <class L>
void BuildRunEnvelopesLanes(const float* block, int r0, int r1, int n, const RunEnvelopes& e) {
    if (e.tall)
        BuildRunEnvelopesOf<L, true>(block, r0, r1, n, e);
    else
        BuildRunEnvelopesOf<L, false>(block, r0, r1, n, e);
}

// Makes current column j's parabola that is lowest at row yf. Kept out of
// line: few rows need it, and the row loop keeps its registers.
template <class L>
__attribute__((noinline)) void AdvanceEnvelope(const RunEnvelopes& e, int j, float yf) {
    const std::ptrdiff_t st = e.stride;
    int k = e.own[j];
    while (e.z[(k + 1) * st + j] < yf) ++k;
    e.own[j] = k;
    e.ownV[j] = e.v[k * st + j];
    e.ownF[j] = e.f[k * st + j];
    e.nextZ[j] = e.z[(k + 1) * st + j];
}

// One vector of the column pass's end (FinishRunEnvelopesLanes) at columns
// j0 .. j0 + kCount - 1 of row y, of which the first `count` are stored;
// covs holds their coverage.
template <class L>
inline void FinishRunEnvelopeVector(const RunEnvelopes& e, const float* nextZ, const float* ownV,
                                    const float* ownF, int j0, int count, typename L::F q, float yf,
                                    const float* row, typename L::F covs, float* dst) {
    using F = typename L::F;
    using I = IntLanes<L>;
    using V = typename I::V;
    for (int m = L::Mask(L::Lt(L::Load(nextZ + j0), q)); m != 0; m &= m - 1)
        AdvanceEnvelope<L>(e, j0 + __builtin_ctz(unsigned(m)), yf);
    const F t = L::Sub(q, L::Load(ownV + j0));
    const F lowest = L::Add(L::Mul(t, t), L::Load(ownF + j0));
    const F c = L::Load(row + j0);
    const F d = L::Select(L::Lt(lowest, c), lowest, c);
    // Without coverage strictly between 0 and 1 the correction keeps the root.
    const F partial = L::And(L::Gt(covs, L::Zero()), L::Lt(covs, L::Set1(1.0f)));
    const F v = L::Mask(partial) == 0 ? L::Sqrt(d) : RootCorrected<L>(d, covs);
    // The lanes whose bits differ from the field's, those of c.
    V bits;
    std::memcpy(&bits, &v, sizeof bits);
    const V differs = bits != I::Load(row + j0);
    F differsF;
    std::memcpy(&differsF, &differs, sizeof differsF);
    const int m = L::Mask(differsF) & ((1 << count) - 1);
    if (m == L::kAllMask) {
        L::Store(dst + j0, v);
    } else if (m != 0) {
        float result[L::kCount];
        L::Store(result, v);
        for (int left = m; left != 0; left &= left - 1) {
            const int i = __builtin_ctz(unsigned(left));
            dst[j0 + i] = result[i];
        }
    }
}

constexpr int kFinishAhead = 16;  // rows of coverage and field prefetched

// The column pass's end for rows y0 .. y1 (rising, within the envelopes'
// rows) and columns [0, nb) of the block: d = min(block[y][j], the envelope
// at y), then field[y][j] = SubPixelCorrected(sqrt(d), cov[y][j]) where its
// bits differ from block[y][j], which the field holds (as RootsCorrectedLanes
// and StoreChangedLanes). cov and field point at the block's first column,
// rows `width` apart. Envelopes are walked for whole vectors, nb rounded up.
template <class L>
void FinishRunEnvelopesLanes(const float* block, int y0, int y1, int nb, const RunEnvelopes& e,
                             const float* cov, float* field, std::ptrdiff_t width) {
    using F = typename L::F;
    const std::ptrdiff_t st = e.stride;
    const int whole = nb - nb % L::kCount, tail = nb - whole;
    // Held apart from e, which AdvanceEnvelope is given: no reloads per vector.
    const float* const nextZ = e.nextZ;
    const float* const ownV = e.ownV;
    const float* const ownF = e.ownF;
    float covTail[L::kCount] = {};
    for (int y = y0; y <= y1; ++y) {
        const float yf = float(y);
        const F q = L::Set1(yf);
        const float* row = block + y * st;
        const float* covRow = cov + y * width;
        float* dst = field + y * width;
        // Each row lies in another page, beyond the hardware's prefetching:
        // coverage and field rows are asked for well ahead.
        if (y + kFinishAhead <= y1) {
            __builtin_prefetch(covRow + kFinishAhead * width);
            __builtin_prefetch(dst + kFinishAhead * width, 1);
            if (nb > 16) {
                __builtin_prefetch(covRow + kFinishAhead * width + 16);
                __builtin_prefetch(dst + kFinishAhead * width + 16, 1);
            }
        }
        for (int j0 = 0; j0 < whole; j0 += L::kCount)
            FinishRunEnvelopeVector<L>(e, nextZ, ownV, ownF, j0, L::kCount, q, yf, row,
                                       L::Load(covRow + j0), dst);
        if (tail != 0) {  // coverage beyond nb is not read
            for (int i = 0; i < tail; ++i) covTail[i] = covRow[whole + i];
            FinishRunEnvelopeVector<L>(e, nextZ, ownV, ownF, whole, tail, q, yf, row,
                                       L::Load(covTail), dst);
        }
    }
}

}  // namespace quellith
