// Large blocks straight from the system's page allocator, for the effect's
// frame planes and the host's worlds: on Linux whole 2 MiB pages at a 2 MiB
// boundary with transparent huge pages asked for (ordinary pages where the
// kernel declines the advice), on Windows VirtualAlloc. Blocks come zeroed.
// Header-only, so that the plug-in and the host, which share no library,
// take the same code.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#define QUELLITH_PAGE_BLOCKS_MMAP 1
#elif defined(_WIN32)
#ifndef NOMINMAX  // libstdc++ for MinGW may have set it already
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace quellith {

// Whether this system gives page blocks; where it does not (WebAssembly),
// callers take their memory from malloc.
#if defined(QUELLITH_PAGE_BLOCKS_MMAP) || defined(_WIN32)
inline constexpr bool kHavePageBlocks = true;
#else
inline constexpr bool kHavePageBlocks = false;
#endif

#if defined(QUELLITH_PAGE_BLOCKS_MMAP)
inline constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;
#endif

// The bytes a block asked for with `bytes` holds: whole huge pages on Linux.
inline std::size_t PageBlockBytes(std::size_t bytes) {
#if defined(QUELLITH_PAGE_BLOCKS_MMAP)
    return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
#else
    return bytes;
#endif
}

// A zeroed block of at least `bytes`, or null when the system cannot give
// one. The mapping is accounted like malloc's own large blocks (no
// MAP_NORESERVE), so a request the system cannot back fails here rather than
// at a later touch.
inline void* MapPageBlock(std::size_t bytes) noexcept {
#if defined(QUELLITH_PAGE_BLOCKS_MMAP)
    const std::size_t size = PageBlockBytes(bytes);
    if (size < bytes || size + kHugePageBytes < size) return nullptr;
    // One huge page more than needed, to cut an aligned block out of.
    void* raw = mmap(nullptr, size + kHugePageBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const std::size_t head = aligned - start, tail = kHugePageBytes - head;
    if (head) munmap(raw, head);
    if (tail) munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(block, size, MADV_HUGEPAGE);
#endif
    return block;
#elif defined(_WIN32)
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    (void)bytes;
    return nullptr;
#endif
}

// Gives back a block from MapPageBlock(bytes).
inline void UnmapPageBlock(void* block, std::size_t bytes) noexcept {
#if defined(QUELLITH_PAGE_BLOCKS_MMAP)
    munmap(block, PageBlockBytes(bytes));
#elif defined(_WIN32)
    (void)bytes;
    VirtualFree(block, 0, MEM_RELEASE);
#else
    (void)block, (void)bytes;
#endif
}

}  // namespace quellith
