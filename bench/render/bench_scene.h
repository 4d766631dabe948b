// The benchmark scene, made in code like the bundled example: a soft,
// anti-aliased rounded rectangle covering about 60 % of the frame (the glass)
// over a detailed, colourful background (the Source Layer), in the test
// kit's worlds and host.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "params.h"
#include "pf_host.h"
#include "stages.h"
#include "test_host.h"

namespace quellith::bench {

constexpr int kWidth = 1920, kHeight = 1080;  // the benchmarks' output size

using test::TestHost;
using test::TestWorld;

// Writes channels given as 0..1 values at the world's depth.
inline void SetPixel(TestWorld& w, int x, int y, float a, float r, float g, float b) {
    const float v[4] = {a, r, g, b};
    if (w.deep()) {
        PF_Pixel16& p = w.Px16(x, y);
        A_u_short* c[4] = {&p.alpha, &p.red, &p.green, &p.blue};
        for (int i = 0; i < 4; ++i) *c[i] = A_u_short(std::lround(v[i] * 32768.0f));
    } else {
        PF_Pixel8& p = w.Px8(x, y);
        A_u_char* c[4] = {&p.alpha, &p.red, &p.green, &p.blue};
        for (int i = 0; i < 4; ++i) *c[i] = A_u_char(std::lround(v[i] * 255.0f));
    }
}

// Signed distance in pixels to the rounded rectangle's outline (negative
// inside). Half sizes 39 % of the frame, corner radius 15 % of its height:
// about 60 % of the frame is inside.
inline float ShapeSignedDistance(float x, float y, int width, int height) {
    const float cx = 0.5f * float(width - 1), cy = 0.5f * float(height - 1);
    const float radius = 0.15f * float(height);
    const float hx = 0.39f * float(width) - radius, hy = 0.39f * float(height) - radius;
    const float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
    const float ox = qx > 0 ? qx : 0, oy = qy > 0 ? qy : 0;
    const float inside = std::fmin(std::fmax(qx, qy), 0.0f);
    return std::sqrt(ox * ox + oy * oy) + inside - radius;
}

// The glass outline: alpha falls from 1 to 0 over about 1.5 pixels.
inline float ShapeAlpha(int x, int y, int width, int height) {
    const float a = 0.5f - ShapeSignedDistance(float(x), float(y), width, height) / 1.5f;
    return a < 0 ? 0 : (a > 1 ? 1 : a);
}

// The glass layer: white, its alpha the shape.
inline void DrawShapeLayer(TestWorld& w) {
    for (int y = 0; y < w.height(); ++y)
        for (int x = 0; x < w.width(); ++x)
            SetPixel(w, x, y, ShapeAlpha(x, y, w.width(), w.height()), 1, 1, 1);
}

// Colour waves, diagonal stripes and a checkerboard: detail at every scale.
inline void DrawBackground(TestWorld& w) {
    for (int y = 0; y < w.height(); ++y)
        for (int x = 0; x < w.width(); ++x) {
            const float fx = float(x), fy = float(y);
            const float stripes = 0.5f + 0.5f * std::sin((fx + fy) * 0.35f);
            const bool check = ((x / 48) + (y / 48)) % 2 == 0;
            const float r = 0.5f + 0.5f * std::sin(fx * 0.013f + fy * 0.007f);
            const float g = 0.5f + 0.5f * std::sin(fx * 0.004f - fy * 0.019f + 2.0f);
            const float b = check ? 0.85f : 0.15f;
            SetPixel(w, x, y, 1.0f, 0.7f * r + 0.3f * stripes, 0.8f * g + 0.2f * stripes,
                     0.6f * b + 0.4f * r);
        }
}

// The bench scene at kWidth x kHeight and the host records of a render call:
// every parameter at its registered default except "Quality" and the
// shadow's "Enable" (on); the Source Layer checkout hands out `source`.
struct BenchScene {
    TestWorld input, source, output;
    TestHost host;

    BenchScene(int quality, bool deep)
        : input(kWidth, kHeight, deep),
          source(kWidth, kHeight, deep),
          output(kWidth, kHeight, deep) {
        DrawShapeLayer(input);
        DrawBackground(source);
        host.SetInput(input.def());
        host.source = &source.def();
        host.SetQuality(quality);
        host.SetCheckbox(PARAM_SHADOW_ENABLE, true);
    }
    PF_Err Render() { return host.CallEffectMain(&output.def()); }

    // The frame's first half, as the driver runs it, leaving the frame at
    // the hand-over to the optics.
    std::unique_ptr<Frame> FirstHalf(BufferAllocator& alloc) {
        auto frame = std::make_unique<Frame>(alloc);
        frame->input = &input.def();
        frame->source = &source.def();
        frame->output = &output.def();
        PrepareShape(*frame, host.params);
        return frame;
    }
};

}  // namespace quellith::bench
