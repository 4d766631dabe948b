// The frei0r mixer's own cost: the bench scene of the render benchmarks
// (1920 x 1080, 8 bits, Standard, shadow on) through quellith.so's
// f0r_update2, against the same frame through EffectMain alone, in one run.
// The difference is what the plug-in adds: the frames' conversions into
// and out of the host's worlds and the composite over the source.
//   frei0r_bench [benchmark options]     the two timings
//   frei0r_bench --scene DIR             writes the scene as DIR/source.png
//                                        and DIR/shape.png (for melt)
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../render/bench_scene.h"
#include "frei0r_api.h"
#include "io/image_io.h"

namespace quellith::bench {
namespace {

// A world's pixels as straight 8-bit RGBA.
std::vector<uint32_t> Rgba(TestWorld& w) {
    std::vector<uint32_t> out(std::size_t(w.width()) * w.height());
    auto* bytes = reinterpret_cast<uint8_t*>(out.data());
    for (int y = 0; y < w.height(); ++y)
        for (int x = 0; x < w.width(); ++x, bytes += 4) {
            const PF_Pixel8& p = w.Px8(x, y);
            bytes[0] = p.red, bytes[1] = p.green, bytes[2] = p.blue, bytes[3] = p.alpha;
        }
    return out;
}

void BM_EffectMain(benchmark::State& state) {
    BenchScene scene(QUALITY_STANDARD, false);
    for (auto _ : state) {
        if (scene.Render() != PF_Err_NONE) state.SkipWithError("EffectMain failed");
        benchmark::DoNotOptimize(scene.output.def().data);
    }
}
BENCHMARK(BM_EffectMain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Frei0rUpdate2(benchmark::State& state) {
    void* lib = dlopen(QUELLITH_FREI0R_MIXER, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        state.SkipWithError("cannot load quellith.so");
        return;
    }
    auto init = reinterpret_cast<int (*)()>(dlsym(lib, "f0r_init"));
    auto construct =
        reinterpret_cast<f0r_instance_t (*)(unsigned, unsigned)>(dlsym(lib, "f0r_construct"));
    auto destruct = reinterpret_cast<void (*)(f0r_instance_t)>(dlsym(lib, "f0r_destruct"));
    auto set = reinterpret_cast<void (*)(f0r_instance_t, f0r_param_t, int)>(
        dlsym(lib, "f0r_set_param_value"));
    auto update2 =
        reinterpret_cast<void (*)(f0r_instance_t, double, const uint32_t*, const uint32_t*,
                                  const uint32_t*, uint32_t*)>(dlsym(lib, "f0r_update2"));
    auto paramInfo =
        reinterpret_cast<void (*)(f0r_param_info_t*, int)>(dlsym(lib, "f0r_get_param_info"));
    auto pluginInfo =
        reinterpret_cast<void (*)(f0r_plugin_info_t*)>(dlsym(lib, "f0r_get_plugin_info"));
    init();
    // The shadow's "Enable", the one bool.
    f0r_plugin_info_t info{};
    pluginInfo(&info);
    int shadow = -1;
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t p{};
        paramInfo(&p, i);
        if (p.type == F0R_PARAM_BOOL) shadow = i;
    }
    BenchScene scene(QUALITY_STANDARD, false);
    const std::vector<uint32_t> source = Rgba(scene.source), shape = Rgba(scene.input);
    std::vector<uint32_t> out(source.size());
    f0r_instance_t in = construct(kWidth, kHeight);
    double on = 1.0;
    set(in, &on, shadow);
    for (auto _ : state) {
        update2(in, 0.0, source.data(), shape.data(), nullptr, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    destruct(in);
    dlclose(lib);
}
BENCHMARK(BM_Frei0rUpdate2)->Unit(benchmark::kMillisecond)->UseRealTime();

int WriteScene(const std::string& dir) {
    BenchScene scene(QUALITY_STANDARD, false);
    for (const auto& [name, world] :
         {std::pair<const char*, TestWorld*>{"source.png", &scene.source},
          {"shape.png", &scene.input}}) {
        const std::vector<uint32_t> rgba = Rgba(*world);
        host::Image image;
        image.Resize(kWidth, kHeight, 8);
        const auto* bytes = reinterpret_cast<const uint8_t*>(rgba.data());
        for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = bytes[i];
        std::string error;
        if (!host::WriteImageAtomic(dir + "/" + name, image, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace
}  // namespace quellith::bench

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--scene") == 0)
        return quellith::bench::WriteScene(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
