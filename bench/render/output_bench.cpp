// The output pass on a 1920 x 1080 output: the four-lane pass
// against a straightforward one (every pixel, one channel at a time, every
// plane read). The planes hold values over the shadow box of the bench scene
// (about 85 % of the frame) and 0 elsewhere, as in a render with shadow.
#include <benchmark/benchmark.h>

#include <random>
#include <type_traits>

#include "bench_scene.h"
#include "output.h"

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

template <class Px>
void StraightOutput(OutputScene& s, int ss) {
    const float full = sizeof(Px) == 8 ? 32768.0f : 255.0f;
    const float reduction = 1.0f / float(ss * ss);
    const GridBuffer* planes[4] = {&s.comp.a, &s.comp.r, &s.comp.g, &s.comp.b};
    for (int y = 0; y < kHeight; ++y) {
        Px* row = reinterpret_cast<Px*>(reinterpret_cast<char*>(s.out.def().data) +
                                        std::ptrdiff_t(y) * s.out.def().rowbytes);
        for (int x = 0; x < kWidth; ++x) {
            auto* ch = &row[x].alpha;
            for (int c = 0; c < 4; ++c) {
                float sum = 0.0f;
                for (int r = 0; r < ss; ++r)
                    for (int k = 0; k < ss; ++k)
                        sum += (*planes[c])[std::size_t(y * ss + r) * std::size_t(s.gridW) +
                                            std::size_t(x * ss + k)];
                float v = sum * reduction * full;
                v = v < 0 ? 0 : (v > full ? full : v);
                ch[c] = static_cast<std::remove_reference_t<decltype(ch[c])>>(v);
            }
        }
    }
}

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
        if (deep)
            StraightOutput<PF_Pixel16>(s, ss);
        else
            StraightOutput<PF_Pixel>(s, ss);
        benchmark::DoNotOptimize(s.out.def().data);
    }
}
BENCHMARK(BM_OutputPassStraight)->Apply(OutputArgs);

}  // namespace
}  // namespace quellith::bench
