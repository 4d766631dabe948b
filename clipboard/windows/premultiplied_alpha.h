#pragma once
// Conversions between straight alpha (what PNG files hold) and premultiplied
// alpha (what 32-bit clipboard bitmaps usually hold), and the guess of which
// one a bitmap of unknown origin holds.

#include "bgra_image.h"

// True when at least 95 % of a sample of pixels (all of them up to 4,096, else
// every (n / 4096)-th, so never more than 8,191) have no colour channel above
// alpha, which a premultiplied image always satisfies.
bool LooksPremultiplied(const BgraImage& image);

// Colour channels times 255 / alpha, rounded to nearest and capped at 255;
// alpha 0 gives black, alpha 255 leaves the pixel as it is.
void UnpremultiplyBgra(BgraImage& image);

// Colour channels times alpha / 255, rounded to nearest; alpha is kept.
void PremultiplyBgra(BgraImage& image);
