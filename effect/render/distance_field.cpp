// Distance field: two-pass chamfer (Draft) or exact Euclidean transform from
// EDT_1D over rows and then columns, sub-pixel correction, optional smoothing.
//
// Memory: the field is a zero-filled full-grid buffer of which only the box
// matters. Values that are known to be 0 are never read from it (the parts of
// a line outside the box) and a result is stored only when it differs from
// what the buffer already holds, so pages away from the shape stay untouched.
// Columns are transformed in blocks of neighbouring columns gathered into
// contiguous lines, so that memory is walked along rows.
#include "distance_field.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "gaussian_blur.h"
#include "scratch_array.h"

namespace quellith {
namespace {

// Up to this length every square q^2 (q < n) is exact in single precision.
constexpr int kExactSquareLimit = 4096;
constexpr float kInsideChamfer = 9999.0f;
constexpr float kInsideExact = 1e10f;
constexpr int kColumnBlock = 16;  // one cache line of floats per row

inline float SquareAsFloat(int q) { return float(int64_t(q) * q); }

inline uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The lower envelope of the parabolas f[p] + (q - p)^2, as stated: k is the
// index of the rightmost parabola kept, v[k] its position, z[k] .. z[k + 1]
// the range in which it is lowest. Reads f, writes d.
void EnvelopeNarrow(const float* f, float* d, int n, int32_t* v, float* z) {
    int k = 0;
    v[0] = 0;
    z[0] = -1e20f;
    z[1] = 1e20f;
    for (int q = 1; q < n; ++q) {
        const float fq = f[q] + SquareAsFloat(q);
        const float qf = float(q);
        const float twoQ = qf + qf;
        float s;
        for (;;) {
            const int vk = v[k];
            const float vf = float(vk);
            s = (fq - (f[vk] + SquareAsFloat(vk))) / (twoQ - (vf + vf));
            // z[0] = -1e20 ends the search; k never drops below 0.
            if (z[k] < s || k == 0) break;
            --k;
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = 1e20f;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        const float qf = float(q);
        while (z[k + 1] < qf) ++k;
        const float t = float(q - v[k]);
        d[q] = t * t + f[v[k]];
    }
}

// The same envelope for lines longer than kExactSquareLimit, with the
// intersections computed in double precision from the exact integer
// (q - p)(q + p); the distances themselves are formed as above.
void EnvelopeWide(const float* f, float* d, int n, int32_t* v, double* z) {
    int k = 0;
    v[0] = 0;
    z[0] = -1e20;
    z[1] = 1e20;
    for (int q = 1; q < n; ++q) {
        const double fq = f[q];
        double s;
        for (;;) {
            const int vk = v[k];
            const int64_t span = int64_t(q) - vk;
            s = ((fq - double(f[vk])) + double(span * (int64_t(q) + vk))) / double(2 * span);
            if (z[k] < s || k == 0) break;
            --k;
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = 1e20;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < double(q)) ++k;
        const float t = float(q - v[k]);
        d[q] = t * t + f[v[k]];
    }
}

// Working arrays for lines up to maxN long, allocated once and reused.
class EdtWorkspace {
  public:
    EdtWorkspace(BufferAllocator& alloc, int maxN)
        : v_(alloc, maxN),
          z_(alloc, int64_t(maxN) + 1),
          zWide_(alloc, maxN > kExactSquareLimit ? int64_t(maxN) + 1 : 0) {}
    // d[0 .. n) = transform of f[0 .. n); f is not changed.
    void Run(const float* f, float* d, int n) {
        if (n <= kExactSquareLimit)
            EnvelopeNarrow(f, d, n, v_.data(), z_.data());
        else
            EnvelopeWide(f, d, n, v_.data(), zWide_.data());
    }

  private:
    ScratchArray<int32_t> v_;
    ScratchArray<float> z_;
    ScratchArray<double> zWide_;
};

// dist after the square root, refined by the pixel's coverage.
inline float SubPixelCorrected(float dist, float cov) {
    if (cov >= 0.5f && cov < 1.0f) return (cov - 0.5f) + dist;
    if (cov > 0.0f && cov < 0.5f) return cov;
    return dist;
}

void ChamferPasses(float* g, int W, int H, const BBox& box) {
    const int r0 = std::max(1, box.minY), r1 = std::min(box.maxY, H - 2);
    const int c0 = std::max(1, box.minX), c1 = std::min(box.maxX, W - 2);
    if (r0 > r1 || c0 > c1) return;
    constexpr float kDiagonal = 1.414f;
    for (int y = r0; y <= r1; ++y) {
        float* row = g + std::ptrdiff_t(y) * W;
        const float* up = row - W;
        for (int x = c0; x <= c1; ++x) {
            float d = row[x];
            if (!(d > 0.0f)) continue;
            d = std::min(d, up[x - 1] + kDiagonal);
            d = std::min(d, up[x] + 1.0f);
            d = std::min(d, up[x + 1] + kDiagonal);
            d = std::min(d, row[x - 1] + 1.0f);
            row[x] = d;
        }
    }
    for (int y = r1; y >= r0; --y) {
        float* row = g + std::ptrdiff_t(y) * W;
        const float* down = row + W;
        for (int x = c1; x >= c0; --x) {
            float d = row[x];
            if (!(d > 0.0f)) continue;
            d = std::min(d, down[x + 1] + kDiagonal);
            d = std::min(d, down[x] + 1.0f);
            d = std::min(d, down[x - 1] + kDiagonal);
            d = std::min(d, row[x + 1] + 1.0f);
            row[x] = d;
        }
    }
}

void CorrectBox(const float* coverage, float* g, int W, const BBox& box) {
    for (int y = box.minY; y <= box.maxY; ++y) {
        const float* cov = coverage + std::ptrdiff_t(y) * W;
        float* row = g + std::ptrdiff_t(y) * W;
        for (int x = box.minX; x <= box.maxX; ++x) {
            const float c = cov[x];
            if (c > 0.0f && c < 1.0f) row[x] = SubPixelCorrected(row[x], c);
        }
    }
}

// Rows, then columns, then square roots and the correction inside the box.
void ExactTransform(const float* coverage, float* g, int W, int H, const BBox& box,
                    BufferAllocator& alloc) {
    const int maxN = std::max(W, H);
    EdtWorkspace edt(alloc, maxN);

    // Row pass: the whole grid row goes through EDT_1D; outside the box the
    // row holds 0, which the line already holds.
    {
        ScratchArray<float> line(alloc, W), out(alloc, W);
        const int bw = box.maxX - box.minX + 1;
        for (int y = box.minY; y <= box.maxY; ++y) {
            float* row = g + std::ptrdiff_t(y) * W;
            std::memcpy(line.data() + box.minX, row + box.minX, sizeof(float) * std::size_t(bw));
            edt.Run(line.data(), out.data(), W);
            for (int x = 0; x < W; ++x)
                if (Bits(out[x]) != Bits(line[x])) row[x] = out[x];
        }
    }

    // Column pass, kColumnBlock columns at a time: gather them into
    // contiguous lines (0 outside the box rows, where the field is 0), run
    // EDT_1D on each full column, scatter back row by row. Inside the box the
    // square root and the sub-pixel correction follow at once.
    const std::ptrdiff_t block = std::ptrdiff_t(kColumnBlock) * H;
    ScratchArray<float> in(alloc, block), out(alloc, block);
    for (int x0 = box.minX; x0 <= box.maxX; x0 += kColumnBlock) {
        const int nb = std::min(kColumnBlock, box.maxX - x0 + 1);
        for (int y = box.minY; y <= box.maxY; ++y) {
            const float* src = g + std::ptrdiff_t(y) * W + x0;
            for (int j = 0; j < nb; ++j) in[std::size_t(j) * H + y] = src[j];
        }
        for (int j = 0; j < nb; ++j)
            edt.Run(in.data() + std::ptrdiff_t(j) * H, out.data() + std::ptrdiff_t(j) * H, H);
        for (int y = 0; y < H; ++y) {
            float* dst = g + std::ptrdiff_t(y) * W + x0;
            const float* cov = coverage + std::ptrdiff_t(y) * W + x0;
            const bool inBox = y >= box.minY && y <= box.maxY;
            for (int j = 0; j < nb; ++j) {
                const std::size_t i = std::size_t(j) * H + y;
                float v = out[i];
                if (inBox) v = SubPixelCorrected(std::sqrt(v), cov[j]);
                if (Bits(v) != Bits(in[i])) dst[j] = v;
            }
        }
    }
}

}  // namespace

void EDT_1D(float* f, int n, BufferAllocator& alloc) {
    if (n < 1) return;
    EdtWorkspace edt(alloc, n);
    ScratchArray<float> d(alloc, n);
    edt.Run(f, d.data(), n);
    std::memcpy(f, d.data(), sizeof(float) * std::size_t(n));
}

void BuildDistanceField(const float* coverage, int W, int H, const BBox& box, int quality,
                        int ssFactor, GridBuffer& distField, BufferAllocator& alloc) {
    distField.Reset(alloc, int64_t(W) * H);
    float* g = distField.data();
    const bool chamfer = quality < 2;
    const float inside = chamfer ? kInsideChamfer : kInsideExact;
    for (int y = box.minY; y <= box.maxY; ++y) {
        const float* cov = coverage + std::ptrdiff_t(y) * W;
        float* row = g + std::ptrdiff_t(y) * W;
        for (int x = box.minX; x <= box.maxX; ++x)
            if (cov[x] > 0.5f) row[x] = inside;  // outside pixels keep 0
    }
    if (chamfer) {
        ChamferPasses(g, W, H, box);
        CorrectBox(coverage, g, W, box);
    } else {
        ExactTransform(coverage, g, W, H, box, alloc);
    }
    if (quality >= 3) {
        // Mask: the box pixels with coverage above 0.
        GaussianBlurChannelWithRule(g, coverage, BlurMaskRule::kPositive, W, H,
                                    1.5f * float(ssFactor), box, alloc);
    }
}

}  // namespace quellith
