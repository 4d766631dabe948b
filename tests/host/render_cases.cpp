// The golden-frame scenes, rendered in one process through the same option
// parsing and render path as `quellith render` (starting a program that links
// the image library costs far more than rendering these small frames).
//   quellith_render_cases --list
//       prints each case: its name, then its render arguments (scene file
//       names relative to the scene folder), separated by tabs
//   quellith_render_cases SCENE_DIR OUT_DIR [PLUGIN]
//       renders every case to OUT_DIR/NAME.png
//
// Lengths in the effect scale with the frame height (1080 = 1), so at the
// scenes' 144 rows they are 0.133 of their slider values.
#include <cstdio>
#include <string>
#include <vector>

#include "core/plugin_host.h"
#include "core/render_options.h"
#include "render/render_job.h"

using namespace quellith::host;

namespace {

struct Scene {
    const char* name;
    std::vector<std::string> args;
};

// clang-format off
const Scene kScenes[] = {
    // Every parameter at its default.
    {"pill", {"--layer", "pill.png", "--source", "background.png"}},
    // A soft-edged lens over a larger 16-bit source, with tint, a thick body,
    // strong dispersion, a turned light and the shadow on.
    {"lens",
     {"--layer", "lens.png", "--source", "background16.png", "--shadow", "--chromatic-amount",
      "12", "--light-angle", "30", "--tint-color", "255,180,120", "--tint-opacity", "25",
      "--thickness", "20"}},
    // A ring with a hole: high IOR and strength, feathered and blurred edge,
    // partial opacity, soft wide highlights and a long, dark shadow.
    {"ring",
     {"--layer", "ring.png", "--source", "background.png", "--ior", "2.4", "--strength", "400",
      "--feather", "6", "--edge-blur", "8", "--opacity", "85", "--specular-softness", "20",
      "--edge-width", "20", "--shadow", "--shadow-distance", "60", "--shadow-softness", "40",
      "--shadow-opacity", "60"}},
};
// clang-format on
const char* const kQualities[] = {"draft", "standard", "high", "ultra"};
const char* const kDepths[] = {"8", "16"};

struct Case {
    std::string name;
    std::vector<std::string> args;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const Scene& s : kScenes)
        for (const char* q : kQualities)
            for (const char* d : kDepths) {
                Case c{std::string(s.name) + "_" + q + "_" + d, s.args};
                c.args.insert(c.args.end(), {"--quality", q, "--depth", d});
                cases.push_back(c);
            }
    return cases;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const Case& c : Cases()) {
            std::printf("%s", c.name.c_str());
            for (const std::string& a : c.args) std::printf("\t%s", a.c_str());
            std::printf("\n");
        }
        return 0;
    }
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: quellith_render_cases --list | SCENE_DIR OUT_DIR [PLUGIN]\n");
        return 2;
    }
    const std::string sceneDir = argv[1], outDir = argv[2];
    try {
        const auto plugin = Plugin::Load(argc == 4 ? argv[3] : QUELLITH_PLUGIN_PATH);
        int status = 0;
        for (Case c : Cases()) {
            for (std::size_t i = 1; i < c.args.size(); ++i)
                if (c.args[i - 1] == "--layer" || c.args[i - 1] == "--source")
                    c.args[i] = sceneDir + "/" + c.args[i];
            c.args.insert(c.args.end(), {"--out", outDir + "/" + c.name + ".png"});
            RenderOptions options;
            std::string error;
            if (!ParseRenderOptions(*plugin, c.args, options, error) ||
                !RunRender(*plugin, options, error)) {
                std::fprintf(stderr, "%s: %s\n", c.name.c_str(), error.c_str());
                status = 1;
            }
        }
        return status;
    } catch (const HostError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
