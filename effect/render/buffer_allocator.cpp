// The default BufferAllocator: zeroed pages from the system, the thin
// platform part of the renderer.
#include <cstdlib>
#include <new>

#include "page_blocks.h"
#include "zeroed_array.h"

namespace quellith {
namespace {

// Blocks from this size up come from the page allocator; smaller ones from
// calloc. A frame's grid planes are megabytes; kernels and lines are small.
constexpr std::size_t kPageBlockMin = std::size_t(1) << 20;

}  // namespace

void* BufferAllocator::Allocate(std::size_t bytes) {
    if (kHavePageBlocks && bytes >= kPageBlockMin) {
        void* p = MapPageBlock(bytes);
        if (!p) throw std::bad_alloc();
        return p;
    }
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void BufferAllocator::Release(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (kHavePageBlocks && bytes >= kPageBlockMin) {
        UnmapPageBlock(p, bytes);
        return;
    }
    std::free(p);
}

}  // namespace quellith
