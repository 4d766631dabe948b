// A whole frame through the entry point: 1920 x 1080, the bench scene, every
// parameter at its registered default except the shadow, which is on; for
// each quality at 8 and 16 bits. The test kit's host hands out the Source Layer.
// BM_OpticsToOutput times the second half of the same frame alone (optics,
// blurs, highlights, shadow, compositing and output), the shape being
// prepared again untimed before each run. Both report the minor page faults
// of the timed part per frame ("faults"): first touches of fresh memory.
// The last argument forces the vector path: 0 four lanes (SSE2), 1 eight
// (AVX2, where the processor has it), so that both paths run in one binary.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>

#include "bench_scene.h"
#include "simd_path.h"
#include "stages.h"

namespace quellith::bench {
namespace {

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void ReportFaults(benchmark::State& state, long faults) {
    state.counters["faults"] =
        benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
}

// Forces the path of state.range(2) for the benchmark's run.
class PathOfRun {
  public:
    explicit PathOfRun(benchmark::State& state) {
        const SimdPath path = state.range(2) != 0 ? SimdPath::kAvx2 : SimdPath::kSse2;
        if (!SimdPathAvailable(path)) state.SkipWithError("the processor lacks this path");
        ForceSimdPath(path);
    }
    ~PathOfRun() { ReleaseSimdPath(); }
    PathOfRun(const PathOfRun&) = delete;
    PathOfRun& operator=(const PathOfRun&) = delete;
};

void BM_FullFrame(benchmark::State& state) {
    const int quality = int(state.range(0));
    const bool deep = state.range(1) != 0;
    const PathOfRun path(state);
    BenchScene scene(quality, deep);
    const long faultsBefore = MinorFaults();
    for (auto _ : state) {
        if (scene.Render() != PF_Err_NONE) {
            state.SkipWithError("EffectMain returned an error");
            break;
        }
        benchmark::DoNotOptimize(scene.output.def().data);
    }
    ReportFaults(state, MinorFaults() - faultsBefore);
}
// Arguments: quality (1 Draft, 2 Standard, 3 High, 4 Ultra), 16 bits (0 or
// 1), eight lanes (0 or 1).
BENCHMARK(BM_FullFrame)
    ->ArgNames({"quality", "deep", "avx2"})
    ->ArgsProduct({{1, 2, 3, 4}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OpticsToOutput(benchmark::State& state) {
    const int quality = int(state.range(0));
    const bool deep = state.range(1) != 0;
    const PathOfRun path(state);
    BenchScene scene(quality, deep);
    BufferAllocator alloc;
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Frame> frame = scene.FirstHalf(alloc);
        const long before = MinorFaults();
        state.ResumeTiming();
        RenderOpticsToOutput(*frame);
        benchmark::DoNotOptimize(scene.output.def().data);
        state.PauseTiming();
        faults += MinorFaults() - before;
        frame.reset();
        state.ResumeTiming();
    }
    ReportFaults(state, faults);
}
BENCHMARK(BM_OpticsToOutput)
    ->ArgNames({"quality", "deep", "avx2"})
    ->ArgsProduct({{1, 2, 3, 4}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quellith::bench
