// The benchmark scene, made in code like the bundled example: a soft,
// anti-aliased rounded rectangle covering about 60 % of the frame (the glass)
// over a detailed, colourful background (the Source Layer).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "params.h"
#include "pf_host.h"
#include "stages.h"

extern "C" PF_Err EffectMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

namespace quellith::bench {

constexpr int kWidth = 1920, kHeight = 1080;  // the benchmarks' output size

// A host layer world that owns its pixels; rows are padded by 16 bytes.
struct BenchWorld {
    std::vector<std::uint8_t> storage;
    PF_LayerDef def{};

    BenchWorld(int width, int height, bool deep) {
        const std::size_t rowbytes = std::size_t(width) * (deep ? 8 : 4) + 16;
        storage.assign(rowbytes * std::size_t(height), 0);
        def.world_flags = deep ? PF_WorldFlag_DEEP : 0;
        def.data = reinterpret_cast<PF_PixelPtr>(storage.data());
        def.rowbytes = A_long(rowbytes);
        def.width = width;
        def.height = height;
    }
    // Writes channels given as 0..1 values at the world's depth.
    void Set(int x, int y, float a, float r, float g, float b) {
        std::uint8_t* row = storage.data() + std::size_t(y) * std::size_t(def.rowbytes);
        const float v[4] = {a, r, g, b};
        if (def.world_flags & PF_WorldFlag_DEEP) {
            auto* p = reinterpret_cast<std::uint16_t*>(row + std::size_t(x) * 8);
            for (int c = 0; c < 4; ++c) p[c] = std::uint16_t(std::lround(v[c] * 32768.0f));
        } else {
            std::uint8_t* p = row + std::size_t(x) * 4;
            for (int c = 0; c < 4; ++c) p[c] = std::uint8_t(std::lround(v[c] * 255.0f));
        }
    }
};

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

inline BenchWorld MakeShapeLayer(int width, int height, bool deep) {
    BenchWorld w(width, height, deep);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) w.Set(x, y, ShapeAlpha(x, y, width, height), 1, 1, 1);
    return w;
}

// Colour waves, diagonal stripes and a checkerboard: detail at every scale.
inline BenchWorld MakeBackground(int width, int height, bool deep) {
    BenchWorld w(width, height, deep);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float fx = float(x), fy = float(y);
            const float stripes = 0.5f + 0.5f * std::sin((fx + fy) * 0.35f);
            const bool check = ((x / 48) + (y / 48)) % 2 == 0;
            const float r = 0.5f + 0.5f * std::sin(fx * 0.013f + fy * 0.007f);
            const float g = 0.5f + 0.5f * std::sin(fx * 0.004f - fy * 0.019f + 2.0f);
            const float b = check ? 0.85f : 0.15f;
            w.Set(x, y, 1.0f, 0.7f * r + 0.3f * stripes, 0.8f * g + 0.2f * stripes,
                  0.6f * b + 0.4f * r);
        }
    return w;
}

// Host records for the render command: every parameter at its registered
// default except "Quality" and the shadow's "Enable" (on); the Source Layer
// checkout hands out `source`.
class FakeHost {
  public:
    FakeHost(const PF_LayerDef& input, const PF_LayerDef& source, int quality) : source_(source) {
        std::memset(&in_, 0, sizeof in_);
        std::memset(&out_, 0, sizeof out_);
        std::memset(defs_, 0, sizeof defs_);
        in_.inter.checkout_param = &Checkout;
        in_.inter.checkin_param = &Checkin;
        in_.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
        in_.time_step = 1;
        in_.time_scale = 24;
        defs_[PARAM_INPUT].param_type = PF_Param_LAYER;
        defs_[PARAM_INPUT].u.ld = input;
        for (const ParamEntry& entry : kParamTable) SetRenderDefault(entry, defs_[entry.index]);
        defs_[PARAM_QUALITY].u.pd.value = quality;
        defs_[PARAM_SHADOW_ENABLE].u.bd.value = 1;
        for (int i = 0; i < PARAM_COUNT; ++i) params_[i] = &defs_[i];
    }
    PF_ParamDef* const* params() const { return params_; }
    PF_Err Render(PF_LayerDef* output) {
        return EffectMain(PF_Cmd_RENDER, &in_, &out_, params_, output, nullptr);
    }

  private:
    static PF_Err Checkout(PF_ProgPtr ref, PF_ParamIndex, A_long, A_long, A_u_long,
                           PF_ParamDef* p) {
        p->param_type = PF_Param_LAYER;
        p->u.ld = reinterpret_cast<FakeHost*>(ref)->source_;
        return PF_Err_NONE;
    }
    static PF_Err Checkin(PF_ProgPtr, PF_ParamDef*) { return PF_Err_NONE; }

    PF_LayerDef source_;
    PF_InData in_;
    PF_OutData out_;
    PF_ParamDef defs_[PARAM_COUNT];
    PF_ParamDef* params_[PARAM_COUNT];
};

// The frame's first half, as the driver runs it, leaving the frame at the
// hand-over to the optics.
inline std::unique_ptr<Frame> FirstHalf(BufferAllocator& alloc, const FakeHost& host,
                                        const BenchWorld& input, const BenchWorld& source,
                                        BenchWorld& output) {
    auto frame = std::make_unique<Frame>(alloc);
    frame->input = &input.def;
    frame->source = &source.def;
    frame->output = &output.def;
    PrepareShape(*frame, host.params());
    return frame;
}

}  // namespace quellith::bench
