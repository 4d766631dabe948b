// Row kernels of the drop shadow's colour pass, written once over a lane type
// (lanes.h): shadow.cpp builds them for four lanes, render_avx2.cpp for
// eight. Each runs whole vectors from box column i on, while the map columns
// of the vector's pixels lie side by side, and returns where it stopped; the
// caller finishes with narrower vectors and its scalar pixels, which compute
// the same values.
#pragma once

#include <cstdint>
#include <cstring>

#include "../pf_host.h"

namespace quellith {

// One shadow row of the colour pass. Box columns count from the shadow box's
// first column; every column given to a kernel is open (not under the glass)
// and reads the map (see MakeColumnTaps).
struct ShadowRow {
    const float* mapA;  // the density map's rows at the row's two taps along y
    const float* mapB;
    float fy;         // weight of mapB
    const int* xa;    // per box column: its left map column
    const float* fx;  // per box column: the weight of the right one
    // Per box column: how many columns from it on read map columns xa, xa + 1
    // that step by one column per column.
    const int* sideBySide;
    float light[3];
    float opacity;
    // Unit-scale Source Layer: the row's pixels from the box's first column
    // (PF_Pixel or PF_Pixel16 as `deep` says); and the composite planes' row,
    // also from the box's first column.
    const void* source;
    bool deep;
    float* out[4];  // red, green, blue, alpha
};

// The density of pixels i .. i + kCount - 1 of the row: the bilinear mix of
// the map's four neighbours, as the scalar pass forms it.
template <class L>
inline typename L::F ShadowDensityOf(const ShadowRow& r, int i) {
    using F = typename L::F;
    const F one = L::Set1(1.0f);
    const F fx = L::Load(r.fx + i), fy = L::Set1(r.fy);
    const F gx = L::Sub(one, fx), gy = L::Sub(one, fy);
    const int a = r.xa[i];
    const F top = L::Add(L::Mul(L::Load(r.mapA + a), gx), L::Mul(L::Load(r.mapA + a + 1), fx));
    const F bottom = L::Add(L::Mul(L::Load(r.mapB + a), gx), L::Mul(L::Load(r.mapB + a + 1), fx));
    return L::Add(L::Mul(top, gy), L::Mul(bottom, fy));
}

// The shadow colour of the dense lanes (density v of at least 0.005, or NaN)
// of pixels i .. i + kCount - 1 over a unit-scale source: Pow::Eighth(v) is
// v^8 as PowF gives it. Lanes with a NaN density are left to the scalar
// pixels (PowF's NaN). Lanes below 0.005 keep what the planes held.
template <class L, class Pow>
int ShadowOwnLanes(const ShadowRow& r, int i, int last) {
    using F = typename L::F;
    using I = typename L::I;
    constexpr int n = L::kCount;
    const F one = L::Set1(1.0f), threshold = L::Set1(0.005f);
    const F opacity = L::Set1(r.opacity), quarter = L::Set1(0.25f);
    const F light[3] = {L::Set1(r.light[0]), L::Set1(r.light[1]), L::Set1(r.light[2])};
    const I byte = L::Set1I(0xFF), word = L::Set1I(0xFFFF);
    const F byteScale = L::Set1(255.0f), wordScale = L::Set1(1.0f / 32768.0f);
    for (; i + n - 1 <= last && r.sideBySide[i] >= n; i += n) {
        const F v = ShadowDensityOf<L>(r, i);
        const F dense = L::NotLt(v, threshold);
        const int denseBits = L::Mask(dense);
        if (denseBits == 0) continue;
        if (L::Mask(L::Ne(v, v)) != 0) break;  // a NaN: PowF's own NaN, scalar
        // The background's channels made 0..1 (Depth::ToUnit).
        F bg[3];
        if (r.deep) {
            I low, high;  // (alpha, red) and (green, blue) of each pixel
            L::PixelWords(static_cast<const PF_Pixel16*>(r.source) + i, low, high);
            bg[0] = L::Mul(L::ToFloat(L::template ShiftRight<16>(low)), wordScale);
            bg[1] = L::Mul(L::ToFloat(L::AndI(high, word)), wordScale);
            bg[2] = L::Mul(L::ToFloat(L::template ShiftRight<16>(high)), wordScale);
        } else {
            const I px = L::LoadI(static_cast<const PF_Pixel*>(r.source) + i);
            bg[0] = L::Div(L::ToFloat(L::AndI(L::template ShiftRight<8>(px), byte)), byteScale);
            bg[1] = L::Div(L::ToFloat(L::AndI(L::template ShiftRight<16>(px), byte)), byteScale);
            bg[2] = L::Div(L::ToFloat(L::template ShiftRight<24>(px)), byteScale);
        }
        const F sa = L::Mul(opacity, v);
        const F glow = L::Mul(L::Mul(Pow::Eighth(v), quarter), opacity);
        const F keep = L::Sub(one, sa);
        for (int c = 0; c < 3; ++c) {
            const F value = L::Add(L::Mul(keep, bg[c]), L::Mul(light[c], glow));
            L::Store(r.out[c] + i, L::Select(dense, value, L::Load(r.out[c] + i)));
        }
        const F alpha = L::Select(L::Gt(glow, sa), glow, sa);
        L::Store(r.out[3] + i, L::Select(dense, alpha, L::Load(r.out[3] + i)));
    }
    return i;
}

// The densities of pixels i .. last of the row for a scaled source, a whole
// vector at a time while their map columns lie side by side: the box column
// and density of each dense pixel (density at least 0.005, or NaN) are
// appended to pixels / densities at *count. Returns where it stopped.
template <class L>
int ShadowDenseLanes(const ShadowRow& r, int i, int last, int* pixels, float* densities,
                     int* count) {
    using F = typename L::F;
    constexpr int n = L::kCount;
    const F threshold = L::Set1(0.005f);
    int k = *count;
    for (; i + n - 1 <= last && r.sideBySide[i] >= n; i += n) {
        const F v = ShadowDensityOf<L>(r, i);
        unsigned bits = unsigned(L::Mask(L::NotLt(v, threshold)));
        if (bits == 0) continue;
        float lanes[n];
        L::Store(lanes, v);
        for (; bits != 0; bits &= bits - 1) {
            const int lane = __builtin_ctz(bits);
            pixels[k] = i + lane;
            densities[k++] = lanes[lane];
        }
    }
    *count = k;
    return i;
}

// The sampled pixels of one shadow row over a scaled source: entry k is box
// column pixels[k] with density densities[k] and background red[k],
// green[k], blue[k] (0..1); `out` as in ShadowRow.
struct ShadowSamples {
    const int* pixels;
    const float* densities;
    const float* rgb[3];
    int count;
    float light[3];
    float opacity;
    float* out[4];
};

// The shadow colour of entries k, k + 1, ... a whole vector at a time while
// the vector's pixels are neighbours and no density is a NaN (those go to
// the scalar pixels, PowF's NaN). Returns where it stopped.
template <class L, class Pow>
int ShadowSampledLanes(const ShadowSamples& r, int k) {
    using F = typename L::F;
    constexpr int n = L::kCount;
    const F one = L::Set1(1.0f), opacity = L::Set1(r.opacity), quarter = L::Set1(0.25f);
    const F light[3] = {L::Set1(r.light[0]), L::Set1(r.light[1]), L::Set1(r.light[2])};
    for (; k + n <= r.count && r.pixels[k + n - 1] - r.pixels[k] == n - 1; k += n) {
        const F v = L::Load(r.densities + k);
        if (L::Mask(L::Ne(v, v)) != 0) break;
        const F sa = L::Mul(opacity, v);
        const F glow = L::Mul(L::Mul(Pow::Eighth(v), quarter), opacity);
        const F keep = L::Sub(one, sa);
        const int x = r.pixels[k];
        for (int c = 0; c < 3; ++c)
            L::Store(r.out[c] + x,
                     L::Add(L::Mul(keep, L::Load(r.rgb[c] + k)), L::Mul(light[c], glow)));
        L::Store(r.out[3] + x, L::Select(L::Gt(glow, sa), glow, sa));
    }
    return k;
}

}  // namespace quellith
