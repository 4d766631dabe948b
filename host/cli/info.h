// The text of `quellith info`: what the host learned from a plug-in.
#pragma once

#include <string>

#include "core/plugin_host.h"

namespace quellith::host {

// Sections: the plug-in path, registration, global setup, About text, the
// parameter table and, where the library carries one, its property list.
std::string InfoText(const Plugin& plugin);

}  // namespace quellith::host
