// The frame context: what one render call hands from stage to stage. Owned by
// the driver; every buffer frees itself when the frame goes out of scope.
#pragma once

#include "render_types.h"

namespace quellith {

// Scalars of the shape geometry stage.
struct ShapeGeometry {
    float halfMinSide = 0, bevelWidth = 0, centroidX = 0, centroidY = 0, coverageSigma = 0;
};

struct Frame {
    explicit Frame(BufferAllocator& a) : alloc(a) {}
    BufferAllocator& alloc;
    RenderSettings settings;
    int gridWidth = 0, gridHeight = 0;
    BBox box{0, 0, -1, -1};
    const PF_LayerDef* input = nullptr;   // the effect's own layer (alpha = outline)
    const PF_LayerDef* source = nullptr;  // the checked-out Source Layer
    PF_LayerDef* output = nullptr;

    GridBuffer coverage, distField;
    ShapeGeometry geometry;
    GridBuffer coverageSmooth;
    GridBuffer refractR, refractG, refractB;
};

}  // namespace quellith
