// Routes from a decoded image to PNG bytes: bitmaps are encoded as they are,
// PDF content is rendered at 1.5 times its point size on white, any other
// vector content at its point size on transparency.
#pragma once

#include "helper_contract.h"
#include "paste_platform.h"

namespace nubrel {

inline constexpr double kPdfScale = 1.5;

// points x scale rounded to whole pixels, halves away from zero, at least 1.
// False when the size is not a positive finite number or the pixels would not
// fit a bitmap's dimensions.
bool RenderedPixelSize(double points, double scale, int* pixels);

// PNG bytes of the image drawn into a new bitmap at the scaled size; empty
// when there is no image, its size is not positive, the bitmap would exceed
// the helper's pixel budget, or drawing fails.
Bytes RenderedPngDataFromImage(Platform& platform, const Image* image, double scale,
                               Background background);

// PNG bytes for any decoded image, by the kind of its last representation;
// empty when there is no image or its route gives nothing.
Bytes PngDataFromImage(Platform& platform, const Image* image);

}  // namespace nubrel
