// The optics pass's row kernels, written once over a lane type (lanes.h):
// refraction.cpp builds them for four lanes, render_avx2.cpp for eight. Most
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

// The rim of one box row, where glass pixels move: their rim offsets from
// the optics pass's memo (4 floats a slot: the bit pattern of the distance,
// then O, OR, OB; slot (bits x 2654435761) >> shift, as RimOffsetMemo keeps
// them), and the lists the pass appends the moved pixels to (DisplacedRow).
struct RimRow {
    const float* coverage;  // the grid row
    const float* dist;
    float bevelWidth;
    const float* memo;
    int shift;
    bool disperses;  // Amount above 0.1
    int* movedX;     // one position: column, distance, O
    float* movedDist;
    float* movedOffset;
    int* dispersedX;  // three positions: column, distance, OR, O, OB
    float* dispersedDist;
    float* dispersedOffset[3];
};

// Whole vectors from x up to `last` while every lane is glass (coverage not
// below 0.01), on the rim (d / bevelWidth below 1 and d above 0: the pixels
// RimOffsetMemo::Get looks up), found in the memo, moved (O not 0), and all
// dispersing (O above 0.5 with `disperses`) or none: each vector's pixels are
// appended to the dispersing list (at `dispersed`) or the one-position list
// (at `moved`), as the pass appends them one by one. Stops at the first other
// vector, which the pass takes pixel by pixel, and returns where it stopped.
template <class L>
int RimLanes(const RimRow& r, int x, int last, int& moved, int& dispersed) {
    using F = typename L::F;
    constexpr int n = L::kCount;
    const F vGlass = L::Set1(0.01f), vBevel = L::Set1(r.bevelWidth), vOne = L::Set1(1.0f);
    const F zero = L::Zero(), vHalf = L::Set1(0.5f);
    // The counts in locals, so that the stores of columns (ints) do not make
    // the compiler read them again; written back where the run stops.
    int m = moved, q = dispersed;
    const auto stop = [&] {
        moved = m;
        dispersed = q;
        return x;
    };
    for (; x + n - 1 <= last; x += n) {
        if (L::Mask(L::NotLt(L::Load(r.coverage + x), vGlass)) != L::kAllMask) return stop();
        const F d = L::Load(r.dist + x);
        if (L::Mask(L::And(L::Lt(L::Div(d, vBevel), vOne), L::Gt(d, zero))) != L::kAllMask)
            return stop();
        // Each lane's slot, as the first of its four words.
        alignas(32) std::uint32_t bits[n];
        alignas(32) std::int32_t at[n];
        L::Store(reinterpret_cast<float*>(bits), d);
        for (int k = 0; k < n; ++k) at[k] = std::int32_t((bits[k] * 2654435761u) >> r.shift) * 4;
        // The key holds d's bits where the slot remembers d: d is above 0, so
        // equal as floats means equal bits (an empty slot's key, +0, never is).
        const F key = L::AsFloat(L::template Gather<4>(r.memo, at));
        if (L::Mask(L::Ne(key, d)) != 0) return stop();
        const F main = L::AsFloat(L::template Gather<4>(r.memo + 1, at));
        if (L::Mask(L::Ne(main, zero)) != L::kAllMask) return stop();
        const int disperse = r.disperses ? L::Mask(L::Gt(main, vHalf)) : 0;
        if (disperse == L::kAllMask) {
            for (int k = 0; k < n; ++k) r.dispersedX[q + k] = x + k;
            L::Store(r.dispersedDist + q, d);
            L::Store(r.dispersedOffset[0] + q, L::AsFloat(L::template Gather<4>(r.memo + 2, at)));
            L::Store(r.dispersedOffset[1] + q, main);
            L::Store(r.dispersedOffset[2] + q, L::AsFloat(L::template Gather<4>(r.memo + 3, at)));
            q += n;
        } else if (disperse == 0) {
            for (int k = 0; k < n; ++k) r.movedX[m + k] = x + k;
            L::Store(r.movedDist + m, d);
            L::Store(r.movedOffset + m, main);
            m += n;
        } else {
            return stop();
        }
    }
    return stop();
}

// The displaced glass pixels of one box row, gathered by the optics pass
// with their rim offsets, and where their sample positions go: for entry k,
// grid column x[k] at distance dist[k] from the edge moves along its radial
// direction by offset[c][k] grid pixels for each of `offsets` positions (1:
// all channels at the main offset; 3: red, green, blue at their own), the
// position c landing in xs[c][k], ys[c][k] in Source Layer pixels.
struct DisplacedRow {
    const int* x;
    const float* dist;
    const float* offset[3];
    int offsets;
    float* xs[3];
    float* ys[3];
    float fy;                    // the row's grid y
    float centroidX, centroidY;  // the shape's centroid (the radial directions)
    float scaleX, scaleY;        // Source Layer pixels per grid pixel
};

// Entries k .. of r, whole vectors only; returns where it stopped. Each lane
// does the scalar operations of RadialDirection (the direction to the
// centroid, divided by its length where that is above 0.001; (0, 0) where the
// distance is below 0.5) and of the positions (x + dx x O) x scaleX,
// (y + dy x O) x scaleY, in their order; a lane whose direction is (0, 0)
// selects zeros as RadialDirection returns them.
template <class L, int kOffsets>
int DisplacedPositionsOf(const DisplacedRow& r, int k, int count) {
    using F = typename L::F;
    constexpr int n = L::kCount;
    const F zero = L::Zero(), vHalf = L::Set1(0.5f), vLong = L::Set1(0.001f);
    const F cx = L::Set1(r.centroidX), fy = L::Set1(r.fy);
    const F ry0 = L::Sub(L::Set1(r.centroidY), fy);
    const F sx = L::Set1(r.scaleX), sy = L::Set1(r.scaleY);
    for (; k + n <= count; k += n) {
        const F fx = L::ToFloat(L::LoadI(r.x + k));
        const F rx0 = L::Sub(cx, fx);
        const F len = L::Sqrt(L::Add(L::Mul(rx0, rx0), L::Mul(ry0, ry0)));
        const F unit = L::Gt(len, vLong);
        const F near = L::Lt(L::Load(r.dist + k), vHalf);
        const F dx = L::Select(near, zero, L::Select(unit, L::Div(rx0, len), rx0));
        const F dy = L::Select(near, zero, L::Select(unit, L::Div(ry0, len), ry0));
        for (int c = 0; c < kOffsets; ++c) {
            const F o = L::Load(r.offset[c] + k);
            L::Store(r.xs[c] + k, L::Mul(L::Add(fx, L::Mul(dx, o)), sx));
            L::Store(r.ys[c] + k, L::Mul(L::Add(fy, L::Mul(dy, o)), sy));
        }
    }
    return k;
}

template <class L>
int DisplacedPositionsLanes(const DisplacedRow& r, int k, int count) {
    return r.offsets == 3 ? DisplacedPositionsOf<L, 3>(r, k, count)
                          : DisplacedPositionsOf<L, 1>(r, k, count);
}

}  // namespace quellith
