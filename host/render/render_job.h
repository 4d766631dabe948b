// Runs `quellith render`: one frame, or a numbered sequence on several threads.
#pragma once

#include <string>

#include "core/plugin_host.h"
#include "core/render_options.h"

namespace quellith::host {

// Renders every frame the options ask for and writes the files. False with a
// one-line reason at the first failure; a frame that fails writes no file.
bool RunRender(const Plugin& plugin, const RenderOptions& options, std::string& error);

// Frames per second of the host's time line (current_time counts frames).
inline constexpr A_u_long kTimeScale = 24;

}  // namespace quellith::host
