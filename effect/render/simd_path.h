// Which vector width the renderer's hot loops use: four lanes (SSE2, every
// x86-64 processor and the WebAssembly build) or eight (AVX2). Both paths
// compute every lane with the same operations in the same order, so a frame
// has the same bits on either; the wider path only takes fewer instructions.
// The path is chosen once per render call (Frame::simd) from what the
// processor reports.
#pragma once

#include <cstdint>

#include "gaussian_blur.h"

// The eight-lane kernels exist in x86-64 builds by GCC or clang (the
// WebAssembly build keeps its 128-bit paths only).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__EMSCRIPTEN__)
#define QUELLITH_AVX2_KERNELS 1
#endif

namespace quellith {

enum class SimdPath : std::uint8_t { kSse2, kAvx2 };

// The path for a render call: the forced one when tests or benchmarks have
// forced one, otherwise the widest the processor runs (worked out once per
// process). The environment variable QUELLITH_SIMD=sse2 (read once, with the
// processor's report) keeps a whole process on four lanes, for the golden
// frames and the stand-in host's comparisons; QUELLITH_SIMD=avx2 asks for
// eight lanes, which are used only where the processor runs them.
SimdPath ChooseSimdPath();

// Whether the processor (and the build) can run `path`.
bool SimdPathAvailable(SimdPath path);

// For tests and benchmarks: makes ChooseSimdPath return `path` (when
// available) in every thread until ReleaseSimdPath. An atomic value: render
// calls running meanwhile see one path or the other, each whole.
void ForceSimdPath(SimdPath path);
void ReleaseSimdPath();

// The blur's instruction set on a path: four lanes, or the blur's widest.
inline SimdLevel BlurLevel(SimdPath path) {
    return path == SimdPath::kSse2 ? SimdLevel::kSse2 : SimdLevel::kAuto;
}

}  // namespace quellith
