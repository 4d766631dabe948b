// Per-frame optics set-up, the rim displacement (Snell's law plus
// the rim bulge) and the optics pass over the box.
#include "refraction.h"

#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "avx2_kernels.h"
#include "float_math.h"
#include "lanes.h"
#include "optics_rows.h"
#include "pixel_simd.h"
#include "render_math.h"
#include "samplers.h"
#include "shape_geometry.h"

namespace quellith {
namespace {

// ComputeRimOffsets remembered by the exact bit pattern of d. The offsets are
// a pure function of d within a frame, and the rim holds few distinct
// distances (on the 1080-line bench scene 630 000 rim pixels have 1 100
// distinct values at Draft, 4 800 at Standard, 26 000 at High and 144 000 on
// Ultra's grid of twice the size), so most rim pixels skip the trigonometry
// and get the very same floats. Direct mapped, 2^16 entries of (d bits, O,
// OR, OB), 2^18 on a supersampled grid (1 MiB or 4 MiB), so that Ultra's
// distances seldom push each other out; whether to disperse follows from O.
// The table starts zero-filled: key 0 is the bit pattern of +0, and d <= 0
// never reaches the table, so an unused entry matches no lookup.
class RimOffsetMemo {
  public:
    RimOffsetMemo(BufferAllocator& alloc, const OpticsSetup& setup, bool supersampled)
        : shift_(32 - (supersampled ? 18 : 16)),
          table_(alloc, int64_t(4) << (32 - shift_)),
          setup_(setup),
          disperses_(setup.chromaAmount > 0.1f) {}

    RimOffsets Get(float d) {
        // Deep inside (d / bevelWidth not below 1, so p = 0) and on or outside
        // the rim (d <= 0, so Se = 0) nothing moves; those pixels stay out of
        // the table so that they cannot push rim entries out.
        if (!(d / setup_.bevelWidth < 1.0f) || d <= 0.0f) return RimOffsets{};
        std::uint32_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        float* e = table_.data() + 4 * std::size_t((bits * 2654435761u) >> shift_);
        std::uint32_t key;
        std::memcpy(&key, e, sizeof key);
        if (key != bits) {
            const RimOffsets o = ComputeRimOffsets(setup_, d);
            std::memcpy(e, &bits, sizeof bits);
            e[1] = o.main;
            e[2] = o.red;
            e[3] = o.blue;
            return o;
        }
        RimOffsets o;
        o.main = e[1];
        o.red = e[2];
        o.blue = e[3];
        o.disperse = disperses_ && o.main > 0.5f;
        return o;
    }

    // The table and the shift that finds a slot, for RimLanes.
    const float* Table() const { return table_.data(); }
    int Shift() const { return shift_; }

  private:
    int shift_;  // 32 - the table's bits
    GridBuffer table_;
    const OpticsSetup& setup_;
    bool disperses_;
};

// The sample positions of one box row's displaced pixels, entries k to
// count of r, one by one (the end of a row that vectors leave): as the
// vector kernel gives them, by RadialDirection itself.
void DisplacedPositions(const DisplacedRow& r, int k, int count, const ShapeGeometry& g, int y) {
    for (; k < count; ++k) {
        const int x = r.x[k];
        const Direction radial = RadialDirection(g, x, y, r.dist[k]);
        const float fx = float(x);
        for (int c = 0; c < r.offsets; ++c) {
            const float o = r.offset[c][k];
            r.xs[c][k] = (fx + radial.x * o) * r.scaleX;
            r.ys[c][k] = (r.fy + radial.y * o) * r.scaleY;
        }
    }
}

// Whether at[0 .. 8) are eight neighbouring columns, at[0] first.
inline bool EightNeighbours(const int* at) {
    const __m128i first = _mm_set1_epi32(at[0]);
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 4));
    const __m128i same =
        _mm_and_si128(_mm_cmpeq_epi32(low, _mm_add_epi32(first, _mm_setr_epi32(0, 1, 2, 3))),
                      _mm_cmpeq_epi32(high, _mm_add_epi32(first, _mm_setr_epi32(4, 5, 6, 7))));
    return _mm_movemask_epi8(same) == 0xFFFF;
}

// Writes sample k of r, g, b to column at[k] - from of the row's planes, for
// k below count; eight samples for eight neighbouring columns as one copy.
void Scatter(const int* at, int from, int count, const float* r, const float* g, const float* b,
             float* outR, float* outG, float* outB) {
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        if (EightNeighbours(at + k)) {
            const std::size_t x = std::size_t(at[k] - from);
            std::memcpy(outR + x, r + k, 8 * sizeof(float));
            std::memcpy(outG + x, g + k, 8 * sizeof(float));
            std::memcpy(outB + x, b + k, 8 * sizeof(float));
            continue;
        }
        for (int e = k; e < k + 8; ++e) {
            const std::size_t x = std::size_t(at[e] - from);
            outR[x] = r[e];
            outG[x] = g[e];
            outB[x] = b[e];
        }
    }
    for (; k < count; ++k) {
        const std::size_t x = std::size_t(at[k] - from);
        outR[x] = r[k];
        outG[x] = g[k];
        outB[x] = b[k];
    }
}

// The samples of one box row's glass pixels, gathered so that the samplers
// take them several at a time, in four lists: pixels with one position for
// all three channels given as it is; displaced pixels with one position,
// given by their column, distance and offset; dispersing pixels, given by
// their column, distance and three offsets (red, green, blue), each of
// whose positions needs one channel only; and undisplaced pixels sampled
// through the frame's bicubic column set-up. The displaced pixels' positions
// are worked out for the whole row at once (DisplacedPositionsLanes).
class RowRequests {
  public:
    RowRequests(BufferAllocator& alloc, int boxWidth, int x0, SimdPath simd)
        : width_(boxWidth),
          x0_(x0),
          simd_(simd),
          floats_(alloc, int64_t(kPlanes) * boxWidth),
          ints_(alloc, int64_t(7) * boxWidth) {
        // Planes 4 .. 6 of ints_: the channels 1, 2, 3, one plane each.
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < boxWidth; ++i) Ints(4 + c)[i] = 1 + c;
        FindPlanes();
    }

    // A pixel at (x, y) in Source Layer pixels; `pixel` its box column.
    void Add(float x, float y, int pixel) {
        x_[count_] = x;
        y_[count_] = y;
        pixels_[count_++] = pixel;
    }

    // An undisplaced pixel sampled through the frame's bicubic column set-up.
    void AddAtColumn(int pixel) { columns_[atColumns_++] = pixel; }
    // `count` of them from box column `first` on.
    template <int kCount>
    void AddColumnRun(int first) {
        int* at = columns_ + atColumns_;
        for (int k = 0; k < kCount; ++k) at[k] = first + k;
        atColumns_ += kCount;
    }

    // A displaced pixel at grid column x, distance d, moved by `offset`.
    void AddMoved(int x, float d, float offset) {
        movedX_[moved_] = x;
        movedDist_[moved_] = d;
        movedOffset_[moved_++] = offset;
    }

    // A dispersing pixel at grid column x, distance d, with its offsets.
    void AddDispersed(int x, float d, const RimOffsets& o) {
        dispersedX_[dispersed_] = x;
        dispersedDist_[dispersed_] = d;
        dispersedOffset_[0][dispersed_] = o.red;
        dispersedOffset_[1][dispersed_] = o.main;
        dispersedOffset_[2][dispersed_++] = o.blue;
    }

    // Whole vectors of rim pixels from x (RimLanes), appended to the lists;
    // returns where they stopped. `rim` holds the row and the memo.
    int AddRim(RimRow& rim, int x, int last) {
        rim.movedX = movedX_;
        rim.movedDist = movedDist_;
        rim.movedOffset = movedOffset_;
        rim.dispersedX = dispersedX_;
        rim.dispersedDist = dispersedDist_;
        for (int c = 0; c < 3; ++c) rim.dispersedOffset[c] = dispersedOffset_[c];
#if defined(QUELLITH_AVX2_KERNELS)
        if (simd_ == SimdPath::kAvx2) return avx2::RimLanes(rim, x, last, moved_, dispersed_);
#endif
        return RimLanes<Lanes4>(rim, x, last, moved_, dispersed_);
    }

    // Samples every request of grid row y and writes its channels into the
    // row's planes (box columns); the pixels added at columns sit at height
    // rowY and use the column set-up whole / weights.
    void Finish(const PF_LayerDef* src, const OpticsSetup& s, const ShapeGeometry& g, int y,
                float rowY, const int* whole, const float* weights, float* outR, float* outG,
                float* outB) {
        const bool deep = s.is16Bit, bicubic = s.bicubic;
        float* r = Plane(kRed);
        float* g8 = Plane(kGreen);
        float* b = Plane(kBlue);
        // Writes sample k of r, g, b to column at[k] of the row's planes.
        const auto scatter = [&](const int* at, int count) {
            Scatter(at, 0, count, r, g8, b, outR, outG, outB);
        };
        DisplacedRow row{};
        row.fy = float(y);
        row.centroidX = g.centroidX;
        row.centroidY = g.centroidY;
        row.scaleX = s.srcScaleX;
        row.scaleY = s.srcScaleY;
        if (moved_ > 0) {
            // The displaced one-position pixels join the list after the others.
            row.x = Ints(kMovedX);
            row.dist = Plane(kMovedDist);
            row.offset[0] = Plane(kMovedOffset);
            row.offsets = 1;
            row.xs[0] = Plane(kX) + count_;
            row.ys[0] = Plane(kY) + count_;
            Positions(row, moved_, g, y);
            // (Locals: the int stores could otherwise be the counts.)
            int* pixels = Ints(kPixels) + count_;
            const int moved = moved_, x0 = x0_;
            for (int k = 0; k < moved; ++k) pixels[k] = row.x[k] - x0;
            count_ += moved_;
        }
        SampleUnitRgb(src, deep, bicubic, Plane(kX), Plane(kY), count_, r, g8, b, simd_);
        scatter(Ints(kPixels), count_);
        if (atColumns_ > 0) {
            // The columns are added in increasing order: where they are one
            // run, the samples go straight into the row's planes.
            const int first = columns_[0];
            if (columns_[atColumns_ - 1] - first == atColumns_ - 1) {
                SampleUnitRgbAtColumns(src, deep, rowY, whole, weights, columns_, atColumns_,
                                       outR + first, outG + first, outB + first, simd_);
            } else {
                SampleUnitRgbAtColumns(src, deep, rowY, whole, weights, columns_, atColumns_, r, g8,
                                       b, simd_);
                scatter(columns_, atColumns_);
            }
        }
        if (dispersed_ > 0) {
            row.x = Ints(kDispersedX);
            row.dist = Plane(kDispersedDist);
            row.offsets = 3;
            for (int c = 0; c < 3; ++c) {
                row.offset[c] = Plane(kRedOffset + c);
                row.xs[c] = Plane(kRedX + 2 * c);
                row.ys[c] = Plane(kRedX + 2 * c + 1);
            }
            Positions(row, dispersed_, g, y);
            // One channel per position: all red positions, then green, then blue.
            float* one[3] = {r, g8, b};
            for (int c = 0; c < 3; ++c)
                SampleUnitChannel(src, deep, bicubic, row.xs[c], row.ys[c], Ints(4 + c), dispersed_,
                                  one[c], simd_);
            Scatter(row.x, x0_, dispersed_, r, g8, b, outR, outG, outB);
        }
        count_ = 0;
        moved_ = 0;
        dispersed_ = 0;
        atColumns_ = 0;
    }

  private:
    // The float planes (width_ each): one-position requests' x, y; the
    // samples' red, green, blue; displaced one-position pixels' distance and
    // offset; dispersing pixels' distance, three offsets and three positions.
    enum {
        kX,
        kY,
        kRed,
        kGreen,
        kBlue,
        kMovedDist,
        kMovedOffset,
        kDispersedDist,
        kRedOffset,
        kGreenOffset,
        kBlueOffset,
        kRedX,
        kRedY,
        kGreenX,
        kGreenY,
        kBlueX,
        kBlueY,
        kPlanes
    };
    // The int planes: one-position pixels' box columns, undisplaced pixels at
    // columns, displaced and dispersing pixels' grid columns; then the channels.
    enum { kPixels, kColumns, kMovedX, kDispersedX };

    float* Plane(int i) { return floats_.data() + std::ptrdiff_t(i) * width_; }
    int* Ints(int i) { return ints_.data() + std::ptrdiff_t(i) * width_; }

    // The planes that the Add functions write, found once.
    void FindPlanes() {
        x_ = Plane(kX);
        y_ = Plane(kY);
        pixels_ = Ints(kPixels);
        columns_ = Ints(kColumns);
        movedX_ = Ints(kMovedX);
        movedDist_ = Plane(kMovedDist);
        movedOffset_ = Plane(kMovedOffset);
        dispersedX_ = Ints(kDispersedX);
        dispersedDist_ = Plane(kDispersedDist);
        for (int c = 0; c < 3; ++c) dispersedOffset_[c] = Plane(kRedOffset + c);
    }

    void Positions(const DisplacedRow& row, int count, const ShapeGeometry& g, int y) {
        int k = 0;
#if defined(QUELLITH_AVX2_KERNELS)
        if (simd_ == SimdPath::kAvx2) k = avx2::DisplacedPositionsLanes(row, k, count);
#endif
        k = DisplacedPositionsLanes<Lanes4>(row, k, count);
        DisplacedPositions(row, k, count, g, y);
    }

    int width_;
    int x0_;  // the box's first grid column
    SimdPath simd_;
    int count_ = 0;      // one-position pixels
    int moved_ = 0;      // displaced one-position pixels
    int dispersed_ = 0;  // dispersing pixels
    int atColumns_ = 0;  // undisplaced pixels sampled through the column set-up
    ScratchArray<float> floats_;
    ScratchArray<int> ints_;
    float *x_, *y_, *movedDist_, *movedOffset_, *dispersedDist_, *dispersedOffset_[3];
    int *pixels_, *columns_, *movedX_, *dispersedX_;
};

// The optics pass at one depth (chosen once per frame).
template <class Px>
void RefractRows(Frame& f, const OpticsSetup& s) {
    RimOffsetMemo memo(f.alloc, s, f.settings.ssShift > 0);
    const UnitChannels unit;
    const PF_LayerDef* src = f.source;
    const std::size_t W = std::size_t(f.gridWidth);
    const float sx = s.srcScaleX, sy = s.srcScaleY;
    const bool deep = s.is16Bit;
    const bool bicubic = s.bicubic;
    // With a Source Layer of the grid's size, a pixel that is not displaced
    // samples the exact centre of its own source pixel, where both kernels
    // return that pixel unchanged (weights 1 and exact zeros): read it directly.
    const bool unitScale = sx == 1.0f && sy == 1.0f;
    const int boxWidth = f.box.maxX - f.box.minX + 1;
    RowRequests requests(f.alloc, boxWidth, f.box.minX, f.simd);
    // Pixel x of the box is request target x - minX.
    const int x0 = f.box.minX;
    // Otherwise, with the bicubic kernel an undisplaced pixel's source column
    // and column weights depend on its column only: worked out once per
    // column, they serve every row.
    const bool byColumns = bicubic && !unitScale;
    ScratchArray<int> whole;
    ScratchArray<float> weights;
    if (byColumns) {
        whole.Reset(f.alloc, boxWidth);
        weights.Reset(f.alloc, int64_t(4) * boxWidth);
        BicubicColumnSetUp(src, sx, x0, boxWidth, whole.data(), weights.data());
    }
    // The vector width, and per vector of a row the glass lanes to sample.
    [[maybe_unused]] const bool wide = f.simd == SimdPath::kAvx2;
    const int lanes = f.simd == SimdPath::kAvx2 ? 8 : 4;
    ScratchArray<int> stillMasks(f.alloc, boxWidth / 4 + 1);

    for (int y = f.box.minY; y <= f.box.maxY; ++y) {
        const std::size_t row = std::size_t(y) * W;
        const float* cov = f.coverage.data() + row;
        const float* dist = f.distField.data() + row;
        float* outR = f.refractR.data() + row;
        float* outG = f.refractG.data() + row;
        float* outB = f.refractB.data() + row;
        const Px* ownRow = unitScale ? WorldRow<Px>(src, y) : nullptr;
        const float fy = float(y);
        const OpticsRow still{cov, dist, s.bevelWidth, ownRow, deep, outR, outG, outB};
        // One pixel as the pass takes it: its rim offsets, then its own or its
        // displaced position(s).
        const auto refractPixel = [&](int x) {
            const float m = cov[x];
            if (m < 0.01f) return;
            const RimOffsets o = memo.Get(dist[x]);
            if (o.main == 0.0f) {
                // x + radial x (+-0) is x: the pixel's own scaled position.
                if (unitScale) {
                    const Px px = ownRow[x];
                    outR[x] = unit(px.red);
                    outG[x] = unit(px.green);
                    outB[x] = unit(px.blue);
                } else if (byColumns) {
                    requests.AddAtColumn(x - x0);
                } else {
                    requests.Add(float(x) * sx, fy * sy, x - x0);
                }
                return;
            }
            // Moved along the radial direction: positions worked out in Finish.
            if (o.disperse)
                requests.AddDispersed(x, dist[x], o);
            else
                requests.AddMoved(x, dist[x], o.main);
        };

        // Whole vectors of undisplaced pixels (see StillOpticsLanes), then
        // the pixels of the vector that stopped them one by one.
        for (int x = x0; x <= f.box.maxX;) {
            const int from = x;
#if defined(QUELLITH_AVX2_KERNELS)
            if (wide)
                x = avx2::StillOpticsLanes(still, x, f.box.maxX, stillMasks.data());
            else
#endif
                x = StillOpticsLanes<Lanes4>(still, x, f.box.maxX, stillMasks.data());
            if (!unitScale) {
                const int allLanes = (1 << lanes) - 1;
                for (int k = 0; from + k * lanes < x; ++k) {
                    if (byColumns && stillMasks[std::size_t(k)] == allLanes) {
                        if (wide)
                            requests.AddColumnRun<8>(from + k * lanes - x0);
                        else
                            requests.AddColumnRun<4>(from + k * lanes - x0);
                        continue;
                    }
                    for (int bits = stillMasks[std::size_t(k)]; bits != 0; bits &= bits - 1) {
                        const int at = from + k * lanes + __builtin_ctz(unsigned(bits));
                        if (byColumns)
                            requests.AddAtColumn(at - x0);
                        else
                            requests.Add(float(at) * sx, fy * sy, at - x0);
                    }
                }
            }
            // Then whole vectors of moved pixels whose offsets the memo holds.
            RimRow rim{};
            rim.coverage = cov;
            rim.dist = dist;
            rim.bevelWidth = s.bevelWidth;
            rim.memo = memo.Table();
            rim.shift = memo.Shift();
            rim.disperses = s.chromaAmount > 0.1f;
            const int rimFrom = x;
            x = requests.AddRim(rim, x, f.box.maxX);
            if (x != rimFrom) continue;
            const int stop = x + lanes - 1 < f.box.maxX ? x + lanes - 1 : f.box.maxX;
            for (; x <= stop; ++x) refractPixel(x);
        }
        requests.Finish(src, s, f.geometry, y, fy * sy, whole.data(), weights.data(), outR + x0,
                        outG + x0, outB + x0);
    }
}

}  // namespace

OpticsSetup MakeOpticsSetup(const RenderSettings& settings, const ShapeGeometry& geometry,
                            int gridWidth, int gridHeight, const PF_LayerDef& source) {
    OpticsSetup s;
    s.srcScaleX = float(source.width) / float(gridWidth);
    s.srcScaleY = float(source.height) / float(gridHeight);
    s.bicubic = settings.quality.bicubicSampling;
    s.is16Bit = settings.is16Bit;
    s.bevelWidth = geometry.bevelWidth;
    const float halfBevel = 0.5f * geometry.bevelWidth;
    s.rimDivisor = halfBevel > 1.0f ? halfBevel : 1.0f;
    s.refractGain = 1.5f * settings.strengthPx;
    const float offsetByShape = 0.9f * geometry.halfMinSide;
    const float offsetBySize = 500.0f * settings.ssFactorF;
    s.maxOffset = offsetByShape < offsetBySize ? offsetByShape : offsetBySize;
    s.rimFadeWidth = 16.0f * settings.ssFactorF;
    s.ior = settings.ior;
    s.iorRed = settings.ior * (1.0f - 0.02f * settings.chromaAmount);
    s.iorBlue = settings.ior * (1.0f + 0.02f * settings.chromaAmount);
    s.chromaAmount = settings.chromaAmount;
    s.sinTheta = SinF(settings.lightAngleRad);
    s.cosTheta = CosF(settings.lightAngleRad);
    return s;
}

RimOffsets ComputeRimOffsets(const OpticsSetup& s, float d) {
    RimOffsets o;
    // Edge proximity p: 1 on the rim, 0 from bevelWidth inwards.
    const float v = d / s.bevelWidth;
    const float p = v < 0.0f ? 1.0f : 1.0f - CapAt(v, 1.0f);
    // Rim weight Su: 1 up to half the bevel, 0 from bevelWidth inwards.
    const float u = (s.bevelWidth - d) / s.rimDivisor;
    const float uc = u < 0.0f ? 0.0f : CapAt(u, 1.0f);
    const float su = SmoothstepOfUnit(uc);
    // Rim fade-in Se: 0 on the rim itself.
    float e = d / s.rimFadeWidth;
    e = e < 0.0f ? 0.0f : CapAt(e, 1.0f);
    const float se = SmoothstepOfUnit(e);
    // With p = 0 every angle is 0 and b = 0; with Su = 0, b and t x Su vanish;
    // with Se = 0 the last factor does. O is then +-0 and dispersion is off.
    if (p == 0.0f || su == 0.0f || se == 0.0f) return o;

    const float theta1 = AsinF(CapAt(PowF(p, 2.5f), 0.99f));
    const float sn = SinF(theta1);
    const float theta2 = AsinF(CapAt(sn / s.ior, 0.999f));
    const float t = TanF(theta2 - theta1);
    const float bulge = 0.3f * PowF(p, 10.0f) * su;
    o.main = CapAt((bulge - t * su) * s.refractGain * se, s.maxOffset);

    if (s.chromaAmount > 0.1f && o.main > 0.5f) {
        o.disperse = true;
        // The per-channel form clamps -t x Su at 0 before adding the bulge.
        const float tR = TanF(AsinF(CapAt(sn / s.iorRed, 0.999f)) - theta1);
        const float kR = -tR * su;
        o.red = CapAt(((kR > 0.0f ? kR : 0.0f) + bulge) * s.refractGain * se, s.maxOffset);
        const float tB = TanF(AsinF(CapAt(sn / s.iorBlue, 0.999f)) - theta1);
        const float kB = -tB * su;
        o.blue = CapAt(((kB > 0.0f ? kB : 0.0f) + bulge) * s.refractGain * se, s.maxOffset);
    }
    return o;
}

void RefractSource(Frame& frame, const OpticsSetup& setup) {
    if (setup.is16Bit)
        RefractRows<PF_Pixel16>(frame, setup);
    else
        RefractRows<PF_Pixel>(frame, setup);
}

}  // namespace quellith
