// The optics pass's common case, written once over a lane type (lanes.h):
// refraction.cpp builds it for four lanes, render_avx2.cpp for eight. Most
// glass pixels lie deeper than the bevel (or on the outline), where nothing
// moves them: their rim offsets are 0 without a look-up (RimOffsetMemo::Get
// returns zeros there before anything else), and they sample their own
// position. A whole vector of pixels is taken here when each of its lanes is
// either not glass or such an undisplaced pixel.
#pragma once

#include <cstdint>

namespace quellith {

// One box row of the optics pass.
struct OpticsRow {
    const float* coverage;  // the grid row
    const float* dist;
    float bevelWidth;
    // With a Source Layer of the grid's size: the row's own source pixels
    // (8-byte pixels when deep, else 4-byte), the planes to write; otherwise
    // null, and the caller samples the pixels that `masks` names.
    const void* ownRow;
    bool deep;
    float *outR, *outG, *outB;
};

// Whole vectors from x up to `last` while every lane is not glass
// (coverage below 0.01) or undisplaced; stops at the first other vector and
// returns where it stopped. With `ownRow`, the glass lanes get their own
// pixel's channels as 0..1 values (divided by 255, or times 2^-15, as
// UnitChannels gives them); without, masks[k] receives the glass lanes of
// the k-th vector taken (bit i: lane i), for the caller to sample.
template <class L>
int StillOpticsLanes(const OpticsRow& r, int x, int last, int* masks) {
    using F = typename L::F;
    using I = typename L::I;
    constexpr int n = L::kCount;
    const F vGlass = L::Set1(0.01f), vBevel = L::Set1(r.bevelWidth), vOne = L::Set1(1.0f);
    const F zero = L::Zero();
    const F v255 = L::Set1(255.0f), vDeepUnit = L::Set1(1.0f / 32768.0f);
    const I byte = L::Set1I(0xFF), word = L::Set1I(0xFFFF);
    for (int k = 0; x + n - 1 <= last; x += n, ++k) {
        const F glass = L::NotLt(L::Load(r.coverage + x), vGlass);
        const int glassBits = L::Mask(glass);
        if (glassBits == 0) {
            if (!r.ownRow) masks[k] = 0;
            continue;
        }
        const F d = L::Load(r.dist + x);
        const F still = L::Or(L::NotLt(L::Div(d, vBevel), vOne), L::Le(d, zero));
        if ((L::Mask(still) & glassBits) != glassBits) return x;
        if (!r.ownRow) {
            masks[k] = glassBits;
            continue;
        }
        F red, green, blue;
        if (r.deep) {
            I low, high;
            L::PixelWords(static_cast<const char*>(r.ownRow) + 8 * std::ptrdiff_t(x), low, high);
            red = L::Mul(L::ToFloat(L::template ShiftRight<16>(low)), vDeepUnit);
            green = L::Mul(L::ToFloat(L::AndI(high, word)), vDeepUnit);
            blue = L::Mul(L::ToFloat(L::template ShiftRight<16>(high)), vDeepUnit);
        } else {
            const I px = L::LoadI(static_cast<const char*>(r.ownRow) + 4 * std::ptrdiff_t(x));
            red = L::Div(L::ToFloat(L::AndI(L::template ShiftRight<8>(px), byte)), v255);
            green = L::Div(L::ToFloat(L::AndI(L::template ShiftRight<16>(px), byte)), v255);
            blue = L::Div(L::ToFloat(L::template ShiftRight<24>(px)), v255);
        }
        L::Store(r.outR + x, L::Select(glass, red, L::Load(r.outR + x)));
        L::Store(r.outG + x, L::Select(glass, green, L::Load(r.outG + x)));
        L::Store(r.outB + x, L::Select(glass, blue, L::Load(r.outB + x)));
    }
    return x;
}

}  // namespace quellith
