// Distance field at 1920 x 1080 against OpenCV's exact distance transform,
// single-threaded, on a filled shape covering about 60 % of the frame; and
// the exact transform on the grid of a 3840 x 2160 Ultra frame (7680 x 4320,
// lines longer than 4096).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "distance_field.h"
#include "render_types.h"
#include "working_grid.h"

#ifdef QUELLITH_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace quellith::bench {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kTallWidth = 7680, kTallHeight = 4320;

// Coverage of a filled ellipse with anti-aliased rim, about 60 % of the frame.
std::vector<float> ShapeCoverage(int width = kWidth, int height = kHeight) {
    std::vector<float> cov(std::size_t(width) * height, 0.0f);
    const float cx = 0.5f * width, cy = 0.5f * height;
    const float rx = 0.437f * width, ry = 0.437f * height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float dx = (float(x) - cx) / rx, dy = (float(y) - cy) / ry;
            const float d = (std::sqrt(dx * dx + dy * dy) - 1.0f) * std::min(rx, ry);
            cov[std::size_t(y) * width + x] = std::fmin(1.0f, std::fmax(0.0f, 0.5f - d));
        }
    return cov;
}

// Recycles blocks of the same size, zero-filling them again: measures the
// transform itself rather than the first touch of fresh pages.
class RecyclingAllocator : public BufferAllocator {
  public:
    ~RecyclingAllocator() override {
        for (auto& entry : free_) BufferAllocator::Release(entry.second, entry.first);
    }
    void* Allocate(std::size_t bytes) override {
        auto it = free_.find(bytes);
        if (it == free_.end()) return BufferAllocator::Allocate(bytes);
        void* p = it->second;
        free_.erase(it);
        sizes_[p] = bytes;
        std::memset(p, 0, bytes);
        return p;
    }
    void Release(void* p, std::size_t bytes) noexcept override {
        auto it = sizes_.find(p);
        if (it == sizes_.end()) {
            BufferAllocator::Release(p, bytes);
            return;
        }
        free_.emplace(it->second, p);
        sizes_.erase(it);
    }

  private:
    std::multimap<std::size_t, void*> free_;
    std::map<void*, std::size_t> sizes_;
};

struct Scene {
    int width, height;
    std::vector<float> coverage = ShapeCoverage(width, height);
    BBox box{};
    Scene(int w, int h) : width(w), height(h) { FindBox(coverage.data(), w, h, 1, &box); }
};
const Scene& TheScene() {
    static const Scene scene(kWidth, kHeight);
    return scene;
}
const Scene& TallScene() {
    static const Scene scene(kTallWidth, kTallHeight);
    return scene;
}

void RunDistanceField(benchmark::State& state, BufferAllocator& alloc, int quality,
                      const Scene& s = TheScene()) {
    for (auto _ : state) {
        GridBuffer field;
        BuildDistanceField(s.coverage.data(), s.width, s.height, s.box, ResolveQuality(quality), 1,
                           field, alloc);
        benchmark::DoNotOptimize(field.data());
    }
}

// Exact transform, memory recycled: the comparison with OpenCV below.
void BM_DistanceFieldExact(benchmark::State& state) {
    RecyclingAllocator alloc;
    RunDistanceField(state, alloc, 2);
}
BENCHMARK(BM_DistanceFieldExact)->Unit(benchmark::kMillisecond);

// The same with fresh zeroed pages every time, as in a render.
void BM_DistanceFieldExactFreshPages(benchmark::State& state) {
    BufferAllocator alloc;
    RunDistanceField(state, alloc, 2);
}
BENCHMARK(BM_DistanceFieldExactFreshPages)->Unit(benchmark::kMillisecond);

// Exact transform on the 4K Ultra grid, memory recycled.
void BM_DistanceFieldExactTall(benchmark::State& state) {
    RecyclingAllocator alloc;
    RunDistanceField(state, alloc, 2, TallScene());
}
BENCHMARK(BM_DistanceFieldExactTall)->Unit(benchmark::kMillisecond);

// Differs from BM_DistanceFieldExact only in the quality number, 1 instead of 2.
void BM_DistanceFieldChamfer(benchmark::State& state) {
    RecyclingAllocator alloc;
    RunDistanceField(state, alloc, 1);
}
BENCHMARK(BM_DistanceFieldChamfer)->Unit(benchmark::kMillisecond);

void BM_DistanceFieldSmoothed(benchmark::State& state) {
    RecyclingAllocator alloc;
    RunDistanceField(state, alloc, 3);
}
BENCHMARK(BM_DistanceFieldSmoothed)->Unit(benchmark::kMillisecond);

#ifdef QUELLITH_HAVE_OPENCV
void BM_OpenCvDistanceTransformPrecise(benchmark::State& state) {
    // This setting is global to OpenCV in the process, not local to this benchmark.
    cv::setNumThreads(1);
    const Scene& s = TheScene();
    cv::Mat mask(kHeight, kWidth, CV_8U);
    // OpenCV measures from each nonzero pixel to the nearest zero one, so the shape must be the
    // nonzero part. The soft rim is cut at one half, and exactly 0.5 counts as outside.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            mask.at<unsigned char>(y, x) = s.coverage[std::size_t(y) * kWidth + x] > 0.5f ? 255 : 0;
    cv::Mat dist(kHeight, kWidth, CV_32F);
    for (auto _ : state) {
        cv::distanceTransform(mask, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
        benchmark::DoNotOptimize(dist.data);
    }
}
BENCHMARK(BM_OpenCvDistanceTransformPrecise)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace quellith::bench
