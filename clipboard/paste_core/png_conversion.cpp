/*
 * Picks the route from a decoded image to PNG and works out the bitmap size where drawing is
 * needed. Bitmaps go straight to the platform's encoder; the other kinds pass through
 * RenderedPngDataFromImage, which settles both dimensions and the pixel budget before it asks for
 * a drawing.
 */
#include "png_conversion.h"

#include <climits>
#include <cmath>

namespace nubrel {

bool RenderedPixelSize(double points, double scale, int* pixels) {
    // Written as a negated comparison so that NaN fails too.
    if (!(points > 0) || !std::isfinite(points)) return false;
    const double rounded = std::round(points * scale);  // halves go away from zero
    // Must precede the cast, since converting an out-of-range double to int is undefined. At scale
    // 1.5, 612 points give 918 pixels; 0.2 points round to 0 and are raised to 1.
    if (!(rounded <= static_cast<double>(INT_MAX))) return false;
    *pixels = rounded < 1 ? 1 : static_cast<int>(rounded);
    return true;
}

Bytes RenderedPngDataFromImage(Platform& platform, const Image* image, double scale,
                               Background background) {
    if (image == nullptr) return {};
    const PointSize size = platform.SizeInPoints(*image);
    int pixelWidth = 0;
    int pixelHeight = 0;
    if (!RenderedPixelSize(size.width, scale, &pixelWidth) ||
        !RenderedPixelSize(size.height, scale, &pixelHeight)) {
        return {};
    }
    // A few bytes of SVG or PDF may declare a page of any size: the drawing is
    // refused before its bitmap exists.
    if (!WithinPixelBudget(pixelWidth, pixelHeight)) return {};
    return platform.RenderedPngData(*image, pixelWidth, pixelHeight, background);
}

Bytes PngDataFromImage(Platform& platform, const Image* image) {
    if (image == nullptr) return {};
    switch (platform.LastRepresentationKind(*image)) {
        case RepresentationKind::kPdf:
            return RenderedPngDataFromImage(platform, image, kPdfScale, Background::kWhite);
        case RepresentationKind::kBitmap: return platform.PngDataFromRepresentations(*image);
        case RepresentationKind::kOther: break;
    }
    return RenderedPngDataFromImage(platform, image, 1.0, Background::kNone);
}

}  // namespace nubrel
