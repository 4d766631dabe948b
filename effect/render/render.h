#pragma once

#include "../pf_host.h"

namespace quellith {

class BufferAllocator;

// Renders one frame: the glass shaped by the input layer's alpha over the
// Source Layer. Returns 0 on every normal path; failures leave as exceptions.
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

// Render with every working buffer taken from `alloc` (tests inject failures
// through it). Render itself uses the default zeroed-page allocator.
PF_Err RenderWithAllocator(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                           PF_LayerDef* output, BufferAllocator& alloc);

}  // namespace quellith
