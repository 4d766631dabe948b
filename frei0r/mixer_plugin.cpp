// quellith.so / quellith.dll: the glass as a frei0r mixer of two inputs, in
// MLT's composition order. Input 1 (the track below) is the Source Layer,
// input 2 (the clip above, a title or shape with alpha) outlines the glass;
// the output is the finished frame over input 1. Every entry point keeps
// exceptions on this side of the C boundary.
#include <new>

#include "frei0r_api.h"
#include "glass_frame.h"

using quellith::frei0r::GlassFrame;
using quellith::frei0r::TheEffect;

namespace {
constexpr const char* kTag = "quellith";
GlassFrame* Instance(f0r_instance_t instance) { return static_cast<GlassFrame*>(instance); }
}  // namespace

int f0r_init() { return TheEffect() ? 1 : 0; }

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    if (!info) return;
    const auto* effect = TheEffect();
    info->name = effect ? effect->name.c_str() : kTag;
    info->author = effect ? effect->author.c_str() : "";
    info->plugin_type = F0R_PLUGIN_TYPE_MIXER2;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = effect ? effect->majorVersion : 0;
    info->minor_version = effect ? effect->minorVersion : 0;
    info->num_params = effect ? int(effect->params.params().size()) : 0;
    info->explanation =
        "Glass outlined by input 2's alpha, refracting input 1, composited over input 1";
}

void f0r_get_param_info(f0r_param_info_t* info, int index) {
    const auto* effect = TheEffect();
    if (!info || !effect || index < 0 || std::size_t(index) >= effect->params.params().size())
        return;
    const auto& p = effect->params.params()[std::size_t(index)];
    info->name = p.name.c_str();
    info->type = p.frei0rType;
    info->explanation = p.explanation.c_str();
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    try {
        return new GlassFrame(width, height, kTag);
    } catch (...) {
        return nullptr;
    }
}

void f0r_destruct(f0r_instance_t instance) { delete Instance(instance); }

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (!instance) return;
    const std::lock_guard<std::mutex> hold(Instance(instance)->lock());
    Instance(instance)->SetParam(index, param);
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (!instance) return;
    const std::lock_guard<std::mutex> hold(Instance(instance)->lock());
    Instance(instance)->GetParam(index, param);
}

void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1,
                 const uint32_t* inframe2, const uint32_t*, uint32_t* outframe) {
    if (!instance || !inframe1 || !outframe) return;
    GlassFrame& frame = *Instance(instance);
    const std::lock_guard<std::mutex> hold(frame.lock());
    const auto* source = reinterpret_cast<const uint8_t*>(inframe1);
    auto* out = reinterpret_cast<uint8_t*>(outframe);
    if (!inframe2 || !frame.usable()) {
        frame.PassThrough(source, out);
        return;
    }
    try {
        frame.SetLayer(reinterpret_cast<const uint8_t*>(inframe2));
    } catch (...) {
        frame.PassThrough(source, out);
        return;
    }
    frame.Render(time, source, out);
}

// A mixer called as a filter has no shape: input 1 passes through.
void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe, uint32_t* outframe) {
    f0r_update2(instance, time, inframe, nullptr, nullptr, outframe);
}
