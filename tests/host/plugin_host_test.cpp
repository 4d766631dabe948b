// The stand-in host against the built plug-in: what registration, global
// setup, About and parameter setup hand over, and one frame's render.
#include "core/plugin_host.h"

#include <gtest/gtest.h>

#include <cstring>

#include "params.h"
#include "registration.h"

namespace quellith::host {
namespace {

// Loads the plug-in on the first call and hands out the same object afterwards, so the tests in
// this file share one load. The static owns it, and callers keep references only. If loading
// throws, the static stays unset and the next call tries again.
const Plugin& Loaded() {
    static std::unique_ptr<Plugin> plugin = Plugin::Load(QUELLITH_PLUGIN_PATH);
    return *plugin;
}

TEST(PluginHost, RegistrationRecordsTheNineArguments) {
    const Registration& r = Loaded().registration();
    EXPECT_EQ(r.calls, 1);
    // Compares addresses, so the record must still sit where it was when the plug-in registered
    // into it. Moving or copying it after loading would break this.
    EXPECT_EQ(r.handle, &r);  // the handle came back as the host passed it
    EXPECT_EQ(r.name, registration::kDisplayName);
    EXPECT_EQ(r.matchName, registration::kMatchName);
    EXPECT_EQ(r.category, registration::kCategory);
    EXPECT_EQ(r.entryPoint, "EffectMain");
    EXPECT_EQ(A_u_long(r.kind), 0x65464B54u);
    // The first character comes from the highest byte: 0x65 is 'e', 0x46 'F', 0x4B 'K' and 0x54
    // 'T'.
    EXPECT_EQ(FourCCText(A_u_long(r.kind)), "eFKT");
    EXPECT_EQ(r.apiMajor, 13);
    EXPECT_EQ(r.apiMinor, 29);
    EXPECT_EQ(r.reservedInfo, 8);
}

TEST(PluginHost, RecordRegistrationKeepsCopiesAndRefusesANullHandle) {
    Registration r;
    char name[] = "Temp";
    EXPECT_EQ(RecordRegistration(&r, name, "m", "c", "E", 1, 2, 3, 4), PF_Err_NONE);
    // The caller's buffer changes after the call, so the next check passes only if the record took
    // a copy of the text and not the pointer.
    name[0] = 'X';
    EXPECT_EQ(r.name, "Temp");
    EXPECT_EQ(r.reservedInfo, 4);
    EXPECT_NE(RecordRegistration(nullptr, "a", "b", "c", "d", 0, 0, 0, 0), PF_Err_NONE);
}

TEST(PluginHost, GlobalSetupAndAbout) {
    const Plugin& p = Loaded();
    EXPECT_EQ(p.version(), 0x00080001u);
    EXPECT_EQ(p.outFlags(), 0x02000004);
    EXPECT_EQ(p.outFlags2(), 0);
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test.
    EXPECT_EQ(p.about().rfind("Quellith v1.0\r", 0), 0u) << p.about();
    EXPECT_EQ(std::count(p.about().begin(), p.about().end(), '\r'), 4);
}

// Every definition as registered matches the effect's one parameter table.
TEST(PluginHost, ParameterTableMatchesTheEffectsTable) {
    const Plugin& p = Loaded();
    ASSERT_EQ(p.numParams(), PARAM_COUNT);
    ASSERT_EQ(p.params().size(), kRegisteredParamCount);
    for (const ParamEntry& entry : kParamTable) {
        SCOPED_TRACE(entry.index);
        const RegisteredParam* reg = p.Param(entry.index);
        ASSERT_NE(reg, nullptr);
        const PF_ParamDef& d = reg->def;
        // A requested index of -1 asks the host to append the parameter, so the order of
        // registration decides the final index.
        EXPECT_EQ(reg->requestedIndex, -1);
        EXPECT_EQ(d.param_type, entry.type);
        EXPECT_STREQ(d.name, entry.name);
        EXPECT_EQ(d.uu.id, entry.diskId);
        EXPECT_EQ(d.flags, 0);
        EXPECT_EQ(d.ui_flags, 0);
        // The value fields share a union, so the type must be matched before one is read. Types
        // without a case here have just the common fields above compared.
        switch (entry.type) {
            case PF_Param_FLOAT_SLIDER:
                EXPECT_EQ(d.u.fs_d.value, entry.sliderDefault);
                // The default is held in single precision while the value is a double. Without the
                // cast, a default such as 0.1 would compare unequal to its own rounded copy.
                EXPECT_EQ(d.u.fs_d.dephault, float(entry.sliderDefault));
                EXPECT_EQ(d.u.fs_d.valid_min, entry.validMin);
                EXPECT_EQ(d.u.fs_d.valid_max, entry.validMax);
                EXPECT_EQ(d.u.fs_d.slider_min, entry.validMin);
                EXPECT_EQ(d.u.fs_d.slider_max, entry.validMax);
                EXPECT_EQ(d.u.fs_d.precision, entry.precision);
                break;
            case PF_Param_POPUP:
                EXPECT_EQ(reg->popupChoices, entry.choices);
                EXPECT_EQ(d.u.pd.num_choices, entry.popupChoices);
                EXPECT_EQ(d.u.pd.dephault, entry.popupDefault);
                break;
            case PF_Param_COLOR:
                EXPECT_EQ(0, std::memcmp(&d.u.cd.dephault, &entry.color, sizeof entry.color));
                EXPECT_EQ(0, std::memcmp(&d.u.cd.value, &entry.color, sizeof entry.color));
                break;
            // Angles are 16.16 fixed point, 65536 to the degree, so -45 degrees is stored as
            // -2949120.
            case PF_Param_ANGLE: EXPECT_EQ(d.u.ad.dephault, entry.angleDegrees * 65536); break;
            case PF_Param_CHECKBOX:
                EXPECT_EQ(d.u.bd.dephault, entry.checkboxDefault);
                EXPECT_EQ(reg->checkboxLabel, "");
                break;
            default: break;
        }
    }
}

// With no Source Layer chosen the frame passes through exactly, through
// padded rows, and the layer is checked out and in once.
class PassThrough : public testing::TestWithParam<bool> {};

TEST_P(PassThrough, CopiesTheLayerExactly) {
    const bool deep = GetParam();
    const int w = 37, h = 11;
    HostWorld layer, output;
    layer.Allocate(w, h, deep);
    output.Allocate(w, h, deep);
    // A deep row of 37 pixels takes 296 bytes, and the stride must be larger. With no padding, a
    // render that ignored the stride would still pass.
    ASSERT_GT(layer.def.rowbytes, w * layer.pixelBytes());
    uint32_t s = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w * layer.pixelBytes(); ++x) {
            s = s * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of this kind of generator repeat quickly;
            // the lowest one merely alternates. The fixed seed gives the same picture on each run.
            layer.Row(y)[x] = uint8_t(s >> 24);
        }
        // Keep 16-bit channels within the host's 0 to 32768.
        if (deep) {
            // The modulus leaves 32768 reachable and folds larger values back: 32769 becomes 0 and
            // 65535 becomes 32766.
            auto* px = reinterpret_cast<A_u_short*>(layer.Row(y));
            for (int i = 0; i < w * 4; ++i) px[i] = A_u_short(px[i] % 32769);
        }
    }
    const std::vector<PF_ParamDef> values = DefaultParamValues(Loaded());
    FrameRequest request;
    // The request holds plain pointers, so the worlds and the values must stay alive until the
    // render returns.
    request.layer = &layer;
    request.output = &output;
    request.values = &values;
    request.time = 7;  // frame 7 at 24 frames per second
    request.timeStep = 1;
    request.timeScale = 24;
    const FrameResult result = RenderFrame(Loaded(), request);
    EXPECT_EQ(result.err, PF_Err_NONE);
    EXPECT_EQ(result.checkouts, 1);
    EXPECT_EQ(result.checkins, 1);
    EXPECT_EQ(result.checkoutIndex, PARAM_SOURCE_LAYER);
    EXPECT_EQ(result.checkoutTime, 7);
    EXPECT_EQ(result.checkoutTimeStep, 1);
    EXPECT_EQ(result.checkoutTimeScale, 24u);
    EXPECT_TRUE(output.PaddingIntact());
    EXPECT_TRUE(layer.PaddingIntact());
    // Rows are compared one at a time over their pixels alone, since the padding belongs to each
    // world and is checked separately above.
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(0, std::memcmp(layer.Row(y), output.Row(y), std::size_t(w) * layer.pixelBytes()))
            << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(Depths, PassThrough, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Deep" : "Eight"; });

// The missing file must surface as a HostError. If nothing is thrown, FAIL records the failure; an
// exception of another type escapes the handler and fails the test too.
TEST(PluginHost, LoadFailureNamesThePath) {
    try {
        Plugin::Load("no/such/Quellith.library");
        FAIL() << "loaded a missing library";
    } catch (const HostError& e) {
        EXPECT_NE(std::string(e.what()).find("no/such/Quellith.library"), std::string::npos);
    }
}

}  // namespace
}  // namespace quellith::host
