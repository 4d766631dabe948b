// Body and edge blurs, glass shading.
#include "glass_body.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "gaussian_blur.h"
#include "glass_shading.h"
#include "optics_fixtures.h"

namespace quellith::test {
namespace {

constexpr float kUntouched = 0.123f;  // sentinel in the composite planes

void FillPlanes(CompositePlanes& c, std::size_t n, float v) {
    for (GridBuffer* b : {&c.r, &c.g, &c.b, &c.a})
        for (std::size_t i = 0; i < n; ++i) (*b)[i] = v;
}

// Random colours in the refracted planes at glass pixels, 0 elsewhere.
void FillRefracted(RandomFrame& rf) {
    Frame& f = rf.frame;
    std::uniform_real_distribution<float> u01(0.0f, 1.0f);
    for (std::size_t i = 0; i < std::size_t(f.gridWidth * f.gridHeight); ++i) {
        if (f.coverage[i] < 0.01f) continue;
        f.refractR[i] = u01(rf.rng);
        f.refractG[i] = u01(rf.rng);
        f.refractB[i] = u01(rf.rng);
    }
}

// Steps of the edge blur as written: three whole copies, three blurs, blend.
void ReferenceEdgeBlur(Frame& f) {
    const RenderSettings& s = f.settings;
    if (!(s.edgeBlurPx > 0.5f)) return;
    const std::size_t n = std::size_t(f.gridWidth * f.gridHeight);
    std::vector<float> copies[3];
    GridBuffer* planes[3] = {&f.refractR, &f.refractG, &f.refractB};
    for (int c = 0; c < 3; ++c) copies[c].assign(planes[c]->data(), planes[c]->data() + n);
    for (int c = 0; c < 3; ++c)
        GaussianBlurChannel(planes[c]->data(), f.coverage.data(), f.gridWidth, f.gridHeight,
                            0.4f * s.edgeBlurPx, f.box, f.alloc);
    const float zone = 1.2f * f.geometry.bevelWidth;
    for (int y = f.box.minY; y <= f.box.maxY; ++y)
        for (int x = f.box.minX; x <= f.box.maxX; ++x) {
            const std::size_t i = std::size_t(y * f.gridWidth + x);
            if (f.coverage[i] < 0.01f) continue;
            const float d = f.distField[i];
            const float k = d < zone ? 1.0f - RefSmooth(d / zone) : 0.0f;
            for (int c = 0; c < 3; ++c)
                (*planes[c])[i] = copies[c][i] + k * ((*planes[c])[i] - copies[c][i]);
        }
}

TEST(GlassBody, BlursMatchReference) {
    const int W = 45, H = 38;
    const float thick[] = {0.0f, 0.7f, 4.0f};
    const float edge[] = {0.0f, 1.0f, 5.0f, 14.0f};
    // Boxes of every width modulo 4 (the blend works on four pixels at a
    // time), at the grid's borders, one pixel wide and one row high.
    const BBox boxes[] = {{2, 3, 41, 35},  {0, 0, 44, 37},  {5, 4, 11, 30},
                          {20, 1, 20, 36}, {3, 17, 42, 17}, {1, 2, 42, 36}};
    unsigned seed = 40;
    for (const BBox& box : boxes)
        for (float t : thick)
            for (float e : edge) {
                RandomFrame fast(W, H, box, seed), ref(W, H, box, seed);
                ++seed;
                for (RandomFrame* rf : {&fast, &ref}) {
                    FillRefracted(*rf);
                    rf->frame.settings.thicknessPx = t;
                    rf->frame.settings.edgeBlurPx = e;
                    rf->frame.geometry.bevelWidth = 9.0f;
                }
                const std::vector<float> before(fast.frame.refractR.data(),
                                                fast.frame.refractR.data() + W * H);
                BlurGlassBody(fast.frame);
                // Every other case hands in the frame's smoothed coverage
                // (0 outside the box) as the scratch plane, as the frame does.
                BlurGlassEdge(fast.frame, seed % 2 ? fast.frame.coverageSmooth.data() : nullptr);
                if (t > 0.5f)
                    for (GridBuffer* p :
                         {&ref.frame.refractR, &ref.frame.refractG, &ref.frame.refractB})
                        GaussianBlurChannel(p->data(), ref.frame.coverage.data(), W, H, 0.5f * t,
                                            ref.frame.box, ref.frame.alloc);
                ReferenceEdgeBlur(ref.frame);
                bool changed = false;
                for (std::size_t i = 0; i < std::size_t(W * H); ++i) {
                    ASSERT_EQ(fast.frame.refractR[i], ref.frame.refractR[i])
                        << t << " " << e << " box " << box.minX << "," << box.minY << " at " << i;
                    ASSERT_EQ(fast.frame.refractG[i], ref.frame.refractG[i]);
                    ASSERT_EQ(fast.frame.refractB[i], ref.frame.refractB[i]);
                    changed = changed || fast.frame.refractR[i] != before[i];
                }
                // Thickness below 1 and Edge Blur below 1.25 leave the colour as it was.
                if (box.minX == 2) {
                    EXPECT_EQ(changed, t > 1.0f || e > 1.25f) << t << " " << e;
                }
            }
}

// One shading case: a glass pixel and the settings, all at plain defaults
// (colour 0.25, 0.5, 0.75; mask 1; d 3; no tint, highlight or feather; white
// light; opacity 1), and what the pass should write (by default the colour
// unchanged and the mask as alpha). The builder calls name what differs.
struct ShadeCase {
    const char* what;
    float r = .25f, g = .5f, b = .75f, mask = 1, highlight = 0, d = 3;
    A_u_char tint[3] = {0, 0, 0};
    float tintOpacity = 0;
    A_u_char light[3] = {255, 255, 255};
    float featherPx = 0, opacity = 1;
    float er = .25f, eg = .5f, eb = .75f, ea = 1;  // expected; ea < 0: pixel left as it was

    ShadeCase& Mask(float m) {
        mask = ea = m;
        return *this;
    }
    ShadeCase& Highlight(float h) {
        highlight = h;
        return *this;
    }
    ShadeCase& Dist(float v) {
        d = v;
        return *this;
    }
    ShadeCase& Tint(A_u_char tr, A_u_char tg, A_u_char tb, float o) {
        tint[0] = tr, tint[1] = tg, tint[2] = tb, tintOpacity = o;
        return *this;
    }
    ShadeCase& Light(A_u_char lr, A_u_char lg, A_u_char lb) {
        light[0] = lr, light[1] = lg, light[2] = lb;
        return *this;
    }
    ShadeCase& Feather(float px) {
        featherPx = px;
        return *this;
    }
    ShadeCase& Opacity(float o) {
        opacity = o;
        return *this;
    }
    ShadeCase& Expect(float r2, float g2, float b2, float a2) {
        er = r2, eg = g2, eb = b2, ea = a2;
        return *this;
    }
    ShadeCase& Untouched() { return Expect(kUntouched, kUntouched, kUntouched, -1); }
};
ShadeCase Case(const char* what) {
    ShadeCase c;
    c.what = what;
    return c;
}

TEST(GlassBody, ShadingHandWorked) {
    // clang-format off
    const ShadeCase cases[] = {
        Case("plain").Mask(.8f),
        Case("tint half red").Tint(255, 0, 0, .5f).Expect(.625f, .25f, .375f, 1),
        Case("tint at 0.1 % is off").Tint(255, 0, 0, .001f),
        Case("full tint").Tint(200, 220, 255, 1).Expect(200 / 255.f, 220 / 255.f, 1, 1),
        Case("highlight 2 whitens").Highlight(2).Expect(1, 1, 1, 1),
        Case("highlight coloured").Highlight(.25f).Light(255, 0, 51).Expect(.5f, .5f, .8f, 1),
        Case("highlight 0.001 is off").Highlight(.001f),
        Case("feather halfway").Mask(.8f).Dist(5).Feather(10).Opacity(.5f).Expect(.25f, .5f, .75f, .2f),
        Case("feather beyond").Mask(.8f).Dist(25).Feather(10),
        Case("feather 0.1 is off").Mask(.8f).Dist(0).Feather(.1f),
        Case("feather outside the outline").Mask(.8f).Dist(-2).Feather(10).Expect(.25f, .5f, .75f, 0),
        Case("mask 0.01 is glass").Mask(.01f),
        Case("mask below 0.01 is not").Mask(.0099f).Untouched(),
    };
    // clang-format on
    // Each case fills a row of seven box pixels, so it runs both four
    // pixels at a time and one at a time; the ring around the row stays.
    const int W = 9, H = 3, n = W * H;
    for (const ShadeCase& c : cases) {
        RandomFrame rf(W, H, BBox{1, 1, 7, 1}, 1);
        Frame& f = rf.frame;
        GridBuffer highlight(rf.alloc, n);
        for (std::size_t i = 0; i < std::size_t(n); ++i) f.coverage[i] = 0;
        for (std::size_t i = W + 1; i <= W + 7; ++i) {
            f.refractR[i] = c.r;
            f.refractG[i] = c.g;
            f.refractB[i] = c.b;
            f.coverage[i] = c.mask;
            f.distField[i] = c.d;
            highlight[i] = c.highlight;
        }
        RenderSettings& s = f.settings;
        for (int k = 0; k < 3; ++k) {
            s.tintColor[k] = c.tint[k];
            s.lightColor[k] = c.light[k];
        }
        s.tintOpacity = c.tintOpacity;
        s.featherPx = c.featherPx;
        s.opacity = c.opacity;
        CompositePlanes comp(rf.alloc, n);
        FillPlanes(comp, std::size_t(n), kUntouched);
        ShadeGlass(f, highlight.data(), comp);
        for (std::size_t i = 0; i < std::size_t(n); ++i) {
            if (i < W + 1 || i > W + 7) {
                EXPECT_EQ(comp.a[i], kUntouched) << c.what;
                EXPECT_EQ(comp.r[i], kUntouched) << c.what;
                continue;
            }
            EXPECT_NEAR(comp.r[i], c.er, 1e-6f) << c.what << " at " << i;
            EXPECT_NEAR(comp.g[i], c.eg, 1e-6f) << c.what << " at " << i;
            EXPECT_NEAR(comp.b[i], c.eb, 1e-6f) << c.what << " at " << i;
            EXPECT_NEAR(comp.a[i], c.ea < 0 ? kUntouched : c.ea, 1e-6f) << c.what << " at " << i;
        }
    }
}

TEST(GlassBody, ShadingTouchesGlassPixelsOnly) {
    const int W = 30, H = 24;
    RandomFrame rf(W, H, BBox{2, 2, 26, 21}, 77);
    FillRefracted(rf);
    Frame& f = rf.frame;
    f.settings.tintOpacity = 0.3f;
    f.settings.featherPx = 3;
    f.settings.opacity = 0.9f;
    f.settings.tintColor[0] = 10;
    f.settings.lightColor[1] = 200;
    GridBuffer highlight(rf.alloc, W * H);
    for (int i = 0; i < W * H; ++i) highlight[std::size_t(i)] = float(i % 7) * 0.3f;
    // With alphaWholeBox, the box's other pixels get alpha 0 as well.
    for (bool wholeBox : {false, true}) {
        CompositePlanes comp(rf.alloc, W * H);
        FillPlanes(comp, std::size_t(W * H), kUntouched);
        ShadeGlass(f, highlight.data(), comp, wholeBox);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::size_t i = std::size_t(y * W + x);
                const bool inBox = x >= 2 && x <= 26 && y >= 2 && y <= 21;
                const bool glass = inBox && f.coverage[i] >= 0.01f;
                if (!glass) {
                    EXPECT_EQ(comp.r[i], kUntouched);
                    EXPECT_EQ(comp.a[i], wholeBox && inBox ? 0.0f : kUntouched);
                    continue;
                }
                // Tint, highlight, feather and opacity, written out plainly.
                float a = f.coverage[i];
                float col[3] = {f.refractR[i], f.refractG[i], f.refractB[i]};
                for (int c = 0; c < 3; ++c) {
                    const float tint = float(f.settings.tintColor[c]) / 255.0f;
                    const float light = float(f.settings.lightColor[c]) / 255.0f;
                    col[c] = col[c] + (tint - col[c]) * 0.3f;
                    if (highlight[i] > 0.001f)
                        col[c] = std::min(1.0f, highlight[i] * light + col[c]);
                }
                const float e = std::clamp(f.distField[i] / 3.0f, 0.0f, 1.0f);
                a = a * (e * e) * (3.0f - 2.0f * e);  // multiplied left to right
                a = a * 0.9f;
                ASSERT_EQ(comp.r[i], col[0]);
                ASSERT_EQ(comp.g[i], col[1]);
                ASSERT_EQ(comp.b[i], col[2]);
                ASSERT_EQ(comp.a[i], a);
            }
    }
}

}  // namespace
}  // namespace quellith::test
