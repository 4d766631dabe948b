/*
 * Turns the host's parameter array into the one settings record a render works from. The quality
 * choice and the output height are resolved first, because the lambda that scales pixel lengths
 * reads both from the partly filled record. Percentages then become fractions, and the light angle
 * becomes radians.
 */
#include "render_settings.h"

#include "../params.h"
#include "render_math.h"

namespace quellith {
namespace {

// The index must name a float slider: the union member is read without a check of the parameter's
// type.
float Slider(PF_ParamDef* const params[], ParamIndex i) {
    return static_cast<float>(params[i]->u.fs_d.value);
}

void ColorBytes(PF_ParamDef* const params[], ParamIndex i, uint8_t (&rgb)[3]) {
    const PF_Pixel& c = params[i]->u.cd.value;  // the alpha byte is not used
    rgb[0] = c.red;
    rgb[1] = c.green;
    rgb[2] = c.blue;
}

}  // namespace

// The thresholds rely on the quality constants rising in order, so a value below Standard acts as
// Draft and one above Ultra as Ultra.
QualityChoices ResolveQuality(int quality) {
    QualityChoices q;
    q.exactDistance = quality >= QUALITY_STANDARD;
    q.smoothDistance = quality >= QUALITY_HIGH;
    q.bicubicSampling = quality >= QUALITY_HIGH;
    q.ssShift = quality >= QUALITY_ULTRA ? 1 : 0;
    return q;
}

RenderSettings ReadRenderSettings(PF_ParamDef* const params[], const PF_LayerDef& output) {
    RenderSettings s;
    s.quality = ResolveQuality(params[PARAM_QUALITY]->u.pd.value);
    s.ssShift = s.quality.ssShift;
    s.ssFactor = 1 << s.ssShift;
    s.ssFactorF = static_cast<float>(s.ssFactor);
    s.is16Bit = (output.world_flags & PF_WorldFlag_DEEP) != 0;
    s.resScale = static_cast<float>(output.height) / 1080.0f;

    // A length in grid pixels: reference-frame pixels scaled to this output,
    // then to the grid (twice the output at Ultra), in that order.
    const auto px = [&](ParamIndex i) { return (Slider(params, i) * s.resScale) * s.ssFactorF; };

    // At an output height of 2160 and Ultra, a slider value of 10 gives 10 x 2 x 2 = 40 grid
    // pixels.
    s.strengthPx = px(PARAM_STRENGTH);
    s.bevelScale = Slider(params, PARAM_SCALE) / 100.0f;
    s.ior = Slider(params, PARAM_IOR);
    s.thicknessPx = px(PARAM_THICKNESS);
    ColorBytes(params, PARAM_TINT_COLOR, s.tintColor);
    s.tintOpacity = Slider(params, PARAM_TINT_OPACITY) / 100.0f;
    s.opacity = Slider(params, PARAM_OPACITY) / 100.0f;
    // Intensity and softness keep the slider's own units, unlike the opacities.
    s.specularIntensity = Slider(params, PARAM_SPECULAR_INTENSITY);
    s.specularSoftness = Slider(params, PARAM_SPECULAR_SOFTNESS);
    s.specularEdgeWidthPx = px(PARAM_SPECULAR_EDGE_WIDTH);
    // Scaled in double, then everything in float.
    const float degrees =
        static_cast<float>(DegreesFromFixed(params[PARAM_LIGHT_ANGLE]->u.ad.value));
    // An angle of 0 degrees gives about 1.5708, and -90 gives 0.
    s.lightAngleRad = ((degrees + 90.0f) * 3.1415927f) / 180.0f;
    ColorBytes(params, PARAM_LIGHT_COLOR, s.lightColor);
    s.highlightDistance = Slider(params, PARAM_HIGHLIGHT_DISTANCE);
    s.chromaAmount = Slider(params, PARAM_CHROMATIC_AMOUNT);
    s.featherPx = px(PARAM_FEATHER);
    s.edgeBlurPx = px(PARAM_EDGE_BLUR);
    s.shadowEnable = params[PARAM_SHADOW_ENABLE]->u.bd.value;
    s.shadowOpacity = Slider(params, PARAM_SHADOW_OPACITY) / 100.0f;
    s.shadowDistancePx = px(PARAM_SHADOW_DISTANCE);
    s.shadowSoftnessPx = px(PARAM_SHADOW_SOFTNESS);
    return s;
}

}  // namespace quellith
