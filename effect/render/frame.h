// The frame context: what one render call hands from stage to stage. Owned by
// the driver; every buffer frees itself when the frame goes out of scope.
#pragma once

#include "render_types.h"
#include "simd_path.h"

namespace quellith {

// Scalars of the shape geometry stage.
struct ShapeGeometry {
    float halfMinSide = 0, bevelWidth = 0, centroidX = 0, centroidY = 0, coverageSigma = 0;
};

struct Frame {
    explicit Frame(BufferAllocator& a) : alloc(a) {}
    BufferAllocator& alloc;
    // The vector width of the call's hot loops, chosen as the frame is made.
    SimdPath simd = ChooseSimdPath();
    RenderSettings settings;
    int gridWidth = 0, gridHeight = 0;
    BBox box{0, 0, -1, -1};
    const PF_LayerDef* input = nullptr;   // the effect's own layer (alpha = outline)
    const PF_LayerDef* source = nullptr;  // the checked-out Source Layer
    PF_LayerDef* output = nullptr;

    // Grid planes (gridWidth x gridHeight, 0 outside the box unless said).
    // coverage: the input alpha on the grid, 0..1 (0 outside the box too, as
    // the box holds every covered pixel). It is also the glass mask: a glass
    // pixel is one whose coverage is at least 0.01.
    GridBuffer coverage;
    // distField: grid pixels from each shape pixel to the nearest outside one.
    GridBuffer distField;
    ShapeGeometry geometry;
    // coverageSmooth: coverage blurred over the box; its gradient gives the
    // surface normals (SurfaceNormal).
    GridBuffer coverageSmooth;
    // refractR/G/B: the Source Layer seen through the glass, 0..1, at glass
    // pixels only.
    GridBuffer refractR, refractG, refractB;
};

}  // namespace quellith
