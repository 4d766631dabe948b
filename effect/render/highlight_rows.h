// Row kernel of the highlight map's band search, written once over a lane
// type (lanes.h): highlights.cpp builds it for four lanes, render_avx2.cpp
// for eight. It only compares and moves values, so either width passes over
// the same pixels and writes the same bits.
#pragma once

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

}  // namespace quellith
