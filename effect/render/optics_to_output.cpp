// The frame after its shape is known: optics, blurs, smoothed coverage,
// highlights, glass shading, shadow and output, in order, from the shape
// geometry to the finished output world.
//
// The glass mask is the coverage itself: every stage asks only whether a
// pixel's coverage reaches 0.01 and, where it does, reads its value. At most
// six grid planes are alive at once (coverage, distance field, three colour
// planes, and one plane that is in turn the edge blur's scratch, the
// smoothed coverage and the highlight map); the shadow pass holds five, the
// coverage becoming its density map (see RenderShadowOnCoverage). A plane
// that is no longer read, and that is 0 outside the box, is handed on, its
// box uncleared, to a pass that sets every box pixel it reads (the smoothed
// coverage, the highlight map, the alpha plane): the results
// are the same, and the frame faults in no new pages and clears no box for it.
#include <cstdint>
#include <utility>

#include "composite_planes.h"
#include "glass_body.h"
#include "glass_shading.h"
#include "highlights.h"
#include "output.h"
#include "refraction.h"
#include "shadow.h"
#include "shape_geometry.h"
#include "stages.h"

namespace quellith {

void RenderOpticsToOutput(Frame& f) {
    const RenderSettings& s = f.settings;
    const int W = f.gridWidth, H = f.gridHeight;
    const BBox& box = f.box;

    // Samplers, scales and light direction, then the optics pass.
    const OpticsSetup optics = MakeOpticsSetup(s, f.geometry, W, H, *f.source);
    RefractSource(f, optics);

    // The body blur, then the edge blur with a scratch plane of its own;
    // only the highlight map reads the smoothed coverage (its normals), so
    // the smoothing waits for that plane, which is 0 outside the box.
    const int64_t count = int64_t(W) * int64_t(H);
    BlurGlassBody(f);
    GridBuffer scratch(f.alloc, count);
    BlurGlassEdge(f, scratch.data());
    // A frame that holds a smoothed coverage already (tests give their own)
    // keeps it.
    if (!f.coverageSmooth)
        SmoothCoverage(f, std::move(scratch));
    else
        scratch.Free();
    GridBuffer highlight = RenderHighlightMapInPlace(f, optics);

    // Composited in place: the refracted planes become the composite's colour
    // planes. They are 0 wherever coverage is below 0.01 (the optics and the
    // blurs write only glass pixels), which is where the shadow writes; the
    // glass shading reads and writes each glass pixel once, in place. Glass
    // and shadow write disjoint pixels, so the glass may go first.
    // The alpha plane is the distance field, 0 outside the box: the shading
    // pass reads each box pixel's distance and then sets its alpha.
    GridBuffer alpha =
        int64_t(f.distField.size()) == count ? std::move(f.distField) : GridBuffer(f.alloc, count);
    CompositePlanes comp(std::move(f.refractR), std::move(f.refractG), std::move(f.refractB),
                         std::move(alpha));
    ShadeGlass(f, highlight.data(), comp, true);
    f.distField.Free();

    highlight.Free();

    BBox written = box;
    if (ShadowEnabled(s)) {
        // Pixels under the glass are skipped: the shading pass has replaced them whole.
        // The coverage, 0 outside the box, becomes the density map, so the
        // shadow pass holds five planes (no highlight map, no copy).
        RenderShadowOnCoverage(f, optics, std::move(f.coverage), true, comp);
        written = ShadowBox(s, box, W, H);
    }
    f.coverage.Free();

    WriteOutput(comp, W, H, s.ssShift, written, s.is16Bit, *f.output, f.simd);
}

}  // namespace quellith
