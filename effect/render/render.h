#pragma once

#include "../pf_host.h"

namespace quellith {

// Renders one frame: the glass shaped by the input layer's alpha over the
// Source Layer. Returns 0 on every normal path; failures leave as exceptions.
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
              PF_LayerDef* output);

}  // namespace quellith
