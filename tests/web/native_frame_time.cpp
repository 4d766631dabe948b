// The native side of the playground's speed figures: renders one frame of a
// `quellith render` argument list several times through the plug-in, the way
// the page's module does, and prints the median time of the effect's render
// call (what the page shows as "effect").
//   playground_native_frame_time RUNS [quellith render options]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/plugin_host.h"
#include "core/render_options.h"
#include "io/image_io.h"

using namespace quellith::host;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: playground_native_frame_time RUNS --layer ... --out ...\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    const std::vector<std::string> args(argv + 2, argv + argc);
    try {
        const auto plugin = Plugin::Load(QUELLITH_PLUGIN_PATH);
        RenderOptions options;
        std::string error;
        Image layerImage, sourceImage;
        if (!ParseRenderOptions(*plugin, args, options, error) ||
            !ReadImage(options.layer, layerImage, error) ||
            (!options.source.empty() && !ReadImage(options.source, sourceImage, error))) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const bool deep = (options.depth ? options.depth : layerImage.bits) == 16;
        HostWorld layer, source, output;
        ImageToWorld(layerImage, deep, layer);
        if (!options.source.empty()) ImageToWorld(sourceImage, deep, source);
        output.Allocate(layerImage.width, layerImage.height, deep);
        FrameRequest request;
        request.layer = &layer;
        request.source = options.source.empty() ? nullptr : &source;
        request.output = &output;
        request.values = &options.values;
        std::vector<double> ms, cpuMs;
        for (int i = 0; i < runs; ++i) {
            const std::clock_t cpuStart = std::clock();
            const auto start = std::chrono::steady_clock::now();
            if (RenderFrame(*plugin, request).err != PF_Err_NONE) {
                std::fprintf(stderr, "the effect failed\n");
                return 1;
            }
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            cpuMs.push_back(1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC);
        }
        std::sort(ms.begin(), ms.end());
        std::sort(cpuMs.begin(), cpuMs.end());
        // Processor time beside the wall clock: on a shared machine the wall
        // clock also counts the time other processes held the core.
        std::printf(
            "effect %.0f ms (median of %d; fastest %.0f ms; processor time %.0f ms), "
            "%d x %d, %d bits\n",
            ms[ms.size() / 2], runs, ms.front(), cpuMs[cpuMs.size() / 2], layerImage.width,
            layerImage.height, deep ? 16 : 8);
        return 0;
    } catch (const HostError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
