// Row kernels of the glass shading and the edge blend, written once over a
// lane type (lanes.h): glass_shading.cpp and glass_body.cpp build them for
// four lanes, render_avx2.cpp for eight. Each runs whole vectors from x on
// and returns where it stopped; the caller finishes the row with narrower
// vectors and its scalar pixels, which compute the same values.
#pragma once

namespace quellith {

// One row of the glass shading (see ShadeGlass): the row's planes and the
// frame's constants.
struct ShadeRow {
    const float* mask;
    const float* dist;
    const float* highlight;
    const float* planes[3];
    float* out[3];
    float* outA;
    float tint[3], light[3];
    float tintOpacity, featherPx, opacity;
    bool tinted, feathered, alphaWholeBox;
};

// Pixels x .. last of the row, a whole vector at a time: each lane with the
// scalar pixel's operations; lanes that are not glass keep what the planes
// held (alpha: 0 when alphaWholeBox).
template <class L>
int ShadeGlassLanes(const ShadeRow& r, int x, int last) {
    using F = typename L::F;
    constexpr int n = L::kCount;
    const F vTint[3] = {L::Set1(r.tint[0]), L::Set1(r.tint[1]), L::Set1(r.tint[2])};
    const F vLight[3] = {L::Set1(r.light[0]), L::Set1(r.light[1]), L::Set1(r.light[2])};
    const F vTintOpacity = L::Set1(r.tintOpacity), vFeather = L::Set1(r.featherPx);
    const F vOpacity = L::Set1(r.opacity), vGlass = L::Set1(0.01f);
    const F vLit = L::Set1(0.001f), vOne = L::Set1(1.0f);
    const F vTwo = L::Set1(2.0f), vThree = L::Set1(3.0f);
    for (; x + n - 1 <= last; x += n) {
        F a = L::Load(r.mask + x);
        const F glass = L::NotLt(a, vGlass);
        if (L::Mask(glass) == 0) {
            if (r.alphaWholeBox) L::Store(r.outA + x, L::Zero());
            continue;
        }
        const F h = L::Load(r.highlight + x);
        const F lit = L::Gt(h, vLit);
        for (int c = 0; c < 3; ++c) {
            F v = L::Load(r.planes[c] + x);
            if (r.tinted) v = L::Add(v, L::Mul(L::Sub(vTint[c], v), vTintOpacity));
            v = L::Select(lit, L::CapAt(L::Add(L::Mul(h, vLight[c]), v), vOne), v);
            L::Store(r.out[c] + x, L::Select(glass, v, L::Load(r.out[c] + x)));
        }
        if (r.feathered) {
            const F e = L::ClampUnit(L::Div(L::Load(r.dist + x), vFeather));
            a = L::Mul(L::Mul(a, L::Mul(e, e)), L::Sub(vThree, L::Mul(vTwo, e)));
        }
        L::Store(r.outA + x, L::Select(glass, L::Mul(a, vOpacity),
                                       r.alphaWholeBox ? L::Zero() : L::Load(r.outA + x)));
    }
    return x;
}

// One row of the edge blend over x .. last at the rim pixels:
// colour = colour + k x (blurred - colour), k = 1 - smoothstep(d / rimZone).
template <class L>
int BlendEdgeLanes(const float* mask, const float* dist, const float* blurred, float* colour, int x,
                   int last, float rimZone) {
    using F = typename L::F;
    constexpr int n = L::kCount;
    const F vZone = L::Set1(rimZone), vOne = L::Set1(1.0f), vGlass = L::Set1(0.01f);
    for (; x + n - 1 <= last; x += n) {
        const F d = L::Load(dist + x);
        const F rim = L::And(L::NotLt(L::Load(mask + x), vGlass), L::Lt(d, vZone));
        if (L::Mask(rim) == 0) continue;
        const F k = L::Sub(vOne, L::Smoothstep(L::Div(d, vZone)));
        const F u = L::Load(colour + x), b = L::Load(blurred + x);
        const F blended = L::Add(u, L::Mul(k, L::Sub(b, u)));
        L::Store(colour + x, L::Select(rim, blended, u));
    }
    return x;
}

}  // namespace quellith
