// The panel's own frei0r parameters, ahead of the effect's: the shape file,
// then the rounded rectangle. What 0 and 1 stand for is given in the
// rectangle's units, for the plug-in and for the descriptions made from it.
#pragma once

#include "frei0r_api.h"
#include "rounded_rectangle.h"

namespace quellith::frei0r {

enum PanelParam {
    kShapeFile,
    kCentreX,
    kCentreY,
    kPanelWidth,
    kPanelHeight,
    kCornerRadius,
    kPanelParamCount
};

struct PanelParamInfo {
    f0r_param_info_t info;
    double lo, hi;  // what a host's 0 and 1 stand for (doubles)
    const char* unit;
};

inline constexpr PanelParamInfo kPanelParams[kPanelParamCount] = {
    {{"Shape File", F0R_PARAM_STRING,
      "PNG file whose alpha outlines the glass, scaled to the frame; empty: the rounded "
      "rectangle"},
     0,
     0,
     ""},
    {{"Panel Centre X", F0R_PARAM_DOUBLE,
      "rectangle centre, fraction of the frame's width, default 0.5"},
     0,
     1,
     ""},
    {{"Panel Centre Y", F0R_PARAM_DOUBLE,
      "rectangle centre, fraction of the frame's height, default 0.5"},
     0,
     1,
     ""},
    {{"Panel Width", F0R_PARAM_DOUBLE,
      "rectangle width, fraction of the frame's width, default 0.5"},
     0,
     1,
     ""},
    {{"Panel Height", F0R_PARAM_DOUBLE,
      "rectangle height, fraction of the frame's height, default 0.3"},
     0,
     1,
     ""},
    {{"Corner Radius", F0R_PARAM_DOUBLE,
      "0-1 spans 0 to 1000 pixels (at most half the shorter side), default 40"},
     0,
     1000,
     " px"},
};

// The rectangle's field for a double parameter, or null.
inline double* PanelField(RoundedRectangle& r, int index) {
    switch (index) {
        case kCentreX: return &r.centreX;
        case kCentreY: return &r.centreY;
        case kPanelWidth: return &r.width;
        case kPanelHeight: return &r.height;
        case kCornerRadius: return &r.radius;
        default: return nullptr;
    }
}

}  // namespace quellith::frei0r
