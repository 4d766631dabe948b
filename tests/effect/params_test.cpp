// The registered parameter set, checked against the table as users and
// stored projects know it.
#include "params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" PF_Err EffectMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

namespace {

struct Host {
    // The copies are shallow: namesptr and nameptr still point at the plug-in's strings, and the
    // test reads them after EffectMain has returned, so those strings must outlive the call.
    std::vector<PF_ParamDef> added;
    // The default of -1 never equals a vector size, so nothing is refused.
    int refuseAt = -1;  // 0-based position of the definition to refuse
    PF_Err refusal = 0;
    int strcpyCalls = 0;
};
// Points at the current test's local Host. RunSetup sets it before the call, since AddParam and
// CopyString have no other way to reach it.
Host* g_host;

PF_Err AddParam(PF_ProgPtr, PF_ParamIndex index, PF_ParamDef* def) {
    // Each definition arrives with index -1, so a parameter's position follows from the order of
    // the calls alone.
    EXPECT_EQ(index, -1);
    // Tested before storing: with refuseAt = 3, three definitions are kept and the fourth is
    // refused.
    if (int(g_host->added.size()) == g_host->refuseAt) return g_host->refusal;
    g_host->added.push_back(*def);
    return 0;
}
char* CopyString(char* dst, const char* src) {
    ++g_host->strcpyCalls;
    return std::strcpy(dst, src);
}

// The caller supplies the output record, so a test can fill num_params beforehand and see whether
// setup touched it.
PF_Err RunSetup(Host& host, PF_OutData& out) {
    g_host = &host;
    static PF_UtilCallbacks utils{{CopyString}};
    PF_InData in{};
    in.inter.add_param = AddParam;
    in.utils = &utils;
    return EffectMain(PF_Cmd_PARAMS_SETUP, &in, &out, nullptr, nullptr, nullptr);
}

struct Expected {
    int index;
    const char* name;
    PF_ParamType type;
    double dflt;    // sliders: default; popup: default choice; checkbox: default
    float lo, hi;   // sliders
    int precision;  // sliders
    A_long diskId;
};

constexpr PF_ParamType L = PF_Param_LAYER, P = PF_Param_POPUP, G = PF_Param_GROUP_START,
                       E = PF_Param_GROUP_END, F = PF_Param_FLOAT_SLIDER, C = PF_Param_COLOR,
                       A = PF_Param_ANGLE, B = PF_Param_CHECKBOX;

// Row i describes parameter i + 1, so rows must stay in registration order. Sliders and the
// checkbox carry their own index as diskId and the other types have 0; inserting a row shifts the
// indices after it.
const Expected kExpected[] = {
    {1, "Source Layer", L, 0, 0, 0, 0, 0},
    {2, "Quality", P, 2, 0, 0, 0, 0},
    {3, "Refraction", G, 0, 0, 0, 0, 0},
    {4, "Strength", F, 120, 0, 1000, 1, 4},
    {5, "Scale (%)", F, 100, 50, 400, 1, 5},
    {6, "IOR", F, 1.5, 1, 5, 2, 6},
    {7, "", E, 0, 0, 0, 0, 0},
    {8, "Glass Body", G, 0, 0, 0, 0, 0},
    {9, "Thickness (Blur)", F, 2, 0, 100, 1, 9},
    {10, "Tint Color", C, 0, 0, 0, 0, 0},
    {11, "Tint Opacity (%)", F, 10, 0, 100, 1, 11},
    {12, "Opacity (%)", F, 100, 0, 100, 1, 12},
    {13, "", E, 0, 0, 0, 0, 0},
    {14, "Specular Highlights", G, 0, 0, 0, 0, 0},
    {15, "Intensity", F, 300, 0, 300, 1, 15},
    {16, "Softness", F, 1, 0, 200, 1, 16},
    {17, "Edge Width", F, 8, 1, 50, 1, 17},
    {18, "Light Angle", A, 0, 0, 0, 0, 0},
    {19, "Light Color", C, 0, 0, 0, 0, 0},
    {20, "Highlight Distance", F, 50, 0, 100, 1, 20},
    {21, "", E, 0, 0, 0, 0, 0},
    {22, "Chromatic Aberration", G, 0, 0, 0, 0, 0},
    {23, "Amount", F, 2, 0, 50, 1, 23},
    {24, "", E, 0, 0, 0, 0, 0},
    {25, "Edge", G, 0, 0, 0, 0, 0},
    {26, "Feather", F, 0, 0, 50, 1, 26},
    {27, "Edge Blur", F, 2, 0, 50, 1, 27},
    {28, "", E, 0, 0, 0, 0, 0},
    {29, "Shadow", G, 0, 0, 0, 0, 0},
    {30, "Enable", B, 0, 0, 0, 0, 30},
    {31, "Opacity", F, 30, 0, 100, 1, 31},
    {32, "Distance", F, 12, 0, 500, 1, 32},
    {33, "Softness", F, 20, 0, 200, 1, 33},
    {34, "", E, 0, 0, 0, 0, 0},
};

// Every byte of a definition that the table does not mention must be zero.
void ExpectOnlyTheseBytesSet(const PF_ParamDef& got, PF_ParamDef expected, const char* what) {
    // Pointers are compared by content elsewhere; blank them here.
    if (got.param_type == PF_Param_POPUP) expected.u.pd.namesptr = got.u.pd.namesptr;
    if (got.param_type == PF_Param_CHECKBOX) expected.u.bd.nameptr = got.u.bd.nameptr;
    // The comparison takes in padding, unused union bytes and the tail of the name, so the plug-in
    // has to clear the whole record before filling it.
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << what << ": unexpected field set";
}

TEST(ParamsSetup, RegistersTheWholeTableInOrder) {
    Host host;
    PF_OutData out{};
    ASSERT_EQ(RunSetup(host, out), 0);
    // One more than the 34 rows of the table, because index 0 is counted but not registered here.
    EXPECT_EQ(out.num_params, 35);
    // Fatal on a mismatch, since the loop below indexes host.added by table row.
    ASSERT_EQ(host.added.size(), std::size(kExpected));
    // Layer, popup, group starts, colours and the angle are named by the host's copy.
    EXPECT_EQ(host.strcpyCalls, 11);

    for (size_t i = 0; i < std::size(kExpected); ++i) {
        const Expected& e = kExpected[i];
        const PF_ParamDef& d = host.added[i];
        SCOPED_TRACE(std::to_string(e.index) + " " + e.name);
        EXPECT_EQ(d.param_type, e.type);
        EXPECT_STREQ(d.name, e.name);
        EXPECT_EQ(d.uu.id, e.diskId);
        EXPECT_EQ(d.flags, 0);
        EXPECT_EQ(d.ui_flags, 0);

        PF_ParamDef expected;
        // Clears padding as well, which the byte comparison needs. The strcpy below then leaves
        // zeros after the name's terminator.
        std::memset(&expected, 0, sizeof expected);
        expected.param_type = e.type;
        std::strcpy(expected.name, e.name);
        expected.uu.id = e.diskId;
        switch (e.type) {
            case PF_Param_FLOAT_SLIDER:
                expected.u.fs_d.value = e.dflt;
                // The default is narrowed to float while value stays a double, so both are built
                // from the same table number.
                expected.u.fs_d.dephault = float(e.dflt);
                // The range that can be typed and the range of the slider are the same for each
                // slider.
                expected.u.fs_d.valid_min = expected.u.fs_d.slider_min = e.lo;
                expected.u.fs_d.valid_max = expected.u.fs_d.slider_max = e.hi;
                expected.u.fs_d.precision = A_short(e.precision);
                // Checks the registered record itself, so a default outside its own range is
                // reported directly and not just as a byte difference.
                EXPECT_GE(d.u.fs_d.dephault, d.u.fs_d.valid_min);
                EXPECT_LE(d.u.fs_d.dephault, d.u.fs_d.valid_max);
                break;
            case PF_Param_POPUP:
                expected.u.pd.num_choices = 4;
                // Only the default is set to 2; value stays 0, unlike the sliders, angle and
                // colours, where both hold the default.
                expected.u.pd.dephault = 2;
                EXPECT_STREQ(d.u.pd.namesptr, "Draft|Standard|High|Ultra");
                EXPECT_EQ(d.u.pd.value, 0);
                break;
            case PF_Param_CHECKBOX: EXPECT_STREQ(d.u.bd.nameptr, ""); break;
            case PF_Param_ANGLE:
                // Angles are 16.16 fixed point: -45 * 65536 = -2949120. As an unsigned word that
                // is 0xFFD30000, with -45 in the upper half and no fraction in the lower.
                expected.u.ad.value = expected.u.ad.dephault = -2949120;  // -45 degrees
                EXPECT_EQ(uint32_t(d.u.ad.dephault), 0xFFD30000u);
                EXPECT_EQ(d.u.ad.dephault / 65536.0, -45.0);
                break;
            case PF_Param_COLOR:
                // PF_Pixel starts with alpha, followed by red, green and blue, so the tint is
                // opaque with red 200, green 220 and blue 255.
                expected.u.cd.value = e.index == PARAM_TINT_COLOR ? PF_Pixel{255, 200, 220, 255}
                                                                  : PF_Pixel{255, 255, 255, 255};
                expected.u.cd.dephault = expected.u.cd.value;
                break;
            // Layers, group starts and group ends set nothing in the union, so it must be all
            // zero.
            default: break;
        }
        ExpectOnlyTheseBytesSet(d, expected, e.name);
    }
    // Tint Color as one little-endian word.
    uint32_t tint;
    // The vector starts at parameter 1, hence the - 1. The bytes FF C8 DC FF, read lowest first,
    // give 0xFFDCC8FF.
    std::memcpy(&tint, &host.added[PARAM_TINT_COLOR - 1].u.cd.dephault, 4);
    EXPECT_EQ(tint, 0xFFDCC8FFu);
}

TEST(ParamsSetup, RefusalStopsAtOnceAndLeavesNumParams) {
    // Two named codes and an arbitrary negative one: the host's code must come back as it is,
    // without being mapped to another.
    for (PF_Err refusal :
         {PF_Err(PF_Err_OUT_OF_MEMORY), PF_Err(PF_Err_INVALID_INDEX), PF_Err(-7)}) {
        Host host;
        host.refuseAt = 3;  // "Strength", index 4
        host.refusal = refusal;
        PF_OutData out{};
        // A value that setup would not produce, so an untouched count can be told from one reset
        // to 0 or set to 35.
        out.num_params = 1234;
        EXPECT_EQ(RunSetup(host, out), refusal);
        EXPECT_EQ(host.added.size(), 3u);
        EXPECT_EQ(out.num_params, 1234);
    }
}

}  // namespace
