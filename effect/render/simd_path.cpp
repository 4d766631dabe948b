#include "simd_path.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace quellith {
namespace {

// -1: nothing forced; otherwise the forced SimdPath.
std::atomic<int> forcedPath{-1};

bool ProcessorRunsAvx2() {
#if defined(QUELLITH_AVX2_KERNELS)
    // GCC's and clang's check includes the system's saving of the wide
    // registers (XGETBV), not only the instruction set.
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

SimdPath DetectedPath() {
    static const SimdPath detected = [] {
        const char* asked = std::getenv("QUELLITH_SIMD");
        if (asked && std::strcmp(asked, "sse2") == 0) return SimdPath::kSse2;
        return ProcessorRunsAvx2() ? SimdPath::kAvx2 : SimdPath::kSse2;
    }();
    return detected;
}

}  // namespace

bool SimdPathAvailable(SimdPath path) {
    if (path == SimdPath::kSse2) return true;
    static const bool avx2 = ProcessorRunsAvx2();
    return avx2;
}

SimdPath ChooseSimdPath() {
    const int forced = forcedPath.load(std::memory_order_relaxed);
    if (forced >= 0) return SimdPath(forced);
    return DetectedPath();
}

void ForceSimdPath(SimdPath path) {
    forcedPath.store(SimdPathAvailable(path) ? int(path) : int(SimdPath::kSse2),
                     std::memory_order_relaxed);
}

void ReleaseSimdPath() { forcedPath.store(-1, std::memory_order_relaxed); }

}  // namespace quellith
