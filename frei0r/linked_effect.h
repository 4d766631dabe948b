// The effect linked into each frei0r library, loaded through the host's own
// plug-in code (registration, About, global setup, parameter setup) from the
// linked-in entry points, once per process: what it registered is fixed
// from then on, and every instance and thread reads it.
#pragma once

#include <memory>
#include <string>

#include "core/plugin_host.h"
#include "param_map.h"

namespace quellith::frei0r {

struct LinkedEffect {
    std::unique_ptr<host::Plugin> plugin;
    ParamMap params;
    std::string name;  // the registered name, lower case: the frei0r plug-in's name
    int majorVersion = 0, minorVersion = 0;
    std::string author;  // the registered category (the vendor)
};

// The effect, or null when it could not be loaded (said once on stderr).
const LinkedEffect* TheEffect();

}  // namespace quellith::frei0r
