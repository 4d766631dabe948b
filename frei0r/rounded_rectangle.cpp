/*
 * Draws one row of a rounded rectangle from each pixel centre's signed distance to the outline,
 * folding the four corners into one by taking absolute offsets from the centre.
 */
#include "rounded_rectangle.h"

#include <algorithm>
#include <cmath>

namespace quellith::frei0r {

void RoundedRectangleRow(const RoundedRectangle& rect, int frameWidth, int frameHeight, int y,
                         uint8_t* rgba) {
    const double cx = rect.centreX * frameWidth, cy = rect.centreY * frameHeight;
    const double hw = std::max(rect.width, 0.0) * frameWidth * 0.5;
    const double hh = std::max(rect.height, 0.0) * frameHeight * 0.5;
    // Capping the radius keeps hw - r and hh - r from going negative.
    const double r = std::min(std::max(rect.radius, 0.0), std::min(hw, hh));
    // Distance outside the rectangle shrunk by the radius, less the radius.
    const double qy = std::fabs(double(y) + 0.5 - cy) - (hh - r);
    for (int x = 0; x < frameWidth; ++x, rgba += 4) {
        const double qx = std::fabs(double(x) + 0.5 - cx) - (hw - r);
        const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
        // With hw 100 and r 20 on the middle row, a pixel centre 100 from cx has qx 20, distance 0
        // and alpha 128.
        const double distance = outside + std::min(std::max(qx, qy), 0.0) - r;
        const double coverage = std::min(std::max(0.5 - distance, 0.0), 1.0);
        rgba[0] = rgba[1] = rgba[2] = 255;
        rgba[3] = uint8_t(std::lround(coverage * 255.0));
    }
}

}  // namespace quellith::frei0r
