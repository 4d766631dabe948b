// The effect's parameter set: positions in the host's parameter array and the
// one table that parameter setup registers and that every other user (the
// stand-in host's options, the documentation) reads.
#pragma once

#include <cstddef>

#include "pf_host.h"

enum ParamIndex {
    PARAM_INPUT = 0,
    PARAM_SOURCE_LAYER,
    PARAM_QUALITY,
    PARAM_REFRACTION_GROUP,
    PARAM_STRENGTH,
    PARAM_SCALE,
    PARAM_IOR,
    PARAM_REFRACTION_GROUP_END,
    PARAM_GLASS_BODY_GROUP,
    PARAM_THICKNESS,
    PARAM_TINT_COLOR,
    PARAM_TINT_OPACITY,
    PARAM_OPACITY,
    PARAM_GLASS_BODY_GROUP_END,
    PARAM_SPECULAR_GROUP,
    PARAM_SPECULAR_INTENSITY,
    PARAM_SPECULAR_SOFTNESS,
    PARAM_SPECULAR_EDGE_WIDTH,
    PARAM_LIGHT_ANGLE,
    PARAM_LIGHT_COLOR,
    PARAM_HIGHLIGHT_DISTANCE,
    PARAM_SPECULAR_GROUP_END,
    PARAM_CHROMATIC_GROUP,
    PARAM_CHROMATIC_AMOUNT,
    PARAM_CHROMATIC_GROUP_END,
    PARAM_EDGE_GROUP,
    PARAM_FEATHER,
    PARAM_EDGE_BLUR,
    PARAM_EDGE_GROUP_END,
    PARAM_SHADOW_GROUP,
    PARAM_SHADOW_ENABLE,
    PARAM_SHADOW_OPACITY,
    PARAM_SHADOW_DISTANCE,
    PARAM_SHADOW_SOFTNESS,
    PARAM_SHADOW_GROUP_END,
    PARAM_COUNT
};

namespace quellith {

// Quality popup values.
enum Quality { QUALITY_DRAFT = 1, QUALITY_STANDARD = 2, QUALITY_HIGH = 3, QUALITY_ULTRA = 4 };

// One registered parameter. Which fields apply depends on `type`:
// float sliders use the float fields and `precision`; the popup `choices`
// and `popupDefault`; colours `color` (alpha, red, green, blue); the angle
// `angleDegrees`; the checkbox `checkboxDefault`.
struct ParamEntry {
    ParamIndex index;
    PF_ParamType type;
    const char* name;  // "" for group ends
    double sliderDefault;
    float validMin, validMax;  // also the slider range
    A_short precision;
    const char* choices;  // popup items separated by "|"
    A_short popupDefault;
    A_short popupChoices;
    PF_Pixel color;
    int angleDegrees;
    A_long checkboxDefault;
    A_long diskId;
};

// Indices 1 to PARAM_COUNT - 1, in registration order.
extern const ParamEntry kParamTable[PARAM_COUNT - 1];
inline constexpr std::size_t kRegisteredParamCount = PARAM_COUNT - 1;

// Sets the value fields of `def` to the registered default, as a host hands
// the parameter to a render call (type included; the name is left alone).
void SetRenderDefault(const ParamEntry& entry, PF_ParamDef& def);

// Registers the parameter set with the host (parameter setup command).
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                   PF_LayerDef* output);

}  // namespace quellith
