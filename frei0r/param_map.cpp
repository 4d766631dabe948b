/*
 * Builds the parameter table from the plug-in's registrations and converts values between the
 * frei0r scale and the effect's records. The constructor fills the table in one pass, then goes
 * over the finished table to tell repeated names apart. Apply and EffectValue share the same
 * mapping and rounding helpers, so both give the same number for a fraction, though Apply stores
 * angles in fixed point. Read goes the other way and also supplies each default fraction.
 */
#include "param_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "fixed_angle.h"

namespace quellith::frei0r {

namespace {

// Six significant digits, for explanation text only: 0.1234567 reads 0.123457.
std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Empty items are kept so that positions still match the popup's numbering: "A||B" gives three
// items, and empty text gives one empty item. After the last bar the length runs past the end, and
// substr cuts it there.
std::vector<std::string> SplitItems(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = text.find('|', start);
        items.push_back(text.substr(start, bar - start));
        if (bar == std::string::npos) return items;
        start = bar + 1;
    }
}

// A host double, clamped into [0, 1]; false for NaN.
bool Fraction(const void* hostValue, double& f) {
    if (!hostValue) return false;
    f = *static_cast<const double*>(hostValue);
    // NaN compares false with everything, so the clamp below would pass it on to the rounding.
    if (std::isnan(f)) return false;
    f = std::min(std::max(f, 0.0), 1.0);
    return true;
}

// kSliderDecimals is the scale, not a digit count: 1e6 keeps six decimals, so 0.30000000000000004
// becomes 0.3.
double SnapSlider(double v) { return std::round(v * kSliderDecimals) / kSliderDecimals; }

double Lerp(const MappedParam& p, double f) { return p.lo + f * (p.hi - p.lo); }

// Picks the nearest item, counted from 1: with four items, 0.5 gives 1 + lround(1.5) = 3. Lists of
// one item or none give 1, which also avoids a span of zero.
int PopupItem(const MappedParam& p, double f) {
    const int n = int(p.items.size());
    return n <= 1 ? 1 : 1 + int(std::lround(f * (n - 1)));
}

std::string Explain(const MappedParam& p, const PF_ParamDef& d) {
    const std::string in = p.group.empty() ? "" : " (" + p.group + ")";
    switch (p.kind) {
        case MapKind::kSlider:
            return "0-1 spans " + Num(p.lo) + " to " + Num(p.hi) + in + ", default " +
                   Num(d.u.fs_d.value);
        case MapKind::kAngle:
            return "0-1 spans " + Num(p.lo) + " to " + Num(p.hi) + " degrees" + in + ", default " +
                   Num(DegreesFromFixed(d.u.ad.value));
        // Lists each item after the host value that selects it, so three items show 0, 0.5 and 1.
        // The default counts from 1 and must lie within the list, since it is used as an index.
        case MapKind::kPopup: {
            std::string text;
            const int n = int(p.items.size());
            for (int i = 0; i < n; ++i)
                text += (i ? ", " : "") + Num(n > 1 ? double(i) / (n - 1) : 0.0) + " " +
                        p.items[std::size_t(i)];
            return text + in + "; default " + p.items[std::size_t(d.u.pd.dephault - 1)];
        }
        case MapKind::kCheckbox:
            return std::string("on or off") + in + ", default " + (d.u.bd.value ? "on" : "off");
        case MapKind::kColor:
            return "red, green, blue" + in + ", default " + std::to_string(d.u.cd.value.red) + "," +
                   std::to_string(d.u.cd.value.green) + "," + std::to_string(d.u.cd.value.blue);
    }
    return {};
}

}  // namespace

ParamMap::ParamMap(const host::Plugin& plugin) {
    const std::vector<PF_ParamDef> defaults = host::DefaultParamValues(plugin);
    std::string group;
    for (std::size_t i = 0; i < plugin.params().size(); ++i) {
        const host::RegisteredParam& reg = plugin.params()[i];
        const PF_ParamDef& d = reg.def;
        MappedParam p;
        // Index 0 is the effect's input layer, which params() leaves out, so registered parameters
        // start at 1. The defaults array is indexed the same way.
        p.effectIndex = int(i) + 1;
        p.name = d.name;
        p.group = group;
        switch (d.param_type) {
            // Group markers only set or clear the name given to the parameters that follow;
            // continue keeps them out of the table. One level is tracked, so an end marker clears
            // the name and does not go back to an outer one.
            case PF_Param_GROUP_START: group = d.name; continue;
            case PF_Param_GROUP_END: group.clear(); continue;
            case PF_Param_FLOAT_SLIDER:
                p.kind = MapKind::kSlider;
                // The slider range, not the wider valid range, is what 0 to 1 spans. Read divides
                // by hi - lo, so the two ends must differ.
                p.lo = d.u.fs_d.slider_min, p.hi = d.u.fs_d.slider_max;
                break;
            case PF_Param_ANGLE:
                p.kind = MapKind::kAngle;
                p.lo = kAngleLowDegrees, p.hi = kAngleHighDegrees;
                break;
            case PF_Param_POPUP:
                p.kind = MapKind::kPopup;
                p.items = SplitItems(reg.popupChoices);
                break;
            case PF_Param_CHECKBOX:
                p.kind = MapKind::kCheckbox;
                p.frei0rType = F0R_PARAM_BOOL;
                break;
            case PF_Param_COLOR:
                p.kind = MapKind::kColor;
                p.frei0rType = F0R_PARAM_COLOR;
                break;
            default: continue;  // the Source Layer: the mixer's input 1, the filter's frame
        }
        const PF_ParamDef& value = defaults[std::size_t(p.effectIndex)];
        p.explanation = Explain(p, value);
        // For a colour Read writes three floats, which would overrun the double defaultFraction,
        // so colours are left out.
        if (p.kind != MapKind::kColor) Read(p, value, &p.defaultFraction);
        params_.push_back(std::move(p));
    }
    // Names that repeat once their unit is set aside ("Opacity (%)" in the
    // glass body, "Opacity" in the shadow) are told apart by their groups.
    const auto base = [](const std::string& name) { return name.substr(0, name.find(" (")); };
    // Counting needs its own pass, because the first of two equal names cannot know of the second.
    // Parameters outside a group keep their name even when it repeats.
    std::map<std::string, int> uses;
    for (const MappedParam& p : params_) ++uses[base(p.name)];
    for (MappedParam& p : params_)
        if (uses[base(p.name)] > 1 && !p.group.empty()) p.name = p.group + " " + p.name;
}

bool ParamMap::Apply(const MappedParam& p, const void* hostValue, PF_ParamDef& value) {
    if (p.kind == MapKind::kColor) {
        if (!hostValue) return false;
        const auto* c = static_cast<const f0r_param_color_t*>(hostValue);
        const float in[3] = {c->r, c->g, c->b};
        A_u_char* out[3] = {&value.u.cd.value.red, &value.u.cd.value.green, &value.u.cd.value.blue};
        bool any = false;
        for (int k = 0; k < 3; ++k) {
            // A NaN channel keeps its old value while the others are still set; 0.5 becomes
            // lround(127.5) = 128.
            if (std::isnan(in[k])) continue;
            const float f = std::min(std::max(in[k], 0.0f), 1.0f);
            *out[k] = A_u_char(std::lround(f * 255.0f));
            any = true;
        }
        value.u.cd.value.alpha = 255;
        return any;
    }
    double f;
    if (!Fraction(hostValue, f)) return false;
    switch (p.kind) {
        case MapKind::kSlider:
            // The clamp follows the rounding because rounding can step past an end: with hi at
            // 0.6666666, a fraction of 1 snaps to 0.666667 and is brought back.
            value.u.fs_d.value = std::min(std::max(SnapSlider(Lerp(p, f)), p.lo), p.hi);
            break;
        // A fraction of 0.75 gives -180 + 0.75 * 360 = 90 degrees.
        case MapKind::kAngle: value.u.ad.value = FixedFromDegrees(SnapSlider(Lerp(p, f))); break;
        case MapKind::kPopup: value.u.pd.value = A_long(PopupItem(p, f)); break;
        case MapKind::kCheckbox: value.u.bd.value = f >= 0.5 ? 1 : 0; break;
        case MapKind::kColor: break;
    }
    return true;
}

// hostValue must point to an f0r_param_color_t for a colour and to a double for the other kinds. A
// record outside lo to hi reads as 0 or 1.
void ParamMap::Read(const MappedParam& p, const PF_ParamDef& value, void* hostValue) {
    if (p.kind == MapKind::kColor) {
        auto* c = static_cast<f0r_param_color_t*>(hostValue);
        c->r = float(value.u.cd.value.red) / 255.0f;
        c->g = float(value.u.cd.value.green) / 255.0f;
        c->b = float(value.u.cd.value.blue) / 255.0f;
        return;
    }
    double f = 0;
    switch (p.kind) {
        case MapKind::kSlider: f = (value.u.fs_d.value - p.lo) / (p.hi - p.lo); break;
        case MapKind::kAngle:
            f = (DegreesFromFixed(value.u.ad.value) - p.lo) / (p.hi - p.lo);
            break;
        case MapKind::kPopup: {
            const int n = int(p.items.size());
            // Undoes PopupItem: item 3 of 4 reads as 2/3, which maps back to 1 + lround(2) = 3.
            f = n > 1 ? double(value.u.pd.value - 1) / (n - 1) : 0.0;
            break;
        }
        case MapKind::kCheckbox: f = value.u.bd.value ? 1.0 : 0.0; break;
        case MapKind::kColor: break;
    }
    *static_cast<double*>(hostValue) = std::min(std::max(f, 0.0), 1.0);
}

// Gives a colour 0, as it has no single number to return.
double ParamMap::EffectValue(const MappedParam& p, double hostValue) {
    const double f = std::min(std::max(hostValue, 0.0), 1.0);
    switch (p.kind) {
        case MapKind::kSlider: return std::min(std::max(SnapSlider(Lerp(p, f)), p.lo), p.hi);
        case MapKind::kAngle: return SnapSlider(Lerp(p, f));
        case MapKind::kPopup: return PopupItem(p, f);
        case MapKind::kCheckbox: return f >= 0.5 ? 1 : 0;
        case MapKind::kColor: return 0;
    }
    return 0;
}

}  // namespace quellith::frei0r
