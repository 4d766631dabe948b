// Buffers that collect a transfer of unknown length up to a fixed limit.
#pragma once

#include <algorithm>
#include <cstdint>

#include "paste_platform.h"

namespace nubrel {

// Appends length bytes unless the buffer would pass limit bytes (then false,
// the buffer as it was). The capacity doubles, but never past the limit: once
// half of it is reached the buffer takes the whole limit at once (pages not
// written cost no memory), so at most half the limit is ever copied and the
// buffer never reserves more than the limit.
inline bool AppendWithinLimit(Bytes* buffer, const unsigned char* data, std::size_t length,
                              std::uint64_t limit) {
    if (length > limit || buffer->size() > limit - length) return false;
    const std::size_t needed = buffer->size() + length;
    if (needed > buffer->capacity()) {
        std::uint64_t grown =
            std::max<std::uint64_t>({buffer->capacity() * 2ull, needed, 1u << 16});
        if (grown > limit / 2) grown = limit;
        buffer->reserve(static_cast<std::size_t>(grown));
    }
    buffer->insert(buffer->end(), data, data + length);
    return true;
}

}  // namespace nubrel
