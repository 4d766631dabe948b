// quellith_panel.so / quellith_panel.dll: the glass as a frei0r filter, for
// hosts that load no mixers (ffmpeg) and for MLT filters. The frame is the
// Source Layer; the shape is the alpha of a PNG file or, with no file, a
// rounded rectangle. The panel's own parameters come first (the file, then
// the rectangle), so that ffmpeg's positional `filter_params=shape.png`
// alone gives the glass with the effect's defaults; the effect's follow.
#include <string>

#include "frei0r_api.h"
#include "panel_params.h"
#include "panel_shape.h"

using quellith::frei0r::GlassFrame;
using quellith::frei0r::PanelShape;
using quellith::frei0r::TheEffect;
using namespace quellith::frei0r;

namespace {

constexpr const char* kTag = "quellith_panel";

struct Panel {
    Panel(unsigned width, unsigned height) : frame(width, height, kTag) {}
    GlassFrame frame;
    PanelShape shape;
};

Panel* Instance(f0r_instance_t instance) { return static_cast<Panel*>(instance); }

}  // namespace

int f0r_init() { return TheEffect() ? 1 : 0; }

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    if (!info) return;
    const auto* effect = TheEffect();
    info->name = kTag;
    info->author = effect ? effect->author.c_str() : "";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = effect ? effect->majorVersion : 0;
    info->minor_version = effect ? effect->minorVersion : 0;
    info->num_params = kPanelParamCount + (effect ? int(effect->params.params().size()) : 0);
    info->explanation = "A glass panel over the frame: a PNG's alpha or a rounded rectangle";
}

void f0r_get_param_info(f0r_param_info_t* info, int index) {
    if (!info || index < 0) return;
    if (index < kPanelParamCount) {
        *info = kPanelParams[index].info;
        return;
    }
    const auto* effect = TheEffect();
    const std::size_t mapped = std::size_t(index - kPanelParamCount);
    if (!effect || mapped >= effect->params.params().size()) return;
    const auto& p = effect->params.params()[mapped];
    info->name = p.name.c_str();
    info->type = p.frei0rType;
    info->explanation = p.explanation.c_str();
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    try {
        return new Panel(width, height);
    } catch (...) {
        return nullptr;
    }
}

void f0r_destruct(f0r_instance_t instance) { delete Instance(instance); }

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (!instance || !param || index < 0) return;
    Panel& panel = *Instance(instance);
    const std::lock_guard<std::mutex> hold(panel.frame.lock());
    try {
        if (index == kShapeFile) {
            const char* text = *static_cast<const char* const*>(param);
            panel.shape.path = text ? text : "";
        } else if (double* field = PanelField(panel.shape.rect, index)) {
            const double v = *static_cast<const double*>(param);
            const PanelParamInfo& p = kPanelParams[index];
            // NaN keeps the last value; the rest is clamped into 0 to 1.
            if (v == v) *field = p.lo + (v < 0 ? 0 : v > 1 ? 1 : v) * (p.hi - p.lo);
        } else {
            panel.frame.SetParam(index - kPanelParamCount, param);
        }
    } catch (...) {  // no memory for the path: the last one stays
    }
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (!instance || !param || index < 0) return;
    Panel& panel = *Instance(instance);
    const std::lock_guard<std::mutex> hold(panel.frame.lock());
    if (index == kShapeFile) {
        *static_cast<const char**>(param) = panel.shape.path.c_str();
    } else if (double* field = PanelField(panel.shape.rect, index)) {
        const PanelParamInfo& p = kPanelParams[index];
        *static_cast<double*>(param) = (*field - p.lo) / (p.hi - p.lo);
    } else {
        panel.frame.GetParam(index - kPanelParamCount, param);
    }
}

void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe, uint32_t* outframe) {
    if (!instance || !inframe || !outframe) return;
    Panel& panel = *Instance(instance);
    const std::lock_guard<std::mutex> hold(panel.frame.lock());
    const auto* source = reinterpret_cast<const uint8_t*>(inframe);
    auto* out = reinterpret_cast<uint8_t*>(outframe);
    bool ready = false;
    if (panel.frame.usable()) {
        try {
            ready = panel.shape.Prepare(panel.frame);
        } catch (...) {
            panel.frame.Say("no memory for the shape: frames pass through unchanged");
        }
    }
    if (ready)
        panel.frame.Render(time, source, out);
    else
        panel.frame.PassThrough(source, out);
}

// A filter called as a mixer works on input 1.
void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1, const uint32_t*,
                 const uint32_t*, uint32_t* outframe) {
    f0r_update(instance, time, inframe1, outframe);
}
