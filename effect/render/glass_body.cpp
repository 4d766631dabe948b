// Body and edge blurs of the refracted planes.
#include "glass_body.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "gaussian_blur.h"
#include "render_math.h"

namespace quellith {
namespace {

inline std::size_t Index(int x, int y, int width) {
    return std::size_t(y) * std::size_t(width) + std::size_t(x);
}

}  // namespace

void BlurGlassBody(Frame& f) {
    const RenderSettings& s = f.settings;
    if (!(s.thicknessPx > 0.5f)) return;
    const float sigma = 0.5f * s.thicknessPx;
    for (GridBuffer* plane : {&f.refractR, &f.refractG, &f.refractB}) {
        GaussianBlurChannel(plane->data(), f.coverage.data(), f.gridWidth, f.gridHeight, sigma,
                            f.box, f.alloc);
    }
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
    const int W = f.gridWidth;
    const std::size_t boxBytes = std::size_t(box.maxX - box.minX + 1) * sizeof(float);

    // The blend reads the unblurred colour only inside the box, and each
    // plane's blur reads only that plane, so one copy of the box serves the
    // three planes in turn (three whole-grid copies would give the same).
    GridBuffer own;
    if (!scratch) {
        own.Reset(f.alloc, int64_t(W) * int64_t(f.gridHeight));
        scratch = own.data();
    }
    for (GridBuffer* plane : {&f.refractR, &f.refractG, &f.refractB}) {
        for (int y = box.minY; y <= box.maxY; ++y)
            std::memcpy(scratch + Index(box.minX, y, W), plane->data() + Index(box.minX, y, W),
                        boxBytes);
        GaussianBlurChannel(plane->data(), f.coverage.data(), W, f.gridHeight, sigma, box, f.alloc);
        for (int y = box.minY; y <= box.maxY; ++y) {
            const std::size_t row = Index(0, y, W);
            const float* mask = f.coverage.data() + row;
            const float* dist = f.distField.data() + row;
            const float* unblurred = scratch + row;
            float* blurred = plane->data() + row;
            for (int x = box.minX; x <= box.maxX; ++x) {
                if (mask[x] < 0.01f) continue;
                const float d = dist[x];
                const float k = d < rimZone ? 1.0f - Smoothstep(d / rimZone) : 0.0f;
                blurred[x] = unblurred[x] + k * (blurred[x] - unblurred[x]);
            }
        }
    }
}

}  // namespace quellith
