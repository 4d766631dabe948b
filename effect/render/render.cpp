// Placeholder driver: passes the input through until the glass stages land.
#include "render.h"

#include <cstring>

#include "../params.h"
#include "render_types.h"

namespace quellith {

PF_Err RenderWithAllocator(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[],
                           PF_LayerDef* output, BufferAllocator&) {
    PF_ParamDef source;
    std::memset(&source, 0, sizeof source);
    in_data->inter.checkout_param(in_data->effect_ref, PARAM_SOURCE_LAYER, in_data->current_time,
                                  in_data->time_step, in_data->time_scale, &source);
    const PF_LayerDef& input = params[PARAM_INPUT]->u.ld;
    const std::size_t rowBytes =
        std::size_t(output->width) * ((output->world_flags & PF_WorldFlag_DEEP) ? 8 : 4);
    for (A_long y = 0; y < output->height; ++y) {
        std::memcpy(reinterpret_cast<char*>(output->data) + std::ptrdiff_t(y) * output->rowbytes,
                    reinterpret_cast<const char*>(input.data) + std::ptrdiff_t(y) * input.rowbytes,
                    rowBytes);
    }
    in_data->inter.checkin_param(in_data->effect_ref, &source);
    return PF_Err_NONE;
}

PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
              PF_LayerDef* output) {
    BufferAllocator alloc;
    return RenderWithAllocator(in_data, out_data, params, output, alloc);
}

}  // namespace quellith
