// The loader of the WebAssembly module: the effect is linked into the module,
// so "opening" its library hands out the linked entry points by name, the way
// a dynamic loader hands out a library's exports. Only the plug-in's own name
// opens; there are no files, resources or program path in the browser.
#include <cstring>

#include "core/library.h"
#include "pf_host.h"

PF_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                            PF_ParamDef* params[], PF_LayerDef* output, void* extra);
PF_EXPORT PF_Err PluginDataEntryFunction(void* inPtr, PF_PluginDataCB inPluginDataCallBackPtr,
                                         void* inSPBasicSuitePtr, const char* inHostName,
                                         const char* inHostVersion);

namespace quellith::host {

namespace {

// The linked-in library's name and exports.
constexpr const char* kLinkedLibrary = "Quellith";
struct Export {
    const char* name;
    void* address;
};
const Export kExports[] = {
    {"EffectMain", reinterpret_cast<void*>(&EffectMain)},
    {"PluginDataEntryFunction", reinterpret_cast<void*>(&PluginDataEntryFunction)},
};
int gLinkedLibraryMarker;

}  // namespace

Library::~Library() = default;

bool Library::Open(const std::string& path, std::string& error) {
    if (path != kLinkedLibrary) {
        error = "only the linked-in library \"" + std::string(kLinkedLibrary) + "\" can be opened";
        return false;
    }
    handle_ = &gLinkedLibraryMarker;
    return true;
}

void* Library::Symbol(const char* name) const {
    if (!handle_ || !name) return nullptr;
    for (const Export& e : kExports)
        if (std::strcmp(e.name, name) == 0) return e.address;
    return nullptr;
}

bool Library::ReadResource(const wchar_t*, int, int, std::vector<uint8_t>&,
                           std::string& error) const {
    error = "the linked-in library carries no resources";
    return false;
}

bool FileExists(const std::string&) { return false; }

std::string ExecutablePath() { return {}; }

}  // namespace quellith::host
