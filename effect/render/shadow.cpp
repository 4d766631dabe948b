// The drop shadow into the composite planes, around the glass.
#include "shadow.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "float_math.h"
#include "gaussian_blur.h"
#include "grid_reuse.h"
#include "lanes.h"
#include "pixel_simd.h"
#include "render_math.h"
#include "samplers.h"
#include "shadow_rows.h"
#if defined(QUELLITH_AVX2_KERNELS)
#include "avx2_kernels.h"
#endif

namespace quellith {
namespace {

// The integer part of a non-negative length. Lengths of 2^31 or more (only
// from absurd frame heights) saturate: they reach past any grid either way.
inline int64_t WholePixels(float v) { return v < 2147483648.0f ? int64_t(v) : INT64_C(2147483648); }

// A run of grid columns lo .. hi of one row; empty when lo > hi.
struct Span {
    int lo, hi;
    bool empty() const { return lo > hi; }
};
constexpr Span kNoSpan{1, 0};

// The hull of two spans (either may be empty).
inline Span Hull(Span a, Span b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return Span{MinInt(a.lo, b.lo), MaxInt(a.hi, b.hi)};
}

// The first column from x to last whose value is not 0 (a NaN is not 0;
// -0 is), or last + 1; four at a time over the long zero runs around the shape.
inline int FirstNonzero(const float* row, int x, int last) {
    const Lanes4::F zero = Lanes4::Zero();
    while (x + 3 <= last && Lanes4::Mask(Lanes4::Ne(Lanes4::Load(row + x), zero)) == 0) x += 4;
    while (x <= last && !(row[x] != 0.0f)) ++x;
    return x;
}
// The last column from first to x whose value is not 0, or first - 1.
inline int LastNonzero(const float* row, int first, int x) {
    const Lanes4::F zero = Lanes4::Zero();
    while (x - 3 >= first && Lanes4::Mask(Lanes4::Ne(Lanes4::Load(row + x - 3), zero)) == 0) x -= 4;
    while (x >= first && !(row[x] != 0.0f)) --x;
    return x;
}

// Where the density map can be other than 0, per shadow box row: the map is
// the coverage over the shadow box (0 elsewhere) blurred with r-pixel taps
// each way (r = 0 without the blur). A blurred pixel whose taps all read 0
// is +0 exactly (each sum starts at +0 and adds only products of 0), so the
// map is 0 outside the columns lo - r .. hi + r of the coverage's nonzero
// columns lo .. hi over the rows within r, clipped to the box; the edge fade
// keeps 0 as 0. `spans` gets one span per box row; returns their bounding
// box (minX > maxX when the map is 0 everywhere).
BBox DensitySpans(const float* coverage, int W, const BBox& sb, int r, Span* spans,
                  BufferAllocator& alloc) {
    const int sbH = sb.maxY - sb.minY + 1;
    ScratchArray<Span> own(alloc, sbH);  // the coverage's own nonzero columns per row
    for (int j = 0; j < sbH; ++j) {
        const float* row = coverage + std::size_t(sb.minY + j) * std::size_t(W);
        const int lo = FirstNonzero(row, sb.minX, sb.maxX);
        own[std::size_t(j)] = lo > sb.maxX ? kNoSpan : Span{lo, LastNonzero(row, lo, sb.maxX)};
    }
    // The hull over the window of rows y - r .. y + r, from two queues of
    // the window's rows with a span: rows whose left end is the least from
    // theirs on, and rows whose right end is the greatest from theirs on.
    ScratchArray<int> lows(alloc, sbH), highs(alloc, sbH);
    int lowFirst = 0, lowEnd = 0, highFirst = 0, highEnd = 0, next = 0;
    BBox bound{sb.maxX + 1, sb.maxY + 1, sb.minX - 1, sb.minY - 1};
    for (int y = 0; y < sbH; ++y) {
        for (; next <= MinInt(y + r, sbH - 1); ++next) {
            const Span add = own[std::size_t(next)];
            if (add.empty()) continue;
            while (lowEnd > lowFirst &&
                   own[std::size_t(lows[std::size_t(lowEnd - 1)])].lo >= add.lo)
                --lowEnd;
            lows[std::size_t(lowEnd++)] = next;
            while (highEnd > highFirst &&
                   own[std::size_t(highs[std::size_t(highEnd - 1)])].hi <= add.hi)
                --highEnd;
            highs[std::size_t(highEnd++)] = next;
        }
        while (lowFirst < lowEnd && lows[std::size_t(lowFirst)] < y - r) ++lowFirst;
        while (highFirst < highEnd && highs[std::size_t(highFirst)] < y - r) ++highFirst;
        // Both queues hold the window's last row with a span, if any.
        if (lowFirst == lowEnd) {
            spans[y] = kNoSpan;
            continue;
        }
        const int lo = own[std::size_t(lows[std::size_t(lowFirst)])].lo;
        const int hi = own[std::size_t(highs[std::size_t(highFirst)])].hi;
        const Span wide{MaxInt(lo - r, sb.minX), MinInt(hi + r, sb.maxX)};
        spans[y] = wide;
        bound.minX = MinInt(bound.minX, wide.lo);
        bound.maxX = MaxInt(bound.maxX, wide.hi);
        bound.minY = MinInt(bound.minY, sb.minY + y);
        bound.maxY = sb.minY + y;
    }
    return bound;
}

// The shadow density's edge fade: fades the density map to 0 on the sides of
// the shadow box over the ramp. Only pixels closer to a side than the ramp
// change, each times Smoothstep(k / ramp) for its distance k to the nearest
// side, worked out once per k. Only the spans are faded: the map is 0
// elsewhere, and 0 times a fade is 0.
void FadeShadowEdges(float* map, int W, const BBox& sb, const Span* spans, float rampF,
                     BufferAllocator& alloc) {
    const int64_t ramp = WholePixels(rampF);
    // No box pixel lies farther than half the box's larger side from a side.
    const int64_t maxK = (int64_t(MaxInt(sb.maxX - sb.minX, sb.maxY - sb.minY)) + 1) / 2;
    const int64_t steps = std::min(ramp, maxK + 1);
    if (steps <= 0) return;
    ScratchArray<float> fade(alloc, steps);
    for (int64_t k = 0; k < steps; ++k) fade[std::size_t(k)] = Smoothstep(float(k) / rampF);
    for (int y = sb.minY; y <= sb.maxY; ++y) {
        const Span span = spans[y - sb.minY];
        if (span.empty()) continue;
        float* row = map + std::size_t(y) * std::size_t(W);
        const int ky = MinInt(y - sb.minY, sb.maxY - y);
        const auto fadeColumns = [&](int from, int to) {
            for (int x = MaxInt(from, span.lo); x <= MinInt(to, span.hi); ++x) {
                const int k = MinInt(MinInt(x - sb.minX, sb.maxX - x), ky);
                if (k < ramp) row[x] = row[x] * fade[std::size_t(k)];
            }
        };
        // Away from the top and bottom only the left and right bands fade.
        if (ky < ramp) {
            fadeColumns(sb.minX, sb.maxX);
            continue;
        }
        const int leftEnd = int(std::min<int64_t>(sb.minX + ramp - 1, sb.maxX));
        fadeColumns(sb.minX, leftEnd);
        fadeColumns(int(std::max<int64_t>(sb.maxX - ramp + 1, leftEnd + 1)), sb.maxX);
    }
}

// Where the colour pass reads the density map along one axis for a pixel at
// p, the shadow offset `off` away: the two neighbouring map indices a and b
// (clamped to 0 .. n - 1) and the weight f of b. False when the position
// lies more than one pixel off the map, where the pass reads nothing.
struct MapTaps {
    int a, b;
    float f;
};
inline bool TapsAlong(int p, float off, int n, MapTaps* t) {
    const float s = float(p) - off;
    const float floorS = std::floor(s);
    if (!(floorS >= -1.0f && floorS < float(n))) return false;
    const int i = int(floorS);
    t->f = s - floorS;
    t->a = MaxInt(i, 0);
    t->b = MinInt(i + 1, n - 1);
    return true;
}

// The taps along x of every shadow box column, worked out once for all rows
// (they depend on the column alone).
struct ColumnTaps {
    int a, b;  // map columns
    float f;   // weight of b
};
struct ShadowColumns {
    const ColumnTaps* taps;  // per box column
    // The same for the row kernels (ShadowRow): left map columns, weights,
    // and the runs of columns whose map columns step by one.
    int* xa;
    float* fx;
    int* sideBySide;
    // The box columns for which the colour pass reads the map: one run, as
    // the taps' floor grows with x (readFrom > readTo when there is none).
    int readFrom, readTo;
};

// `xa`, `fx` and `sideBySide` get sbW values each, for the row kernels.
ShadowColumns MakeColumnTaps(const BBox& sb, float offX, int W, ColumnTaps* cols, int* xa,
                             float* fx, int* sideBySide) {
    const int sbW = sb.maxX - sb.minX + 1;
    ShadowColumns c{cols, xa, fx, sideBySide, sbW, -1};
    for (int i = 0; i < sbW; ++i) {
        MapTaps t;
        if (!TapsAlong(sb.minX + i, offX, W, &t)) continue;
        cols[i] = ColumnTaps{t.a, t.b, t.f};
        xa[i] = t.a;
        fx[i] = t.f;
        c.readFrom = MinInt(c.readFrom, i);
        c.readTo = i;
    }
    // From the right: a column reads map columns a, a + 1 (not clamped
    // together), and so did the next one from a + 1.
    for (int i = c.readTo; i >= c.readFrom; --i) {
        const ColumnTaps& t = cols[i];
        const bool pair = t.b == t.a + 1;
        const bool next = i < c.readTo && sideBySide[i + 1] > 0 && cols[i + 1].a == t.a + 1;
        sideBySide[i] = pair ? (next ? sideBySide[i + 1] + 1 : 1) : 0;
    }
    return c;
}

// v^8 on four lanes as EighthPower (PowF) gives it for a v that is not a
// NaN: each lane's three squarings in double, then one rounding.
struct EighthPower4 {
    static __m128 Eighth(__m128 v) {
        const auto power = [](__m128d d) {
            const __m128d d2 = _mm_mul_pd(d, d);
            const __m128d d4 = _mm_mul_pd(d2, d2);
            return _mm_cvtpd_ps(_mm_mul_pd(d4, d4));
        };
        return _mm_movelh_ps(power(_mm_cvtps_pd(v)), power(_mm_cvtps_pd(_mm_movehl_ps(v, v))));
    }
};

// Under-glass flags of the box columns from .. to of one glass row (glass
// row mask, from the box's first column, at least 0.01; a NaN is not): bit
// k of the words `bits` for column from + k, sixteen columns a step.
void GlassBits(const float* glass, int from, int to, std::uint64_t* bits) {
    const int n = to - from + 1;
    std::memset(bits, 0, std::size_t((n + 63) / 64) * sizeof(std::uint64_t));
    const float* p = glass + from;
    const __m128 limit = _mm_set1_ps(0.01f);
    const auto under4 = [&](int k) {
        return _mm_castps_si128(_mm_cmpge_ps(_mm_loadu_ps(p + k), limit));
    };
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        // All-ones or zero lanes pack to all-ones or zero bytes, in order.
        const __m128i lo = _mm_packs_epi32(under4(k), under4(k + 4));
        const __m128i hi = _mm_packs_epi32(under4(k + 8), under4(k + 12));
        const unsigned m = unsigned(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
        bits[k >> 6] |= std::uint64_t(m) << (k & 63);
    }
    for (; k < n; ++k)
        if (p[k] >= 0.01f) bits[k >> 6] |= std::uint64_t(1) << (k & 63);
}

// The first k from k to n - 1 whose bit is `set`, or n.
inline int NextBit(const std::uint64_t* bits, int k, int n, bool set) {
    while (k < n) {
        const std::uint64_t w = (set ? bits[k >> 6] : ~bits[k >> 6]) >> (k & 63);
        if (w != 0) return MinInt(k + __builtin_ctzll(w), n);  // bits past n are 0
        k = (k | 63) + 1;
    }
    return n;
}

// The box columns of a shadow row whose density can reach 0.005: those whose
// taps (along y: ty) can read a density other than 0 (`spans`, per shadow box
// row). Every other pixel reads four zeros and has density 0. The taps never
// fall as the column grows, so the columns are one run: false when there are
// none.
bool DenseColumns(const ShadowColumns& cols, const BBox& sb, const Span* spans, const MapTaps& ty,
                  int* from, int* to) {
    const auto spanOf = [&](int mapRow) {
        return mapRow >= sb.minY && mapRow <= sb.maxY ? spans[mapRow - sb.minY] : kNoSpan;
    };
    const Span live = Hull(spanOf(ty.a), spanOf(ty.b));
    if (live.empty() || cols.readFrom > cols.readTo) return false;
    const ColumnTaps* first = cols.taps + cols.readFrom;
    const ColumnTaps* end = cols.taps + cols.readTo + 1;
    const ColumnTaps* lo =
        std::partition_point(first, end, [&](const ColumnTaps& t) { return t.b < live.lo; });
    const ColumnTaps* hi =
        std::partition_point(lo, end, [&](const ColumnTaps& t) { return t.a <= live.hi; });
    if (lo == hi) return false;
    *from = int(lo - cols.taps);
    *to = int(hi - cols.taps) - 1;
    return true;
}

// The box columns of each shadow row that the colour pass works out: not
// under the glass (mask at least 0.01; a NaN is not), their density able to
// reach 0.005. Found once, for the blur's needed pixels and the colour pass:
// the dense columns (DenseColumns) and, with a glass mask, one bit a column
// under the glass.
class OpenColumns {
  public:
    OpenColumns(const Frame& f, const OpticsSetup& optics, const BBox& sb,
                const ShadowColumns& cols, const Span* spans, const float* glassMask)
        : sb_(sb),
          stride_((int64_t(sb.maxX) - sb.minX + 64) / 64),
          dense_(f.alloc, 2 * (int64_t(sb.maxY) - sb.minY + 1)),
          glass_(glassMask != nullptr) {
        const int W = f.gridWidth, H = f.gridHeight;
        const float offY = optics.sinTheta * f.settings.shadowDistancePx;
        if (glass_) bits_.Reset(f.alloc, stride_ * (int64_t(sb.maxY) - sb.minY + 1));
        for (int y = sb.minY; y <= sb.maxY; ++y) {
            int* range = dense_.data() + 2 * std::size_t(y - sb.minY);
            range[0] = 1;
            range[1] = 0;
            MapTaps ty;
            if (!TapsAlong(y, offY, H, &ty)) continue;
            if (!DenseColumns(cols, sb, spans, ty, &range[0], &range[1])) continue;
            if (glass_)
                GlassBits(glassMask + std::size_t(y) * std::size_t(W) + std::size_t(sb.minX),
                          range[0], range[1], RowBits(y));
        }
    }

    // Calls run(first, last) for each run of these box columns of row y,
    // left to right.
    template <class Run>
    void ForEach(int y, Run run) const {
        const int* range = dense_.data() + 2 * std::size_t(y - sb_.minY);
        const int from = range[0], to = range[1];
        if (from > to) return;
        if (!glass_) {
            run(from, to);
            return;
        }
        const std::uint64_t* bits = RowBits(y);
        const int n = to - from + 1;
        for (int k = 0; k < n;) {
            k = NextBit(bits, k, n, false);
            if (k >= n) break;
            const int end = NextBit(bits, k, n, true);
            run(from + k, from + end - 1);
            k = end;
        }
    }

  private:
    std::size_t RowAt(int y) const { return std::size_t(y - sb_.minY) * std::size_t(stride_); }
    std::uint64_t* RowBits(int y) { return bits_.data() + RowAt(y); }
    const std::uint64_t* RowBits(int y) const { return bits_.data() + RowAt(y); }

    BBox sb_;
    int64_t stride_;           // words of bits a row
    ScratchArray<int> dense_;  // per row: first and last dense column (first > last: none)
    bool glass_;
    ScratchArray<std::uint64_t> bits_;  // per row: bit k for dense column first + k
};

// Marks the pixels of the blurred box `bb` of the density map that the
// colour pass reads: the four map neighbours of every pixel it works out.
// The pixels it reads outside `bb` lie outside the spans, where the map is
// the coverage's 0.
void MarkReadMapPixels(const Frame& f, const OpticsSetup& optics, const BBox& sb,
                       const ShadowColumns& cols, const OpenColumns& open, const BBox& bb,
                       std::uint8_t* needed) {
    const RenderSettings& s = f.settings;
    const int H = f.gridHeight;
    const float offY = optics.sinTheta * s.shadowDistancePx;
    const std::size_t bbW = std::size_t(bb.maxX - bb.minX + 1);
    const auto boxRow = [&](int y) {
        return y >= bb.minY && y <= bb.maxY ? needed + std::size_t(y - bb.minY) * bbW : nullptr;
    };
    for (int y = sb.minY; y <= sb.maxY; ++y) {
        MapTaps ty;
        if (!TapsAlong(y, offY, H, &ty)) continue;
        std::uint8_t* rows[2] = {boxRow(ty.a), boxRow(ty.b)};
        if (!rows[0] && !rows[1]) continue;
        // A run of columns first..last reads the map columns a(first) ..
        // b(last) and no others: the taps never fall as x grows, and
        // a(x + 1) <= b(x) + 1, so their pairs leave no gap.
        // The runs are widened to whole groups of sixteen box columns: the
        // blur works out any pixel it is asked for exactly as its whole box
        // gives it, and whole groups keep it on its vector lanes (eight or
        // sixteen) instead of single pixels at the runs' ends.
        open.ForEach(y, [&](int first, int last) {
            int from = MaxInt(cols.taps[first].a - bb.minX, 0);
            int to = MinInt(cols.taps[last].b - bb.minX, int(bbW) - 1);
            if (from > to) return;
            from &= ~15;
            to = MinInt(to | 15, int(bbW) - 1);
            for (std::uint8_t* row : rows)
                if (row) std::memset(row + from, 1, std::size_t(to - from + 1));
        });
    }
}

// A scaled Source Layer's pixels behind the shadow, sampled a row at a time.
// The shadow pixels of a row sit at (float(x) * scaleX, float(y) * scaleY),
// the positions of the optics pass's undisplaced pixels: they are gathered
// and sampled four at a time (bicubic through the column set-up worked out
// once for the box's columns), giving the same bits as the one-position
// sampler's channels made 0..1. The arrays are taken once per pass.
class ShadowRowSamples {
  public:
    ShadowRowSamples(const Frame& f, const OpticsSetup& optics, const BBox& sb)
        : src_(f.source),
          deep_(optics.is16Bit),
          bicubic_(optics.bicubic),
          x0_(sb.minX),
          scaleX_(optics.srcScaleX),
          scaleY_(optics.srcScaleY),
          width_(sb.maxX - sb.minX + 1),
          simd_(f.simd),
          pixels_(f.alloc, width_),
          floats_(f.alloc, int64_t(6) * width_) {
        if (bicubic_) {
            whole_.Reset(f.alloc, width_);
            weights_.Reset(f.alloc, int64_t(4) * width_);
            BicubicColumnSetUp(src_, scaleX_, x0_, width_, whole_.data(), weights_.data());
        }
    }

    // A pixel of box column i with shadow density v.
    void Add(int i, float v) {
        floats_[std::size_t(count_)] = v;
        pixels_[std::size_t(count_++)] = i;
    }

    int count() const { return count_; }
    // Where the row kernels append pixels (ShadowDenseLanes).
    int* pixelsOut() { return pixels_.data(); }
    float* densitiesOut() { return floats_.data(); }
    int* countOut() { return &count_; }
    int pixel(int k) const { return pixels_[std::size_t(k)]; }
    float density(int k) const { return floats_[std::size_t(k)]; }
    const float* red() const { return floats_.data() + width_; }
    const float* green() const { return floats_.data() + 2 * std::size_t(width_); }
    const float* blue() const { return floats_.data() + 3 * std::size_t(width_); }

    // Samples the gathered pixels of grid row y into red() / green() / blue().
    void Sample(int y) {
        float* r = floats_.data() + width_;
        float* g = r + width_;
        float* b = g + width_;
        const float rowY = float(y) * scaleY_;
        if (bicubic_) {
            SampleUnitRgbAtColumns(src_, deep_, rowY, whole_.data(), weights_.data(),
                                   pixels_.data(), count_, r, g, b, simd_);
            return;
        }
        float* xs = b + width_;
        float* ys = xs + width_;
        for (int k = 0; k < count_; ++k) {
            xs[k] = float(x0_ + pixels_[std::size_t(k)]) * scaleX_;
            ys[k] = rowY;
        }
        SampleUnitRgb(src_, deep_, false, xs, ys, count_, r, g, b, simd_);
    }

    void Clear() { count_ = 0; }

  private:
    const PF_LayerDef* src_;
    bool deep_, bicubic_;
    int x0_;
    float scaleX_, scaleY_;
    int width_;
    SimdPath simd_;
    int count_ = 0;
    ScratchArray<int> pixels_;  // box columns of the gathered pixels
    // Density, red, green, blue, then (bilinear) x and y: width_ each.
    ScratchArray<float> floats_;
    ScratchArray<int> whole_;  // bicubic column set-up
    ScratchArray<float> weights_;
};

// PowF(v, 8.0f) without the call: for every v but a NaN, PowF takes its
// whole-exponent path, three squarings in double and one rounding (a
// negative v squares to the same values as -v, its sign dropped as PowF
// drops it for an even exponent; 0, 1 and infinities come out as PowF's
// special cases give them). A NaN goes through PowF itself.
inline float EighthPower(float v) {
    if (v != v) return PowF(v, 8.0f);
    const double d = double(v);
    const double d2 = d * d;
    const double d4 = d2 * d2;
    return float(d4 * d4);
}

// The shadow colour of one pixel: its background (0..1 channels) darkened by
// the density v, plus the light-coloured glow.
struct ShadowTint {
    float light[3];
    float opacity;
    void Write(float v, float bgR, float bgG, float bgB, float* outR, float* outG, float* outB,
               float* outA) const {
        const float sa = opacity * v;
        const float glow = EighthPower(v) * 0.25f * opacity;
        *outR = (1.0f - sa) * bgR + light[0] * glow;
        *outG = (1.0f - sa) * bgG + light[1] * glow;
        *outB = (1.0f - sa) * bgB + light[2] * glow;
        *outA = glow > sa ? glow : sa;
    }
};

// The shadow colour at one depth: the Source Layer darkened by the density,
// plus the light-coloured glow. Pixels under the glass are passed: the glass
// replaces them whole.
template <class Px>
void ShadowColour(const Frame& f, const OpticsSetup& optics, const float* shadowMap, const BBox& sb,
                  const ShadowColumns& cols, const OpenColumns& open, CompositePlanes& comp) {
    const UnitChannels unit;
    const RenderSettings& s = f.settings;
    const PF_LayerDef* src = f.source;
    const int W = f.gridWidth, H = f.gridHeight;
    // With a Source Layer of the grid's size each pixel reads its own source
    // pixel (see RefractRows); otherwise the row's pixels are sampled together.
    const bool unitScale = optics.srcScaleX == 1.0f && optics.srcScaleY == 1.0f;
    const float offY = optics.sinTheta * s.shadowDistancePx;
    const ShadowTint tint{{float(s.lightColor[0]) / 255.0f, float(s.lightColor[1]) / 255.0f,
                           float(s.lightColor[2]) / 255.0f},
                          s.shadowOpacity};
#if defined(QUELLITH_AVX2_KERNELS)
    const bool wide = f.simd == SimdPath::kAvx2;
#endif
    std::optional<ShadowRowSamples> samples;
    if (!unitScale) samples.emplace(f, optics, sb);

    for (int y = sb.minY; y <= sb.maxY; ++y) {
        MapTaps ty;
        if (!TapsAlong(y, offY, H, &ty)) continue;
        const float fy = ty.f;
        const float* rowA = shadowMap + std::size_t(ty.a) * std::size_t(W);
        const float* rowB = shadowMap + std::size_t(ty.b) * std::size_t(W);
        const std::size_t row = std::size_t(y) * std::size_t(W);
        float* outR = comp.r.data() + row;
        float* outG = comp.g.data() + row;
        float* outB = comp.b.data() + row;
        float* outA = comp.a.data() + row;
        const Px* ownRow = unitScale ? WorldRow<Px>(src, y) : nullptr;
        const std::size_t first = std::size_t(sb.minX);
        const ShadowRow lanes{rowA,
                              rowB,
                              fy,
                              cols.xa,
                              cols.fx,
                              cols.sideBySide,
                              {tint.light[0], tint.light[1], tint.light[2]},
                              tint.opacity,
                              ownRow ? ownRow + first : nullptr,
                              sizeof(Px) == sizeof(PF_Pixel16),
                              {outR + first, outG + first, outB + first, outA + first}};

        // Whole vectors where the map columns lie side by side, single
        // pixels elsewhere (the same values).
        const auto vectors = [&](int i, int last) {
            if (samples) {
#if defined(QUELLITH_AVX2_KERNELS)
                if (wide)
                    i = avx2::ShadowDenseLanes(lanes, i, last, samples->pixelsOut(),
                                               samples->densitiesOut(), samples->countOut());
#endif
                return ShadowDenseLanes<Lanes4>(lanes, i, last, samples->pixelsOut(),
                                                samples->densitiesOut(), samples->countOut());
            }
#if defined(QUELLITH_AVX2_KERNELS)
            if (wide) i = avx2::ShadowOwnLanes(lanes, i, last);
#endif
            return ShadowOwnLanes<Lanes4, EighthPower4>(lanes, i, last);
        };
        open.ForEach(y, [&](int from, int last) {
            for (int i = vectors(from, last); i <= last; i = vectors(i + 1, last)) {
                const float fx = cols.taps[i].f;
                const int xa = cols.taps[i].a, xb = cols.taps[i].b;
                const float v = (rowA[xa] * (1.0f - fx) + rowA[xb] * fx) * (1.0f - fy) +
                                (rowB[xa] * (1.0f - fx) + rowB[xb] * fx) * fy;
                if (v < 0.005f) continue;
                if (samples) {
                    samples->Add(i, v);
                    continue;
                }
                const int x = sb.minX + i;
                const Px bg = ownRow[x];
                tint.Write(v, unit(bg.red), unit(bg.green), unit(bg.blue), outR + x, outG + x,
                           outB + x, outA + x);
            }
        });
        if (!samples || samples->count() == 0) continue;
        samples->Sample(y);
        const float* r = samples->red();
        const float* g = samples->green();
        const float* b = samples->blue();
        const ShadowSamples sampled{samples->pixelsOut(),
                                    samples->densitiesOut(),
                                    {r, g, b},
                                    samples->count(),
                                    {tint.light[0], tint.light[1], tint.light[2]},
                                    tint.opacity,
                                    {outR + first, outG + first, outB + first, outA + first}};
        // Whole vectors over runs of neighbouring pixels, single pixels
        // elsewhere (the same values).
        const auto sampledVectors = [&](int k) {
#if defined(QUELLITH_AVX2_KERNELS)
            if (wide) k = avx2::ShadowSampledLanes(sampled, k);
#endif
            return ShadowSampledLanes<Lanes4, EighthPower4>(sampled, k);
        };
        for (int k = sampledVectors(0); k < samples->count(); k = sampledVectors(k + 1)) {
            const int x = sb.minX + samples->pixel(k);
            tint.Write(samples->density(k), r[k], g[k], b[k], outR + x, outG + x, outB + x,
                       outA + x);
        }
        samples->Clear();
    }
}

}  // namespace

bool ShadowEnabled(const RenderSettings& s) {
    return s.shadowEnable != 0 && s.shadowOpacity > 0.001f;
}

BBox ShadowBox(const RenderSettings& s, const BBox& box, int gridWidth, int gridHeight) {
    const int64_t margin =
        WholePixels(8.0f * s.ssFactorF + 1.6f * s.shadowSoftnessPx + s.shadowDistancePx);
    BBox sb;
    sb.minX = int32_t(std::max<int64_t>(box.minX - margin, 0));
    sb.minY = int32_t(std::max<int64_t>(box.minY - margin, 0));
    sb.maxX = int32_t(std::min<int64_t>(box.maxX + margin, gridWidth - 1));
    sb.maxY = int32_t(std::min<int64_t>(box.maxY + margin, gridHeight - 1));
    return sb;
}

namespace {

// The shadow pass over the coverage `coverage` (the frame's, 0 outside its
// box), into the density map `shadowMap`, which holds the coverage over the
// shadow box and 0 outside it: the coverage plane itself, or a copy. The
// coverage and the glass mask are read only before the map changes (the
// density spans and the under-glass bits), so either may be the map.
void ShadowOnMap(const Frame& f, const OpticsSetup& optics, const float* glassMask,
                 CompositePlanes& comp, const float* coverage, float* shadowMap, const BBox& sb) {
    const RenderSettings& s = f.settings;
    const int W = f.gridWidth, H = f.gridHeight;
    const std::size_t sbW = std::size_t(sb.maxX - sb.minX + 1);
    ScratchArray<ColumnTaps> taps(f.alloc, int64_t(sbW));
    ScratchArray<int> xa(f.alloc, int64_t(sbW)), sideBySide(f.alloc, int64_t(sbW));
    ScratchArray<float> fx(f.alloc, int64_t(sbW));
    const ShadowColumns cols = MakeColumnTaps(sb, optics.cosTheta * s.shadowDistancePx, W,
                                              taps.data(), xa.data(), fx.data(), sideBySide.data());
    const bool blur = s.shadowSoftnessPx > 0.5f;
    const int reach = blur ? GaussianKernelSize(s.shadowSoftnessPx) / 2 : 0;
    ScratchArray<Span> spans(f.alloc, int64_t(sb.maxY) - sb.minY + 1);
    const BBox bb = DensitySpans(coverage, W, sb, reach, spans.data(), f.alloc);
    if (bb.minX > bb.maxX) return;  // no coverage in the box: density 0 everywhere
    const OpenColumns open(f, optics, sb, cols, spans.data(), glassMask);
    if (blur) {
        // The shadow blur mask is 1.0 everywhere, so every shadow box
        // pixel is blurred: the blur's null mask says exactly that, and the
        // grid-sized mask of ones is never made.
        // Only the map pixels the colour pass reads are blurred: under the
        // glass (most of the box) and far from the shape it reads nothing.
        // The blur's box is the spans' bounds: outside it the map is the
        // coverage's 0, which a blur over the whole shadow box leaves +0, and
        // a row outside it adds only +0 to the vertical sums inside it.
        ScratchArray<std::uint8_t> needed(
            f.alloc, (int64_t(bb.maxX) - bb.minX + 1) * (int64_t(bb.maxY) - bb.minY + 1));
        MarkReadMapPixels(f, optics, sb, cols, open, bb, needed.data());
        GaussianBlurWhereNeeded(shadowMap, nullptr, BlurMaskRule::kEveryPixel, W, H,
                                s.shadowSoftnessPx, bb, needed.data(), f.alloc, BlurLevel(f.simd));
    }
    const float rampSum = 1.5f * s.shadowSoftnessPx + s.shadowDistancePx;
    FadeShadowEdges(shadowMap, W, sb, spans.data(), rampSum > 16.0f ? rampSum : 16.0f, f.alloc);

    if (s.is16Bit)
        ShadowColour<PF_Pixel16>(f, optics, shadowMap, sb, cols, open, comp);
    else
        ShadowColour<PF_Pixel>(f, optics, shadowMap, sb, cols, open, comp);
}

// True when the frame's box lies inside the shadow box (the margin is not
// negative): then the coverage, 0 outside the box, is 0 outside the shadow
// box too.
bool BoxInside(const BBox& box, const BBox& sb) {
    return box.minX >= sb.minX && box.maxX <= sb.maxX && box.minY >= sb.minY && box.maxY <= sb.maxY;
}

// The coverage over the shadow box copied into `map`, which is 0 outside it.
void CopyCoverage(const float* coverage, int W, const BBox& sb, float* map) {
    const std::size_t sbW = std::size_t(sb.maxX - sb.minX + 1);
    for (int y = sb.minY; y <= sb.maxY; ++y) {
        const std::size_t at = std::size_t(y) * std::size_t(W) + std::size_t(sb.minX);
        std::memcpy(map + at, coverage + at, sbW * sizeof(float));
    }
}

}  // namespace

void RenderShadow(const Frame& f, const OpticsSetup& optics, const float* glassMask,
                  CompositePlanes& comp, GridBuffer spare) {
    const int W = f.gridWidth, H = f.gridHeight;
    const BBox sb = ShadowBox(f.settings, f.box, W, H);
    if (sb.minX > sb.maxX || sb.minY > sb.maxY) return;
    const int64_t count = int64_t(W) * int64_t(H);
    // The map must be 0 outside the shadow box (the blur's taps read there)
    // and is overwritten inside it. A spare plane is 0 outside the frame's
    // box, which lies inside the shadow box unless the margin is negative;
    // then the box is cleared first.
    GridBuffer shadowMap = BoxInside(f.box, sb) && spare && int64_t(spare.size()) == count
                               ? std::move(spare)
                               : ZeroedForReuse(spare, f.box, W, H, f.alloc);
    CopyCoverage(f.coverage.data(), W, sb, shadowMap.data());
    ShadowOnMap(f, optics, glassMask, comp, f.coverage.data(), shadowMap.data(), sb);
}

void RenderShadowOnCoverage(const Frame& f, const OpticsSetup& optics, GridBuffer coverage,
                            bool glassMask, CompositePlanes& comp) {
    const int W = f.gridWidth, H = f.gridHeight;
    const BBox sb = ShadowBox(f.settings, f.box, W, H);
    if (sb.minX > sb.maxX || sb.minY > sb.maxY) return;
    const float* mask = glassMask ? coverage.data() : nullptr;
    // Over the shadow box the density map is the coverage, and outside it
    // 0: the coverage is 0 outside the frame's box, so with the box inside
    // the shadow box the coverage plane is that map as it stands. Else (a
    // negative margin) the map is a copy, the coverage kept as the mask.
    if (BoxInside(f.box, sb)) {
        ShadowOnMap(f, optics, mask, comp, coverage.data(), coverage.data(), sb);
        return;
    }
    GridBuffer map(f.alloc, int64_t(W) * int64_t(H));
    CopyCoverage(coverage.data(), W, sb, map.data());
    ShadowOnMap(f, optics, mask, comp, coverage.data(), map.data(), sb);
}

}  // namespace quellith
