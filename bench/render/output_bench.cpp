// The output pass on a 1920 x 1080 output: the four-lane pass
// against a straightforward one (every pixel, one channel at a time, every
// plane read). The planes hold values over the shadow box of the bench scene
// (about 85 % of the frame) and 0 elsewhere, as in a render with shadow.
#include <benchmark/benchmark.h>

#include <random>

#include "bench_scene.h"
#include "output.h"
#include "output_reference.h"

namespace quellith::bench {
namespace {

struct OutputScene {
    BufferAllocator alloc;
    int ssShift, gridW, gridH;
    CompositePlanes comp;
    BBox written;
    TestWorld out;

    OutputScene(int ss, bool deep)
        : ssShift(ss == 2 ? 1 : 0),
          gridW(kWidth * ss),
          gridH(kHeight * ss),
          comp(alloc, int64_t(gridW) * gridH),
          written{int(0.07f * float(gridW)), int(0.07f * float(gridH)), int(0.93f * float(gridW)),
                  int(0.95f * float(gridH))},
          out(kWidth, kHeight, deep) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> v(-0.05f, 1.05f);
        for (int y = written.minY; y <= written.maxY; ++y)
            for (int x = written.minX; x <= written.maxX; ++x)
                for (GridBuffer* b : {&comp.a, &comp.r, &comp.g, &comp.b})
                    (*b)[std::size_t(y) * std::size_t(gridW) + std::size_t(x)] = v(rng);
    }
};

// Arguments: supersample factor (1, or 2 at Ultra), 16 bits (0 or 1).
void OutputArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"ss", "deep"})->Unit(benchmark::kMillisecond);
    for (int ss : {1, 2})
        for (int deep : {0, 1}) b->Args({ss, deep});
}

void BM_OutputPass(benchmark::State& state) {
    const int ss = int(state.range(0));
    const bool deep = state.range(1) != 0;
    OutputScene s(ss, deep);
    for (auto _ : state) {
        WriteOutput(s.comp, s.gridW, s.gridH, s.ssShift, s.written, deep, s.out.def());
        benchmark::DoNotOptimize(s.out.def().data);
    }
}
BENCHMARK(BM_OutputPass)->Apply(OutputArgs);

void BM_OutputPassStraight(benchmark::State& state) {
    const int ss = int(state.range(0));
    const bool deep = state.range(1) != 0;
    OutputScene s(ss, deep);
    for (auto _ : state) {
        test::ReferenceOutput(s.comp, s.gridW, ss, deep, s.out);
        benchmark::DoNotOptimize(s.out.def().data);
    }
}
BENCHMARK(BM_OutputPassStraight)->Apply(OutputArgs);

}  // namespace
}  // namespace quellith::bench
