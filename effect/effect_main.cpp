// The effect's exported entry points: command dispatch and registration.
#include <cstdio>
#include <new>

#include "params.h"
#include "registration.h"
#include "render/render.h"

namespace quellith {
namespace {

void WriteAboutText(PF_OutData* out_data) {
    using namespace registration;
    std::snprintf(out_data->return_msg, sizeof out_data->return_msg, "%s v%d.%d\r%s\r%s\r%s\r%s",
                  kDisplayName, kMajorVersion, kMinorVersion, kDescription, kDescriptionWrapped[0],
                  kDescriptionWrapped[1], kDescriptionWrapped[2]);
}

PF_Err GlobalSetup(PF_InData*, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*) {
    out_data->my_version = registration::kVersion;
    out_data->out_flags = registration::kOutFlags;
    out_data->out_flags2 = registration::kOutFlags2;
    return PF_Err_NONE;
}

}  // namespace
}  // namespace quellith

PF_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                            PF_ParamDef* params[], PF_LayerDef* output, void* /*extra*/) {
    using namespace quellith;
    switch (cmd) {
        case PF_Cmd_ABOUT: WriteAboutText(out_data); return PF_Err_NONE;
        case PF_Cmd_GLOBAL_SETUP: return GlobalSetup(in_data, out_data, params, output);
        case PF_Cmd_PARAMS_SETUP:
        case PF_Cmd_RENDER: break;
        default: return PF_Err_NONE;  // nothing to do, nothing written
    }
    // The one place where a handler's exception becomes a host error code.
    // Handlers report every failure by throwing; none returns an error. A
    // failed allocation (std::bad_alloc, also a frame too large to size)
    // lands in catch (...) and becomes 512, PF_Err_INTERNAL_STRUCT_DAMAGED,
    // the host's code for "the effect could not finish": nothing is kept
    // between calls, so nothing is left behind. No handler throws an int
    // today; catch (int) is the way a future handler would hand the host a
    // specific code (it also keeps a stray int from reading as damage).
    try {
        return cmd == PF_Cmd_PARAMS_SETUP ? ParamsSetup(in_data, out_data, params, output)
                                          : Render(in_data, out_data, params, output);
    } catch (int code) {
        return code;
    } catch (...) {
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}

PF_EXPORT PF_Err PluginDataEntryFunction(void* inPtr, PF_PluginDataCB inPluginDataCallBackPtr,
                                         void* /*inSPBasicSuitePtr*/, const char* /*inHostName*/,
                                         const char* /*inHostVersion*/) {
    using namespace quellith::registration;
    return inPluginDataCallBackPtr(inPtr, kDisplayName, kMatchName, kCategory, kEntryPointName,
                                   static_cast<A_long>(kKind.Value()), kApiMajor, kApiMinor,
                                   kReservedInfo);
}
