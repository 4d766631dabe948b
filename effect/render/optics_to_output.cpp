// The frame after its shape is known: optics, highlights, blurs, glass
// shading, shadow and output, in order, from the shape geometry to the
// finished output world.
//
// The glass mask is the coverage itself: every stage asks only whether a
// pixel's coverage reaches 0.01 and, where it does, reads its value. At most
// seven grid planes are alive at once (coverage, distance field, smoothed
// coverage, highlight map, three colour planes). A plane that is no longer
// read, and that is 0 outside the box, is handed on, its box uncleared, to
// a pass that sets every box pixel (the alpha plane, the shadow's density
// map): the results are the same, and the frame faults in no new pages and
// clears no box for it.
#include <cstdint>
#include <utility>

#include "composite_planes.h"
#include "glass_body.h"
#include "glass_shading.h"
#include "highlights.h"
#include "output.h"
#include "refraction.h"
#include "shadow.h"
#include "stages.h"

namespace quellith {

void RenderOpticsToOutput(Frame& f) {
    const RenderSettings& s = f.settings;
    const int W = f.gridWidth, H = f.gridHeight;
    const BBox& box = f.box;

    // Samplers, scales and light direction, then the optics pass.
    const OpticsSetup optics = MakeOpticsSetup(s, f.geometry, W, H, *f.source);
    RefractSource(f, optics);

    // The highlight map reads the normals from the smoothed coverage, so it
    // comes before the edge blur takes that plane as its scratch.
    GridBuffer highlight = RenderHighlightMap(f, optics);

    // Body and edge blurs of the refracted planes.
    BlurGlassBody(f);
    BlurGlassEdge(f, f.coverageSmooth.data());

    // Composited in place: the refracted planes become the composite's colour
    // planes. They are 0 wherever coverage is below 0.01 (the optics and the
    // blurs write only glass pixels), which is where the shadow writes; the
    // glass shading reads and writes each glass pixel once, in place. Glass
    // and shadow write disjoint pixels, so the glass may go first.
    // The alpha plane is the smoothed coverage, 0 outside the box; its box
    // is not cleared, as the shading pass sets every box pixel's alpha.
    const int64_t count = int64_t(W) * int64_t(H);
    GridBuffer alpha = int64_t(f.coverageSmooth.size()) == count ? std::move(f.coverageSmooth)
                                                                 : GridBuffer(f.alloc, count);
    CompositePlanes comp(std::move(f.refractR), std::move(f.refractG), std::move(f.refractB),
                         std::move(alpha));
    ShadeGlass(f, highlight.data(), comp, true);
    f.distField.Free();

    BBox written = box;
    if (ShadowEnabled(s)) {
        // Pixels under the glass are skipped: the shading pass has replaced them whole.
        // The highlight map, 0 outside the box, becomes the density map.
        RenderShadow(f, optics, f.coverage.data(), comp, std::move(highlight));
        written = ShadowBox(s, box, W, H);
    }
    highlight.Free();
    f.coverage.Free();

    WriteOutput(comp, W, H, s.ssShift, written, s.is16Bit, *f.output, f.simd);
}

}  // namespace quellith
