// The first half of a frame: from the host's records to the shape geometry
// (its smoothed coverage is made later, see optics_to_output.cpp).
#include "distance_field.h"
#include "render_settings.h"
#include "shape_geometry.h"
#include "stages.h"
#include "working_grid.h"

namespace quellith {

bool PrepareShape(Frame& f, PF_ParamDef* const params[]) {
    f.settings = ReadRenderSettings(params, *f.output);
    const RenderSettings& s = f.settings;
    // Sizes in 64 bits: a grid whose element count does not fit a signed
    // 32-bit count is refused here, before any pixel is read or written.
    const GridSize grid = WorkingGridSize(f.output->width, f.output->height, s.ssShift);
    f.gridWidth = grid.width;
    f.gridHeight = grid.height;

    f.coverage.Reset(f.alloc, int64_t(grid.width) * grid.height);
    const AlphaLayer alpha{reinterpret_cast<const std::uint8_t*>(f.input->data), f.input->rowbytes,
                           f.output->width, f.output->height, s.is16Bit};
    const CoverageExtent extent = ResampleCoverage(alpha, s.ssShift, f.coverage.data(), grid.width,
                                                   grid.height, f.alloc, f.simd);
    if (!BoxFromExtent(extent, grid.width, grid.height, s.ssFactor, &f.box)) return false;

    BuildDistanceField(f.coverage.data(), grid.width, grid.height, f.box, s.quality, s.ssFactor,
                       f.distField, f.alloc, f.simd);
    ComputeShapeMeasures(f, &extent.centroid);
    return true;
}

}  // namespace quellith
