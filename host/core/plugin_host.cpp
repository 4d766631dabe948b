/*
 * Drives an effect plug-in through setup and rendering. Plugin::Load opens the library, has it
 * fill a Registration through RecordRegistration, looks up the entry point named there, then sends
 * About, global setup and parameter setup in that order, throwing HostError at the first failure.
 * RenderFrame sends the render command with a copy of the parameter values, which
 * DefaultParamValues can seed from the registered definitions. Callbacks find their state through
 * effect_ref, which points at a SetupContext or RenderContext on the caller's stack, so each phase
 * installs only the callbacks that match its context.
 */
#include "core/plugin_host.h"

#include <cstring>

namespace quellith::host {

namespace {

// The host's string-copy utility: a plain zero-terminated copy, as the host
// offers it (the destination's size is the caller's business).
A_char* HostStrcpy(A_char* dst, const A_char* src) { return std::strcpy(dst, src); }

PF_UtilCallbacks gUtilCallbacks = {{&HostStrcpy}};

// effect_ref during setup: where PF_ADD_PARAM appends.
struct SetupContext {
    // Not owned: points at the params_ of the Plugin that Load is filling.
    std::vector<RegisteredParam>* params;
};

PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def) {
    auto* ctx = reinterpret_cast<SetupContext*>(effect_ref);
    if (!ctx || !def) return PF_Err_BAD_CALLBACK_PARAM;
    RegisteredParam param;
    param.requestedIndex = index;
    param.def = *def;
    // Keep copies of the texts the definition points at.
    if (def->param_type == PF_Param_POPUP && def->u.pd.namesptr) {
        param.popupChoices = def->u.pd.namesptr;
        // Cleared in the stored copy so that nothing later reads the plug-in's memory through it;
        // popupChoices holds the text from here on.
        param.def.u.pd.namesptr = nullptr;
    }
    if (def->param_type == PF_Param_CHECKBOX && def->u.bd.nameptr) {
        param.checkboxLabel = def->u.bd.nameptr;
        param.def.u.bd.nameptr = nullptr;
    }
    // The plug-in may fill the whole array, so the last byte is given up for a terminator;
    // RenderUsage prints this name as a C string.
    param.def.name[sizeof param.def.name - 1] = '\0';
    ctx->params->push_back(param);
    return PF_Err_NONE;
}

// BaseInData installs these three refusing callbacks, so a plug-in that calls one in the wrong
// phase gets an error code instead of jumping through a null pointer.
PF_Err NoCheckout(PF_ProgPtr, PF_ParamIndex, A_long, A_long, A_u_long, PF_ParamDef*) {
    return PF_Err_INVALID_CALLBACK;
}
PF_Err NoCheckin(PF_ProgPtr, PF_ParamDef*) { return PF_Err_INVALID_CALLBACK; }
PF_Err NoAddParam(PF_ProgPtr, PF_ParamIndex, PF_ParamDef*) { return PF_Err_INVALID_CALLBACK; }

// effect_ref during a render: the frame's own Source Layer and counters.
struct RenderContext {
    const HostWorld* source;
    FrameResult counts;
};

PF_Err CheckoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                     A_u_long time_scale, PF_ParamDef* param) {
    auto* ctx = reinterpret_cast<RenderContext*>(effect_ref);
    if (!ctx || !param) return PF_Err_BAD_CALLBACK_PARAM;
    // Counted and recorded before the index is checked, so a refused checkout still shows up in
    // the FrameResult.
    ++ctx->counts.checkouts;
    ctx->counts.checkoutIndex = index;
    ctx->counts.checkoutTime = what_time;
    ctx->counts.checkoutTimeStep = time_step;
    ctx->counts.checkoutTimeScale = time_scale;
    if (index != PARAM_SOURCE_LAYER) return PF_Err_INVALID_INDEX;
    std::memset(param, 0, sizeof *param);
    param->param_type = PF_Param_LAYER;
    // A null data pointer tells the effect that no layer is chosen.
    if (ctx->source) param->u.ld = ctx->source->def;
    return PF_Err_NONE;
}

// Nothing is released here, because CheckoutParam hands out only a copy of the layer's definition.
// The count lets a caller compare checkins with checkouts.
PF_Err CheckinParam(PF_ProgPtr effect_ref, PF_ParamDef*) {
    auto* ctx = reinterpret_cast<RenderContext*>(effect_ref);
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    ++ctx->counts.checkins;
    return PF_Err_NONE;
}

PF_InData BaseInData() {
    PF_InData in{};
    in.inter.checkout_param = &NoCheckout;
    in.inter.checkin_param = &NoCheckin;
    in.inter.add_param = &NoAddParam;
    in.utils = &gUtilCallbacks;
    in.version_major = 13;
    in.version_minor = 29;
    return in;
}

}  // namespace

// Null strings are stored as empty ones, since a std::string cannot be assigned from null. A
// repeated call overwrites the earlier arguments, but the count goes up and Load rejects anything
// other than one call.
PF_Err RecordRegistration(void* handle, const A_char* name, const A_char* matchName,
                          const A_char* category, const A_char* entryPoint, A_long kind,
                          A_long apiMajor, A_long apiMinor, A_long reservedInfo) {
    auto* reg = static_cast<Registration*>(handle);
    if (!reg) return PF_Err_BAD_CALLBACK_PARAM;
    ++reg->calls;
    reg->handle = handle;
    reg->name = name ? name : "";
    reg->matchName = matchName ? matchName : "";
    reg->category = category ? category : "";
    reg->entryPoint = entryPoint ? entryPoint : "";
    reg->kind = kind;
    reg->apiMajor = apiMajor;
    reg->apiMinor = apiMinor;
    reg->reservedInfo = reservedInfo;
    return PF_Err_NONE;
}

std::string FourCCText(A_u_long code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // The shift runs 24, 16, 8, 0, so 0x41424344 gives "ABCD". Bytes outside printable ASCII
        // become '?'.
        const char c = char((code >> (24 - 8 * i)) & 0xFF);
        text[std::size_t(i)] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

// A throw at any step destroys the partly filled Plugin through the unique_ptr, so callers get
// either a fully set up plug-in or none.
std::unique_ptr<Plugin> Plugin::Load(const std::string& path) {
    std::unique_ptr<Plugin> plugin(new Plugin);
    plugin->path_ = path;
    std::string error;
    if (!plugin->library_.Open(path, error))
        throw HostError("cannot load plug-in " + path + ": " + error);

    auto entry = reinterpret_cast<PF_PluginDataEntryFunc>(
        plugin->library_.Symbol("PluginDataEntryFunction"));
    if (!entry) throw HostError("plug-in " + path + " exports no PluginDataEntryFunction");
    Registration& reg = plugin->registration_;
    if (PF_Err err = entry(&reg, &RecordRegistration, nullptr, "quellith", "1.0"); err)
        throw HostError("plug-in registration failed with error " + std::to_string(err));
    if (reg.calls != 1)
        throw HostError("plug-in called the registration callback " + std::to_string(reg.calls) +
                        " times, expected once");
    // The registration names the entry point the host then looks up.
    plugin->effectMain_ =
        reinterpret_cast<PF_EffectMainFunc>(plugin->library_.Symbol(reg.entryPoint.c_str()));
    if (!plugin->effectMain_)
        throw HostError("plug-in " + path + " does not export its entry point \"" + reg.entryPoint +
                        "\"");

    PF_InData in = BaseInData();
    PF_OutData out{};
    PF_LayerDef output{};
    if (PF_Err err = plugin->effectMain_(PF_Cmd_ABOUT, &in, &out, nullptr, &output, nullptr); err)
        throw HostError("plug-in About failed with error " + std::to_string(err));
    // Terminated by hand before it is read as a C string, in case the plug-in filled the whole
    // buffer.
    out.return_msg[sizeof out.return_msg - 1] = '\0';
    plugin->about_ = out.return_msg;

    // Each command starts with cleared output, so a value left by the previous one is not taken
    // for this one's answer.
    out = PF_OutData{};
    if (PF_Err err = plugin->effectMain_(PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, &output, nullptr);
        err)
        throw HostError("plug-in global setup failed with error " + std::to_string(err));
    plugin->version_ = out.my_version;
    plugin->outFlags_ = out.out_flags;
    plugin->outFlags2_ = out.out_flags2;

    SetupContext setup{&plugin->params_};
    // effect_ref points at a local, so it and AddParam are set just before parameter setup, the
    // one command here that uses them.
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(&setup);
    in.inter.add_param = &AddParam;
    out = PF_OutData{};
    if (PF_Err err = plugin->effectMain_(PF_Cmd_PARAMS_SETUP, &in, &out, nullptr, &output, nullptr);
        err)
        throw HostError("plug-in parameter setup failed with error " + std::to_string(err));
    plugin->numParams_ = out.num_params;
    // The input layer is parameter 0 and is never added through the callback, so 21 added
    // parameters must be reported as 22. DefaultParamValues relies on this match to stay within
    // params().
    if (plugin->numParams_ != A_long(plugin->params_.size()) + 1)
        throw HostError("plug-in added " + std::to_string(plugin->params_.size()) +
                        " parameters but reported " + std::to_string(plugin->numParams_) +
                        " (with the input layer)");
    return plugin;
}

// Array index 1 is params_[0]. Index 0, the input layer, has no registered definition and gives
// null, as do negative indexes and those past the end.
const RegisteredParam* Plugin::Param(int index) const {
    if (index < 1 || std::size_t(index) > params_.size()) return nullptr;
    return &params_[std::size_t(index) - 1];
}

bool Plugin::PiplProperties(std::vector<pipl::Property>& props, std::string& error) const {
    std::vector<uint8_t> bytes;
    constexpr int kPiplId = 16000, kLanguageEnglishUS = 1033;
    if (!library_.ReadResource(L"PIPL", kPiplId, kLanguageEnglishUS, bytes, error)) return false;
    return pipl::ParsePipl(bytes.data(), bytes.size(), pipl::Endian::kLittle, props, error);
}

// Slot 0 stands for the input layer and gets only its type here; RenderFrame fills in the actual
// layer for each frame.
std::vector<PF_ParamDef> DefaultParamValues(const Plugin& plugin) {
    std::vector<PF_ParamDef> values(std::size_t(plugin.numParams()));
    for (std::size_t i = 1; i < values.size(); ++i) {
        values[i] = plugin.params()[i - 1].def;
        // A popup's current value is its default (the definition leaves it 0).
        if (values[i].param_type == PF_Param_POPUP) values[i].u.pd.value = values[i].u.pd.dephault;
    }
    values[0].param_type = PF_Param_LAYER;
    return values;
}

// All changing state lives on this call's stack, which is what lets frames run in parallel. Only
// request.source may be null; layer, output and values are dereferenced unchecked.
FrameResult RenderFrame(const Plugin& plugin, const FrameRequest& request) {
    RenderContext ctx{request.source, {}};
    PF_InData in = BaseInData();
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(&ctx);
    in.inter.checkout_param = &CheckoutParam;
    in.inter.checkin_param = &CheckinParam;
    in.current_time = request.time;
    in.time_step = request.timeStep;
    in.time_scale = request.timeScale;
    in.width = request.output->def.width;
    in.height = request.output->def.height;

    // The effect gets its own copy of the values, as a host passes them.
    std::vector<PF_ParamDef> values = *request.values;
    values[PARAM_INPUT].param_type = PF_Param_LAYER;
    values[PARAM_INPUT].u.ld = request.layer->def;
    // Pointers are taken once values has its final size; growing it afterwards could move the
    // entries and leave them dangling.
    std::vector<PF_ParamDef*> params(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) params[i] = &values[i];

    PF_OutData out{};
    // A reference into the context, so the counts that the callbacks raise during the render and
    // the error code end up in one result.
    FrameResult& result = ctx.counts;
    result.err =
        plugin.effectMain()(PF_Cmd_RENDER, &in, &out, params.data(), &request.output->def, nullptr);
    return result;
}

std::string DefaultPluginPath() {
    const std::string exe = ExecutablePath();
    const std::size_t slash = exe.find_last_of("/\\");
    // Without a directory part there is nowhere to look, so the result is empty, the same as when
    // neither candidate exists.
    if (slash == std::string::npos) return {};
    const std::string dir = exe.substr(0, slash + 1);
    // In the build tree the plug-in sits at a fixed place relative to this
    // program; in an installed layout it sits beside it.
    for (const std::string& candidate :
         {dir + QUELLITH_PLUGIN_RELPATH, dir + QUELLITH_PLUGIN_FILENAME}) {
        if (FileExists(candidate)) return candidate;
    }
    return {};
}

}  // namespace quellith::host
