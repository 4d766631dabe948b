// The default BufferAllocator: zeroed pages from the system, the thin
// platform part of the renderer.
#include <cstdint>
#include <cstdlib>

#include "zeroed_array.h"

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#define QUELLITH_HUGE_PAGES 1
#endif

#if defined(_WIN32)
#ifndef NOMINMAX  // libstdc++ for MinGW may have set it already
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#elif defined(QUELLITH_HUGE_PAGES)
#include <sys/mman.h>
#endif

namespace quellith {
namespace {

// Blocks from this size up come from the page allocator; smaller ones from
// calloc. A frame's grid planes are megabytes; kernels and lines are small.
constexpr std::size_t kPageBlockMin = std::size_t(1) << 20;

#if defined(QUELLITH_HUGE_PAGES)
constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t RoundUp(std::size_t bytes, std::size_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

// Maps `bytes` (rounded up to whole 2 MiB pages) at a 2 MiB boundary, and
// asks for transparent huge pages there. Where the kernel refuses the advice
// the block stays an ordinary zero-page mapping. The mapping is accounted
// like calloc's own large blocks (no MAP_NORESERVE), so a request the system
// cannot back fails here, as std::bad_alloc, rather than at a later touch.
void* MapHugeAligned(std::size_t bytes) {
    const std::size_t size = RoundUp(bytes, kHugePage);
    if (size < bytes || size + kHugePage < size) throw std::bad_alloc();
    void* raw =
        mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = RoundUp(start, kHugePage);
    const std::size_t head = aligned - start, tail = kHugePage - head;
    if (head) munmap(raw, head);
    if (tail) munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(p, size, MADV_HUGEPAGE);
#endif
    return p;
}
#endif

}  // namespace

void* BufferAllocator::Allocate(std::size_t bytes) {
#if defined(QUELLITH_HUGE_PAGES)
    if (bytes >= kPageBlockMin) return MapHugeAligned(bytes);
#elif defined(_WIN32)
    if (bytes >= kPageBlockMin) {
        void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!p) throw std::bad_alloc();
        return p;
    }
#endif
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void BufferAllocator::Release(void* p, std::size_t bytes) noexcept {
    if (!p) return;
#if defined(QUELLITH_HUGE_PAGES)
    if (bytes >= kPageBlockMin) {
        munmap(p, RoundUp(bytes, kHugePage));
        return;
    }
#elif defined(_WIN32)
    if (bytes >= kPageBlockMin) {
        VirtualFree(p, 0, MEM_RELEASE);
        return;
    }
#endif
    (void)bytes;
    std::free(p);
}

}  // namespace quellith
