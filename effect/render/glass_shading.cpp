/*
 * Shades the box row by row. Each row's pointers and the frame's constants are packed into one
 * ShadeRow for the vector kernels, and a scalar loop finishes the columns they leave. Every stage
 * starts at the column the previous one returned, so x carries the progress through the row.
 * Source and destination planes may be the same memory, which makes the order of reads and writes
 * within a pixel matter.
 */
#include "glass_shading.h"

#include <cstddef>

#include "avx2_kernels.h"
#include "lanes.h"
#include "render_math.h"
#include "shading_rows.h"

namespace quellith {

void ShadeGlass(const Frame& f, const float* highlightMap, CompositePlanes& comp,
                bool alphaWholeBox) {
    const RenderSettings& s = f.settings;
    const float tint[3] = {float(s.tintColor[0]) / 255.0f, float(s.tintColor[1]) / 255.0f,
                           float(s.tintColor[2]) / 255.0f};
    const float light[3] = {float(s.lightColor[0]) / 255.0f, float(s.lightColor[1]) / 255.0f,
                            float(s.lightColor[2]) / 255.0f};
    const bool tinted = s.tintOpacity > 0.001f;
    // The threshold also keeps featherPx clear of zero where the distance is divided by it.
    const bool feathered = s.featherPx > 0.1f;
    const float tintOpacity = s.tintOpacity, featherPx = s.featherPx, opacity = s.opacity;
    const int W = f.gridWidth;
    // The refracted planes, or the composite's own when the frame has handed
    // them over to be shaded in place.
    const float* colour[3] = {f.refractR ? f.refractR.data() : comp.r.data(),
                              f.refractG ? f.refractG.data() : comp.g.data(),
                              f.refractB ? f.refractB.data() : comp.b.data()};
    // The distances, or comp.a itself when the frame has handed the distance
    // plane over as the alpha plane: each pixel's distance is read before its
    // alpha is written.
    const float* distances = f.distField ? f.distField.data() : comp.a.data();
    // Read only when the AVX2 kernels are compiled in, hence the attribute.
    [[maybe_unused]] const bool wide = f.simd == SimdPath::kAvx2;

    for (int y = f.box.minY; y <= f.box.maxY; ++y) {
        const std::size_t row = std::size_t(y) * std::size_t(W);
        const float* mask = f.coverage.data() + row;
        const float* dist = distances + row;
        const float* hl = highlightMap + row;
        const float* planes[3] = {colour[0] + row, colour[1] + row, colour[2] + row};
        float* out[3] = {comp.r.data() + row, comp.g.data() + row, comp.b.data() + row};
        float* outA = comp.a.data() + row;
        const ShadeRow rowArgs{mask,
                               dist,
                               hl,
                               {planes[0], planes[1], planes[2]},
                               {out[0], out[1], out[2]},
                               outA,
                               {tint[0], tint[1], tint[2]},
                               {light[0], light[1], light[2]},
                               tintOpacity,
                               featherPx,
                               opacity,
                               tinted,
                               feathered,
                               alphaWholeBox};
        int x = f.box.minX;
#if defined(QUELLITH_AVX2_KERNELS)
        if (wide) x = avx2::ShadeGlassLanes(rowArgs, x, f.box.maxX);
#endif
        x = ShadeGlassLanes<Lanes4>(rowArgs, x, f.box.maxX);
        for (; x <= f.box.maxX; ++x) {
            float a = mask[x];
            if (a < 0.01f) {
                if (alphaWholeBox) outA[x] = 0.0f;
                continue;
            }
            const float h = hl[x];
            for (int c = 0; c < 3; ++c) {
                float v = planes[c][x];
                // Tinting comes before the highlight, so the added light keeps its own colour.
                // With v 0.2, tint 1.0 and opacity 0.5, v becomes 0.6.
                if (tinted) v = v + (tint[c] - v) * tintOpacity;
                // The cap applies only where light is added: h 0.5 with light 1.0 on v 0.8 gives
                // 1.3, stored as 1.0.
                if (h > 0.001f) v = CapAt(h * light[c] + v, 1.0f);
                out[c][x] = v;
            }
            if (feathered) {
                // a x e^2 x (3 - 2e), multiplied in that order.
                float e = dist[x] / featherPx;
                // A negative distance gives alpha 0, and one beyond featherPx leaves the coverage
                // unchanged. Distance 2 with featherPx 8 gives e = 0.25 and a factor of 0.0625 x
                // 2.5 = 0.15625.
                e = e < 0.0f ? 0.0f : CapAt(e, 1.0f);
                a = a * (e * e) * (3.0f - 2.0f * e);
            }
            // Coverage, feather and opacity enter the alpha alone; the colour written above is not
            // multiplied by them.
            outA[x] = a * opacity;
        }
    }
}

}  // namespace quellith
