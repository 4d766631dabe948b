// Body and edge blurs of the refracted planes.
#include "glass_body.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "avx2_kernels.h"
#include "gaussian_blur.h"
#include "lanes.h"
#include "render_math.h"
#include "shading_rows.h"

namespace quellith {
namespace {

inline std::size_t Index(int x, int y, int width) {
    return std::size_t(y) * std::size_t(width) + std::size_t(x);
}

// One row of the edge blend over columns x0..x1, at the rim pixels:
// colour = colour + k x (blurred - colour), k = 1 - smoothstep(d / rimZone).
// Whole vectors first (eight lanes on the AVX2 path, then four), each lane
// with the scalar pixel's operations.
void BlendEdgeRow(SimdPath simd, const float* mask, const float* dist, const float* blurred,
                  float* colour, int x0, int x1, float rimZone) {
    int x = x0;
#if defined(QUELLITH_AVX2_KERNELS)
    if (simd == SimdPath::kAvx2)
        x = avx2::BlendEdgeLanes(mask, dist, blurred, colour, x, x1, rimZone);
#else
    (void)simd;
#endif
    x = BlendEdgeLanes<Lanes4>(mask, dist, blurred, colour, x, x1, rimZone);
    for (; x <= x1; ++x) {
        const float d = dist[x];
        if (mask[x] < 0.01f || !(d < rimZone)) continue;
        const float k = 1.0f - Smoothstep(d / rimZone);
        colour[x] = colour[x] + k * (blurred[x] - colour[x]);
    }
}

// The rim pixels of columns x0..x1 of one row (those BlendEdgeRow blends:
// mask at least 0.01 and d below rimZone), as runs counted from x0.
void RimRunsRow(const float* mask, const float* dist, int x0, int x1, float rimZone,
                BlurRowRuns& runs) {
    int start = -1;  // the open run's first column, or -1
    const auto pixel = [&](int x, bool rim) {
        if (rim && start < 0) {
            start = x;
        } else if (!rim && start >= 0) {
            runs.Add(start - x0, x - x0);
            start = -1;
        }
    };
    using L = Lanes4;
    const L::F vZone = L::Set1(rimZone), vGlass = L::Set1(0.01f);
    const auto rimMask = [&](int at) {
        return L::Mask(
            L::And(L::NotLt(L::Load(mask + at), vGlass), L::Lt(L::Load(dist + at), vZone)));
    };
    int x = x0;
    for (; x + 7 <= x1; x += 8) {  // eight pixels a step: runs are long
        const int rim = rimMask(x) | rimMask(x + 4) << 4;
        if (rim == (start >= 0 ? 0xFF : 0)) continue;  // no change in these eight
        for (int i = 0; i < 8; ++i) pixel(x + i, (rim >> i) & 1);
    }
    for (; x <= x1; ++x) pixel(x, !(mask[x] < 0.01f) && dist[x] < rimZone);
    if (start >= 0) runs.Add(start - x0, x1 + 1 - x0);
}

}  // namespace

void BlurGlassBody(Frame& f) {
    const RenderSettings& s = f.settings;
    if (!(s.thicknessPx > 0.5f)) return;
    const float sigma = 0.5f * s.thicknessPx;
    // The three planes side by side (one mask, one box).
    float* const planes[3] = {f.refractR.data(), f.refractG.data(), f.refractB.data()};
    GaussianBlurPlanesWithRule(planes, 3, f.coverage.data(), BlurMaskRule::kAtLeastOnePercent,
                               f.gridWidth, f.gridHeight, sigma, f.box, f.alloc, BlurLevel(f.simd));
}

void BlurGlassEdge(Frame& f, float* scratch) {
    const RenderSettings& s = f.settings;
    if (!(s.edgeBlurPx > 0.5f)) return;
    const float sigma = 0.4f * s.edgeBlurPx;
    // Below 0.5 the blur leaves the planes as they are, so the blend
    // copy + k x (blurred - copy) gives back the copy: nothing to do.
    if (sigma < 0.5f) return;
    const BBox& box = f.box;
    if (box.minX > box.maxX || box.minY > box.maxY) return;
    const float rimZone = 1.2f * f.geometry.bevelWidth;
    const int W = f.gridWidth, H = f.gridHeight;

    // Only the rim pixels change: everywhere else k is 0, and for the
    // finite colours of the planes colour + 0 x (blurred - colour) is the
    // colour itself (the one exception, -0 turning +0, no output can show).
    // So only the rim pixels are blurred (each gets exactly the whole blur's
    // value) and blended, run by run.
    ScratchArray<BlurRowRuns> rim(f.alloc, int64_t(box.maxY) - box.minY + 1);
    // Fills rim[] row by row: the rows of rim runs up to row y.
    struct RimFiller : BlurRunsFiller {
        const Frame& f;
        BlurRowRuns* rim;
        float rimZone;
        int next;  // the first row not filled yet
        RimFiller(const Frame& frame, BlurRowRuns* runs, float zone)
            : f(frame), rim(runs), rimZone(zone), next(frame.box.minY) {}
        void Through(int y) override {
            for (y = MinInt(y, f.box.maxY); next <= y; ++next) {
                const std::size_t row = Index(0, next, f.gridWidth);
                RimRunsRow(f.coverage.data() + row, f.distField.data() + row, f.box.minX,
                           f.box.maxX, rimZone, rim[std::size_t(next - f.box.minY)]);
            }
        }
    } filler(f, rim.data(), rimZone);
    // Few taps: the blur reads each plane and hands over each blurred row
    // once it reads that row of the plane no more, and the row is blended
    // in place: no copy of the planes. The three planes go side by side, so
    // that a row's mask and distances are read from memory once, and the
    // rim runs of a row are worked out as the blur comes to it.
    if (GaussianKernelSize(sigma) <= kBlurRowsMaxTaps) {
        struct Blend : BlurRowSink {
            const Frame& f;
            const BlurRowRuns* rim;
            float* colour;
            float rimZone;
            Blend(const Frame& frame, const BlurRowRuns* runs, float* plane, float zone)
                : f(frame), rim(runs), colour(plane), rimZone(zone) {}
            void Row(int y, const float* blurred) override {
                const std::size_t row = Index(0, y, f.gridWidth);
                const BlurRowRuns& runs = rim[std::size_t(y - f.box.minY)];
                for (int i = 0; i < runs.count; ++i)
                    BlendEdgeRow(f.simd, f.coverage.data() + row, f.distField.data() + row, blurred,
                                 colour + row, f.box.minX + runs.from[i],
                                 f.box.minX + runs.to[i] - 1, rimZone);
            }
        };
        Blend blendR(f, rim.data(), f.refractR.data(), rimZone),
            blendG(f, rim.data(), f.refractG.data(), rimZone),
            blendB(f, rim.data(), f.refractB.data(), rimZone);
        float* const planes[3] = {f.refractR.data(), f.refractG.data(), f.refractB.data()};
        BlurRowSink* const sinks[3] = {&blendR, &blendG, &blendB};
        GaussianBlurPlanesRowsInRuns(planes, 3, f.coverage.data(), BlurMaskRule::kAtLeastOnePercent,
                                     W, H, sigma, box, rim.data(), sinks, f.alloc,
                                     BlurLevel(f.simd), &filler);
        return;
    }
    filler.Through(box.maxY);
    // More taps: each plane is copied, the copy blurred, and the blend takes
    // the rim pixels from it. The copy covers the box and the columns beside
    // it that the blur's taps reach (the planes, like every plane of the
    // frame, are 0 outside the box, so the scratch stays 0 there).
    GridBuffer own;
    if (!scratch) {
        own.Reset(f.alloc, int64_t(W) * int64_t(H));
        scratch = own.data();
    }
    const int reach = GaussianKernelSize(sigma) / 2;
    const int cx0 = MaxInt(box.minX - reach, 0), cx1 = MinInt(box.maxX + reach, W - 1);
    const std::size_t copyBytes = std::size_t(cx1 - cx0 + 1) * sizeof(float);
    for (GridBuffer* plane : {&f.refractR, &f.refractG, &f.refractB}) {
        for (int y = box.minY; y <= box.maxY; ++y)
            std::memcpy(scratch + Index(cx0, y, W), plane->data() + Index(cx0, y, W), copyBytes);
        GaussianBlurInRuns(scratch, f.coverage.data(), BlurMaskRule::kAtLeastOnePercent, W, H,
                           sigma, box, rim.data(), f.alloc, BlurLevel(f.simd));
        // Outside the rim runs the blend changes nothing.
        for (int y = box.minY; y <= box.maxY; ++y) {
            const std::size_t row = Index(0, y, W);
            const BlurRowRuns& runs = rim[std::size_t(y - box.minY)];
            for (int i = 0; i < runs.count; ++i)
                BlendEdgeRow(f.simd, f.coverage.data() + row, f.distField.data() + row,
                             scratch + row, plane->data() + row, box.minX + runs.from[i],
                             box.minX + runs.to[i] - 1, rimZone);
        }
    }
}

}  // namespace quellith
