// One render's parameter values, read from the host's parameter array and
// converted to working units.
#pragma once

#include "../pf_host.h"
#include "render_types.h"

namespace quellith {

// Reads every parameter by its index and converts it: sliders to float
// first, then single-precision arithmetic in a fixed order (value x resScale,
// then x ssFactor for the lengths ending in Px); resScale = output height /
// 1080; the angle from 16.16 fixed-point degrees to radians, turned by 90
// degrees. Colours stay bytes. The output world supplies the height and depth.
RenderSettings ReadRenderSettings(PF_ParamDef* const params[], const PF_LayerDef& output);

}  // namespace quellith
