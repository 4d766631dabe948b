// The effect's parameters as frei0r parameters, generated from what the
// effect registers with the host (never a second list): every registered
// parameter but the layer and the group markers, named as the effect names
// it, in its order. frei0r hosts hand doubles in [0, 1] (GStreamer refuses
// anything else), so sliders and the angle map linearly over their range,
// popups over their items; checkboxes are bools and colours colours.
#pragma once

#include <string>
#include <vector>

#include "core/plugin_host.h"
#include "frei0r_api.h"

namespace quellith::frei0r {

enum class MapKind { kSlider, kAngle, kPopup, kCheckbox, kColor };

// One frei0r parameter and the effect parameter it sets.
struct MappedParam {
    int effectIndex = 0;  // index in the effect's parameter array
    MapKind kind = MapKind::kSlider;
    int frei0rType = F0R_PARAM_DOUBLE;
    // The effect's name; where two parameters share one (a unit in
    // brackets aside), each is preceded by its group's name ("Shadow
    // Softness"), so that hosts that address parameters by name (MLT,
    // GStreamer) reach both and a reader tells them apart.
    std::string name;
    std::string group;               // the enclosing group's name, "" at top level
    std::string explanation;         // the real range and unit, or the items
    double lo = 0, hi = 1;           // what 0 and 1 stand for (sliders, the angle)
    std::vector<std::string> items;  // popup items, first = 0, last = 1
    double defaultFraction = 0;      // the registered default as a host value
};

// The angle's turn: 0 is -180 degrees, 1 is +180.
inline constexpr double kAngleLowDegrees = -180.0, kAngleHighDegrees = 180.0;

// Slider values are rounded to this many decimals, so that a host value
// lands on the number its decimal text means to `quellith render`, and a
// default read back and set again stays the default exactly.
inline constexpr double kSliderDecimals = 1e6;

class ParamMap {
  public:
    explicit ParamMap(const host::Plugin& plugin);

    const std::vector<MappedParam>& params() const { return params_; }

    // Sets `value` (the effect's record for p.effectIndex) from a host value:
    // a double for sliders, the angle, popups and checkboxes, an
    // f0r_param_color_t for colours. Values outside [0, 1] are clamped; NaN
    // (or a null pointer) leaves the record as it was. False when ignored.
    static bool Apply(const MappedParam& p, const void* hostValue, PF_ParamDef& value);
    // The host value of the record (the inverse of Apply, up to rounding).
    static void Read(const MappedParam& p, const PF_ParamDef& value, void* hostValue);

    // The effect value a host value stands for, as `quellith render` option
    // text would give it: degrees for the angle, the item number (from 1)
    // for popups.
    static double EffectValue(const MappedParam& p, double hostValue);

  private:
    std::vector<MappedParam> params_;
};

}  // namespace quellith::frei0r
