// The composite planes: what the glass shading and shadow passes write and
// the output pass reads.
#pragma once

#include <utility>

#include "render_types.h"

namespace quellith {

// Straight (not premultiplied) colour and alpha on the working grid, 0..1.
// The glass shading pass writes glass pixels, the shadow pass the pixels
// around them, the output pass reads them; every other pixel stays 0.
struct CompositePlanes {
    CompositePlanes(BufferAllocator& alloc, int64_t count)
        : r(alloc, count), g(alloc, count), b(alloc, count), a(alloc, count) {}
    // Takes over four grid buffers: zero-filled ones, or (shading in place)
    // the refracted planes as r, g and b.
    CompositePlanes(GridBuffer zr, GridBuffer zg, GridBuffer zb, GridBuffer za)
        : r(std::move(zr)), g(std::move(zg)), b(std::move(zb)), a(std::move(za)) {}
    GridBuffer r, g, b, a;
};

}  // namespace quellith
