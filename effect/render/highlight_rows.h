// Row kernels of the highlight map, written once over a lane type
// (lanes.h): highlights.cpp builds them for four lanes, render_avx2.cpp for
// eight. The band search only compares and moves values, so either width
// passes over the same pixels and writes the same bits; the band's
// strengths take HighlightStrength's float operations in each lane, and its
// powers PowF's double ones (float_math_lanes.h).
#pragma once

#include "float_math.h"
#include "float_math_lanes.h"

namespace quellith {

// Where the band search puts the rows it passes over (see StrengthRowOut in
// highlights.cpp): with `pending`, the row's pending strengths (index
// x - x0) become +0 there; with `above`, the previous row's pending
// strengths there (abovePending, index x - x0) replace the map row above
// (`above` only with `pending`).
struct BandSkipOut {
    int x0;
    float* pending;
    float* above;
    const float* abovePending;
};

// From x on, whole vectors of pixels none of which is a glass pixel (mask
// not below 0.01, NaN included) inside the band (dist not at or beyond
// `band`, NaN included): each is passed over and written as `to` says.
// Stops at the first vector that holds such a pixel, or where fewer than a
// vector's pixels remain up to `last`; returns where it stopped.
namespace highlight_rows {

// SkipOutsideBandLanes with the writes fixed: the pending row (kPending) and
// the row above (kAbove).
template <class L, bool kPending, bool kAbove>
int SkipOutsideBandLanesFor(const float* mask, const float* dist, float band, int x, int last,
                            const BandSkipOut& to) {
    using F = typename L::F;
    constexpr int n = L::kCount;
    const F vBand = L::Set1(band), vGlass = L::Set1(0.01f), zero = L::Zero();
    float* const pending = to.pending;
    float* const above = to.above;
    const float* const abovePending = to.abovePending;
    const int x0 = to.x0;
    for (; x + n - 1 <= last; x += n) {
        const F in =
            L::And(L::NotLt(L::Load(mask + x), vGlass), L::NotGe(L::Load(dist + x), vBand));
        if (L::Mask(in) != 0) break;
        if (kPending) L::Store(pending + (x - x0), zero);
        if (kAbove) L::Store(above + x, L::Load(abovePending + (x - x0)));
    }
    return x;
}

}  // namespace highlight_rows

template <class L>
int SkipOutsideBandLanes(const float* mask, const float* dist, float band, int x, int last,
                         const BandSkipOut& to) {
    using highlight_rows::SkipOutsideBandLanesFor;
    if (!to.pending) return SkipOutsideBandLanesFor<L, false, false>(mask, dist, band, x, last, to);
    if (!to.above) return SkipOutsideBandLanesFor<L, true, false>(mask, dist, band, x, last, to);
    return SkipOutsideBandLanesFor<L, true, true>(mask, dist, band, x, last, to);
}

namespace highlight_rows {

// AtLeastZero of each lane: v > 0 ? v : +0 (NaN to +0).
template <class L>
typename L::F AtLeastZeroLanes(typename L::F v) {
    return L::And(L::Gt(v, L::Zero()), v);
}

}  // namespace highlight_rows

// The per-frame values HighlightStrengthLanes reads (a SpecularSetup's),
// with the path of each of its three powers; none of kind kScalar.
struct StrengthLanesSetup {
    float bandDivisor, cosTheta, sinTheta, gain;
    float hx, hy, hz;
    PowPlan e1, e2, e3;
};

// HighlightStrength of pixels 0 .. count - 1 (count a multiple of
// L::kCount) with distances d and normals (nx, ny), into out. D is the
// double lane type of half a vector of L (D2 for Lanes4, D4 for Lanes8).
template <class L, class D>
void HighlightStrengthLanes(const StrengthLanesSetup& s, const float* d, const float* nx,
                            const float* ny, float* out, int count) {
    using F = typename L::F;
    using float_math::PowPositiveFloatLanes;
    using highlight_rows::AtLeastZeroLanes;
    const F zero = L::Zero(), one = L::Set1(1.0f);
    // -v as 0 - v would make +0 of -0; (-0) - v keeps every bit of -v but
    // a NaN's.
    const F negZero = L::Set1(-0.0f);
    for (int i = 0; i + L::kCount <= count; i += L::kCount) {
        const F vd = L::Load(d + i), vx = L::Load(nx + i), vy = L::Load(ny + i);
        const F a = L::Sub(one, L::Div(vd, L::Set1(s.bandDivisor)));
        const F facing = L::Add(L::Mul(vx, L::Set1(s.cosTheta)), L::Mul(vy, L::Set1(s.sinTheta)));
        const F p1 = PowPositiveFloatLanes<D>(s.e1, AtLeastZeroLanes<L>(facing));
        const F p2 =
            L::Mul(L::Set1(0.35f),
                   PowPositiveFloatLanes<D>(s.e2, AtLeastZeroLanes<L>(L::Sub(negZero, facing))));
        const F nz =
            L::Sqrt(AtLeastZeroLanes<L>(L::Sub(L::Sub(one, L::Mul(vx, vx)), L::Mul(vy, vy))));
        const F lobe =
            L::Sub(L::Add(L::Mul(nz, L::Set1(s.hz)), L::Mul(L::Sub(negZero, vx), L::Set1(s.hx))),
                   L::Mul(vy, L::Set1(s.hy)));
        const F p3 = PowPositiveFloatLanes<D>(s.e3, AtLeastZeroLanes<L>(lobe));
        const F a2 = L::Mul(a, a);
        const F strength =
            L::Mul(L::Add(L::Mul(L::Mul(a2, p3), L::Set1(0.6f)), L::Mul(L::Add(p2, p1), a2)),
                   L::Set1(s.gain));
        // Below 0: +0; else capped at 3 (NaN to 3).
        const F capped = L::Select(L::Lt(strength, L::Set1(3.0f)), strength, L::Set1(3.0f));
        L::Store(out + i, L::AndNot(L::Lt(strength, zero), capped));
    }
}

}  // namespace quellith
