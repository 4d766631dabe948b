// Distance field: two-pass chamfer (Draft) or exact Euclidean transform from
// EDT_1D over rows and then columns, sub-pixel correction, optional smoothing.
//
// Memory: the field is a zero-filled full-grid buffer of which only the box
// matters. Values that are known to be 0 are never read from it (the parts of
// a line outside the box) and a result is stored only when it differs from
// what the buffer already holds, so pages away from the shape stay untouched.
// Columns are transformed in blocks of neighbouring columns gathered into
// contiguous lines, so that memory is walked along rows; where the row pass
// leaves exact squares, a block's columns go together by the ends of their
// runs (RunEnvelopeColumns), four or eight to a vector.
#include "distance_field.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "avx2_kernels.h"
#include "distance_rows.h"
#include "gaussian_blur.h"
#include "lanes.h"
#include "zeroed_array.h"

namespace quellith {
namespace {

// Up to this length every square q^2 (q < n) is exact in single precision.
constexpr int kExactSquareLimit = 4096;
constexpr float kInsideChamfer = 9999.0f;
constexpr float kInsideExact = 1e10f;
constexpr int kColumnBlock = 32;   // two cache lines of floats per row
constexpr int kPrefetchRows = 24;  // rows fetched ahead while gathering a block

inline float SquareAsFloat(int q) { return float(int64_t(q) * q); }

inline uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The stack of parabolas kept by the lower envelope. Besides each
// parabola's position v and the left end z of the range in which it is
// lowest, it keeps the values the envelope reads back (f[v] + v^2, 2v and
// f[v], formed exactly as the algorithm forms them), so that a comparison
// needs no second, dependent load.
struct EnvelopeStack {
    int32_t* v;
    float* z;
    float* g;
    float* two;
    float* f;
};

// The lower envelope of the parabolas f[p] + (q - p)^2 for p, q in
// [lo, hi], positions counted from the start of the line: the algorithm as
// stated when lo = 0 and hi = n - 1. Reads f, writes d[lo .. hi]. Each
// intersection s is formed exactly as stated,
// ((f[q] + q^2) - (f[v] + v^2)) / ((q + q) - (v + v)).
void EnvelopeNarrow(const float* f, float* d, std::ptrdiff_t stride, int lo, int hi,
                    const EnvelopeStack& st) {
    int k = 0;
    const float lf = float(lo);
    const float flo = f[lo * stride];
    st.v[0] = lo;
    st.z[0] = -1e20f;
    st.g[0] = flo + SquareAsFloat(lo);
    st.two[0] = lf + lf;
    st.f[0] = flo;
    for (int q = lo + 1; q <= hi; ++q) {
        const float fq = f[q * stride];
        const float gq = fq + SquareAsFloat(q);
        const float qf = float(q);
        const float twoQ = qf + qf;
        float s;
        for (;;) {
            s = (gq - st.g[k]) / (twoQ - st.two[k]);
            // z[0] = -1e20 ends the search; k never drops below 0.
            if (st.z[k] < s || k == 0) break;
            --k;
        }
        ++k;
        st.v[k] = q;
        st.z[k] = s;
        st.g[k] = gq;
        st.two[k] = twoQ;
        st.f[k] = fq;
    }
    st.z[k + 1] = 1e20f;  // only the last one is ever read
    k = 0;
    for (int q = lo; q <= hi; ++q) {
        const float qf = float(q);
        while (st.z[k + 1] < qf) ++k;
        const float t = float(q - st.v[k]);
        d[q * stride] = t * t + st.f[k];
    }
}

// The same envelope for lines longer than kExactSquareLimit, with the
// intersections computed in double precision from the exact integer
// (q - p)(q + p); the distances themselves are formed as above.
void EnvelopeWide(const float* f, float* d, std::ptrdiff_t stride, int n, int32_t* v, double* z) {
    int k = 0;
    v[0] = 0;
    z[0] = -1e20;
    for (int q = 1; q < n; ++q) {
        const double fq = f[q * stride];
        double s;
        for (;;) {
            const int vk = v[k];
            const int64_t span = int64_t(q) - vk;
            s = ((fq - double(f[vk * stride])) + double(span * (int64_t(q) + vk))) /
                double(2 * span);
            if (z[k] < s || k == 0) break;
            --k;
        }
        ++k;
        v[k] = q;
        z[k] = s;
    }
    z[k + 1] = 1e20;
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < double(q)) ++k;
        const float t = float(q - v[k]);
        d[q * stride] = t * t + f[v[k] * stride];
    }
}

// Working arrays for lines up to maxN long, allocated once and reused.
class EdtWorkspace {
  public:
    // Narrow lines use v, z, g, two and f; longer lines v and the double z.
    EdtWorkspace(BufferAllocator& alloc, int maxN)
        : v_(alloc, int64_t(maxN) + 1),
          z_(alloc, int64_t(std::min(maxN, kExactSquareLimit)) + 1),
          g_(alloc, int64_t(std::min(maxN, kExactSquareLimit)) + 1),
          two_(alloc, int64_t(std::min(maxN, kExactSquareLimit)) + 1),
          f_(alloc, int64_t(std::min(maxN, kExactSquareLimit)) + 1),
          zWide_(alloc, maxN > kExactSquareLimit ? int64_t(maxN) + 1 : 0) {}

    // d[0 .. n) = EDT_1D of f[0 .. n); f is not changed. Element q of a
    // line is at q x stride.
    void Run(const float* f, float* d, int n, std::ptrdiff_t stride = 1) {
        if (n <= kExactSquareLimit)
            RunRange(f, d, 0, n - 1, stride);
        else
            EnvelopeWide(f, d, stride, n, v_.data(), zWide_.data());
    }
    // The envelope over [lo, hi] of a line no longer than kExactSquareLimit.
    void RunRange(const float* f, float* d, int lo, int hi, std::ptrdiff_t stride = 1) {
        EnvelopeNarrow(f, d, stride, lo, hi,
                       {v_.data(), z_.data(), g_.data(), two_.data(), f_.data()});
    }

  private:
    ScratchArray<int32_t> v_;
    ScratchArray<float> z_, g_, two_, f_;
    ScratchArray<double> zWide_;
};

// first[j] / last[j] become y where row[j] is not +0 and y comes before /
// after them, for j < n.
void TrackNonzero(SimdPath simd, const float* row, int n, int y, int* first, int* last) {
    int j = 0;
#if defined(QUELLITH_AVX2_KERNELS)
    if (simd == SimdPath::kAvx2) j = avx2::TrackNonzeroLanes(row, j, n, y, first, last);
#else
    (void)simd;
#endif
    j = TrackNonzeroLanes<Lanes4>(row, j, n, y, first, last);
    for (; j < n; ++j) {
        const bool nonzero = Bits(row[j]) != 0;
        last[j] = nonzero ? y : last[j];
        first[j] = nonzero && first[j] > y ? y : first[j];
    }
}

// dst[j] = res[j] for j < n where the bits differ from before[j] (which dst
// holds): pages whose values do not change are not written.
void StoreChanged(SimdPath simd, float* dst, const float* res, const float* before, int n) {
    int j = 0;
#if defined(QUELLITH_AVX2_KERNELS)
    if (simd == SimdPath::kAvx2) j = avx2::StoreChangedLanes(dst, res, before, j, n);
#else
    (void)simd;
#endif
    j = StoreChangedLanes<Lanes4>(dst, res, before, j, n);
    for (; j < n; ++j)
        if (Bits(res[j]) != Bits(before[j])) dst[j] = res[j];
}

// dist after the square root, refined by the pixel's coverage.
inline float SubPixelCorrected(float dist, float cov) {
    if (cov >= 0.5f && cov < 1.0f) return (cov - 0.5f) + dist;
    if (cov > 0.0f && cov < 0.5f) return cov;
    return dist;
}

// d[i] = SubPixelCorrected(sqrt(d[i]), cov[i]) for i < n; whole vectors
// first (the same operations, lane by lane).
void RootsCorrected(SimdPath simd, float* d, const float* cov, int n) {
    int i = 0;
#if defined(QUELLITH_AVX2_KERNELS)
    if (simd == SimdPath::kAvx2) i = avx2::RootsCorrectedLanes(d, cov, i, n);
#else
    (void)simd;
#endif
    i = RootsCorrectedLanes<Lanes4>(d, cov, i, n);
    for (; i < n; ++i) d[i] = SubPixelCorrected(std::sqrt(d[i]), cov[i]);
}

constexpr float kDiagonal = 1.414f;
constexpr int kChamferRows = 4;  // rows updated together, each 2 pixels behind the one before

// One pixel of each pass, with neighbours read from the same buffer.
inline void ForwardPixel(float* row, const float* up, int x) {
    float d = row[x];
    if (!(d > 0.0f)) return;
    d = std::min(d, up[x - 1] + kDiagonal);
    d = std::min(d, up[x] + 1.0f);
    d = std::min(d, up[x + 1] + kDiagonal);
    d = std::min(d, row[x - 1] + 1.0f);
    row[x] = d;
}
inline void BackwardPixel(float* row, const float* down, int x) {
    float d = row[x];
    if (!(d > 0.0f)) return;
    d = std::min(d, down[x + 1] + kDiagonal);
    d = std::min(d, down[x] + 1.0f);
    d = std::min(d, down[x - 1] + kDiagonal);
    d = std::min(d, row[x + 1] + 1.0f);
    row[x] = d;
}

// The two chamfer sweeps. Each pixel waits on its left (or right) neighbour,
// a chain of dependent additions; kChamferRows rows are therefore swept
// together, each kept 2 pixels behind the row it reads, so that every pixel
// still sees exactly the neighbour values of the plain row-by-row order while
// the chains of the rows overlap.
void ChamferPasses(float* g, int W, int H, const BBox& box) {
    const int r0 = std::max(1, box.minY), r1 = std::min(box.maxY, H - 2);
    const int c0 = std::max(1, box.minX), c1 = std::min(box.maxX, W - 2);
    if (r0 > r1 || c0 > c1) return;
    constexpr int kLag = 2 * (kChamferRows - 1);
    const auto rowAt = [&](int y) { return g + std::ptrdiff_t(y) * W; };

    for (int y = r0; y <= r1;) {
        if (r1 - y + 1 < kChamferRows) {
            for (int x = c0; x <= c1; ++x) ForwardPixel(rowAt(y), rowAt(y - 1), x);
            ++y;
            continue;
        }
        float* rows[kChamferRows];
        for (int i = 0; i < kChamferRows; ++i) rows[i] = rowAt(y + i);
        // Row y + i updates pixel t - 2i at step t.
        const auto step = [&](int t, bool checked) {
            for (int i = 0; i < kChamferRows; ++i) {
                const int x = t - 2 * i;
                if (!checked || (x >= c0 && x <= c1)) ForwardPixel(rows[i], rows[i] - W, x);
            }
        };
        int t = c0;
        for (; t <= c1 + kLag && t < c0 + kLag; ++t) step(t, true);
        for (; t <= c1; ++t) step(t, false);
        for (; t <= c1 + kLag; ++t) step(t, true);
        y += kChamferRows;
    }

    for (int y = r1; y >= r0;) {
        if (y - r0 + 1 < kChamferRows) {
            for (int x = c1; x >= c0; --x) BackwardPixel(rowAt(y), rowAt(y + 1), x);
            --y;
            continue;
        }
        float* rows[kChamferRows];
        for (int i = 0; i < kChamferRows; ++i) rows[i] = rowAt(y - i);
        // Row y - i updates pixel t + 2i at step t, steps counting down.
        const auto step = [&](int t, bool checked) {
            for (int i = 0; i < kChamferRows; ++i) {
                const int x = t + 2 * i;
                if (!checked || (x >= c0 && x <= c1)) BackwardPixel(rows[i], rows[i] + W, x);
            }
        };
        int t = c1;
        for (; t >= c0 - kLag && t > c1 - kLag; --t) step(t, true);
        for (; t >= c0; --t) step(t, false);
        for (; t >= c0 - kLag; --t) step(t, true);
        y -= kChamferRows;
    }
}

void CorrectBox(const float* coverage, float* g, int W, const BBox& box) {
    for (int y = box.minY; y <= box.maxY; ++y) {
        const float* cov = coverage + std::ptrdiff_t(y) * W;
        float* row = g + std::ptrdiff_t(y) * W;
        for (int x = box.minX; x <= box.maxX; ++x) {
            const float c = cov[x];
            if (c > 0.0f && c < 1.0f) row[x] = SubPixelCorrected(row[x], c);
        }
    }
}

constexpr int kNoZero = 1 << 30;  // farther than any line of any grid

// row[x] = d^2 for x in [s, e], d = min(x - left, right - x): the squared
// distance to the nearer of two outside pixels (one may be kNoZero away).
// Distances up to 4096 and their squares are exact in single precision.
void FillRunSquares(SimdPath simd, float* row, int s, int e, int left, int right) {
    int x = s;
#if defined(QUELLITH_AVX2_KERNELS)
    if (simd == SimdPath::kAvx2) x = avx2::FillRunSquaresLanes(row, x, e, left, right);
#else
    (void)simd;
#endif
    x = FillRunSquaresLanes<Lanes4>(row, x, e, left, right);
    for (; x <= e; ++x) row[x] = SquareAsFloat(std::min(x - left, right - x));
}

// The first x in [x, end] where (cov[x] > 0.5) is not `inside`, or end + 1.
int RunEnd(SimdPath simd, const float* cov, int x, int end, bool inside) {
#if defined(QUELLITH_AVX2_KERNELS)
    if (simd == SimdPath::kAvx2) x = avx2::RunEndLanes(cov, x, end, inside);
#else
    (void)simd;
#endif
    x = RunEndLanes<Lanes4>(cov, x, end, inside);
    while (x <= end && (cov[x] > 0.5f) == inside) ++x;
    return x;
}

// Row pass of one box row whose grid row holds at least one outside pixel.
// Its EDT_1D input is binary (0 outside, 1e10 inside), and for such a row the
// envelope gives exactly the squared distance to the nearest outside pixel:
// between two outside pixels the intersection is their exact midpoint
// (EnvelopeNarrow: squares are exact; EnvelopeWide: exact integers in
// double), and an inside pixel's parabola, 1e10 high, is either popped by the
// next outside pixel or lowest only beyond the row's end (its intersection
// with an outside parabola lies more than 1e10 / (2 W) away, rounded or not).
// The distance d is then formed as t * t + 0, the square rounded once beyond
// 4096, as FillRunSquares forms it. So the row is written from its runs of
// inside pixels. Returns false, writing nothing, when the row has no outside
// pixel. *maxSquare becomes at least the row's largest value (exact d^2).
bool RowPassByRuns(SimdPath simd, const float* cov, float* row, int W, const BBox& box,
                   int64_t* maxSquare) {
    int x = box.minX;
    while (x <= box.maxX) {
        x = RunEnd(simd, cov, x, box.maxX, false);  // outside: 0, already there
        if (x > box.maxX) break;
        const int s = x;
        x = RunEnd(simd, cov, x, box.maxX, true);
        const int e = x - 1;
        // The run's nearest outside pixels are its neighbours, where the grid has them.
        const int left = s > 0 ? s - 1 : -kNoZero, right = e < W - 1 ? e + 1 : kNoZero;
        if (left == -kNoZero && right == kNoZero) return false;  // the whole row is inside
        FillRunSquares(simd, row, s, e, left, right);
        const int64_t farthest = left == -kNoZero   ? right - s
                                 : right == kNoZero ? e - left
                                                    : (right - left) / 2;
        *maxSquare = std::max(*maxSquare, farthest * farthest);
    }
    return true;
}

// Row pass of a box row by EDT_1D itself.
void RowPassByEnvelope(const float* cov, float* row, int W, const BBox& box, float* line,
                       float* out, EdtWorkspace& edt) {
    for (int x = box.minX; x <= box.maxX; ++x) line[x] = cov[x] > 0.5f ? kInsideExact : 0.0f;
    edt.Run(line, out, W);
    for (int x = 0; x < W; ++x)
        if (Bits(out[x]) != 0) row[x] = out[x];  // the row still holds zeros
}

// The column range that EDT_1D must visit to give the whole column's result,
// from the rows of the first and the last nonzero value: that span plus the
// zero just before it (no later parabola can pop an outside pixel's parabola
// before the span, and it is the only one that matters there) and the zero
// just after it (after it, each outside parabola is lowest around its own
// position and pops nothing before it). Both rest on exact squares, so only
// for columns no longer than kExactSquareLimit.
void ColumnRange(int first, int last, int H, int* lo, int* hi) {
    *lo = first > 0 ? first - 1 : 0;
    *hi = last < H - 1 ? last + 1 : H - 1;
}

// Below this every integer is exact in single precision.
constexpr int64_t kExactIntegers = int64_t(1) << 24;

// Column pass by the ends of runs, for columns whose every value is an
// integer (the squares of the row pass) with f[p] + p^2 < 2^24, no longer
// than kExactSquareLimit (longer ones: below). For such a column EnvelopeNarrow gives exactly
// min over p of f[p] + (q - p)^2, and so does any exact method:
//  - each intersection s = N / D has an exact integer N (each f[p] + p^2 is
//    exact) and an exact D = 2 (q - v) <= 8190, so s is either an integer m
//    or at least 1 / 8190 from every integer, more than the half step of a
//    float below 4096 (2^-13): rounded, s keeps its order with every row m.
//  - Comparisons of two rounded intersections can then err only when no row
//    lies between them. Popping or keeping a parabola on such a tie leaves,
//    at every row, a lowest parabola current (by induction over the pushes:
//    a parabola popped on a tie owns no row, one kept on a tie owns none
//    either), and the distances t^2 + f[v] are exact integers.
// Longer columns (env.tall) need only every f[p] < 2^24. There EDT_1D is
// EnvelopeWide, whose double intersections of exact integer numerators and
// denominators below 2^15 keep their exact order with every row and with each
// other among the rows (distinct ones differ by 2^-30 or more, their rounding
// is below 2^-37), erring only between two far beyond every row (the kind of
// tie just described), so at every row it takes a
// parabola of least f[v] + t^2 =: M, and M <= f[q] < 2^24 makes t * t + f[v]
// exact: it gives exactly min over p, as for narrow columns. The envelopes
// there compare intersections exactly, as fractions of integers, and walk the
// rows by TallIntersection's values, which keep their order with every row:
// the exact envelope; an envelope minimum of 2^24 or more rounds to at least
// 2^24 > f[q] and is not taken.
// Within a run of equal values c over rows [a, b], the parabolas of a and b
// are lower than any inner one outside the run, and inside it the minimum
// over the run is c itself; so the column's transform is
// min(f[q], envelope of the run ends at q), which the envelopes of
// RunEnvelopes give for a block of columns at once. The rows before and after
// the box hold 0, so rows r0 .. r1, the box with one zero row either side
// where the grid has it, give the whole column's minimum inside the box.
// The square roots, the correction and the stores follow row by row (the
// coverage and the field of the block start at cov and field).
void RunEnvelopeColumns(SimdPath simd, const float* in, int r0, int r1, const BBox& box, int nb,
                        const RunEnvelopes& env, const float* cov, float* field, int W) {
#if defined(QUELLITH_AVX2_KERNELS)
    if (simd == SimdPath::kAvx2) {
        avx2::BuildRunEnvelopesLanes(in, r0, r1, (nb + 7) & ~7, env);
        avx2::FinishRunEnvelopesLanes(in, box.minY, box.maxY, nb, env, cov, field, W);
        return;
    }
#else
    (void)simd;
#endif
    BuildRunEnvelopesLanes<Lanes4>(in, r0, r1, (nb + 3) & ~3, env);
    FinishRunEnvelopesLanes<Lanes4>(in, box.minY, box.maxY, nb, env, cov, field, W);
}

// Exact path: the squared Euclidean transform by rows, then by columns, then
// the square root and the sub-pixel correction inside the box. Each line is
// the one-dimensional transform of Felzenszwalb and Huttenlocher: the lower
// envelope of the parabolas f[p] + (q - p)^2 (EnvelopeNarrow / EnvelopeWide),
// with runs of plain inside and outside pixels filled directly.
void ExactTransform(const float* coverage, float* g, int W, int H, const BBox& box,
                    BufferAllocator& alloc, SimdPath simd) {
    EdtWorkspace edt(alloc, std::max(W, H));

    // Row pass. The field starts as zeros; outside the box the row holds 0.
    bool rowsByRuns = true;  // every row's values are exact squares, at most maxSquare
    int64_t maxSquare = 0;
    {
        ScratchArray<float> line(alloc, W), out(alloc, W);
        for (int y = box.minY; y <= box.maxY; ++y) {
            const float* cov = coverage + std::ptrdiff_t(y) * W;
            float* row = g + std::ptrdiff_t(y) * W;
            if (RowPassByRuns(simd, cov, row, W, box, &maxSquare)) continue;
            RowPassByEnvelope(cov, row, W, box, line.data(), out.data(), edt);
            rowsByRuns = false;
        }
    }

    // Column pass, kColumnBlock columns at a time. The block's box rows are
    // copied row by row into a small block (rows outside the box hold 0 in
    // the field and stay 0 in the block), each of its columns is
    // transformed, and the results go back row by row: square root and
    // correction inside the box. Outside the box rows the results are 0
    // (they hold 0, and their own parabola is the only one of height 0
    // there), so only box rows are written back, except by the plain path
    // for rows that are not all squares, which on columns longer than
    // kExactSquareLimit transforms and writes back whole columns.
    const bool narrow = H <= kExactSquareLimit;
    // Columns of squares go by the ends of their runs; all of them when no
    // value can reach 2^24, otherwise those checked below. On narrow columns
    // that is f[p] + p^2 (RunEnvelopeColumns); on taller ones f[p] itself.
    const bool byRunEnds = rowsByRuns;
    const bool allFit =
        byRunEnds && maxSquare + (narrow ? int64_t(box.maxY) * box.maxY : 0) < kExactIntegers;
    constexpr std::ptrdiff_t kB = kColumnBlock;
    // The results and the coverage are copied for the columns EDT_1D takes.
    ScratchArray<float> in(alloc, kB * H), out(alloc, byRunEnds && allFit ? 0 : kB * H),
        covBlock(alloc, byRunEnds ? 0 : kB * H);
    const int r0 = std::max(0, box.minY - 1), r1 = std::min(H - 1, box.maxY + 1);
    const int64_t depth = byRunEnds ? int64_t(r1 - r0 + 2) * kB : 0;
    ScratchArray<float> envV(alloc, depth), envZ(alloc, depth), envG(alloc, narrow ? depth : 0),
        envF(alloc, depth);
    // A nonzero value f at row p between the zero rows a = box.minY - 1 and
    // b = box.maxY + 1 is nowhere lower than both of their parabolas when
    // f >= max over q of min((q - a)^2, (q - b)^2) - (q - p)^2, the larger of
    // (p - a)(2 floor((a + b) / 2) - a - p) and (b - p)(b + p - 2 ceil((a + b) / 2))
    // (the first rises with q up to the midpoint, the second falls after
    // it): products of integers, exact below 2^24 (always on narrow columns;
    // larger bounds, rounded, are made +infinity: no value in the envelopes'
    // columns reaches them). Such a parabola can tie a column's minimum but
    // never be the only one there, and a and b (rows r0 and r1) always enter,
    // so it is left out.
    ScratchArray<float> hiddenFrom(alloc, byRunEnds ? H : 0);
    for (int p = r0; byRunEnds && p <= r1; ++p) {
        hiddenFrom[p] = INFINITY;
        if (box.minY == 0 || box.maxY == H - 1 || p == r0 || p == r1) continue;
        const int64_t a = r0, b = r1, q1 = (a + b) / 2, q2 = (a + b + 1) / 2;
        const int64_t bound = std::max((p - a) * (2 * q1 - a - p), (b - p) * (b + p - 2 * q2));
        hiddenFrom[p] = bound < kExactIntegers ? float(bound) : INFINITY;
    }
    int top[kColumnBlock], own[kColumnBlock];
    float ownV[kColumnBlock], ownF[kColumnBlock], nextZ[kColumnBlock];
    const RunEnvelopes env{
        envV.data(),       envZ.data(), envG.data(), envF.data(), kB,    top,
        hiddenFrom.data(), own,         ownV,        ownF,        nextZ, !narrow};
    int first[kColumnBlock], last[kColumnBlock];
    std::fill(first, first + kColumnBlock, box.maxY + 1);
    std::fill(last, last + kColumnBlock, box.minY - 1);
    // Column j of the block by EDT_1D itself into `out`, over the span of its
    // nonzero values on narrow columns.
    const auto byEnvelope = [&](int j) {
        const float* col = in.data() + j;
        float* res = out.data() + j;
        int from = 0, to = H - 1;
        if (!narrow) {
            edt.Run(col, res, H, kB);
        } else if (first[j] <= last[j]) {
            ColumnRange(first[j], last[j], H, &from, &to);
            edt.RunRange(col, res, from, to, kB);
        } else {
            to = -1;  // all zeros: the transform is 0 everywhere
        }
        first[j] = box.maxY + 1;
        last[j] = box.minY - 1;
        // Box rows the range did not cover hold 0.
        for (int y = box.minY; y <= box.maxY && y < from; ++y) res[y * kB] = 0.0f;
        for (int y = std::max(to + 1, box.minY); y <= box.maxY; ++y) res[y * kB] = 0.0f;
    };
    for (int x0 = box.minX; x0 <= box.maxX; x0 += kColumnBlock) {
        const int nb = std::min(kColumnBlock, box.maxX - x0 + 1);
        // Each row of the block lies in a different page: ask for the lines
        // well ahead, field and coverage alike. The coverage is copied only
        // for EDT_1D's columns.
        for (int y = box.minY; y <= box.maxY; ++y) {
            const float* src = g + std::ptrdiff_t(y) * W + x0;
            const float* cov = coverage + std::ptrdiff_t(y) * W + x0;
            if (y + kPrefetchRows <= box.maxY) {
                for (int c = 0; c < nb; c += 16) {
                    __builtin_prefetch(src + kPrefetchRows * std::ptrdiff_t(W) + c);
                    __builtin_prefetch(cov + kPrefetchRows * std::ptrdiff_t(W) + c);
                }
            }
            float* dst = in.data() + y * kB;
            if (nb == kColumnBlock) {  // a copy of known size, made inline
                std::memcpy(dst, src, sizeof(float) * kColumnBlock);
                if (!byRunEnds)
                    std::memcpy(covBlock.data() + y * kB, cov, sizeof(float) * kColumnBlock);
            } else {
                std::memcpy(dst, src, sizeof(float) * std::size_t(nb));
                if (!byRunEnds)
                    std::memcpy(covBlock.data() + y * kB, cov, sizeof(float) * std::size_t(nb));
            }
            // Rows of the columns' first and last nonzero value.
            if (!byRunEnds) TrackNonzero(simd, dst, nb, y, first, last);
        }
        if (!byRunEnds) {
            for (int j = 0; j < nb; ++j) byEnvelope(j);
            for (int y = box.minY; y <= box.maxY; ++y)
                RootsCorrected(simd, out.data() + y * kB, covBlock.data() + y * kB, nb);
            const int yFrom = narrow ? box.minY : 0, yTo = narrow ? box.maxY : H - 1;
            for (int y = yFrom; y <= yTo; ++y) {
                StoreChanged(simd, g + std::ptrdiff_t(y) * W + x0, out.data() + y * kB,
                             in.data() + y * kB, nb);
            }
            continue;
        }
        RunEnvelopeColumns(simd, in.data(), r0, r1, box, nb, env, coverage + x0, g + x0, W);
        // A column with some f[p] + p^2 (taller: f[p]) of 2^24 or more goes by
        // EDT_1D, its results replacing those just stored.
        for (int j = 0; j < nb && !allFit; ++j) {
            bool fits = true;
            for (int y = box.minY; y <= box.maxY; ++y)
                fits = fits &&
                       in[y * kB + j] + (narrow ? SquareAsFloat(y) : 0.0f) < float(kExactIntegers);
            if (fits) continue;
            for (int y = box.minY; y <= box.maxY; ++y) {
                if (Bits(in[y * kB + j]) == 0) continue;
                first[j] = std::min(first[j], y);
                last[j] = y;
            }
            byEnvelope(j);
            for (int y = box.minY; y <= box.maxY; ++y) {
                const std::ptrdiff_t at = std::ptrdiff_t(y) * W + x0 + j;
                const float v = SubPixelCorrected(std::sqrt(out[y * kB + j]), coverage[at]);
                if (Bits(v) != Bits(g[at])) g[at] = v;
            }
        }
    }
}

}  // namespace

void EDT_1D(float* f, int n, BufferAllocator& alloc) {
    if (n < 1) return;
    EdtWorkspace edt(alloc, n);
    ScratchArray<float> d(alloc, n);
    edt.Run(f, d.data(), n);
    std::memcpy(f, d.data(), sizeof(float) * std::size_t(n));
}

void BuildDistanceField(const float* coverage, int W, int H, const BBox& box,
                        const QualityChoices& quality, int ssFactor, GridBuffer& distField,
                        BufferAllocator& alloc, SimdPath simd) {
    distField.Reset(alloc, int64_t(W) * H);
    float* g = distField.data();
    if (!quality.exactDistance) {
        // Inside pixels start at 9999, outside pixels keep 0.
        for (int y = box.minY; y <= box.maxY; ++y) {
            const float* cov = coverage + std::ptrdiff_t(y) * W;
            float* row = g + std::ptrdiff_t(y) * W;
            for (int x = box.minX; x <= box.maxX; ++x)
                if (cov[x] > 0.5f) row[x] = kInsideChamfer;
        }
        ChamferPasses(g, W, H, box);
        CorrectBox(coverage, g, W, box);
    } else {
        // The row pass reads the inside test (1e10 inside, 0 outside) from
        // coverage directly.
        ExactTransform(coverage, g, W, H, box, alloc, simd);
    }
    if (quality.smoothDistance) {
        // Mask: the box pixels with coverage above 0.
        GaussianBlurChannelWithRule(g, coverage, BlurMaskRule::kPositive, W, H,
                                    1.5f * float(ssFactor), box, alloc, BlurLevel(simd));
    }
}

}  // namespace quellith
