// The render driver: the host's records in and out (Source Layer checkout
// and check-in, pass-through without a Source Layer, a transparent frame
// without a shape), and between them the frame's two halves from stages.h.
#include "render.h"

#include <cstring>

#include "../params.h"
#include "stages.h"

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
    frame.input = &input;
    frame.source = &layer;
    frame.output = output;
    if (!PrepareShape(frame, params)) {
        ClearOutput(*output);
        return PF_Err_NONE;
    }
    RenderOpticsToOutput(frame);
    return PF_Err_NONE;
}

PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
              PF_LayerDef* output) {
    BufferAllocator alloc;
    return RenderWithAllocator(in_data, out_data, params, output, alloc);
}

}  // namespace quellith
