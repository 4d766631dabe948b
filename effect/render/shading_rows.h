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

namespace shading_rows {

// ShadeGlassLanes with the row's switches fixed. A vector whose lanes are
// all glass stores its values without merging the old ones (the merge would
// pick them in every lane), and a vector with no lit lane leaves the
// highlight out (its merge would keep the unlit colour in every lane).
template <class L, bool kTinted, bool kFeathered, bool kWholeBox>
int ShadeGlassLanesFor(const ShadeRow& r, int x, int last) {
    using F = typename L::F;
    constexpr int n = L::kCount;
    const float* const mask = r.mask;
    const float* const dist = r.dist;
    const float* const highlight = r.highlight;
    const float* const planes[3] = {r.planes[0], r.planes[1], r.planes[2]};
    float* const out[3] = {r.out[0], r.out[1], r.out[2]};
    float* const outA = r.outA;
    const F vTint[3] = {L::Set1(r.tint[0]), L::Set1(r.tint[1]), L::Set1(r.tint[2])};
    const F vLight[3] = {L::Set1(r.light[0]), L::Set1(r.light[1]), L::Set1(r.light[2])};
    const F vTintOpacity = L::Set1(r.tintOpacity), vFeather = L::Set1(r.featherPx);
    const F vOpacity = L::Set1(r.opacity), vGlass = L::Set1(0.01f);
    const F vLit = L::Set1(0.001f), vOne = L::Set1(1.0f);
    const F vTwo = L::Set1(2.0f), vThree = L::Set1(3.0f);
    for (; x + n - 1 <= last; x += n) {
        F a = L::Load(mask + x);
        const F glass = L::NotLt(a, vGlass);
        const int glassBits = L::Mask(glass);
        if (glassBits == 0) {
            if (kWholeBox) L::Store(outA + x, L::Zero());
            continue;
        }
        const bool allGlass = glassBits == L::kAllMask;
        const F h = L::Load(highlight + x);
        const F lit = L::Gt(h, vLit);
        const bool anyLit = L::Mask(lit) != 0;
        // The tinted colour of channel c.
        const auto tinted = [&](int c) {
            const F v = L::Load(planes[c] + x);
            return kTinted ? L::Add(v, L::Mul(L::Sub(vTint[c], v), vTintOpacity)) : v;
        };
        if (allGlass && !anyLit) {
            // The common case, inside the glass away from the highlights.
            L::Store(out[0] + x, tinted(0));
            L::Store(out[1] + x, tinted(1));
            L::Store(out[2] + x, tinted(2));
        } else {
            const auto shade = [&](int c) {
                F v = tinted(c);
                if (anyLit) v = L::Select(lit, L::CapAt(L::Add(L::Mul(h, vLight[c]), v), vOne), v);
                L::Store(out[c] + x, allGlass ? v : L::Select(glass, v, L::Load(out[c] + x)));
            };
            shade(0);
            shade(1);
            shade(2);
        }
        if (kFeathered) {
            const F e = L::ClampUnit(L::Div(L::Load(dist + x), vFeather));
            a = L::Mul(L::Mul(a, L::Mul(e, e)), L::Sub(vThree, L::Mul(vTwo, e)));
        }
        a = L::Mul(a, vOpacity);
        if (!allGlass) a = L::Select(glass, a, kWholeBox ? L::Zero() : L::Load(outA + x));
        L::Store(outA + x, a);
    }
    return x;
}

}  // namespace shading_rows

// Pixels x .. last of the row, a whole vector at a time: each lane with the
// scalar pixel's operations; lanes that are not glass keep what the planes
// held (alpha: 0 when alphaWholeBox). Each lane's distance is read before its
// alpha is stored, so outA may be the distance row itself.
template <class L>
int ShadeGlassLanes(const ShadeRow& r, int x, int last) {
    using shading_rows::ShadeGlassLanesFor;
    const int which = (r.tinted ? 4 : 0) | (r.feathered ? 2 : 0) | (r.alphaWholeBox ? 1 : 0);
    switch (which) {
        case 0: return ShadeGlassLanesFor<L, false, false, false>(r, x, last);
        case 1: return ShadeGlassLanesFor<L, false, false, true>(r, x, last);
        case 2: return ShadeGlassLanesFor<L, false, true, false>(r, x, last);
        case 3: return ShadeGlassLanesFor<L, false, true, true>(r, x, last);
        case 4: return ShadeGlassLanesFor<L, true, false, false>(r, x, last);
        case 5: return ShadeGlassLanesFor<L, true, false, true>(r, x, last);
        case 6: return ShadeGlassLanesFor<L, true, true, false>(r, x, last);
        default: return ShadeGlassLanesFor<L, true, true, true>(r, x, last);
    }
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
        const int rimBits = L::Mask(rim);
        if (rimBits == 0) continue;
        const F k = L::Sub(vOne, L::Smoothstep(L::Div(d, vZone)));
        const F u = L::Load(colour + x), b = L::Load(blurred + x);
        const F blended = L::Add(u, L::Mul(k, L::Sub(b, u)));
        // All rim pixels: the merge would pick the blend in every lane.
        L::Store(colour + x, rimBits == L::kAllMask ? blended : L::Select(rim, blended, u));
    }
    return x;
}

}  // namespace quellith
