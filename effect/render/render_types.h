// Types shared by the renderer's stages: the per-frame settings, the box,
// grid buffers and the frame context that the driver hands from stage to stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "../pf_host.h"

namespace quellith {

// Inclusive rectangle of grid pixels. minY > maxY selects no rows.
struct BBox {
    int32_t minX, minY, maxX, maxY;
};

// One render's parameter values in working units. Lengths ending in Px are in
// working-grid pixels (output height / 1080, times the supersample factor).
struct RenderSettings {
    int quality = 2;  // popup value: 1 Draft, 2 Standard, 3 High, 4 Ultra
    int ssShift = 0;
    int ssFactor = 1;
    float ssFactorF = 1.0f;
    bool is16Bit = false;
    float resScale = 1.0f;
    float strengthPx = 0, bevelScale = 1, ior = 1.5f, thicknessPx = 0;
    uint8_t tintColor[3] = {0, 0, 0};  // red, green, blue bytes
    float tintOpacity = 0, opacity = 1;
    float specularIntensity = 0, specularSoftness = 0, specularEdgeWidthPx = 0;
    float lightAngleRad = 0;
    uint8_t lightColor[3] = {0, 0, 0};
    float highlightDistance = 0, chromaAmount = 0;
    float featherPx = 0, edgeBlurPx = 0;
    int shadowEnable = 0;
    float shadowOpacity = 0, shadowDistancePx = 0, shadowSoftnessPx = 0;
};

// Where the render's working memory comes from. The default takes zeroed
// pages from the system (calloc: large blocks arrive as untouched zero pages,
// so only the pages a stage writes cost a fault). Tests substitute an
// allocator that fails at a chosen allocation. Allocate throws std::bad_alloc
// on failure; the memory is always zero-filled.
class BufferAllocator {
  public:
    virtual ~BufferAllocator() = default;
    virtual void* Allocate(std::size_t bytes) {
        void* p = std::calloc(bytes ? bytes : 1, 1);
        if (!p) throw std::bad_alloc();
        return p;
    }
    virtual void Release(void* p) noexcept { std::free(p); }
};

// A zero-filled float array owned by one render call; frees itself on every
// exit. Element counts are checked in 64 bits before anything is allocated.
class GridBuffer {
  public:
    GridBuffer() = default;
    GridBuffer(BufferAllocator& alloc, int64_t count) { Reset(alloc, count); }
    GridBuffer(const GridBuffer&) = delete;
    GridBuffer& operator=(const GridBuffer&) = delete;
    GridBuffer(GridBuffer&& o) noexcept : alloc_(o.alloc_), data_(o.data_), size_(o.size_) {
        o.data_ = nullptr;
        o.size_ = 0;
    }
    ~GridBuffer() { Free(); }

    // Releases any old array and allocates `count` zeroed floats.
    void Reset(BufferAllocator& alloc, int64_t count) {
        Free();
        if (count < 0 || uint64_t(count) > SIZE_MAX / sizeof(float)) throw std::bad_alloc();
        alloc_ = &alloc;
        data_ = static_cast<float*>(alloc.Allocate(std::size_t(count) * sizeof(float)));
        size_ = std::size_t(count);
    }
    void Free() noexcept {
        if (data_) alloc_->Release(data_);
        data_ = nullptr;
        size_ = 0;
    }

    float* data() { return data_; }
    const float* data() const { return data_; }
    std::size_t size() const { return size_; }
    float& operator[](std::size_t i) { return data_[i]; }
    const float& operator[](std::size_t i) const { return data_[i]; }
    explicit operator bool() const { return data_ != nullptr; }

  private:
    BufferAllocator* alloc_ = nullptr;
    float* data_ = nullptr;
    std::size_t size_ = 0;
};

// Element count of a width x height grid, or -1 when it does not fit a
// signed 32-bit count (such frames are refused before anything is touched).
inline int64_t GridElementCount(int64_t width, int64_t height) {
    if (width < 0 || height < 0) return -1;
    const int64_t n = width * height;
    return n > INT32_MAX ? -1 : n;
}

}  // namespace quellith
