// GaussianBlurChannel over the box of a 1920 x 1080 frame with a shape of
// about 60 %, fully masked, against OpenCV's GaussianBlur on a float image of
// the box's size with the same kernel size, single-threaded.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gaussian_blur.h"
#include "render_types.h"

#ifdef QUELLITH_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace quellith::bench {
namespace {

// Times an in-place Gaussian blur on a synthetic channel for several sigmas and instruction sets,
// with an OpenCV run as yardstick where that library is built in. Both sides read one constant
// scene, built on first use and shared by later runs. The in-place side works on its own copy and
// restores it between passes; the OpenCV side writes to a separate matrix, so its input needs no
// restoring.
constexpr int kWidth = 1920, kHeight = 1080;

// The box of an ellipse covering about 60 % of the frame, with its 40-pixel
// margins; the channel holds a smooth pattern.
struct BlurScene {
    BBox box{};
    std::vector<float> channel;
    BlurScene() : channel(std::size_t(kWidth) * kHeight) {
        // Truncation gives hw = 839 + 40 = 879 and hh = 471 + 40 = 511, so the box runs from (81,
        // 29) to (1839, 1051), inside the frame.
        const int hw = int(0.437f * kWidth) + 40, hh = int(0.437f * kHeight) + 40;
        box = BBox{kWidth / 2 - hw, kHeight / 2 - hh, kWidth / 2 + hw, kHeight / 2 + hh};
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                channel[std::size_t(y) * kWidth + x] =
                    0.5f + 0.5f * std::sin(0.05f * float(x)) * std::cos(0.03f * float(y));
    }
    // Both box bounds are inclusive, hence the + 1: 1839 - 81 + 1 = 1759 columns.
    int boxWidth() const { return box.maxX - box.minX + 1; }
    int boxHeight() const { return box.maxY - box.minY + 1; }
};
const BlurScene& TheScene() {
    static const BlurScene scene;
    return scene;
}

void RunBlur(benchmark::State& state, float sigma, SimdLevel level) {
    if (!SimdLevelAvailable(level)) {
        // SkipWithError only marks the run, so the return must follow to keep the unavailable code
        // from executing.
        state.SkipWithError("instruction set not available");
        return;
    }
    const BlurScene& s = TheScene();
    std::vector<float> data = s.channel;
    std::vector<float> mask(data.size(), 1.0f);
    BufferAllocator alloc;
    for (auto _ : state) {
        GaussianBlurChannelWithRule(data.data(), mask.data(), BlurMaskRule::kAtLeastOnePercent,
                                    kWidth, kHeight, sigma, s.box, alloc, level);
        benchmark::ClobberMemory();
        state.PauseTiming();
        // Without this, each pass would blur the previous result. The sizes match, so the vector
        // keeps its storage.
        data = s.channel;  // the same input every time
        state.ResumeTiming();
    }
    state.counters["box_px"] = double(s.boxWidth()) * s.boxHeight();
}

void BM_GaussianBlur(benchmark::State& state) {
    // Benchmark arguments are integers, so sigma travels in tenths: 54 means 5.4.
    RunBlur(state, float(state.range(0)) / 10.0f, SimdLevel(state.range(1)));
}
BENCHMARK(BM_GaussianBlur)
    ->ArgNames({"sigma_x10", "simd"})
    ->ArgsProduct({{10, 54, 200},
                   {int(SimdLevel::kAuto), int(SimdLevel::kSse2), int(SimdLevel::kAvx2),
                    int(SimdLevel::kAvx512)}})
    ->Unit(benchmark::kMillisecond);

#ifdef QUELLITH_HAVE_OPENCV
void BM_OpenCvGaussianBlur(benchmark::State& state) {
    cv::setNumThreads(1);
    const float sigma = float(state.range(0)) / 10.0f;
    const int ksize = GaussianKernelSize(sigma);
    const BlurScene& s = TheScene();
    cv::Mat src(s.boxHeight(), s.boxWidth(), CV_32F), dst(s.boxHeight(), s.boxWidth(), CV_32F);
    // Rows are copied singly because the channel's stride is the frame width, while the matrix is
    // only as wide as the box.
    for (int y = 0; y < src.rows; ++y)
        std::memcpy(src.ptr<float>(y),
                    &s.channel[std::size_t(y + s.box.minY) * kWidth + s.box.minX],
                    sizeof(float) * std::size_t(src.cols));
    for (auto _ : state) {
        cv::GaussianBlur(src, dst, cv::Size(ksize, ksize), sigma, sigma, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_OpenCvGaussianBlur)
    ->ArgNames({"sigma_x10"})
    ->Arg(54)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace quellith::bench
