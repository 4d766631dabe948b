// The render driver: Source Layer checkout, pass-through and empty-shape
// exits, the settings, and the stages in order.
#include "render.h"

#include <cstring>

#include "../params.h"
#include "distance_field.h"
#include "frame.h"
#include "render_settings.h"
#include "render_types.h"
#include "shape_geometry.h"
#include "working_grid.h"

namespace quellith {
namespace {

// Checks the Source Layer record in when the render call ends, however it
// ends (a failed checkout included); the host's result is not used.
class SourceCheckin {
  public:
    SourceCheckin(PF_InData* in_data, PF_ParamDef* record) : in_(in_data), record_(record) {}
    ~SourceCheckin() { in_->inter.checkin_param(in_->effect_ref, record_); }
    SourceCheckin(const SourceCheckin&) = delete;
    SourceCheckin& operator=(const SourceCheckin&) = delete;

  private:
    PF_InData* in_;
    PF_ParamDef* record_;
};

std::size_t PixelRowBytes(const PF_LayerDef& world) {
    return std::size_t(world.width) * ((world.world_flags & PF_WorldFlag_DEEP) ? 8 : 4);
}

// Output row y starts at data + y x rowbytes (rows may be padded).
char* OutputRow(PF_LayerDef& world, A_long y) {
    return reinterpret_cast<char*>(world.data) + std::ptrdiff_t(y) * world.rowbytes;
}

void CopyInputToOutput(const PF_LayerDef& input, PF_LayerDef& output) {
    if (output.width < 1) return;
    const std::size_t bytes = PixelRowBytes(output);
    for (A_long y = 0; y < output.height; ++y) {
        const char* src =
            reinterpret_cast<const char*>(input.data) + std::ptrdiff_t(y) * input.rowbytes;
        std::memcpy(OutputRow(output, y), src, bytes);
    }
}

// Transparent black over every output pixel; row padding is left alone.
void ClearOutput(PF_LayerDef& output) {
    if (output.width < 1) return;
    const std::size_t bytes = PixelRowBytes(output);
    for (A_long y = 0; y < output.height; ++y) std::memset(OutputRow(output, y), 0, bytes);
}

}  // namespace

PF_Err RenderWithAllocator(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[],
                           PF_LayerDef* output, BufferAllocator& alloc) {
    PF_ParamDef source;
    std::memset(&source, 0, sizeof source);
    const PF_Err checkout = in_data->inter.checkout_param(in_data->effect_ref, PARAM_SOURCE_LAYER,
                                                          in_data->current_time, in_data->time_step,
                                                          in_data->time_scale, &source);
    const SourceCheckin checkin(in_data, &source);
    const PF_LayerDef& input = params[PARAM_INPUT]->u.ld;
    const PF_LayerDef& layer = source.u.ld;
    if (checkout != PF_Err_NONE || !layer.data || layer.width < 1 || layer.height < 1) {
        CopyInputToOutput(input, *output);
        return PF_Err_NONE;
    }

    // Every buffer of the frame lives in `frame` and is released with it.
    Frame frame(alloc);
    frame.settings = ReadRenderSettings(params, *output);
    const RenderSettings& s = frame.settings;
    // Sizes in 64 bits: a grid whose element count does not fit a signed
    // 32-bit count is refused here, before any pixel is read or written.
    const GridSize grid = WorkingGridSize(output->width, output->height, s.ssShift);
    frame.gridWidth = grid.width;
    frame.gridHeight = grid.height;
    frame.input = &input;
    frame.source = &layer;
    frame.output = output;

    frame.coverage.Reset(alloc, int64_t(grid.width) * grid.height);
    const AlphaLayer alpha{reinterpret_cast<const std::uint8_t*>(input.data), input.rowbytes,
                           output->width, output->height, s.is16Bit};
    const CoverageExtent extent =
        ResampleCoverage(alpha, s.ssShift, frame.coverage.data(), grid.width, grid.height, alloc);
    if (!BoxFromExtent(extent, grid.width, grid.height, s.ssFactor, &frame.box)) {
        ClearOutput(*output);
        return PF_Err_NONE;
    }

    BuildDistanceField(frame.coverage.data(), grid.width, grid.height, frame.box, s.quality,
                       s.ssFactor, frame.distField, alloc);
    ComputeShapeGeometry(frame);
    RenderOpticsToOutput(frame);
    return PF_Err_NONE;
}

PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
              PF_LayerDef* output) {
    BufferAllocator alloc;
    return RenderWithAllocator(in_data, out_data, params, output, alloc);
}

}  // namespace quellith
