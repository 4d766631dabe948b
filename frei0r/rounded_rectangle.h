// The panel's own shape when no shape file is given: a rounded rectangle,
// anti-aliased, placed by fractions of the frame with its corner radius in
// pixels.
#pragma once

#include <cstdint>

namespace quellith::frei0r {

struct RoundedRectangle {
    double centreX = 0.5, centreY = 0.5;  // fractions of the frame's width and height
    double width = 0.5, height = 0.3;     // fractions of the frame's width and height
    double radius = 40;                   // pixels; at most half the shorter side

    bool operator==(const RoundedRectangle& o) const {
        return centreX == o.centreX && centreY == o.centreY && width == o.width &&
               height == o.height && radius == o.radius;
    }
};

// Row `y` of the rectangle on a frame of frameWidth x frameHeight, as 8-bit
// straight RGBA: white, alpha the pixel's coverage, measured by the signed
// distance from the pixel's centre to the outline (full inside by half a
// pixel, none outside by half a pixel, linear between).
void RoundedRectangleRow(const RoundedRectangle& rect, int frameWidth, int frameHeight, int y,
                         uint8_t* rgba);

}  // namespace quellith::frei0r
