// Types shared by the renderer's stages: the per-frame settings, the box and
// (through zeroed_array.h) the grid buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../pf_host.h"
#include "zeroed_array.h"

namespace quellith {

// Inclusive rectangle of grid pixels. minY > maxY selects no rows.
struct BBox {
    int32_t minX, minY, maxX, maxY;
};

// What "Quality" (1 Draft, 2 Standard, 3 High, 4 Ultra) selects, resolved
// once per frame so that no stage compares quality levels.
struct QualityChoices {
    bool exactDistance = true;     // exact Euclidean distance; false: two-pass chamfer (Draft)
    bool smoothDistance = false;   // the distance field softened by a Gaussian (High, Ultra)
    bool bicubicSampling = false;  // bicubic Source Layer sampling (High, Ultra); else bilinear
    int ssShift = 0;               // the grid is 2^ssShift times the output (1 at Ultra)
};
QualityChoices ResolveQuality(int quality);

// One render's parameter values in working units. Lengths ending in Px are in
// working-grid pixels (output height / 1080, times the supersample factor).
struct RenderSettings {
    QualityChoices quality;
    int ssShift = 0;  // quality.ssShift, and the factor it gives
    int ssFactor = 1;
    float ssFactorF = 1.0f;
    bool is16Bit = false;
    float resScale = 1.0f;
    float strengthPx = 0, bevelScale = 1, ior = 1.5f, thicknessPx = 0;
    uint8_t tintColor[3] = {0, 0, 0};  // red, green, blue bytes
    float tintOpacity = 0, opacity = 1;
    float specularIntensity = 0, specularSoftness = 0, specularEdgeWidthPx = 0;
    float lightAngleRad = 0;
    uint8_t lightColor[3] = {0, 0, 0};
    float highlightDistance = 0, chromaAmount = 0;
    float featherPx = 0, edgeBlurPx = 0;
    int shadowEnable = 0;
    float shadowOpacity = 0, shadowDistancePx = 0, shadowSoftnessPx = 0;
};

// Element count of a width x height grid, or -1 when it does not fit a
// signed 32-bit count (such frames are refused before anything is touched).
inline int64_t GridElementCount(int64_t width, int64_t height) {
    if (width < 0 || height < 0) return -1;
    const int64_t n = width * height;
    return n > INT32_MAX ? -1 : n;
}

}  // namespace quellith
