// Reuse of a finished grid buffer as a new zero-filled one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "render_types.h"

namespace quellith {

// Hands `used` on as a zero-filled grid buffer for a new use. Its elements
// outside `box` must already be 0 (as every plane of the frame is): only the
// box is cleared, and pages already mapped are reused instead of new ones
// being faulted in and zeroed. A missing buffer, or one of another size, is
// replaced by a fresh allocation. `used` is empty afterwards.
inline GridBuffer ZeroedForReuse(GridBuffer& used, const BBox& box, int gridWidth, int gridHeight,
                                 BufferAllocator& alloc) {
    const int64_t count = int64_t(gridWidth) * int64_t(gridHeight);
    if (!used || int64_t(used.size()) != count) {
        used.Free();
        return GridBuffer(alloc, count);
    }
    if (box.minX <= box.maxX) {
        const std::size_t bytes = std::size_t(box.maxX - box.minX + 1) * sizeof(float);
        for (int y = box.minY; y <= box.maxY; ++y)
            std::memset(
                used.data() + std::size_t(y) * std::size_t(gridWidth) + std::size_t(box.minX), 0,
                bytes);
    }
    return GridBuffer(std::move(used));
}

}  // namespace quellith
