// The optics pass written plainly, for the tests to compare the fast pass
// against and for the benchmarks to time beside it: the rim displacements
// with the trigonometry always evaluated (through the renderer's own float
// functions), and every glass pixel sampled through the plain scalar sampler.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "float_math.h"
#include "frame.h"
#include "optics_fixtures.h"
#include "refraction.h"

namespace quellith::test {

// The rim displacements written plainly, the trigonometry always evaluated.
inline RimOffsets ReferenceRim(const OpticsSetup& s, float d) {
    const float v = d / s.bevelWidth;
    const float p = v < 0.0f ? 1.0f : 1.0f - std::min(v, 1.0f);
    const float u = (s.bevelWidth - d) / s.rimDivisor;
    const float uc = u < 0.0f ? 0.0f : std::min(u, 1.0f);
    const float su = uc * uc * (3.0f - 2.0f * uc);
    const float theta1 = AsinF(std::min(0.99f, PowF(p, 2.5f)));
    const float sn = SinF(theta1);
    const float theta2 = AsinF(std::min(0.999f, sn / s.ior));
    const float t = TanF(theta2 - theta1);
    const float b = 0.3f * PowF(p, 10.0f) * su;
    float e = d / s.rimFadeWidth;
    e = e < 0.0f ? 0.0f : std::min(e, 1.0f);
    const float se = e * e * (3.0f - 2.0f * e);
    RimOffsets o;
    o.main = std::min(s.maxOffset, (b - t * su) * s.refractGain * se);
    if (s.chromaAmount > 0.1f && o.main > 0.5f) {
        o.disperse = true;
        const float tR = TanF(AsinF(std::min(0.999f, sn / s.iorRed)) - theta1);
        o.red = std::min(s.maxOffset, (std::max(0.0f, -tR * su) + b) * s.refractGain * se);
        const float tB = TanF(AsinF(std::min(0.999f, sn / s.iorBlue)) - theta1);
        o.blue = std::min(s.maxOffset, (std::max(0.0f, -tB * su) + b) * s.refractGain * se);
    }
    return o;
}

// The optics pass written plainly: every glass pixel through the
// sampler, no shortcut.
inline void ReferenceRefract(Frame& f, const OpticsSetup& s) {
    const bool bicubic = f.settings.quality.bicubicSampling, deep = f.settings.is16Bit;
    const int W = f.gridWidth;
    for (int y = f.box.minY; y <= f.box.maxY; ++y) {
        for (int x = f.box.minX; x <= f.box.maxX; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(W) + std::size_t(x);
            const float m = f.coverage[i];
            if (m < 0.01f) continue;
            const RimOffsets o = ReferenceRim(s, f.distField[i]);
            // Towards the centroid, unit length away from it; none within 0.5 of the edge.
            float rx = 0.0f, ry = 0.0f;
            if (f.distField[i] >= 0.5f) {
                rx = f.geometry.centroidX - float(x);
                ry = f.geometry.centroidY - float(y);
                const float len = std::sqrt(rx * rx + ry * ry);
                if (len > 0.001f) {
                    rx = rx / len;
                    ry = ry / len;
                }
            }
            auto at = [&](float off) {
                return RefSample(f.source, (float(x) + rx * off) * s.srcScaleX,
                                 (float(y) + ry * off) * s.srcScaleY, bicubic);
            };
            const std::vector<int> main = at(o.main);
            if (o.disperse) {
                f.refractR[i] = RefUnit(at(o.red), 1, deep);
                f.refractG[i] = RefUnit(main, 2, deep);
                f.refractB[i] = RefUnit(at(o.blue), 3, deep);
            } else {
                f.refractR[i] = RefUnit(main, 1, deep);
                f.refractG[i] = RefUnit(main, 2, deep);
                f.refractB[i] = RefUnit(main, 3, deep);
            }
        }
    }
}

}  // namespace quellith::test
