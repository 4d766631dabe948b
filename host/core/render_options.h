// The `render` command's options. Every effect parameter has one option; its
// kind, default and valid range come from the definitions the plug-in
// registered, so the host keeps no second copy of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/plugin_host.h"
#include "params.h"

namespace quellith::host {

// Option names of the effect's parameters, by parameter index. Only the
// names live here; everything else is read from the registered definitions.
struct ParamOption {
    ParamIndex index;
    const char* name;  // without the leading "--"
};
extern const ParamOption kParamOptions[];
extern const std::size_t kParamOptionCount;

struct RenderOptions {
    std::string layer, source, out;
    std::string plugin;  // "" = the plug-in built beside this program
    int depth = 0;       // 8 or 16; 0 = the layer file's own depth
    bool overSource = false;
    bool haveFrames = false;
    int firstFrame = 0, lastFrame = 0;
    int jobs = 0;             // 0 = one per core
    int pngCompression = -1;  // 0-9; -1 = the writer's fast default
    uint64_t maxMemory = 0;   // bytes; 0 = what the system has available
    // Leaves frames whose output file exists (safe reruns).
    bool skipExisting = false;
    bool help = false;
    std::vector<PF_ParamDef> values;  // one per parameter index, defaults where not set
};

// The value of --plugin (or "" when absent), read before the plug-in is
// loaded, since the other options depend on what it registers.
std::string FindPluginOption(const std::vector<std::string>& args);

// Parses the arguments after "render". False with a one-line reason on an
// unknown option, a missing or malformed value, or a value outside the
// parameter's valid range.
bool ParseRenderOptions(const Plugin& plugin, const std::vector<std::string>& args,
                        RenderOptions& options, std::string& error);

// Sets one parameter from its option's text. False with a reason.
bool SetParamFromText(const RegisteredParam& param, const std::string& option,
                      const std::string& text, PF_ParamDef& value, std::string& error);

// The usage text of `render`, with each parameter's range and default.
std::string RenderUsage(const Plugin& plugin);

}  // namespace quellith::host
