// The frame after its shape is known: samplers, optics, blurs, highlights,
// shadow and output, in order, from the shape
// geometry to the finished output world.
#include <utility>

#include "compositing.h"
#include "glass_body.h"
#include "grid_reuse.h"
#include "highlights.h"
#include "refraction.h"
#include "stages.h"

namespace quellith {

void RenderOpticsToOutput(Frame& f) {
    const RenderSettings& s = f.settings;
    const int W = f.gridWidth, H = f.gridHeight;
    const BBox& box = f.box;

    // Samplers, scales and light direction, then the optics pass.
    const OpticsSetup optics = MakeOpticsSetup(s, f.geometry, W, H, *f.source);
    RefractSource(f, optics);

    // From here on the smoothed coverage and (after the highlights) the
    // normals are not read again. Shape geometry leaves each of them 0
    // outside the box, so once its box is cleared each serves as one of the
    // zero-filled buffers the later stages need: the results are the same,
    // and the frame faults in no new pages for them.

    // Body and edge blurs of the refracted planes. The edge blur keeps its
    // unblurred copy in the box of the smoothed coverage.
    BlurGlassBody(f);
    BlurGlassEdge(f, f.coverageSmooth ? f.coverageSmooth.data() : nullptr);

    // The highlight map.
    GridBuffer highlight =
        RenderHighlightMap(f, optics, ZeroedForReuse(f.coverageSmooth, box, W, H, f.alloc));

    // Composited in place: the refracted planes become the composite's colour
    // planes. They are 0 wherever the glass mask is below 0.01 (the optics and
    // the blurs write only glass pixels), which is where the shadow writes;
    // the glass shading reads and writes each glass pixel once, in place.
    CompositePlanes comp(std::move(f.refractR), std::move(f.refractG), std::move(f.refractB),
                         ZeroedForReuse(f.normalX, box, W, H, f.alloc));
    BBox written = box;
    if (ShadowEnabled(s)) {
        // Pixels under the glass are skipped: the shading pass replaces them whole.
        RenderShadow(f, optics, f.glassMask.data(), comp,
                     ZeroedForReuse(f.normalY, box, W, H, f.alloc));
        written = ShadowBox(s, box, W, H);
    }
    f.normalY.Free();
    f.coverage.Free();

    ShadeGlass(f, highlight.data(), comp);
    highlight.Free();
    f.glassMask.Free();
    f.distField.Free();

    WriteOutput(comp, W, H, s.ssShift, written, s.is16Bit, *f.output);
}

}  // namespace quellith
