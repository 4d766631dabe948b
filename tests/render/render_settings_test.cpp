// RenderSettings: every parameter read by its index and converted to
// working units in single precision.
#include "render_settings.h"

#include <gtest/gtest.h>

#include "test_host.h"

namespace quellith::test {
namespace {

// Checks how host parameters become render settings. A TestHost supplies the parameters, a test
// overrides those it cares about, and OutputWorld adds the output size and bit depth, with no
// pixels behind them. ReadRenderSettings turns both into one RenderSettings, whose fields are
// compared, mostly exactly, so that the single-precision arithmetic is pinned as well.
// ResolveQuality is also tested alone, since its choices decide the supersampling factor that
// lengths are multiplied by.
PF_LayerDef OutputWorld(int width, int height, bool deep) {
    PF_LayerDef world{};
    world.width = width;
    world.height = height;
    world.world_flags = deep ? PF_WorldFlag_DEEP : 0;
    return world;
}

// What each "Quality" level selects.
TEST(RenderSettings, QualityChoices) {
    // Levels 1 and 2 differ only in exact distance, and 3 and 4 only in supersampling, where a
    // shift of 1 means a factor of 2.
    const struct {
        int quality;
        bool exact, smooth, bicubic;
        int ssShift;
    } cases[] = {{1, false, false, false, 0},
                 {2, true, false, false, 0},
                 {3, true, true, true, 0},
                 {4, true, true, true, 1}};
    for (const auto& c : cases) {
        const QualityChoices q = ResolveQuality(c.quality);
        EXPECT_EQ(q.exactDistance, c.exact) << c.quality;
        EXPECT_EQ(q.smoothDistance, c.smooth) << c.quality;
        EXPECT_EQ(q.bicubicSampling, c.bicubic) << c.quality;
        EXPECT_EQ(q.ssShift, c.ssShift) << c.quality;
    }
}

TEST(RenderSettings, DefaultsAtFullHd) {
    TestHost host;
    // At height 1080 without supersampling both multipliers are 1, so the pixel lengths below
    // equal the slider values.
    const RenderSettings s = ReadRenderSettings(host.params, OutputWorld(1920, 1080, false));
    EXPECT_TRUE(s.quality.exactDistance);  // Standard
    EXPECT_FALSE(s.quality.smoothDistance);
    EXPECT_FALSE(s.quality.bicubicSampling);
    EXPECT_EQ(s.ssShift, 0);
    EXPECT_EQ(s.ssFactor, 1);
    EXPECT_EQ(s.ssFactorF, 1.0f);
    EXPECT_FALSE(s.is16Bit);
    EXPECT_EQ(s.resScale, 1.0f);
    EXPECT_EQ(s.strengthPx, 120.0f);
    EXPECT_EQ(s.bevelScale, 1.0f);
    EXPECT_EQ(s.ior, 1.5f);
    EXPECT_EQ(s.thicknessPx, 2.0f);
    EXPECT_EQ(s.tintColor[0], 200);
    EXPECT_EQ(s.tintColor[1], 220);
    EXPECT_EQ(s.tintColor[2], 255);
    EXPECT_EQ(s.tintOpacity, 0.1f);
    EXPECT_EQ(s.opacity, 1.0f);
    EXPECT_EQ(s.specularIntensity, 300.0f);
    EXPECT_EQ(s.specularSoftness, 1.0f);
    EXPECT_EQ(s.specularEdgeWidthPx, 8.0f);
    EXPECT_EQ(s.lightAngleRad, 0.7853982f);
    EXPECT_EQ(s.lightColor[0], 255);
    EXPECT_EQ(s.highlightDistance, 50.0f);
    EXPECT_EQ(s.chromaAmount, 2.0f);
    EXPECT_EQ(s.featherPx, 0.0f);
    EXPECT_EQ(s.edgeBlurPx, 2.0f);
    // The shadow is off by default, yet its opacity, distance and softness are still read and
    // converted.
    EXPECT_EQ(s.shadowEnable, 0);
    EXPECT_EQ(s.shadowOpacity, 0.3f);
    EXPECT_EQ(s.shadowDistancePx, 12.0f);
    EXPECT_EQ(s.shadowSoftnessPx, 20.0f);
}

// Lengths follow the output height and double at Ultra; the slider-unit
// fields never change.
TEST(RenderSettings, LengthsFollowHeightAndUltra) {
    // factor is resScale times the supersampling factor: height 540 at quality 4 gives 0.5 x 2 =
    // 1, the same lengths as 1080 at quality 2.
    const struct {
        int height, quality;
        float resScale, factor;
    } cases[] = {
        {1080, 1, 1.0f, 1.0f},
        {1080, 3, 1.0f, 1.0f},
        {1080, 4, 1.0f, 2.0f},
        {540, 2, 0.5f, 0.5f},
        {540, 4, 0.5f, 1.0f},
        {2160, 2, 2.0f, 2.0f},
        {720, 2, 720.0f / 1080.0f, 720.0f / 1080.0f},
    };
    for (const auto& c : cases) {
        TestHost host;
        host.SetQuality(c.quality);
        // 13.7 has no exact binary form, so the exact comparison below expects the slider value to
        // be narrowed to float before it is scaled.
        host.SetSlider(PARAM_SHADOW_DISTANCE, 13.7);
        host.SetCheckbox(PARAM_SHADOW_ENABLE, true);
        // The width stays at 64 in every case, so resScale can follow only the height.
        const RenderSettings s = ReadRenderSettings(host.params, OutputWorld(64, c.height, true));
        EXPECT_EQ(s.resScale, c.resScale) << c.height;
        EXPECT_EQ(s.ssFactor, c.quality >= 4 ? 2 : 1);
        EXPECT_EQ(s.is16Bit, true);
        EXPECT_EQ(s.strengthPx, (120.0f * s.resScale) * s.ssFactorF);
        // This form allows a few units in the last place, as the product is rounded along a
        // different path than in the line above.
        EXPECT_FLOAT_EQ(s.strengthPx, 120.0f * c.factor) << c.height << " " << c.quality;
        EXPECT_FLOAT_EQ(s.edgeBlurPx, 2.0f * c.factor);
        EXPECT_EQ(s.shadowDistancePx, (13.7f * s.resScale) * s.ssFactorF);
        EXPECT_EQ(s.highlightDistance, 50.0f);
        EXPECT_EQ(s.chromaAmount, 2.0f);
        EXPECT_EQ(s.shadowEnable, 1);
    }
}

// The host angle is 16.16 fixed point, 65536 to a degree, and the setting is (degrees + 90) x pi /
// 180. So -45 becomes 45 degrees, or 0.7853982, and -90 becomes 0.
TEST(RenderSettings, LightAngle) {
    const struct {
        PF_Fixed fixed;
        float radians;
    } cases[] = {
        {-45 * 65536, 0.7853982f},
        {0, 3.1415927f / 2.0f},
        {90 * 65536, 3.1415927f},
        {-90 * 65536, 0.0f},
        {-2949120 + 32768, ((-44.5f + 90.0f) * 3.1415927f) / 180.0f},
    };
    for (const auto& c : cases) {
        TestHost host;
        host.SetAngleFixed(c.fixed);
        const RenderSettings s = ReadRenderSettings(host.params, OutputWorld(8, 8, false));
        EXPECT_EQ(s.lightAngleRad, c.radians) << c.fixed;
    }
}

TEST(RenderSettings, PercentagesAndColours) {
    TestHost host;
    // Scale and opacity are percentages, so 250 becomes 2.5 and 37.5 becomes 0.375, while the
    // index is taken as it stands.
    host.SetSlider(PARAM_SCALE, 250);
    host.SetSlider(PARAM_OPACITY, 37.5);
    host.SetSlider(PARAM_IOR, 1.33);
    host.SetColor(PARAM_LIGHT_COLOR, 10, 20, 30);
    const RenderSettings s = ReadRenderSettings(host.params, OutputWorld(8, 8, false));
    EXPECT_EQ(s.bevelScale, 2.5f);
    EXPECT_EQ(s.opacity, 0.375f);
    EXPECT_EQ(s.ior, 1.33f);
    EXPECT_EQ(s.lightColor[0], 10);
    EXPECT_EQ(s.lightColor[1], 20);
    EXPECT_EQ(s.lightColor[2], 30);
}

}  // namespace
}  // namespace quellith::test
