// Fixtures for the tests of the samplers through the output pass: a small frame with random
// shape data, and slow, obviously-right references written out plainly
// (scalar, channel by channel, no shortcut) to compare the fast paths against.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "frame.h"
#include "pf_host.h"
#include "render_types.h"
#include "test_host.h"

namespace quellith::test {

// ---- Samplers, scalar ---------------------------------------------------

inline float RefCubic(float t) {
    if (t <= 1.0f) return 1.5f * t * t * t - 2.5f * t * t + 1.0f;
    if (t <= 2.0f) return -0.5f * t * t * t + 2.5f * t * t - 4.0f * t + 2.0f;
    return 0.0f;
}

// Channel c (0 alpha, 1 red, 2 green, 3 blue) of pixel (col, row) as a float.
inline float RefChannel(const PF_LayerDef* w, int col, int row, int c) {
    const auto* base =
        reinterpret_cast<const std::uint8_t*>(w->data) + std::ptrdiff_t(row) * w->rowbytes;
    if (w->world_flags & PF_WorldFlag_DEEP) {
        std::uint16_t v;
        std::memcpy(&v, base + std::size_t(col) * 8 + std::size_t(c) * 2, 2);
        return float(v);
    }
    return float(base[std::size_t(col) * 4 + std::size_t(c)]);
}

// Negative gives 0, otherwise capped at full scale and truncated.
inline int RefToChannel(float v, float full) {
    if (std::isnan(v) || v < 0.0f) return 0;
    if (v > full) v = full;
    return int(v);
}

inline int RefClampIndex(int i, int last) { return i < 0 ? 0 : (i > last ? last : i); }

// Returns the four channels (alpha, red, green, blue) as ints.
inline std::vector<int> RefSample(const PF_LayerDef* w, float x, float y, bool bicubic) {
    const bool deep = (w->world_flags & PF_WorldFlag_DEEP) != 0;
    const float full = deep ? 32768.0f : 255.0f;
    const float lastX = float(w->width - 1), lastY = float(w->height - 1);
    if (x < 0.0f) x = 0.0f;
    if (x > lastX) x = lastX;
    if (y < 0.0f) y = 0.0f;
    if (y > lastY) y = lastY;
    const int xi = int(x), yi = int(y);
    const float fx = x - float(xi), fy = y - float(yi);
    std::vector<int> out(4);
    if (!bicubic) {
        const int x1 = RefClampIndex(xi + 1, w->width - 1),
                  y1 = RefClampIndex(yi + 1, w->height - 1);
        for (int c = 0; c < 4; ++c) {
            const float p00 = RefChannel(w, xi, yi, c), p01 = RefChannel(w, x1, yi, c);
            const float p10 = RefChannel(w, xi, y1, c), p11 = RefChannel(w, x1, y1, c);
            const float top = p00 + fx * (p01 - p00);
            const float bottom = p10 + fx * (p11 - p10);
            out[std::size_t(c)] = RefToChannel(top + fy * (bottom - top), full);
        }
        return out;
    }
    float wsum = 0.0f, sum[4] = {0, 0, 0, 0};
    for (int i = -1; i <= 2; ++i) {
        const float wy = RefCubic(std::fabs(fy - float(i)));
        const int r = RefClampIndex(yi + i, w->height - 1);
        for (int j = -1; j <= 2; ++j) {
            const float wx = RefCubic(std::fabs(fx - float(j)));
            const int col = RefClampIndex(xi + j, w->width - 1);
            const float wt = wx * wy;
            wsum += wt;
            for (int c = 0; c < 4; ++c) sum[c] += wt * RefChannel(w, col, r, c);
        }
    }
    for (int c = 0; c < 4; ++c) {
        const float v = wsum > 0.001f ? sum[c] / wsum : sum[c];
        out[std::size_t(c)] = RefToChannel(v, full);
    }
    return out;
}

// A sampled colour channel (1..3) as 0..1, as the optics and shadow passes convert it.
inline float RefUnit(const std::vector<int>& px, int c, bool deep) {
    return deep ? float(px[std::size_t(c)]) * (1.0f / 32768.0f)
                : float(px[std::size_t(c)]) / 255.0f;
}

inline float RefSmooth(float t) {
    if (t < 0.0f) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    return t * t * (3.0f - 2.0f * t);
}

// Random pixels in the world's own range: 0..255, or 0..32768 at 16 bits.
inline void FillValidPattern(TestWorld& w, unsigned seed) {
    w.FillPattern(seed);
    if (!w.deep()) return;
    for (int y = 0; y < w.height(); ++y)
        for (int x = 0; x < w.width(); ++x) {
            PF_Pixel16& p = w.Px16(x, y);
            p.alpha = A_u_short(p.alpha % 32769);
            p.red = A_u_short(p.red % 32769);
            p.green = A_u_short(p.green % 32769);
            p.blue = A_u_short(p.blue % 32769);
        }
}

// ---- A small frame with random shape data --------------------------------

// Owns a frame with every buffer of the grid, distance and geometry stages allocated and filled
// with random but plausible values: coverage with zero, partial and full regions, distances growing
// inwards, a smoothed coverage (normals are worked out from it) and a centroid
// off the box centre (radial directions are worked out from it).
struct RandomFrame {
    BufferAllocator alloc;
    Frame frame;
    std::mt19937 rng;

    // The frame's buffers come from `external` when given, else from `alloc`.
    RandomFrame(int W, int H, BBox box, unsigned seed, BufferAllocator* external = nullptr)
        : frame(external ? *external : alloc), rng(seed) {
        frame.gridWidth = W;
        frame.gridHeight = H;
        frame.box = box;
        const int64_t n = int64_t(W) * H;
        for (GridBuffer* b : {&frame.coverage, &frame.distField, &frame.coverageSmooth,
                              &frame.refractR, &frame.refractG, &frame.refractB})
            b->Reset(frame.alloc, n);
        std::uniform_real_distribution<float> u01(0.0f, 1.0f);
        const float cx = 0.5f * float(box.minX + box.maxX), cy = 0.5f * float(box.minY + box.maxY);
        const float rx = 0.5f * float(box.maxX - box.minX), ry = 0.5f * float(box.maxY - box.minY);
        for (int y = box.minY; y <= box.maxY; ++y) {
            for (int x = box.minX; x <= box.maxX; ++x) {
                const std::size_t i = std::size_t(y) * std::size_t(W) + std::size_t(x);
                // An ellipse: 1 inside, a soft ramp near its edge, 0 outside.
                const float ex = (float(x) - cx) / (rx + 0.5f), ey = (float(y) - cy) / (ry + 0.5f);
                const float r = std::sqrt(ex * ex + ey * ey);
                float cov = r < 0.7f ? 1.0f : (r < 0.9f ? (0.9f - r) * 5.0f : 0.0f);
                if (u01(rng) < 0.1f) cov = u01(rng);            // noise
                if (u01(rng) < 0.03f) cov = u01(rng) * 0.012f;  // around the 0.01 threshold
                frame.coverage[i] = cov;
                const float d = cov > 0.0f ? (0.9f - r) * 20.0f * u01(rng) * 1.5f : 0.0f;
                frame.distField[i] = u01(rng) < 0.05f ? 0.0f : (d > 0.0f ? d : cov);
                // Smoothed coverage, whose gradient gives the normals: the
                // ellipse's ramp with some noise, and flat patches.
                if (u01(rng) < 0.9f)
                    frame.coverageSmooth[i] =
                        std::clamp((0.95f - r) * 4.0f, 0.0f, 1.0f) + 0.05f * u01(rng);
            }
        }
        frame.geometry.halfMinSide =
            0.5f * float(std::min(box.maxX - box.minX + 1, box.maxY - box.minY + 1));
        frame.geometry.bevelWidth = 8.0f;
        frame.geometry.centroidX = cx + 0.3f * rx * (u01(rng) - 0.5f);
        frame.geometry.centroidY = cy + 0.3f * ry * (u01(rng) - 0.5f);
    }
};

}  // namespace quellith::test
