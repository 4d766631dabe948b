// Row kernel of the highlight map's band search, written once over a lane
// type (lanes.h): highlights.cpp builds it for four lanes, render_avx2.cpp
// for eight. It only compares and moves values, so either width passes over
// the same pixels and writes the same bits.
#pragma once

namespace quellith {

// Where the band search puts the rows it passes over (see StrengthRowOut in
// highlights.cpp): with `pending`, the row's pending strengths (index
// x - x0) become +0 there; with `above`, the previous row's pending
// strengths there (abovePending, index x - x0) replace the map row above.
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
template <class L>
int SkipOutsideBandLanes(const float* mask, const float* dist, float band, int x, int last,
                         const BandSkipOut& to) {
    using F = typename L::F;
    constexpr int n = L::kCount;
    const F vBand = L::Set1(band), vGlass = L::Set1(0.01f), zero = L::Zero();
    for (; x + n - 1 <= last; x += n) {
        const F in =
            L::And(L::NotLt(L::Load(mask + x), vGlass), L::NotGe(L::Load(dist + x), vBand));
        if (L::Mask(in) != 0) break;
        if (to.pending) L::Store(to.pending + (x - to.x0), zero);
        if (to.above) L::Store(to.above + x, L::Load(to.abovePending + (x - to.x0)));
    }
    return x;
}

}  // namespace quellith
