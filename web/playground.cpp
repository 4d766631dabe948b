// The playground's side of the WebAssembly module: a host that loads the
// linked-in effect with the stand-in host's plug-in code, describes its
// registered parameters to the page, takes the page's decoded images (straight
// RGBA) and renders frames from a `quellith render` argument list, parsed by
// the stand-in host's own option code, so that the page's command line and
// its frame cannot disagree.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/host_world.h"
#include "core/plugin_host.h"
#include "core/render_options.h"
#include "fixed_angle.h"

using namespace quellith::host;

namespace {

// Largest image the page may hand over: a side and a pixel count. A 4096 x
// 4096 frame at Ultra needs about 1.5 GB of working buffers, near the most a
// 32-bit WebAssembly memory can hold beside the images.
constexpr int kMaxSide = 8192;
constexpr long long kMaxPixels = 4096LL * 4096LL;

enum Slot { kLayerSlot = 0, kSourceSlot = 1, kSlotCount = 2 };

struct Playground {
    std::unique_ptr<Plugin> plugin;
    std::string description;  // JSON, built once
    Image images[kSlotCount];
    bool loaded[kSlotCount] = {false, false};
    // Worlds and the preview's background are rebuilt only when their image
    // or the depth changes: a new image bumps its slot's generation.
    unsigned generation[kSlotCount] = {1, 1};
    struct Built {
        unsigned layer = 0, source = 0;  // generations it was built from
        bool deep = false;
        bool Matches(unsigned l, unsigned s, bool d) const {
            return layer == l && source == s && deep == d;
        }
    } layerBuilt, sourceBuilt, backgroundBuilt;
    HostWorld layer, source, output;
    Image frame, preview, background;
    bool havePreview = false;
    double effectMs = 0;  // the last render call's time
    std::string error;
};

Playground& State() {
    static Playground state;
    return state;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string JsonNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

const char* TypeName(PF_ParamType type) {
    switch (type) {
        case PF_Param_LAYER: return "layer";
        case PF_Param_ANGLE: return "angle";
        case PF_Param_CHECKBOX: return "checkbox";
        case PF_Param_COLOR: return "color";
        case PF_Param_POPUP: return "popup";
        case PF_Param_FLOAT_SLIDER: return "slider";
        case PF_Param_GROUP_START: return "group";
        case PF_Param_GROUP_END: return "groupEnd";
        default: return "other";
    }
}

std::string ColorJson(const PF_Pixel& p) {
    return "[" + std::to_string(p.red) + "," + std::to_string(p.green) + "," +
           std::to_string(p.blue) + "]";
}

// The registration and every registered parameter, in array order, with the
// `quellith render` option that sets it.
std::string Describe(const Plugin& plugin) {
    const Registration& reg = plugin.registration();
    std::string json =
        "{\"name\":" + JsonString(reg.name) + ",\"matchName\":" + JsonString(reg.matchName) +
        ",\"category\":" + JsonString(reg.category) + ",\"about\":" + JsonString(plugin.about()) +
        ",\"numParams\":" + std::to_string(plugin.numParams()) +
        ",\"maxSide\":" + std::to_string(kMaxSide) +
        ",\"maxPixels\":" + std::to_string(kMaxPixels) + ",\"params\":[";
    for (std::size_t i = 0; i < plugin.params().size(); ++i) {
        const RegisteredParam& p = plugin.params()[i];
        const PF_ParamDef& d = p.def;
        const int index = int(i) + 1;
        std::string option;
        for (std::size_t o = 0; o < kParamOptionCount; ++o)
            if (kParamOptions[o].index == index) option = kParamOptions[o].name;
        json += std::string(i ? "," : "") + "{\"index\":" + std::to_string(index) + ",\"type\":\"" +
                TypeName(d.param_type) + "\",\"name\":" + JsonString(d.name) +
                ",\"option\":" + JsonString(option) + ",\"diskId\":" + std::to_string(d.uu.id);
        switch (d.param_type) {
            case PF_Param_FLOAT_SLIDER:
                // The value a render starts from is the current value (a
                // double); the stored default is its single-precision copy.
                json += ",\"default\":" + JsonNumber(d.u.fs_d.value) +
                        ",\"storedDefault\":" + JsonNumber(d.u.fs_d.dephault) +
                        ",\"validMin\":" + JsonNumber(d.u.fs_d.valid_min) +
                        ",\"validMax\":" + JsonNumber(d.u.fs_d.valid_max) +
                        ",\"sliderMin\":" + JsonNumber(d.u.fs_d.slider_min) +
                        ",\"sliderMax\":" + JsonNumber(d.u.fs_d.slider_max) +
                        ",\"precision\":" + std::to_string(d.u.fs_d.precision);
                break;
            case PF_Param_POPUP:
                json += ",\"default\":" + std::to_string(d.u.pd.dephault) +
                        ",\"choices\":" + JsonString(p.popupChoices);
                break;
            case PF_Param_COLOR: json += ",\"default\":" + ColorJson(d.u.cd.dephault); break;
            case PF_Param_ANGLE:
                json += ",\"default\":" + JsonNumber(quellith::DegreesFromFixed(d.u.ad.dephault));
                break;
            case PF_Param_CHECKBOX:
                json += ",\"default\":" + std::to_string(d.u.bd.dephault) +
                        ",\"label\":" + JsonString(p.checkboxLabel);
                break;
            default: break;
        }
        json += "}";
    }
    return json + "]}";
}

std::vector<std::string> SplitLines(const char* text) {
    std::vector<std::string> parts;
    std::string current;
    for (const char* c = text; *c; ++c) {
        if (*c == '\n') {
            parts.push_back(current);
            current.clear();
        } else {
            current += *c;
        }
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

bool Render(Playground& s, const std::vector<std::string>& args, bool wantPreview) {
    RenderOptions options;
    if (!ParseRenderOptions(*s.plugin, args, options, s.error)) return false;
    if (options.haveFrames) {
        s.error = "the playground renders one frame; --frames is for the command line";
        return false;
    }
    if (!s.loaded[kLayerSlot]) {
        s.error = "no layer image";
        return false;
    }
    const bool hasSource = !options.source.empty();
    if (hasSource && !s.loaded[kSourceSlot]) {
        s.error = "no Source Layer image";
        return false;
    }
    const Image& layerImage = s.images[kLayerSlot];
    const int depth = options.depth ? options.depth : layerImage.bits;
    const bool deep = depth == 16;
    const unsigned layerGen = s.generation[kLayerSlot], sourceGen = s.generation[kSourceSlot];
    if (!s.layerBuilt.Matches(layerGen, 0, deep)) {
        s.layerBuilt = {};
        ImageToWorld(layerImage, deep, s.layer);
        s.layerBuilt = {layerGen, 0, deep};
    }
    if (hasSource && !s.sourceBuilt.Matches(0, sourceGen, deep)) {
        s.sourceBuilt = {};
        ImageToWorld(s.images[kSourceSlot], deep, s.source);
        s.sourceBuilt = {0, sourceGen, deep};
    }
    s.output.Allocate(layerImage.width, layerImage.height, deep);
    // The frame, its preview and the preview's background take their memory
    // before the effect's working buffers: made after them, they would settle
    // in the space those buffers leave, and the next render would grow the
    // module's memory for its buffers once more.
    s.frame.Resize(layerImage.width, layerImage.height, deep ? 16 : 8);
    s.havePreview = wantPreview && hasSource;
    if (s.havePreview) {
        // As `quellith render --over-source`: the source as the effect saw it,
        // at the render's depth, scaled to the frame (the layer's size), under
        // the frame.
        if (!s.backgroundBuilt.Matches(layerGen, sourceGen, deep)) {
            s.backgroundBuilt = {};
            Image sourceAtDepth;
            WorldToImage(s.source, sourceAtDepth);
            ResizeImage(sourceAtDepth, layerImage.width, layerImage.height, s.background);
            s.backgroundBuilt = {layerGen, sourceGen, deep};
        }
        s.preview.Resize(layerImage.width, layerImage.height, deep ? 16 : 8);
    }

    FrameRequest request;
    request.layer = &s.layer;
    request.source = hasSource ? &s.source : nullptr;
    request.output = &s.output;
    request.values = &options.values;
    const double start = emscripten_get_now();
    const FrameResult result = RenderFrame(*s.plugin, request);
    s.effectMs = emscripten_get_now() - start;
    if (result.err != PF_Err_NONE) {
        s.error = "the effect failed with error " + std::to_string(result.err);
        return false;
    }
    if (result.checkouts != result.checkins) {
        s.error = "the effect checked out the Source Layer " + std::to_string(result.checkouts) +
                  " times but checked it in " + std::to_string(result.checkins) + " times";
        return false;
    }
    if (!s.output.PaddingIntact()) {
        s.error = "the effect wrote past the end of an output row";
        return false;
    }
    WorldToImage(s.output, s.frame);
    if (s.havePreview) {
        s.preview = s.frame;
        CompositeOver(s.preview, s.background);
    }
    return true;
}

const Image* OutputImage(int which) {
    Playground& s = State();
    if (which == 0) return s.frame.width ? &s.frame : nullptr;
    return s.havePreview ? &s.preview : nullptr;
}

}  // namespace

extern "C" {

// Loads the effect; the JSON description of it, or null (see qw_error).
EMSCRIPTEN_KEEPALIVE const char* qw_describe() {
    Playground& s = State();
    if (!s.plugin) {
        try {
            s.plugin = Plugin::Load("Quellith");
            s.description = Describe(*s.plugin);
        } catch (const std::exception& e) {
            s.error = e.what();
            return nullptr;
        }
    }
    return s.description.c_str();
}

// The last failure, as one line.
EMSCRIPTEN_KEEPALIVE const char* qw_error() { return State().error.c_str(); }

// Sizes image slot 0 (layer) or 1 (Source Layer) and returns its straight RGBA
// samples (0-255 at 8 bits, 0-65535 at 16) for the page to fill, or null when
// the size is refused or memory runs out.
EMSCRIPTEN_KEEPALIVE uint16_t* qw_image(int slot, int width, int height, int bits) {
    Playground& s = State();
    if (slot < 0 || slot >= kSlotCount) return nullptr;
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
        (long long)width * height > kMaxPixels || (bits != 8 && bits != 16)) {
        s.error = "image of " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels is outside 1 to " + std::to_string(kMaxSide) + " per side";
        return nullptr;
    }
    // A refused size keeps the slot's last image; from here on it is replaced.
    s.loaded[slot] = false;
    ++s.generation[slot];
    try {
        s.images[slot].Resize(width, height, bits);
    } catch (const std::exception&) {
        s.images[slot] = Image{};
        s.error = "not enough memory for an image of " + std::to_string(width) + " x " +
                  std::to_string(height) + " pixels";
        return nullptr;
    }
    return s.images[slot].rgba.data();
}

// Marks a filled slot as ready (1) or clears it (0).
EMSCRIPTEN_KEEPALIVE void qw_image_ready(int slot, int ready) {
    if (slot >= 0 && slot < kSlotCount) State().loaded[slot] = ready != 0;
}

// Renders one frame from `quellith render` arguments, one per line (the
// paths name the loaded images; --out is required but nothing is written).
// With `preview`, also the frame over the source. 0 on success, else 1.
EMSCRIPTEN_KEEPALIVE int qw_render(const char* args, int preview) {
    Playground& s = State();
    if (!qw_describe()) return 1;
    try {
        return Render(s, SplitLines(args), preview != 0) ? 0 : 1;
    } catch (const std::exception& e) {  // e.g. no memory for the worlds
        s.error = std::string("cannot render: ") + e.what();
        return 1;
    }
}

// The last frame (0) or its preview over the source (1): straight RGBA
// samples at the render's depth, null when there is none.
EMSCRIPTEN_KEEPALIVE const uint16_t* qw_output(int which) {
    const Image* image = OutputImage(which);
    return image ? image->rgba.data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE int qw_output_width() { return State().frame.width; }
EMSCRIPTEN_KEEPALIVE int qw_output_height() { return State().frame.height; }
EMSCRIPTEN_KEEPALIVE int qw_output_bits() { return State().frame.bits; }
// Milliseconds the last render command took inside the effect.
EMSCRIPTEN_KEEPALIVE double qw_effect_ms() { return State().effectMs; }

}  // extern "C"
