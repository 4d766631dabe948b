#include "linked_effect.h"

#include <cctype>
#include <cstdio>
#include <exception>

namespace quellith::frei0r {

namespace {

std::unique_ptr<LinkedEffect> Load() {
    try {
        // The name the linked-in loader opens (see the web build's loader).
        std::unique_ptr<host::Plugin> plugin = host::Plugin::Load("Quellith");
        ParamMap params(*plugin);
        auto effect = std::unique_ptr<LinkedEffect>(
            new LinkedEffect{std::move(plugin), std::move(params), {}, 0, 0, {}});
        const host::Registration& reg = effect->plugin->registration();
        for (const char c : reg.name)
            effect->name += char(std::tolower(static_cast<unsigned char>(c)));
        // The version word: major in bits 19 and up, minor in bits 15 to 18.
        effect->majorVersion = int(effect->plugin->version() >> 19);
        effect->minorVersion = int((effect->plugin->version() >> 15) & 0xF);
        effect->author = reg.category;
        return effect;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quellith: cannot load the effect: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quellith: cannot load the effect\n");
    }
    return nullptr;
}

}  // namespace

const LinkedEffect* TheEffect() {
    // Built on first use, thread-safely, and never changed after.
    static const std::unique_ptr<LinkedEffect> effect = Load();
    return effect.get();
}

}  // namespace quellith::frei0r
