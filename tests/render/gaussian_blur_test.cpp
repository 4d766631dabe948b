// GaussianBlurChannel: kernel sizes and weights, hand-worked responses, the
// mask and box rules, and every vector width against a plain reference.
#include "gaussian_blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "test_host.h"

namespace quellith::test {
namespace {

// The blur exactly as written down: a full zero-filled intermediate image,
// every tap summed in order (taps on rows outside the box add w x 0).
void ReferenceBlur(std::vector<float>& data, const float* mask, BlurMaskRule rule, int W, int H,
                   float sigma, const BBox& box) {
    // Below 0.5 the channel stays as it is, bit for bit. From here on sigma is a real number of at
    // least 0.5 and small enough for the int conversion below, which is all the tests pass in.
    if (sigma < 0.5f) return;
    // Setting the low bit makes the tap count odd, so the kernel has a centre tap. Sigma 2.0 gives
    // 6, then 7; sigma 1.33 gives 3.99, cut to 3; sigma 45 gives 135, capped at 127 on the next
    // line.
    int size = int(3.0f * sigma) | 1;
    size = std::min(size, 127);
    // The size is odd here, so only 1 and 3 reach this branch. Sigma 0.5 gives 1.5, cut to 1, and
    // is raised to 3 taps so that a blur always has neighbours to mix in.
    if (size < 4) size = 3;
    const int r = size / 2;
    std::vector<float> w(size);
    float sum = 0.0f;
    for (int i = 0; i < size; ++i) {
        const float o = float(i - r);
        // The operation order counts, because results are later compared bit for bit. Rewriting
        // (sigma + sigma) * sigma, or multiplying by a reciprocal, could move a weight by one
        // rounding step.
        w[i] = std::exp(-(o * o) / ((sigma + sigma) * sigma));
        sum = sum + w[i];
    }
    for (float& v : w) v = v / sum;
    // The divided weights need not add up to exactly 1 in float, so their sum is taken again in
    // tap order and divides every result. A window of all ones then accumulates the same partial
    // sums as wsum and gives exactly 1.
    float wsum = 0.0f;
    for (float v : w) wsum = wsum + v;
    // The two thresholds treat a mask that is not a number differently: it fails mask > 0 and so
    // is kept, but it also fails mask < 0.01, and the negation then selects it. A mask of exactly
    // 0.01f is selected, and -0 is selected by neither.
    const auto selected = [&](int i) {
        if (rule == BlurMaskRule::kEveryPixel) return true;
        if (rule == BlurMaskRule::kPositive) return mask[i] > 0.0f;
        return !(mask[i] < 0.01f);
    };
    // Rows outside the box are never written here and stay 0. The vertical pass still reads them,
    // so results fade towards the top and bottom of a box that ends inside the grid.
    std::vector<float> inter(std::size_t(W) * H, 0.0f);
    for (int y = box.minY; y <= box.maxY; ++y)
        for (int x = box.minX; x <= box.maxX; ++x) {
            // The horizontal pass only reads data and the vertical pass only reads inter. Nothing
            // is overwritten while it is still needed, and the order in which pixels are visited
            // does not matter.
            const int i = y * W + x;
            // An unselected pixel goes into the intermediate image unblurred, so its vertical
            // neighbours still take its original value into their sums.
            if (!selected(i)) {
                inter[i] = data[i];
                continue;
            }
            // Columns are clamped to the grid, not to the box: taps left or right of the box read
            // real data, and taps past the grid repeat its first or last column.
            float acc = 0.0f;
            for (int k = 0; k < size; ++k)
                acc = acc + w[k] * data[y * W + std::clamp(x - r + k, 0, W - 1)];
            inter[i] = acc / wsum;
        }
    for (int y = box.minY; y <= box.maxY; ++y)
        for (int x = box.minX; x <= box.maxX; ++x) {
            const int i = y * W + x;
            if (!selected(i)) {
                // For an unselected pixel inter holds the original value, so this writes back what
                // was already there.
                data[i] = inter[i];
                continue;
            }
            // Rows are clamped to the grid as well. With a box starting at row 0, the tap for row
            // -1 reads row 0, a box row, so nothing is lost there; with a box starting at row 8,
            // the tap for row 7 reads a zero row.
            float acc = 0.0f;
            for (int k = 0; k < size; ++k)
                acc = acc + w[k] * inter[std::clamp(y - r + k, 0, H - 1) * W + x];
            data[i] = acc / wsum;
        }
}

// Compares bytes, not values: -0 and +0 differ, while two NaNs with the same bits are equal, which
// == would get the wrong way round for these tests. The size test comes first so that memcmp stays
// inside both buffers.
bool BitsEqual(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The sizes sit on either side of each rule. 0.49 gives 0 (no blur) and 0.5 gives 3, 1.33 still
// gives 3 and 1.5 gives 5, 42 reaches 127 without the cap (126, low bit set). Huge sigmas must
// saturate at 127 and NAN must give 0.
TEST(GaussianBlur, KernelSizes) {
    const struct {
        float sigma;
        int size;
    } cases[] = {{0.49f, 0},   {0.5f, 3},      {1.0f, 3},    {1.33f, 3},  {1.5f, 5},   {2.0f, 7},
                 {3.0f, 9},    {4.0f, 13},     {5.4f, 17},   {10.0f, 31}, {20.0f, 61}, {40.0f, 121},
                 {42.0f, 127}, {1000.0f, 127}, {1e30f, 127}, {NAN, 0}};
    for (const auto& c : cases) EXPECT_EQ(GaussianKernelSize(c.sigma), c.size) << c.sigma;
}

// For sigma 1 the raw weights are e^-0.5 = 0.60653, 1 and 0.60653, with sum 2.21306, hence
// 0.274069 and 0.451863.
TEST(GaussianBlur, Weights) {
    float w[5];
    GaussianKernelWeights(1.0f, 3, w);
    EXPECT_NEAR(w[0], 0.274069f, 1e-6f);
    EXPECT_NEAR(w[1], 0.451863f, 1e-6f);
    // Exact equality holds because both outer taps square their offset, so -1 and +1 go through
    // the same arithmetic.
    EXPECT_EQ(w[2], w[0]);
    // The raw weights are e^(-4/4.5) = 0.4111, e^(-1/4.5) = 0.8007 and 1, and their sum over five
    // taps is 3.4237. Dividing gives 0.12008, 0.23388 and 0.29208.
    GaussianKernelWeights(1.5f, 5, w);
    const float expected[5] = {0.12008f, 0.23388f, 0.29208f, 0.23388f, 0.12008f};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(w[i], expected[i], 1e-5f) << i;
}

// A single 1 far from every border shows the kernel itself: the horizontal pass spreads it over
// three columns and the vertical pass spreads each of those over three rows.
TEST(GaussianBlur, ImpulseGivesOuterProductOfWeights) {
    const int W = 21, H = 21;
    std::vector<float> data(W * H, 0.0f), mask(W * H, 1.0f);
    data[10 * W + 10] = 1.0f;
    BufferAllocator alloc;
    GaussianBlurChannel(data.data(), mask.data(), W, H, 1.0f, BBox{0, 0, W - 1, H - 1}, alloc);
    float w[3];
    GaussianKernelWeights(1.0f, 3, w);
    double total = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float v = data[y * W + x];
            total += v;
            // Columns and rows 9 to 11 are within one tap of the impulse, so x - 9 and y - 9 index
            // the weights 0 to 2. Everywhere else each tap reads 0 and the result must be exactly
            // 0.
            const bool near = std::abs(x - 10) <= 1 && std::abs(y - 10) <= 1;
            if (near)
                EXPECT_NEAR(v, w[x - 9] * w[y - 9], 1e-7f);
            else
                EXPECT_EQ(v, 0.0f);
        }
    // The centre is the middle weight squared, 0.451863 x 0.451863 = 0.204180. The total stays 1
    // because no part of the spread reaches a border or leaves the box.
    EXPECT_NEAR(data[10 * W + 10], 0.204180f, 1e-6f);
    EXPECT_NEAR(total, 1.0, 1e-6);
}

// The horizontal pass leaves a constant at exactly 1, since its taps read the whole grid row. Only
// the vertical pass can lower it, where its window reaches rows outside the box.
TEST(GaussianBlur, ConstantChannelDropsOnlyNearBoxRows) {
    const int W = 30, H = 40;
    const BBox box{5, 8, 24, 30};
    const float sigma = 3.0f;  // 9 taps, r = 4
    std::vector<float> data(W * H, 1.0f);
    BufferAllocator alloc;
    GaussianBlurChannel(data.data(), nullptr, W, H, sigma, box, alloc);
    float w[9];
    GaussianKernelWeights(sigma, 9, w);
    float wsum = 0.0f;
    for (float v : w) wsum = wsum + v;
    for (int y = box.minY; y <= box.maxY; ++y) {
        // Share of the taps that land on box rows.
        float share = 0.0f;
        // Row 8, the first box row, has taps on rows 4 to 12. Rows 4 to 7 lie outside the box, so
        // only taps 4 to 8 count and the share is about 0.577.
        for (int k = 0; k < 9; ++k)
            if (y - 4 + k >= box.minY && y - 4 + k <= box.maxY) share = share + w[k];
        for (int x = box.minX; x <= box.maxX; ++x) {
            const float v = data[y * W + x];
            // With r = 4 the whole window lies on box rows for rows 12 to 26. There the sum
            // repeats wsum term by term, which is why exact equality can be asked for; the other
            // rows get a tolerance.
            if (y - box.minY >= 4 && box.maxY - y >= 4)
                EXPECT_EQ(v, 1.0f) << x << "," << y;
            else
                EXPECT_NEAR(v, share / wsum, 1e-6f) << x << "," << y;
        }
    }
    EXPECT_LT(data[box.minY * W + 10], 1.0f);
}

TEST(GaussianBlur, MaskAndSigmaRules) {
    const int W = 16, H = 12;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> data(W * H), mask(W * H, 1.0f);
    for (float& v : data) v = u(rng);
    mask[6 * W + 7] = 0.005f;  // kept, though every neighbour is blurred
    mask[6 * W + 9] = 0.01f;   // exactly the threshold: blurred
    BufferAllocator alloc;
    const BBox all{0, 0, W - 1, H - 1};

    // Work on a copy, because the blur writes in place and data must stay the untouched original
    // for the comparisons below.
    std::vector<float> same = data;
    GaussianBlurChannel(same.data(), mask.data(), W, H, 0.49f, all, alloc);
    EXPECT_TRUE(BitsEqual(same, data));

    std::vector<float> blurred = data;
    GaussianBlurChannel(blurred.data(), mask.data(), W, H, 1.5f, all, alloc);
    EXPECT_EQ(blurred[6 * W + 7], data[6 * W + 7]);
    EXPECT_NE(blurred[6 * W + 9], data[6 * W + 9]);
    EXPECT_NE(blurred[6 * W + 6], data[6 * W + 6]);
    // Its value still enters its neighbours' sums.
    std::vector<float> changed = data;
    // Sigma 1.5 gives 5 taps, so column 6 reads columns 4 to 8 of its row. Raising the kept pixel
    // in column 7 must therefore change column 6, although column 7 itself is not blurred.
    changed[6 * W + 7] += 0.5f;
    GaussianBlurChannel(changed.data(), mask.data(), W, H, 1.5f, all, alloc);
    EXPECT_NE(changed[6 * W + 6], blurred[6 * W + 6]);
}

TEST(GaussianBlur, EdgeColumnRepeats) {
    // One row, value 1 in column 0: column 0's left tap repeats column 0.
    const int W = 8, H = 3;
    // data[W] is column 0 of row 1, the only row of the box. Rows 0 and 2 are inside the grid but
    // outside the box, so the vertical pass takes them as 0.
    std::vector<float> data(W * H, 0.0f);
    data[W] = 1.0f;
    BufferAllocator alloc;
    GaussianBlurChannelWithRule(data.data(), nullptr, BlurMaskRule::kEveryPixel, W, H, 1.0f,
                                BBox{0, 1, 3, 1}, alloc);
    float w[3];
    GaussianKernelWeights(1.0f, 3, w);
    // The sums are grouped as the blur adds them, from the first tap to the last, so that the
    // final comparison can be exact. The third horizontal tap reads 0 and is left out, since
    // adding 0 changes nothing.
    const float wsum = (w[0] + w[1]) + w[2];
    // One box row: the vertical pass keeps only the centre tap.
    const float h0 = ((0.0f + w[0] * 1.0f) + w[1] * 1.0f) / wsum;
    // In numbers, the horizontal pass gives 0.274069 + 0.451863 = 0.7259 and the vertical one
    // 0.451863 x 0.7259, about 0.328.
    EXPECT_EQ(data[W], ((0.0f + w[1] * h0)) / wsum);
}

// Sigma 20 means 61 taps, 30 to each side, so windows run past the grid on both axes. The guard
// floats before and after the grid show up any write outside it.
TEST(GaussianBlur, OutsideTheBoxNothingIsWritten) {
    const int W = 40, H = 30, kGuard = 64;
    std::vector<float> buffer(W * H + 2 * kGuard);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 2.0f);
    for (float& v : buffer) v = u(rng);
    const std::vector<float> before = buffer;
    BufferAllocator alloc;
    const BBox box{3, 4, 31, 20};
    GaussianBlurChannel(buffer.data() + kGuard, nullptr, W, H, 20.0f, box, alloc);
    for (int i = 0; i < int(buffer.size()); ++i) {
        // p is negative in the front guard, where x and y mean nothing. The p >= 0 and p < W * H
        // tests in inBox rule out both guards whatever x and y come to.
        const int p = i - kGuard, x = p % W, y = p / W;
        const bool inBox =
            p >= 0 && p < W * H && x >= box.minX && x <= box.maxX && y >= box.minY && y <= box.maxY;
        if (!inBox) {
            EXPECT_EQ(buffer[i], before[i]) << p;
        }
    }
}

// Random grids down to 1 x 1 give every kind of row tail and windows wider than the grid. Each
// level has to match the reference bit for bit, so all levels agree with each other too.
TEST(GaussianBlur, EveryVectorWidthMatchesReference) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const float sigmas[] = {0.5f, 1.0f, 1.5f, 3.0f, 5.4f, 12.0f, 45.0f};
    const BlurMaskRule rules[] = {BlurMaskRule::kAtLeastOnePercent, BlurMaskRule::kPositive,
                                  BlurMaskRule::kEveryPixel};
    const SimdLevel levels[] = {SimdLevel::kSse2, SimdLevel::kAvx2, SimdLevel::kAvx512};
    BufferAllocator alloc;
    for (int trial = 0; trial < 60; ++trial) {
        const int W = 1 + int(rng() % 200), H = 1 + int(rng() % 40);
        BBox box;
        box.minX = int(rng() % W);
        // The remainder is taken by the columns left from minX on, at least 1, so the box is never
        // empty and ends at W - 1 at the latest.
        box.maxX = box.minX + int(rng() % (W - box.minX));
        box.minY = int(rng() % H);
        box.maxY = box.minY + int(rng() % (H - box.minY));
        std::vector<float> data(W * H), mask(W * H);
        for (float& v : data) v = u(rng) * 4.0f - 1.0f;
        for (float& m : mask) {
            const float t = u(rng);
            // About a tenth of the mask sits exactly on the 0.01 threshold and a tenth just under
            // it, so a comparison with the wrong strictness at some vector width changes pixels.
            m = t < 0.2f ? 0.0f : t < 0.3f ? 0.01f : t < 0.4f ? 0.0099f : t;
        }
        // 7 and 3 share no factor, so 21 trials in a row meet every pair of sigma and rule, and 60
        // trials meet each pair at least twice. Sigma 45 exercises the cap of 127 taps.
        const float sigma = sigmas[trial % 7];
        const BlurMaskRule rule = rules[trial % 3];
        std::vector<float> expected = data;
        ReferenceBlur(expected, mask.data(), rule, W, H, sigma, box);
        for (SimdLevel level : levels) {
            if (!SimdLevelAvailable(level)) continue;
            std::vector<float> got = data;
            GaussianBlurChannelWithRule(got.data(), mask.data(), rule, W, H, sigma, box, alloc,
                                        level);
            EXPECT_TRUE(BitsEqual(got, expected))
                << "trial " << trial << " level " << int(level) << " " << W << "x" << H;
        }
    }
}

// Channels with wide areas of exact 0 and exact 1 (the coverage-like maps the
// renderer blurs), where the blur passes flat windows through without
// summing them, and with runs of other repeated values, summed once a run:
// every vector width, every mask rule and the needed-pixel form against the
// plain reference.
enum class Flat {
    kDisc,
    kHalfPlaneAtEdge,
    kStripes,
    kBands,
    kAllOnes,
    kAllZeros,
    kSpeck,
    kSignedZeros,
    kSoftRect,   // 1 inside, one constant per edge row and column, 0 outside
    kRamp,       // distance to the nearest side: rows constant in the middle
    kRowValues,  // one value a row, a few rows broken by a noise pixel
    kDenormal,   // a constant too small for its weighted sums to stay above 0
    kSteps,      // a quantised ramp (runs of 1 to 5 pixels) broken by long runs
};
// Replaces data with a W x H picture of the pattern, zero-filled first, so a case that breaks
// without setting v leaves +0. Some patterns draw from rng and others do not, so adding or
// reordering cases changes the noise in all later ones.
void FillFlatCase(Flat pattern, int W, int H, std::mt19937& rng, std::vector<float>& data) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    data.assign(std::size_t(W) * H, 0.0f);
    const float cx = 0.5f * float(W), cy = 0.5f * float(H);
    const float radius = 0.35f * float(std::min(W, H)) + 1.0f;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float& v = data[std::size_t(y) * W + x];
            // Signed distance to a circle around the grid centre, negative inside. The disc uses
            // it for a two-pixel soft rim: 1 at d = -1, 0.5 at d = 0 and 0 at d = 1.
            const float d = std::hypot(float(x) - cx, float(y) - cy) - radius;
            switch (pattern) {
                case Flat::kDisc: v = d < -1.0f ? 1.0f : d > 1.0f ? 0.0f : 0.5f - 0.5f * d; break;
                case Flat::kHalfPlaneAtEdge:
                    v = x < W / 2 ? 1.0f : x == W / 2 ? u(rng) : 0.0f;
                    break;
                case Flat::kStripes: v = (x / 18) % 2 ? 1.0f : 0.0f; break;
                // Bands are 18 rows high, and column 3 is noise, so windows that take in column 3
                // are never flat while the rest of the row is.
                case Flat::kBands: v = x == 3 ? u(rng) : (y / 18) % 2 ? 1.0f : 0.0f; break;
                case Flat::kAllOnes: v = 1.0f; break;
                case Flat::kAllZeros: break;
                case Flat::kSpeck: v = (x == W / 3 && y == H / 2) ? 0.75f : 0.0f; break;
                case Flat::kSignedZeros:
                    // The disc is filled with -0, which equals +0 in a float comparison but not in
                    // its bits. Code that looks for runs of zeros by value would mix the two up,
                    // and BitsEqual would show it.
                    v = d < 0.0f ? -0.0f : (x + y) % 7 == 0 ? u(rng) : 1.0f;
                    break;
                case Flat::kSoftRect: {
                    // For W = 260 and H = 180 the rectangle spans columns 52 to 216 and rows 45 to
                    // 143. Each side has its own constant, except that top and bottom share 0.37,
                    // so the edges form long runs of values other than 0 and 1.
                    const int ax = W / 5, bx = W - 1 - W / 6, ay = H / 4, by = H - 1 - H / 5;
                    if (x < ax || x > bx || y < ay || y > by) break;
                    const bool ex = x == ax || x == bx, ey = y == ay || y == by;
                    v = ex && ey ? 0.25f : ex ? (x == ax ? 0.625f : 0.3f) : ey ? 0.37f : 1.0f;
                    break;
                }
                case Flat::kRamp:
                    // The value is the square root of the distance, so 3 pixels from the nearest
                    // side gives 1.732. Where the top or bottom is nearest, the value depends on y
                    // alone and the row is constant across the middle.
                    v = std::sqrt(float(std::min(std::min(x, W - 1 - x), std::min(y, H - 1 - y))));
                    break;
                case Flat::kRowValues:
                    // Row 13 gets 2 x 0.1 + 0.05 = 0.25 throughout. Every fifth row, starting with
                    // row 2, has one noise pixel in the middle that splits its run in two.
                    v = float(y % 11) * 0.1f + 0.05f;
                    if (y % 5 == 2 && x == W / 2) v = u(rng);
                    break;
                // This is the smallest positive float. Times a weight below one half it rounds to
                // 0, so a window full of it sums to 0. Passing the constant through as for a
                // window of ones would be wrong here.
                case Flat::kDenormal: v = d < 0.0f ? 1.4e-45f : 0.0f; break;
                case Flat::kSteps: {
                    const int run = (x + 7 * y) % 150;  // a long run of one value in each 150
                    // The run of 0.5 is 20 to 69 pixels long, depending on the row, and shifts by
                    // 7 columns from row to row. Between runs the ramp steps every 4 pixels where
                    // y % 5 is 0 and faster in the other rows, so runs start and end at many lane
                    // positions.
                    v = run >= 40 && run < 40 + 20 + y % 50
                            ? 0.5f
                            : float(((x + y) * (1 + y % 5) / 4) % 64) / 64.0f;
                    break;
                }
            }
        }
}

TEST(GaussianBlur, FlatAreasMatchReference) {
    // clang-format off
    const struct {
        Flat pattern;
        int W, H;
        BBox box;
        float sigma;
    } cases[] = {
        {Flat::kDisc, 220, 160, {30, 20, 190, 140}, 6.0f},          // box inside the grid
        {Flat::kDisc, 220, 160, {0, 0, 219, 159}, 12.0f},           // box at the grid border
        {Flat::kDisc, 301, 97, {3, 0, 300, 96}, 20.0f},             // taps beyond the rows
        {Flat::kHalfPlaneAtEdge, 180, 60, {0, 0, 179, 59}, 4.0f},   // ones up to the edge
        {Flat::kHalfPlaneAtEdge, 180, 60, {0, 10, 120, 10}, 3.0f},  // one-row box
        {Flat::kStripes, 400, 30, {0, 0, 399, 29}, 0.5f},           // more runs than are kept
        {Flat::kStripes, 400, 30, {5, 3, 390, 26}, 1.0f},
        {Flat::kBands, 120, 100, {0, 4, 119, 95}, 3.0f},            // 0 and 1 in one window
        {Flat::kAllOnes, 200, 50, {0, 0, 199, 49}, 5.4f},           // exactly 1 everywhere
        {Flat::kAllOnes, 200, 50, {10, 10, 150, 40}, 5.4f},         // rows near the box edge drop
        {Flat::kAllZeros, 200, 50, {0, 0, 199, 49}, 8.0f},
        {Flat::kSpeck, 150, 70, {20, 5, 140, 66}, 2.0f},            // tiny shape in zeros
        {Flat::kSpeck, 150, 1, {0, 0, 149, 0}, 2.0f},               // one-row grid
        {Flat::kSignedZeros, 160, 120, {8, 8, 150, 110}, 3.0f},     // -0 is not +0
        {Flat::kSoftRect, 260, 180, {20, 15, 240, 170}, 8.0f},      // soft edges of one value
        {Flat::kSoftRect, 260, 180, {0, 0, 259, 179}, 21.0f},       // box at the grid border
        {Flat::kSoftRect, 97, 61, {0, 0, 96, 60}, 1.5f},            // few taps, odd sizes
        {Flat::kRamp, 230, 170, {0, 0, 229, 169}, 3.0f},            // distance-like field
        {Flat::kRamp, 230, 170, {12, 9, 211, 160}, 12.0f},
        {Flat::kRowValues, 300, 90, {0, 0, 299, 89}, 2.5f},         // a value per tap row
        {Flat::kRowValues, 300, 90, {40, 6, 270, 80}, 9.0f},
        {Flat::kRowValues, 300, 1, {0, 0, 299, 0}, 4.0f},           // one-row grid
        {Flat::kDenormal, 200, 140, {0, 0, 199, 139}, 5.0f},        // sums of 0 from not 0
        {Flat::kSteps, 333, 70, {0, 0, 332, 69}, 4.0f},             // short runs in every vector
        {Flat::kSteps, 333, 70, {9, 3, 320, 66}, 7.5f},
    };
    // clang-format on
    const BlurMaskRule rules[] = {BlurMaskRule::kAtLeastOnePercent, BlurMaskRule::kPositive,
                                  BlurMaskRule::kEveryPixel};
    // One generator serves all cases in table order, so the noise a case gets depends on the cases
    // before it.
    std::mt19937 rng(77);
    BufferAllocator alloc;
    for (const auto& c : cases) {
        std::vector<float> data, mask;
        FillFlatCase(c.pattern, c.W, c.H, rng, data);
        FillFlatCase(Flat::kDisc, c.W, c.H, rng, mask);
        // The needed map covers only the box: its stride is bw and its index counts from the box
        // corner, unlike data and mask, which are indexed by grid position.
        const int bw = c.box.maxX - c.box.minX + 1, bh = c.box.maxY - c.box.minY + 1;
        // Needed: a band along the box's rim and a few scattered pixels,
        // marked with any nonzero byte.
        std::vector<std::uint8_t> needed(std::size_t(bw) * bh);
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                const bool need = x < 12 || y < 12 || x >= bw - 12 || (x * 7 + y * 3) % 23 == 0;
                // The remainder is at most 254, so marks run from 1 to 255 and a needed pixel
                // never becomes 0. This catches code that tests for the value 1 or for one
                // particular bit.
                needed[std::size_t(y) * bw + x] = need ? std::uint8_t(1 + (x * 37 + y) % 255) : 0;
            }
        for (BlurMaskRule rule : rules) {
            std::vector<float> expected = data;
            ReferenceBlur(expected, mask.data(), rule, c.W, c.H, c.sigma, c.box);
            for (SimdLevel level : {SimdLevel::kSse2, SimdLevel::kAvx2, SimdLevel::kAvx512}) {
                if (!SimdLevelAvailable(level)) continue;
                std::vector<float> got = data;
                GaussianBlurChannelWithRule(got.data(), mask.data(), rule, c.W, c.H, c.sigma, c.box,
                                            alloc, level);
                EXPECT_TRUE(BitsEqual(got, expected))
                    << "pattern " << int(c.pattern) << " sigma " << c.sigma << " rule " << int(rule)
                    << " level " << int(level);
                std::vector<float> part = data;
                // Only needed pixels are compared afterwards. The other pixels of the box may end
                // up with any value, so callers cannot rely on them.
                GaussianBlurWhereNeeded(part.data(), mask.data(), rule, c.W, c.H, c.sigma, c.box,
                                        needed.data(), alloc, level);
                for (int y = c.box.minY; y <= c.box.maxY; ++y)
                    for (int x = c.box.minX; x <= c.box.maxX; ++x) {
                        const std::size_t i = std::size_t(y) * c.W + x;
                        if (!needed[std::size_t(y - c.box.minY) * bw + (x - c.box.minX)]) continue;
                        ASSERT_EQ(std::memcmp(&part[i], &expected[i], sizeof(float)), 0)
                            << "pattern " << int(c.pattern) << " needed pixel " << x << "," << y
                            << " rule " << int(rule) << " level " << int(level);
                    }
            }
        }
    }
}

// Here the reference is the library's own whole blur, which the tests above hold to the plain one.
// The scan covers the whole grid, so writes outside the box are caught as well.
TEST(GaussianBlur, NeededPixelsGetTheWholeBlursValues) {
    // Needed pixels scattered, in bands, none and all; every vector width.
    std::mt19937 rng(4321);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const float sigmas[] = {0.5f, 1.5f, 5.4f, 20.0f};
    const BlurMaskRule rules[] = {BlurMaskRule::kAtLeastOnePercent, BlurMaskRule::kEveryPixel};
    BufferAllocator alloc;
    for (int trial = 0; trial < 32; ++trial) {
        const int W = 1 + int(rng() % 150), H = 1 + int(rng() % 60);
        BBox box;
        box.minX = int(rng() % W);
        box.maxX = box.minX + int(rng() % (W - box.minX));
        box.minY = int(rng() % H);
        box.maxY = box.minY + int(rng() % (H - box.minY));
        const int bw = box.maxX - box.minX + 1, bh = box.maxY - box.minY + 1;
        std::vector<float> data(W * H), mask(W * H);
        for (float& v : data) v = u(rng);
        for (float& m : mask) m = u(rng) < 0.2f ? 0.0f : u(rng);
        std::vector<std::uint8_t> needed(std::size_t(bw) * bh);
        // The pattern, the sigma and the rule all follow the trial number, so they go together:
        // scattered pixels with sigma 0.5, bands with 1.5, none with 5.4 and all with 20.
        const int pattern = trial % 4;
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                const bool band = x < 3 || x >= bw - 3 || y < 2 || y >= bh - 2;
                needed[std::size_t(y) * bw + x] = pattern == 0   ? u(rng) < 0.05f
                                                  : pattern == 1 ? band
                                                                 : pattern == 3;
            }
        const float sigma = sigmas[trial % 4];
        const BlurMaskRule rule = rules[trial % 2];
        std::vector<float> whole = data;
        GaussianBlurChannelWithRule(whole.data(), mask.data(), rule, W, H, sigma, box, alloc);
        for (SimdLevel level : {SimdLevel::kSse2, SimdLevel::kAvx2, SimdLevel::kAvx512}) {
            if (!SimdLevelAvailable(level)) continue;
            std::vector<float> got = data;
            GaussianBlurWhereNeeded(got.data(), mask.data(), rule, W, H, sigma, box, needed.data(),
                                    alloc, level);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const std::size_t i = std::size_t(y) * W + x;
                    const bool inBox =
                        x >= box.minX && x <= box.maxX && y >= box.minY && y <= box.maxY;
                    // inBox has to come first: outside the box the offsets can be negative or run
                    // into another row of the needed map.
                    const bool need =
                        inBox && needed[std::size_t(y - box.minY) * bw + std::size_t(x - box.minX)];
                    // Needed pixels as the whole blur; outside the box nothing written.
                    if (need || !inBox) {
                        // One-element vectors let BitsEqual compare single pixels by their bits. A
                        // pixel outside the box must still hold its input value.
                        ASSERT_TRUE(BitsEqual(std::vector<float>{got[i]},
                                              std::vector<float>{inBox ? whole[i] : data[i]}))
                            << "trial " << trial << " level " << int(level) << " at " << x << ","
                            << y;
                    }
                }
        }
    }
}

// The kernels of up to 11 taps (their own passes) on data with special
// values, at every vector width, at box widths that leave every lane tail
// (and boxes narrower than a vector), boxes at and past the grid border, and
// masks at the thresholds and not numbers.
TEST(GaussianBlur, SmallKernelsMatchReferenceOnSpecialValues) {
    // One not-a-number bit pattern, the one arithmetic makes (inf - inf), so
    // that sums give the reference's bits whichever operand they keep.
    const float nan = -std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {nan, inf, -inf, -0.0f, 0.0f, 1.0f, 1e-45f, -3.5f, 1e30f};
    const float sigmas[] = {0.5f, 1.5f, 2.0f, 3.0f, 3.7f};  // 3, 5, 7, 9 and 11 taps
    const BlurMaskRule rules[] = {BlurMaskRule::kAtLeastOnePercent, BlurMaskRule::kPositive,
                                  BlurMaskRule::kEveryPixel};
    std::mt19937 rng(4321);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    BufferAllocator alloc;
    for (int trial = 0; trial < 90; ++trial) {
        const int W = 1 + int(rng() % 45), H = 1 + int(rng() % 24);
        BBox box;
        box.minX = int(rng() % W) - (trial % 4 == 0 ? 3 : 0);
        // The remainder uses minX clipped to 0, so the divisor is at least 1 even when the box
        // starts left of the grid. With minX = -3 the box can also end before column 0; the
        // clipped box is then empty and the data must come back unchanged.
        box.maxX = box.minX + int(rng() % (W - std::max(box.minX, 0))) + (trial % 5 == 0 ? 4 : 0);
        box.minY = int(rng() % H) - (trial % 6 == 0 ? 2 : 0);
        box.maxY = box.minY + int(rng() % (H - std::max(box.minY, 0)));
        std::vector<float> data(std::size_t(W) * H), mask(data.size());
        for (float& v : data) v = u(rng) < 0.15f ? specials[rng() % 9] : u(rng) * 3.0f - 1.0f;
        for (float& m : mask) {
            const float t = u(rng);
            // The NaN share tells the rules apart: kAtLeastOnePercent blurs those pixels and
            // kPositive keeps them. -0 must count as zero under both.
            m = t < 0.2f    ? 0.0f
                : t < 0.3f  ? 0.01f
                : t < 0.4f  ? 0.0099f
                : t < 0.45f ? nan
                : t < 0.5f  ? -0.0f
                            : t;
        }
        const float sigma = sigmas[trial % 5];
        // Dividing by 5 first moves the rule on only after all five sigmas, so 15 trials cover
        // every pair. Trial 7 has sigma 2.0 with kPositive.
        const BlurMaskRule rule = rules[(trial / 5) % 3];
        std::vector<float> expected = data;
        BBox clipped = box;  // the reference wants a box inside the grid
        clipped.minX = std::max(box.minX, 0);
        clipped.maxX = std::min(box.maxX, W - 1);
        clipped.minY = std::max(box.minY, 0);
        clipped.maxY = std::min(box.maxY, H - 1);
        ReferenceBlur(expected, mask.data(), rule, W, H, sigma, clipped);
        for (SimdLevel level : {SimdLevel::kSse2, SimdLevel::kAvx2, SimdLevel::kAvx512}) {
            if (!SimdLevelAvailable(level)) continue;
            std::vector<float> got = data;
            GaussianBlurChannelWithRule(got.data(), mask.data(), rule, W, H, sigma, box, alloc,
                                        level);
            EXPECT_TRUE(BitsEqual(got, expected))
                << "trial " << trial << " level " << int(level) << " " << W << "x" << H;
        }
    }
}

// Maps that are +0 almost everywhere (highlight-like) under the few-tap
// kernels: spots of any value (-0, not a number, infinities among them),
// rows of -0, every rule and width.
TEST(GaussianBlur, SparseMapsMatchReference) {
    const float nan = -std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float spots[] = {nan, inf, -0.0f, 1e-45f, 0.25f, 1.0f, 3.0f, -2.0f};
    const float sigmas[] = {0.5f, 1.5f, 2.0f, 3.0f, 3.7f};
    const BlurMaskRule rules[] = {BlurMaskRule::kAtLeastOnePercent, BlurMaskRule::kPositive,
                                  BlurMaskRule::kEveryPixel};
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    BufferAllocator alloc;
    for (int trial = 0; trial < 45; ++trial) {
        const int W = 60 + int(rng() % 140), H = 10 + int(rng() % 40);
        // The box stays inside the grid, so it can go to the reference unclipped. W is at least 60
        // and at most 4 columns are cut from each side, so the box is at least 52 wide and leaves
        // long runs of +0.
        const BBox box{int(rng() % 5), int(rng() % 3), W - 1 - int(rng() % 5), H - 1};
        std::vector<float> data(std::size_t(W) * H, 0.0f), mask(data.size());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                float& v = data[std::size_t(y) * W + x];
                if (y % 9 == 4) v = -0.0f;  // a row of -0: not a run of +0
                // About one pixel in a hundred becomes a spot, also in the -0 rows. A NaN or
                // infinity must spread exactly as far as its taps reach, so wrongly skipping a
                // window near a spot shows up.
                if (u(rng) < 0.01f) v = spots[rng() % 8];
            }
        for (float& m : mask) m = u(rng) < 0.3f ? 0.0f : u(rng) < 0.1f ? 0.0099f : u(rng);
        const float sigma = sigmas[trial % 5];
        const BlurMaskRule rule = rules[(trial / 5) % 3];
        std::vector<float> expected = data;
        ReferenceBlur(expected, mask.data(), rule, W, H, sigma, box);
        for (SimdLevel level : {SimdLevel::kSse2, SimdLevel::kAvx2, SimdLevel::kAvx512}) {
            if (!SimdLevelAvailable(level)) continue;
            std::vector<float> got = data;
            GaussianBlurChannelWithRule(got.data(), mask.data(), rule, W, H, sigma, box, alloc,
                                        level);
            EXPECT_TRUE(BitsEqual(got, expected))
                << "trial " << trial << " level " << int(level) << " " << W << "x" << H;
        }
    }
}

// GaussianBlurInRuns and GaussianBlurRowsInRuns: the pixels in the runs get
// the whole blur's values, for
// few and many taps, runs of one pixel and more runs than a row keeps (the
// last stretched over the rest), boxes past the grid border.
TEST(GaussianBlur, RunsGetTheWholeBlursValues) {
    const float sigmas[] = {0.5f, 1.0f, 2.0f, 3.7f, 5.4f};
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    BufferAllocator alloc;
    for (int trial = 0; trial < 40; ++trial) {
        const int W = 1 + int(rng() % 120), H = 1 + int(rng() % 30);
        BBox box;
        box.minX = int(rng() % W) - (trial % 3 == 0 ? 5 : 0);
        box.maxX = box.minX + int(rng() % (W - std::max(box.minX, 0))) + (trial % 4 == 0 ? 3 : 0);
        box.minY = int(rng() % H) - (trial % 5 == 0 ? 2 : 0);
        box.maxY = box.minY + int(rng() % (H - std::max(box.minY, 0)));
        std::vector<float> data(std::size_t(W) * H), mask(data.size());
        for (float& v : data) v = u(rng) * 2.0f - 0.5f;
        for (float& m : mask) m = u(rng) < 0.2f ? 0.0f : u(rng);
        const int bw = box.maxX - box.minX + 1, bh = box.maxY - box.minY + 1;
        // One entry for each box row, counted from box.minY even when that lies above the grid.
        // Runs are half-open and count columns from box.minX.
        std::vector<BlurRowRuns> runs(std::size_t(bh), BlurRowRuns{});
        std::vector<std::uint8_t> in(std::size_t(bw) * bh, 0);  // the pixels the runs hold
        for (int y = 0; y < bh; ++y)
            for (int x = int(rng() % 9); x < bw;) {
                const int n = 1 + int(rng() % (trial % 2 ? 3 : 20));
                const int to = std::min(x + n, bw);
                runs[std::size_t(y)].Add(x, to);
                // The extra 1 leaves a gap of at least one pixel, so neighbouring runs never
                // touch. A box narrower than the random start gets rows with no run at all.
                x = to + 1 + int(rng() % 12);
            }
        // The map is built from what Add kept, not from what was passed to it: once a row is full
        // its last run also covers the gaps after it, and those pixels must be right too.
        for (int y = 0; y < bh; ++y) {
            const BlurRowRuns& r = runs[std::size_t(y)];
            for (int i = 0; i < r.count; ++i)
                for (int x = r.from[i]; x < r.to[i]; ++x) in[std::size_t(y) * bw + x] = 1;
        }
        const float sigma = sigmas[trial % 5];
        const BlurMaskRule rule =
            trial % 3 ? BlurMaskRule::kAtLeastOnePercent : BlurMaskRule::kEveryPixel;
        std::vector<float> whole = data;
        // A single SSE2 result serves as the reference for every level below, so a wider path is
        // also checked against the narrowest one.
        GaussianBlurChannelWithRule(whole.data(), mask.data(), rule, W, H, sigma, box, alloc,
                                    SimdLevel::kSse2);
        for (SimdLevel level : {SimdLevel::kSse2, SimdLevel::kAvx2, SimdLevel::kAvx512}) {
            if (!SimdLevelAvailable(level)) continue;
            std::vector<float> got = data;
            GaussianBlurInRuns(got.data(), mask.data(), rule, W, H, sigma, box, runs.data(), alloc,
                               level);
            for (int y = std::max(box.minY, 0); y <= std::min(box.maxY, H - 1); ++y)
                for (int x = std::max(box.minX, 0); x <= std::min(box.maxX, W - 1); ++x) {
                    if (!in[std::size_t(y - box.minY) * bw + (x - box.minX)]) continue;
                    const std::size_t i = std::size_t(y) * W + x;
                    ASSERT_EQ(std::memcmp(&got[i], &whole[i], sizeof(float)), 0)
                        << "trial " << trial << " level " << int(level) << " at " << x << "," << y;
                }
            if (GaussianKernelSize(sigma) > kBlurRowsMaxTaps) continue;
            // The rows form: each row with runs once, in order, with the
            // whole blur's values at the selected pixels; the sink spoils
            // each data row it gets, which the blur must never read again.
            struct Check : BlurRowSink {
                // The sink holds references only, so the vectors and the box must outlive it. data
                // is the very buffer being blurred, which is how Row can spoil the blur's input
                // while it runs.
                std::vector<float>& data;
                const std::vector<float>& whole;
                const std::vector<std::uint8_t>& in;
                const std::vector<float>& mask;
                BlurMaskRule rule;
                const BBox& box;
                int W, bw, lastRow = -1, rows = 0;
                bool equal = true;
                Check(std::vector<float>& d, const std::vector<float>& w,
                      const std::vector<std::uint8_t>& n, const std::vector<float>& m,
                      BlurMaskRule r, const BBox& b, int width, int boxW)
                    : data(d), whole(w), in(n), mask(m), rule(r), box(b), W(width), bw(boxW) {}
                void Row(int y, const float* blurred) override {
                    // lastRow starts at -1 and each row must be greater than the one before, which
                    // rules out both repeated and out-of-order rows.
                    equal = equal && y > lastRow;
                    lastRow = y;
                    ++rows;
                    for (int x = std::max(box.minX, 0); x < std::min(box.maxX + 1, W); ++x) {
                        const std::size_t i = std::size_t(y) * W + x;
                        const bool selected =
                            rule == BlurMaskRule::kEveryPixel || !(mask[i] < 0.01f);
                        // The blurred row is indexed by grid column, the run map by box position.
                        // Pixels that the mask rule leaves out are not compared in this form.
                        if (selected && in[std::size_t(y - box.minY) * bw + (x - box.minX)])
                            equal = equal && std::memcmp(&blurred[x], &whole[i], 4) == 0;
                        // NaN spreads through any weighted sum, so if a later row still read this
                        // one from data its pixels would fail the comparison. The blur must
                        // therefore keep its own copy of whatever later windows need.
                        data[i] = std::numeric_limits<float>::quiet_NaN();
                    }
                }
            };
            // The sink destroys its input, so each level gets a fresh copy and data stays intact
            // for the next one.
            std::vector<float> spoilt = data;
            Check check(spoilt, whole, in, mask, rule, box, W, bw);
            GaussianBlurRowsInRuns(spoilt.data(), mask.data(), rule, W, H, sigma, box, runs.data(),
                                   check, alloc, level);
            int rowsWithRuns = 0;
            for (int y = std::max(box.minY, 0); y <= std::min(box.maxY, H - 1); ++y)
                rowsWithRuns += runs[std::size_t(y - box.minY)].count > 0;
            EXPECT_TRUE(check.equal) << "trial " << trial << " level " << int(level);
            // The count is only an upper bound. When the box reaches past the grid, a row's runs
            // may all lie in columns outside it, leaving no pixel to deliver.
            EXPECT_LE(check.rows, rowsWithRuns) << "trial " << trial;
        }
    }
}

// The null pointers make the order testable: the size check has to throw before data is read.
// 65536 x 65537 is 2^32 + 65536, which a 32-bit product would turn into a harmless-looking 65536.
TEST(GaussianBlur, RefusesOversizedGridBeforeTouchingIt) {
    CountingAllocator alloc;
    // 65536 x 65537 wraps to a small positive 32-bit product.
    EXPECT_THROW(GaussianBlurChannel(nullptr, nullptr, 65536, 65537, 2.0f, BBox{0, 0, 9, 9}, alloc),
                 std::bad_alloc);
    EXPECT_EQ(alloc.allocations(), 0);
}

TEST(GaussianBlur, FailedAllocationReleasesEverything) {
    const int W = 20, H = 20;
    std::vector<float> data(W * H, 1.0f);
    // Fails the first, second and third allocation in turn. Each pass expects a throw, so the blur
    // has to make at least three allocations for these arguments; if that number drops, this bound
    // must follow.
    for (long failAt = 0; failAt < 3; ++failAt) {
        CountingAllocator alloc(failAt);
        EXPECT_THROW(
            GaussianBlurChannel(data.data(), nullptr, W, H, 2.0f, BBox{0, 0, W - 1, H - 1}, alloc),
            std::bad_alloc);
        // Whatever was obtained before the failing request must have been given back by the time
        // the exception arrives here.
        EXPECT_EQ(alloc.live(), 0);
    }
}

}  // namespace
}  // namespace quellith::test
