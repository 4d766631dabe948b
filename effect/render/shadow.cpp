// The drop shadow into the composite planes, around the glass.
#include "shadow.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "gaussian_blur.h"
#include "grid_reuse.h"
#include "pixel_simd.h"
#include "render_math.h"
#include "samplers.h"

namespace quellith {
namespace {

// The integer part of a non-negative length. Lengths of 2^31 or more (only
// from absurd frame heights) saturate: they reach past any grid either way.
inline int64_t WholePixels(float v) { return v < 2147483648.0f ? int64_t(v) : INT64_C(2147483648); }

// The shadow density's edge fade: fades the density map to 0 on the sides of the
// shadow box over the ramp. Only pixels closer to a side than the ramp change.
void FadeShadowEdges(float* map, int W, const BBox& sb, float rampF) {
    const int64_t ramp = WholePixels(rampF);
    for (int y = sb.minY; y <= sb.maxY; ++y) {
        float* row = map + std::size_t(y) * std::size_t(W);
        const int ky = MinInt(y - sb.minY, sb.maxY - y);
        // Away from the top and bottom only the left and right bands fade.
        const bool wholeRow = ky < ramp;
        const int leftEnd =
            wholeRow ? sb.maxX : int(std::min<int64_t>(sb.minX + ramp - 1, sb.maxX));
        for (int x = sb.minX; x <= leftEnd; ++x) {
            const int k = MinInt(MinInt(x - sb.minX, sb.maxX - x), ky);
            if (k < ramp) row[x] = row[x] * Smoothstep(float(k) / rampF);
        }
        if (wholeRow) continue;
        for (int x = int(std::max<int64_t>(sb.maxX - ramp + 1, leftEnd + 1)); x <= sb.maxX; ++x) {
            const int k = MinInt(MinInt(x - sb.minX, sb.maxX - x), ky);
            if (k < ramp) row[x] = row[x] * Smoothstep(float(k) / rampF);
        }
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
    // The box columns for which the colour pass reads the map: one run, as
    // the taps' floor grows with x (readFrom > readTo when there is none).
    int readFrom, readTo;
};

ShadowColumns MakeColumnTaps(const BBox& sb, float offX, int W, ColumnTaps* cols) {
    const int sbW = sb.maxX - sb.minX + 1;
    ShadowColumns c{cols, sbW, -1};
    for (int i = 0; i < sbW; ++i) {
        MapTaps t;
        if (!TapsAlong(sb.minX + i, offX, W, &t)) continue;
        cols[i] = ColumnTaps{t.a, t.b, t.f};
        c.readFrom = MinInt(c.readFrom, i);
        c.readTo = i;
    }
    return c;
}

// Calls run(first, last) for each run of read box columns not under the
// glass (glass row mask, from the box's first column, at least 0.01), left
// to right; a null glass row is open everywhere.
template <class Run>
void ForEachOpenRun(const ShadowColumns& cols, const float* glass, Run run) {
    const auto underGlass = [&](int i) { return glass && glass[i] >= 0.01f; };
    for (int i = cols.readFrom; i <= cols.readTo;) {
        while (i <= cols.readTo && underGlass(i)) ++i;
        if (i > cols.readTo) break;
        const int first = i;
        while (i <= cols.readTo && !underGlass(i)) ++i;
        run(first, i - 1);
    }
}

// Marks the shadow box pixels of the density map that the colour pass reads:
// the four map neighbours of every box pixel not under the glass.
void MarkReadMapPixels(const Frame& f, const OpticsSetup& optics, const BBox& sb,
                       const ShadowColumns& cols, const float* glassMask, std::uint8_t* needed) {
    const RenderSettings& s = f.settings;
    const int W = f.gridWidth, H = f.gridHeight;
    const float offY = optics.sinTheta * s.shadowDistancePx;
    const std::size_t sbW = std::size_t(sb.maxX - sb.minX + 1);
    const auto boxRow = [&](int y) {
        return y >= sb.minY && y <= sb.maxY ? needed + std::size_t(y - sb.minY) * sbW : nullptr;
    };
    for (int y = sb.minY; y <= sb.maxY; ++y) {
        MapTaps ty;
        if (!TapsAlong(y, offY, H, &ty)) continue;
        std::uint8_t* rows[2] = {boxRow(ty.a), boxRow(ty.b)};
        if (!rows[0] && !rows[1]) continue;
        const float* glass =
            glassMask ? glassMask + std::size_t(y) * std::size_t(W) + std::size_t(sb.minX)
                      : nullptr;
        // A run of columns first..last reads the map columns a(first) ..
        // b(last) and no others: the taps never fall as x grows, and
        // a(x + 1) <= b(x) + 1, so their pairs leave no gap.
        ForEachOpenRun(cols, glass, [&](int first, int last) {
            const int from = MaxInt(cols.taps[first].a - sb.minX, 0);
            const int to = MinInt(cols.taps[last].b - sb.minX, int(sbW) - 1);
            if (from > to) return;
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
                                   pixels_.data(), count_, r, g, b);
            return;
        }
        float* xs = b + width_;
        float* ys = xs + width_;
        for (int k = 0; k < count_; ++k) {
            xs[k] = float(x0_ + pixels_[std::size_t(k)]) * scaleX_;
            ys[k] = rowY;
        }
        SampleUnitRgb(src_, deep_, false, xs, ys, count_, r, g, b);
    }

    void Clear() { count_ = 0; }

  private:
    const PF_LayerDef* src_;
    bool deep_, bicubic_;
    int x0_;
    float scaleX_, scaleY_;
    int width_;
    int count_ = 0;
    ScratchArray<int> pixels_;  // box columns of the gathered pixels
    // Density, red, green, blue, then (bilinear) x and y: width_ each.
    ScratchArray<float> floats_;
    ScratchArray<int> whole_;  // bicubic column set-up
    ScratchArray<float> weights_;
};

// The shadow colour of one pixel: its background (0..1 channels) darkened by
// the density v, plus the light-coloured glow.
struct ShadowTint {
    float light[3];
    float opacity;
    void Write(float v, float bgR, float bgG, float bgB, float* outR, float* outG, float* outB,
               float* outA) const {
        const float sa = opacity * v;
        const float glow = std::pow(v, 8.0f) * 0.25f * opacity;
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
                  const ShadowColumns& cols, const float* glassMask, CompositePlanes& comp) {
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
    std::optional<ShadowRowSamples> samples;
    if (!unitScale) samples.emplace(f, optics, sb);

    for (int y = sb.minY; y <= sb.maxY; ++y) {
        MapTaps ty;
        if (!TapsAlong(y, offY, H, &ty)) continue;
        const float fy = ty.f;
        const float* rowA = shadowMap + std::size_t(ty.a) * std::size_t(W);
        const float* rowB = shadowMap + std::size_t(ty.b) * std::size_t(W);
        const std::size_t row = std::size_t(y) * std::size_t(W);
        const float* glass = glassMask ? glassMask + row + std::size_t(sb.minX) : nullptr;
        float* outR = comp.r.data() + row;
        float* outG = comp.g.data() + row;
        float* outB = comp.b.data() + row;
        float* outA = comp.a.data() + row;
        const Px* ownRow = unitScale ? WorldRow<Px>(src, y) : nullptr;

        ForEachOpenRun(cols, glass, [&](int first, int last) {
            for (int i = first; i <= last; ++i) {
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
        for (int k = 0; k < samples->count(); ++k) {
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

void RenderShadow(const Frame& f, const OpticsSetup& optics, const float* glassMask,
                  CompositePlanes& comp, GridBuffer spare) {
    const RenderSettings& s = f.settings;
    const int W = f.gridWidth, H = f.gridHeight;
    const BBox sb = ShadowBox(s, f.box, W, H);
    if (sb.minX > sb.maxX || sb.minY > sb.maxY) return;
    const int64_t count = int64_t(W) * int64_t(H);
    const std::size_t sbW = std::size_t(sb.maxX - sb.minX + 1);

    // The map must be 0 outside the shadow box (the blur's taps read there)
    // and is overwritten inside it. A spare plane is 0 outside the frame's
    // box, which lies inside the shadow box unless the margin is negative;
    // then the box is cleared first.
    const BBox& box = f.box;
    const bool boxInside =
        box.minX >= sb.minX && box.maxX <= sb.maxX && box.minY >= sb.minY && box.maxY <= sb.maxY;
    GridBuffer shadowMap = boxInside && spare && int64_t(spare.size()) == count
                               ? std::move(spare)
                               : ZeroedForReuse(spare, box, W, H, f.alloc);
    for (int y = sb.minY; y <= sb.maxY; ++y) {
        const std::size_t at = std::size_t(y) * std::size_t(W) + std::size_t(sb.minX);
        std::memcpy(shadowMap.data() + at, f.coverage.data() + at, sbW * sizeof(float));
    }
    ScratchArray<ColumnTaps> taps(f.alloc, int64_t(sbW));
    const ShadowColumns cols =
        MakeColumnTaps(sb, optics.cosTheta * s.shadowDistancePx, W, taps.data());
    if (s.shadowSoftnessPx > 0.5f) {
        // The shadow blur mask is 1.0 everywhere, so every shadow box
        // pixel is blurred: the blur's null mask says exactly that, and the
        // grid-sized mask of ones is never made.
        // Only the map pixels the colour pass reads are blurred: under the
        // glass (most of the box) the pass reads nothing.
        ScratchArray<std::uint8_t> needed(f.alloc, int64_t(sbW) * (sb.maxY - sb.minY + 1));
        MarkReadMapPixels(f, optics, sb, cols, glassMask, needed.data());
        GaussianBlurWhereNeeded(shadowMap.data(), nullptr, BlurMaskRule::kEveryPixel, W, H,
                                s.shadowSoftnessPx, sb, needed.data(), f.alloc);
    }
    const float rampSum = 1.5f * s.shadowSoftnessPx + s.shadowDistancePx;
    FadeShadowEdges(shadowMap.data(), W, sb, rampSum > 16.0f ? rampSum : 16.0f);

    if (s.is16Bit)
        ShadowColour<PF_Pixel16>(f, optics, shadowMap.data(), sb, cols, glassMask, comp);
    else
        ShadowColour<PF_Pixel>(f, optics, shadowMap.data(), sb, cols, glassMask, comp);
}

}  // namespace quellith
