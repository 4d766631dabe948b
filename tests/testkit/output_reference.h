// The output pass written plainly, for the tests to compare the fast pass
// against and for the benchmarks to time beside it.
#pragma once

#include <cstddef>

#include "composite_planes.h"
#include "optics_fixtures.h"
#include "test_host.h"

namespace quellith::test {

// The output pass written plainly, one channel at a time: block means,
// scaling to full scale, cutting and truncation.
inline void ReferenceOutput(const CompositePlanes& comp, int gridW, int ss, bool deep,
                            TestWorld& out) {
    const float full = deep ? 32768.0f : 255.0f;
    const float reduction = 1.0f / float(ss * ss);
    const GridBuffer* planes[4] = {&comp.a, &comp.r, &comp.g, &comp.b};
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            for (int c = 0; c < 4; ++c) {
                float sum = 0.0f;
                for (int r = 0; r < ss; ++r)
                    for (int k = 0; k < ss; ++k)
                        sum += (*planes[c])[std::size_t((y * ss + r) * gridW + x * ss + k)];
                const int v = RefToChannel(sum * reduction * full, full);
                if (deep)
                    (&out.Px16(x, y).alpha)[c] = A_u_short(v);
                else
                    (&out.Px8(x, y).alpha)[c] = A_u_char(v);
            }
}

}  // namespace quellith::test
