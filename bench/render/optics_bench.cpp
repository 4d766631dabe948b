// The optics pass on a 1920 x 1080 frame of the bench scene (its
// shape data made by the renderer's own grid, distance and geometry stages), and
// the samplers it calls, each against a straightforward version:
// the optics pass written plainly (the test kit's reference: trigonometry and
// a plain sampler call for every glass pixel), the samplers one channel at a
// time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "bench_scene.h"
#include "optics_reference.h"
#include "refraction.h"
#include "sampler_reference.h"
#include "shape_geometry.h"
#include "stages.h"

namespace quellith::bench {
namespace {

// The frame as the driver hands it to the optics stage, at the defaults,
// "Quality" as given, 8 or 16 bits.
struct OpticsScene {
    // The order of these members matters. The frame is prepared from the scene with this
    // allocator, so both must exist first, and destruction in reverse order frees the frame before
    // either of them. The frame also keeps pointers to the scene's worlds.
    BufferAllocator alloc;
    BenchScene scene;
    std::unique_ptr<Frame> owned;
    Frame& frame;

    // FirstHalf runs here, so shape preparation is finished before a benchmark enters its loop.
    OpticsScene(int quality, bool deep)
        : scene(quality, deep), owned(scene.FirstHalf(alloc)), frame(*owned) {}
};

void BM_OpticsPass(benchmark::State& state) {
    OpticsScene scene(int(state.range(0)), state.range(1) != 0);
    Frame& f = scene.frame;
    // Computed once outside the loop, so only the per-pixel pass is timed.
    const OpticsSetup s =
        MakeOpticsSetup(f.settings, f.geometry, f.gridWidth, f.gridHeight, *f.source);
    for (auto _ : state) {
        RefractSource(f, s);
        benchmark::DoNotOptimize(f.refractR.data());
    }
    // The box's inclusive pixel count is multiplied by the iterations and divided by the elapsed
    // time: a box of 1,000,000 pixels run 10 times in 0.02 s gives 500,000,000 per second, shown
    // with a 1000-based prefix.
    state.counters["Mpx/s"] = benchmark::Counter(
        double(f.box.maxX - f.box.minX + 1) * double(f.box.maxY - f.box.minY + 1),
        benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

// Takes the same frame and setup as BM_OpticsPass, so the two timings differ only by the pass
// itself.
void BM_OpticsPassStraight(benchmark::State& state) {
    OpticsScene scene(int(state.range(0)), state.range(1) != 0);
    Frame& f = scene.frame;
    const OpticsSetup s =
        MakeOpticsSetup(f.settings, f.geometry, f.gridWidth, f.gridHeight, *f.source);
    for (auto _ : state) {
        test::ReferenceRefract(f, s);
        benchmark::DoNotOptimize(f.refractR.data());
    }
}

// Arguments: quality (1 Draft ... 4 Ultra), 16 bits (0 or 1).
void OpticsArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"quality", "deep"})->Unit(benchmark::kMillisecond);
    for (int q : {1, 2, 3, 4})
        for (int deep : {0, 1}) b->Args({q, deep});
}
BENCHMARK(BM_OpticsPass)->Apply(OpticsArgs);
BENCHMARK(BM_OpticsPassStraight)->Apply(OpticsArgs);

// ---- Samplers: four lanes against one channel at a time -------------------

float Cubic(float t) {
    // Cubic convolution weight for a distance t, which must not be negative. It is 1 at 0 and
    // falls to 0 at 1 and 2, so a position exactly on a pixel returns that pixel. Halfway between
    // pixels the four weights are -0.0625, 0.5625, 0.5625 and -0.0625, which add up to 1.
    if (t <= 1.0f) return 1.5f * t * t * t - 2.5f * t * t + 1.0f;
    if (t <= 2.0f) return -0.5f * t * t * t + 2.5f * t * t - 4.0f * t + 2.0f;
    return 0.0f;
}

PF_Pixel ScalarSample8(const PF_LayerDef* w, float x, float y, bool bicubic) {
    // Positions are clamped to the centres of the edge pixels. On a 1920-wide world x = 1919.6
    // becomes 1919, so xi is a valid column and fx is 0.
    const float lx = float(w->width - 1), ly = float(w->height - 1);
    x = x < 0 ? 0 : (x > lx ? lx : x);
    y = y < 0 ? 0 : (y > ly ? ly : y);
    const int xi = int(x), yi = int(y);
    const float fx = x - float(xi), fy = y - float(yi);
    auto P = [&](int c, int r, int ch) {
        // Rows are stepped by rowbytes, which counts bytes and may exceed width * 4. The channel
        // index follows memory order: alpha, red, green, blue.
        return float(reinterpret_cast<const std::uint8_t*>(
            w->data)[std::ptrdiff_t(r) * w->rowbytes + c * 4 + ch]);
    };
    float out[4];
    if (!bicubic) {
        // At the last column or row the neighbour would lie outside the world, so the edge pixel
        // stands in for it.
        const int x1 = std::min(xi + 1, w->width - 1), y1 = std::min(yi + 1, w->height - 1);
        for (int ch = 0; ch < 4; ++ch) {
            const float top = P(xi, yi, ch) + fx * (P(x1, yi, ch) - P(xi, yi, ch));
            const float bot = P(xi, y1, ch) + fx * (P(x1, y1, ch) - P(xi, y1, ch));
            out[ch] = top + fy * (bot - top);
        }
    } else {
        float ws = 0, sum[4] = {0, 0, 0, 0};
        for (int i = -1; i <= 2; ++i) {
            // Distances are taken from the fractional position: fy = 0.25 puts the four rows at
            // 1.25, 0.25, 0.75 and 1.75.
            const float wy = Cubic(std::fabs(fy - float(i)));
            // Rows and columns beyond the edge repeat the edge pixel, so the full 4 x 4 set of
            // weights is still used.
            const int r = std::clamp(yi + i, 0, w->height - 1);
            for (int j = -1; j <= 2; ++j) {
                const float wt = Cubic(std::fabs(fx - float(j))) * wy;
                const int c = std::clamp(xi + j, 0, w->width - 1);
                ws += wt;
                for (int ch = 0; ch < 4; ++ch) sum[ch] += wt * P(c, r, ch);
            }
        }
        // Dividing by the summed weights removes rounding drift; the threshold avoids dividing by
        // a sum near zero.
        for (int ch = 0; ch < 4; ++ch) out[ch] = ws > 0.001f ? sum[ch] / ws : sum[ch];
    }
    std::uint8_t v[4];
    // The negative cubic weights can push a result below 0 or above 255, and converting such a
    // float to a byte is undefined, so it is clamped first. The conversion truncates: 254.9
    // becomes 254.
    for (int ch = 0; ch < 4; ++ch)
        v[ch] = std::uint8_t(out[ch] < 0 ? 0 : (out[ch] > 255 ? 255 : out[ch]));
    return PF_Pixel{v[0], v[1], v[2], v[3]};
}

std::vector<float> Positions() {
    // The fixed seed gives every variant the same positions, so their timings are comparable.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> px(0, float(kWidth)), py(0, float(kHeight));
    // Holds 131,072 floats, that is 65,536 interleaved x, y pairs.
    std::vector<float> p(2 << 16);
    for (std::size_t i = 0; i < p.size(); i += 2) {
        p[i] = px(rng);
        p[i + 1] = py(rng);
    }
    return p;
}

void BM_Sampler8(benchmark::State& state) {
    TestWorld w(kWidth, kHeight, false);
    DrawBackground(w);
    const std::vector<float> pos = Positions();
    const bool bicubic = state.range(0) != 0, scalar = state.range(1) != 0;
    const Sampler8 fast = bicubic ? &SampleBicubic8 : &SampleBilinear8;
    for (auto _ : state) {
        unsigned acc = 0;
        for (std::size_t i = 0; i < pos.size(); i += 2) {
            const PF_Pixel p = scalar ? ScalarSample8(&w.def(), pos[i], pos[i + 1], bicubic)
                                      : fast(&w.def(), pos[i], pos[i + 1]);
            // Summing one channel keeps the sampler calls from being optimised away. The largest
            // sum, 65,536 * 255, fits in an unsigned.
            acc += p.red;
        }
        benchmark::DoNotOptimize(acc);
    }
    // One item is one sampled position, half the length of pos, so the report shows samples per
    // second.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pos.size() / 2));
}
BENCHMARK(BM_Sampler8)
    ->ArgNames({"bicubic", "scalar"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1});

}  // namespace
}  // namespace quellith::bench
