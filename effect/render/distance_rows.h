// Row kernels of the distance field's exact transform, written once over a
// lane type (lanes.h): distance_field.cpp builds them for four lanes,
// render_avx2.cpp for eight. Each runs whole vectors from i on and returns
// where it stopped; the caller finishes with narrower vectors and scalar
// elements, which compute the same values.
#pragma once

#include <cstdint>
#include <cstring>

namespace quellith {

// kCount 32-bit integer lanes (GCC and clang vector extensions).
template <class L>
struct IntLanes {
    typedef std::int32_t V __attribute__((vector_size(4 * L::kCount)));
    static V Load(const void* p) {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void Store(void* p, V v) { std::memcpy(p, &v, sizeof v); }
    static V Splat(std::int32_t x) { return V{} + x; }
};

// d[i] = SubPixelCorrected(sqrt(d[i]), cov[i]) for whole vectors.
template <class L>
int RootsCorrectedLanes(float* d, const float* cov, int i, int n) {
    using F = typename L::F;
    const F half = L::Set1(0.5f), one = L::Set1(1.0f), zero = L::Zero();
    for (; i + L::kCount <= n; i += L::kCount) {
        const F c = L::Load(cov + i);
        const F root = L::Sqrt(L::Load(d + i));
        const F partInside = L::And(L::Ge(c, half), L::Lt(c, one));
        const F partOutside = L::And(L::Gt(c, zero), L::Lt(c, half));
        const F raised = L::Add(L::Sub(c, half), root);
        F v = L::Or(L::And(partInside, raised), L::AndNot(partInside, root));
        v = L::Or(L::And(partOutside, c), L::AndNot(partOutside, v));
        L::Store(d + i, v);
    }
    return i;
}

// row[x] = d^2, d = min(x - left, right - x), for whole vectors from x up to e.
template <class L>
int FillRunSquaresLanes(float* row, int x, int e, int left, int right) {
    using F = typename L::F;
    const F fl = L::Set1(float(left)), fr = L::Set1(float(right));
    float stepsOf[L::kCount];
    for (int k = 0; k < L::kCount; ++k) stepsOf[k] = float(k);
    const F steps = L::Load(stepsOf);
    for (; x + L::kCount <= e + 1; x += L::kCount) {
        const F fx = L::Add(L::Set1(float(x)), steps);
        const F a = L::Sub(fx, fl), b = L::Sub(fr, fx);
        const F d = L::Select(L::Lt(a, b), a, b);  // minps(a, b)
        L::Store(row + x, L::Mul(d, d));
    }
    return x;
}

// first[j] / last[j] become y where row[j] is not +0 and y comes before /
// after them, for whole vectors from j on.
template <class L>
int TrackNonzeroLanes(const float* row, int j, int n, int y, int* first, int* last) {
    using I = IntLanes<L>;
    using V = typename I::V;
    const V yv = I::Splat(y), zero = I::Splat(0);
    for (; j + L::kCount <= n; j += L::kCount) {
        const V nonzero = I::Load(row + j) != zero;
        const V f = I::Load(first + j), l = I::Load(last + j);
        I::Store(last + j, nonzero ? yv : l);
        I::Store(first + j, (nonzero & (f > yv)) ? yv : f);
    }
    return j;
}

// dst[j] = res[j] where the bits differ from before[j] (which dst holds),
// for whole vectors from j on: pages whose values do not change are not
// written.
template <class L>
int StoreChangedLanes(float* dst, const float* res, const float* before, int j, int n) {
    using I = IntLanes<L>;
    using V = typename I::V;
    for (; j + L::kCount <= n; j += L::kCount) {
        const V r = I::Load(res + j), differs = r != I::Load(before + j);
        std::int32_t all = -1, any = 0;
        for (int k = 0; k < L::kCount; ++k) {
            all &= differs[k];
            any |= differs[k];
        }
        if (all != 0) {
            I::Store(dst + j, r);
        } else if (any != 0) {
            for (int i = j; i < j + L::kCount; ++i)
                if (differs[i - j]) dst[i] = res[i];
        }
    }
    return j;
}

}  // namespace quellith
