/*
 * Defines the effect's parameters as one compile-time table and registers them with the host.
 * Small maker functions build the rows, each filling the fields its type uses and zeroing the
 * rest, and a static assertion ties row positions to the ParamIndex values. ParamsSetup walks the
 * table, turns each row into a cleared PF_ParamDef and passes it to the host's add_param callback.
 * SetRenderDefault holds the mapping from row to current value, so registration and callers that
 * imitate a render call agree on the defaults.
 */
#include "params.h"

#include <cstring>

#include "render/render_math.h"

namespace quellith {

namespace {

// One maker per parameter type, so that every value lands in its own field.
constexpr ParamEntry Layer(ParamIndex index, const char* name) {
    return {index, PF_Param_LAYER, name, 0, 0, 0, 0, nullptr, 0, 0, {}, 0, 0, 0};
}
// `choices`: the items separated by "|", `count` of them; `dflt` counts from 1.
constexpr ParamEntry Popup(ParamIndex index, const char* name, const char* choices, A_short count,
                           A_short dflt) {
    return {index, PF_Param_POPUP, name, 0, 0, 0, 0, choices, dflt, count, {}, 0, 0, 0};
}
// Takes whole degrees; the conversion to 16.16 waits until SetRenderDefault, where -45 becomes -45
// * 65536 = -2949120.
constexpr ParamEntry Angle(ParamIndex index, const char* name, int degrees) {
    return {index, PF_Param_ANGLE, name, 0, 0, 0, 0, nullptr, 0, 0, {}, degrees, 0, 0};
}
// Checkboxes, like sliders, carry their own index as disk id.
constexpr ParamEntry Checkbox(ParamIndex index, const char* name, A_long dflt) {
    return {index, PF_Param_CHECKBOX, name, 0, 0, 0, 0, nullptr, 0, 0, {}, 0, dflt, index};
}
// A group start needs a matching GroupEnd row further down; the parameters between the two form
// the group.
constexpr ParamEntry Group(ParamIndex index, const char* name) {
    return {index, PF_Param_GROUP_START, name, 0, 0, 0, 0, nullptr, 0, 0, {}, 0, 0, 0};
}
constexpr ParamEntry GroupEnd(ParamIndex index) {
    return {index, PF_Param_GROUP_END, "", 0, 0, 0, 0, nullptr, 0, 0, {}, 0, 0, 0};
}
// Sliders carry their own index as disk id; the valid range is also the slider range.
constexpr ParamEntry Slider(ParamIndex index, const char* name, double dflt, float lo, float hi,
                            A_short precision = 1) {
    // The disk id equals the enum position, so inserting or moving an entry in ParamIndex changes
    // the ids of the sliders and checkboxes after it.
    return {index, PF_Param_FLOAT_SLIDER, name, dflt, lo, hi, precision, nullptr, 0, 0, {}, 0, 0,
            index};
}
// PF_Pixel stores alpha first, hence the leading 255 (opaque) before red, green and blue.
constexpr ParamEntry Color(ParamIndex index, const char* name, A_u_char r, A_u_char g, A_u_char b) {
    return {index, PF_Param_COLOR, name, 0, 0, 0, 0, nullptr, 0, 0, {255, r, g, b}, 0, 0, 0};
}

}  // namespace

// clang-format off
constexpr ParamEntry kParamTable[PARAM_COUNT - 1] = {
    Layer(PARAM_SOURCE_LAYER, "Source Layer"),
    Popup(PARAM_QUALITY, "Quality", "Draft|Standard|High|Ultra", 4, QUALITY_STANDARD),
    Group(PARAM_REFRACTION_GROUP, "Refraction"),
    Slider(PARAM_STRENGTH, "Strength", 120, 0, 1000),
    Slider(PARAM_SCALE, "Scale (%)", 100, 50, 400),
    Slider(PARAM_IOR, "IOR", 1.5, 1, 5, 2),
    GroupEnd(PARAM_REFRACTION_GROUP_END),
    Group(PARAM_GLASS_BODY_GROUP, "Glass Body"),
    Slider(PARAM_THICKNESS, "Thickness (Blur)", 2, 0, 100),
    Color(PARAM_TINT_COLOR, "Tint Color", 200, 220, 255),
    Slider(PARAM_TINT_OPACITY, "Tint Opacity (%)", 10, 0, 100),
    Slider(PARAM_OPACITY, "Opacity (%)", 100, 0, 100),
    GroupEnd(PARAM_GLASS_BODY_GROUP_END),
    Group(PARAM_SPECULAR_GROUP, "Specular Highlights"),
    Slider(PARAM_SPECULAR_INTENSITY, "Intensity", 300, 0, 300),
    Slider(PARAM_SPECULAR_SOFTNESS, "Softness", 1, 0, 200),
    Slider(PARAM_SPECULAR_EDGE_WIDTH, "Edge Width", 8, 1, 50),
    Angle(PARAM_LIGHT_ANGLE, "Light Angle", -45),
    Color(PARAM_LIGHT_COLOR, "Light Color", 255, 255, 255),
    Slider(PARAM_HIGHLIGHT_DISTANCE, "Highlight Distance", 50, 0, 100),
    GroupEnd(PARAM_SPECULAR_GROUP_END),
    Group(PARAM_CHROMATIC_GROUP, "Chromatic Aberration"),
    Slider(PARAM_CHROMATIC_AMOUNT, "Amount", 2, 0, 50),
    GroupEnd(PARAM_CHROMATIC_GROUP_END),
    Group(PARAM_EDGE_GROUP, "Edge"),
    Slider(PARAM_FEATHER, "Feather", 0, 0, 50),
    Slider(PARAM_EDGE_BLUR, "Edge Blur", 2, 0, 50),
    GroupEnd(PARAM_EDGE_GROUP_END),
    Group(PARAM_SHADOW_GROUP, "Shadow"),
    Checkbox(PARAM_SHADOW_ENABLE, "Enable", 0),
    Slider(PARAM_SHADOW_OPACITY, "Opacity", 30, 0, 100),
    Slider(PARAM_SHADOW_DISTANCE, "Distance", 12, 0, 500),
    Slider(PARAM_SHADOW_SOFTNESS, "Softness", 20, 0, 200),
    GroupEnd(PARAM_SHADOW_GROUP_END),
};
// clang-format on

namespace {

// Row i must carry index i + 1, because index 0 is the input layer, which is not in the table. A
// swapped pair fails the test, and so does a forgotten row: the array's last element would then be
// zero-initialized and hold index 0.
constexpr bool TableIsInIndexOrder() {
    for (std::size_t i = 0; i < kRegisteredParamCount; ++i) {
        if (kParamTable[i].index != static_cast<ParamIndex>(i + 1)) return false;
    }
    return true;
}
static_assert(TableIsInIndexOrder(), "the table lists indices 1 to PARAM_COUNT - 1 in order");

// Bounded copy into a 32-byte name field: at most 31 characters, always terminated.
void CopyName(A_char (&dst)[32], const char* src) {
    // The array reference keeps sizeof at 32, where a plain pointer would give the pointer's size.
    // strncpy adds no terminator when the source fills all 31 bytes, so the last byte is set
    // separately.
    std::strncpy(dst, src, sizeof dst - 1);
    dst[sizeof dst - 1] = '\0';
}

}  // namespace

// Writes the type and the one union member that belongs to it. Layers and group markers have no
// value here, so their union keeps what the caller left in it; clear `def` first if it is being
// reused.
void SetRenderDefault(const ParamEntry& entry, PF_ParamDef& def) {
    def.param_type = entry.type;
    switch (entry.type) {
        case PF_Param_FLOAT_SLIDER: def.u.fs_d.value = entry.sliderDefault; break;
        case PF_Param_POPUP: def.u.pd.value = entry.popupDefault; break;
        case PF_Param_COLOR: def.u.cd.value = entry.color; break;
        case PF_Param_ANGLE: def.u.ad.value = FixedFromWholeDegrees(entry.angleDegrees); break;
        case PF_Param_CHECKBOX: def.u.bd.value = entry.checkboxDefault; break;
        default: break;
    }
}

// Stops at the first error the host returns and passes it on, leaving num_params unwritten.
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* /*params*/[],
                   PF_LayerDef* /*output*/) {
    PF_ParamDef def;
    for (const ParamEntry& entry : kParamTable) {
        // One record serves all rows, and its union members overlap, so without clearing, a
        // slider's numbers would show through in the next row's popup or colour fields.
        std::memset(&def, 0, sizeof def);
        def.param_type = entry.type;
        // Values as a render call sees them; a registered popup carries its
        // default in `dephault` alone (its value stays 0).
        if (entry.type != PF_Param_POPUP) SetRenderDefault(entry, def);
        switch (entry.type) {
            case PF_Param_FLOAT_SLIDER:
                CopyName(def.name, entry.name);
                // The value was set by SetRenderDefault above; the host's default field is a
                // float, so the double is narrowed here.
                def.u.fs_d.dephault = static_cast<float>(def.u.fs_d.value);
                def.u.fs_d.valid_min = def.u.fs_d.slider_min = entry.validMin;
                def.u.fs_d.valid_max = def.u.fs_d.slider_max = entry.validMax;
                def.u.fs_d.precision = entry.precision;
                break;
            case PF_Param_CHECKBOX:
                CopyName(def.name, entry.name);
                def.u.bd.dephault = def.u.bd.value;
                def.u.bd.nameptr = "";
                break;
            case PF_Param_POPUP:
                // PF_STRCPY expands to a use of a variable called in_data, so this function's
                // parameter must keep that name. The host callback receives no size, so names
                // copied this way must fit in 31 characters plus the terminator.
                PF_STRCPY(def.name, entry.name);
                // The count is given by hand in the table and has to match the items in the
                // string: "Draft|Standard|High|Ultra" makes 4, and default 2 selects Standard.
                def.u.pd.num_choices = entry.popupChoices;
                def.u.pd.dephault = entry.popupDefault;
                def.u.pd.namesptr = entry.choices;
                break;
            case PF_Param_COLOR:
                PF_STRCPY(def.name, entry.name);
                def.u.cd.dephault = def.u.cd.value;
                break;
            case PF_Param_ANGLE:
                PF_STRCPY(def.name, entry.name);
                def.u.ad.dephault = def.u.ad.value;
                break;
            case PF_Param_LAYER:
            case PF_Param_GROUP_START: PF_STRCPY(def.name, entry.name); break;
            default:  // group end: no name
                break;
        }
        // Layer, popup, angle, colour and group rows pass 0 here; sliders and checkboxes pass
        // their own index.
        def.uu.id = entry.diskId;
        // The row's index is not sent: each call passes -1, so the order of the calls alone
        // decides the position, which is why the table order is asserted at compile time.
        if (PF_Err err = PF_ADD_PARAM(in_data, -1, &def); err != PF_Err_NONE) return err;
    }
    // Counts the input layer too: 34 registered rows plus index 0 give 35.
    out_data->num_params = PARAM_COUNT;
    return PF_Err_NONE;
}

}  // namespace quellith
