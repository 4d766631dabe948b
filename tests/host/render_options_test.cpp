// The render command's options: derived from the registered parameters,
// refusing what is out of range or malformed with a one-line reason.
#include "core/render_options.h"

#include <gtest/gtest.h>

#include <set>

#include "core/frame_pattern.h"

namespace quellith::host {
namespace {

// Internal to this source file, so it does not clash with the function of the same name in
// plugin_host_test.cpp. The plug-in is loaded on first use and then shared by the tests below.
const Plugin& Loaded() {
    static std::unique_ptr<Plugin> plugin = Plugin::Load(QUELLITH_PLUGIN_PATH);
    return *plugin;
}

// Puts the two required options first and the extra ones after them. A test can thus pass a second
// --out, which replaces this one because the later value wins.
std::vector<std::string> Args(std::initializer_list<const char*> extra) {
    std::vector<std::string> args = {"--layer", "l.png", "--out", "o.png"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Every parameter that carries a value has exactly one option, and no two
// options share a name.
TEST(RenderOptions, EveryValueParameterHasOneOption) {
    std::set<std::string> names;
    std::set<int> indices;
    for (std::size_t i = 0; i < kParamOptionCount; ++i) {
        // Inserting reports false when the entry is already there, so a repeated name or index
        // fails at the row that repeats it.
        EXPECT_TRUE(names.insert(kParamOptions[i].name).second) << kParamOptions[i].name;
        EXPECT_TRUE(indices.insert(kParamOptions[i].index).second);
    }
    for (const RegisteredParam& p : Loaded().params()) {
        const PF_ParamType t = p.def.param_type;
        if (t == PF_Param_GROUP_START || t == PF_Param_GROUP_END || t == PF_Param_LAYER) continue;
        // The position in the list plus one is the parameter's index, as index 0 is the layer the
        // effect is applied to. The subtraction needs params() to return the same vector on both
        // calls, not a copy.
        const int index = int(&p - Loaded().params().data()) + 1;
        EXPECT_EQ(indices.count(index), 1u) << p.def.name;
    }
}

TEST(RenderOptions, DefaultsAreTheRegisteredOnes) {
    RenderOptions o;
    std::string error;
    ASSERT_TRUE(ParseRenderOptions(Loaded(), Args({}), o, error)) << error;
    // Popup values count from 1 in the order draft, standard, high, ultra, so 2 is standard.
    EXPECT_EQ(o.values[PARAM_QUALITY].u.pd.value, 2);
    EXPECT_EQ(o.values[PARAM_STRENGTH].u.fs_d.value, 120.0);
    EXPECT_EQ(o.values[PARAM_LIGHT_ANGLE].u.ad.value, -45 * 65536);
    EXPECT_EQ(o.values[PARAM_SHADOW_ENABLE].u.bd.value, 0);
    // With no --depth given the field stays 0, which is distinct from the two accepted depths, 8
    // and 16.
    EXPECT_EQ(o.depth, 0);
    EXPECT_FALSE(o.haveFrames);
}

// Mixes the accepted spellings: a value after a space or after an equals sign, a switch with no
// value, and a choice written with a capital letter.
TEST(RenderOptions, ValuesReachTheirParameters) {
    RenderOptions o;
    std::string error;
    ASSERT_TRUE(ParseRenderOptions(
        Loaded(),
        Args({"--quality", "Ultra", "--ior=2.25", "--light-angle", "30.5", "--shadow",
              "--tint-color", "1,2,3", "--shadow-distance", "500", "--depth", "16", "--frames",
              "3-9", "--jobs", "2", "--out", "f_%03d.png"}),
        o, error))
        << error;
    EXPECT_EQ(o.values[PARAM_QUALITY].u.pd.value, 4);
    EXPECT_EQ(o.values[PARAM_IOR].u.fs_d.value, 2.25);
    // Fractions of a degree survive in the fixed-point form: 30.5 times 65536 is exactly 1998848.
    EXPECT_EQ(o.values[PARAM_LIGHT_ANGLE].u.ad.value, PF_Fixed(30.5 * 65536));
    EXPECT_EQ(o.values[PARAM_SHADOW_ENABLE].u.bd.value, 1);
    // Red and blue are given different values so that a swapped channel order would show. The
    // option has no fourth number, and alpha is filled in as 255.
    EXPECT_EQ(o.values[PARAM_TINT_COLOR].u.cd.value.red, 1);
    EXPECT_EQ(o.values[PARAM_TINT_COLOR].u.cd.value.blue, 3);
    EXPECT_EQ(o.values[PARAM_TINT_COLOR].u.cd.value.alpha, 255);
    EXPECT_EQ(o.values[PARAM_SHADOW_DISTANCE].u.fs_d.value, 500.0);  // the range is inclusive
    EXPECT_EQ(o.depth, 16);
    EXPECT_EQ(o.firstFrame, 3);
    EXPECT_EQ(o.lastFrame, 9);
    EXPECT_EQ(o.jobs, 2);
}

TEST(RenderOptions, ErrorsNameTheProblem) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Cases built with Args have both required options, so the extra ones cause the error; two
    // lists are written out by hand to leave one required option out. The value -0.5 must be read
    // as a number despite its leading dash. An angle of 40000 would not fit in 16.16 fixed point,
    // which ends just below 32768.
    const Case cases[] = {
        {Args({"--bogus", "1"}), "unknown option --bogus"},
        {Args({"--ior", "7"}), "--ior 7 is out of range (1 to 5)"},
        {Args({"--strength", "-0.5"}), "--strength -0.5 is out of range (0 to 1000)"},
        {Args({"--edge-width", "0.5"}), "--edge-width 0.5 is out of range (1 to 50)"},
        {Args({"--scale", "abc"}), "--scale needs a number, not \"abc\""},
        {Args({"--feather", "nan"}), "--feather needs a number, not \"nan\""},
        {Args({"--tint-color", "256,0,0"}), "--tint-color needs R,G,B with each from 0 to 255"},
        {Args({"--light-color", "1,2"}), "--light-color needs R,G,B"},
        {Args({"--light-color", "1,2,x"}), "--light-color needs R,G,B"},
        {Args({"--quality", "mega"}), "--quality must be one of draft|standard|high|ultra"},
        {Args({"--light-angle", "40000"}), "--light-angle 40000 is out of range"},
        {Args({"--depth", "12"}), "--depth must be 8 or 16"},
        {Args({"--jobs", "0"}), "--jobs needs a whole number"},
        {Args({"--frames", "5-2", "--out", "o_%04d.png"}), "--frames needs A-B"},
        {Args({"--frames", "1-3"}), "--frames needs a frame number in --out"},
        {Args({"--out", "o_%04d.png"}), "holds a frame number; give --frames A-B"},
        {Args({"--shadow=1"}), "--shadow takes no value"},
        {Args({"--opacity"}), "--opacity needs a value"},
        {Args({"--over-source"}), "--over-source needs --source"},
        {{"--out", "o.png"}, "--layer is required"},
        {{"--layer", "l.png"}, "--out is required"},
        {Args({"stray"}), "unexpected argument \"stray\""},
        {Args({"--png-compression", "10"}), "--png-compression needs a whole number from 0 to 9"},
        {Args({"--png-compression"}), "--png-compression needs a value"},
        {Args({"--max-memory", "lots"}), "--max-memory needs a size such as 512M or 4G"},
        {Args({"--max-memory", "0"}), "--max-memory needs a size"},
        {Args({"--over-source=1"}), "--over-source takes no value"},
    };
    for (const Case& c : cases) {
        // Options and error text start empty for each case, so a message left by the previous one
        // cannot satisfy the search.
        RenderOptions o;
        std::string error;
        EXPECT_FALSE(ParseRenderOptions(Loaded(), c.args, o, error)) << c.message;
        // The expected text is a fragment, so wording around it may change without breaking the
        // test.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(FramePattern, Substitution) {
    struct Case {
        const char* path;
        int frame;
        bool pattern;
        const char* out;
    };
    // The first valid field is replaced and a later one is left as it is. A doubled percent sign
    // becomes a single one even when the path has no field. The width is a minimum: 123 in a field
    // of 2 keeps its three digits, and 42 in a field of 5 gets three spaces in front.
    const Case cases[] = {
        {"shape_%04d.png", 7, true, "shape_0007.png"},
        {"f%d.tif", 123, true, "f123.tif"},
        {"100%%_%03d.png", 5, true, "100%_005.png"},
        {"plain.png", 5, false, "plain.png"},
        {"odd%s.png", 5, false, "odd%s.png"},
        {"%%d.png", 5, false, "%d.png"},
        {"s%2d.png", 123, true, "s123.png"},
        {"s%5d.png", 42, true, "s   42.png"},
        {"%d_%d.png", 3, true, "3_%d.png"},
        {"a%099d", 1, false, "a%099d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HasFramePattern(c.path), c.pattern) << c.path;
        // Also called for paths without a field, which must come through with no number added.
        EXPECT_EQ(FramePath(c.path, c.frame), c.out);
    }
}

// Fields wider than any fixed buffer keep every digit, so distinct frames
// always get distinct files.
TEST(FramePattern, WideFieldsKeepEveryDigit) {
    for (const char* pattern : {"o/s%48d.png", "o/s%099d.png", "o/s%99d.png", "o/s%0d.png"}) {
        // Some of these spellings are not accepted as fields. They would give one path for all
        // frames, so the check for distinct paths does not apply to them.
        if (!HasFramePattern(pattern)) continue;
        std::set<std::string> paths;
        // The frames cross a change in digit count at 9 and 10, and end at the largest 32-bit int,
        // which has ten digits.
        for (int frame : {0, 1, 9, 10, 999999, 2147483647}) {
            const std::string p = FramePath(pattern, frame);
            // The digits must stand directly before the extension, so a number cut short at the
            // end of a wide field is caught.
            EXPECT_NE(p.find(std::to_string(frame) + ".png"), std::string::npos) << p;
            EXPECT_TRUE(paths.insert(p).second) << p;
        }
    }
    EXPECT_EQ(FramePath("s%48d.png", 7), "s" + std::string(47, ' ') + "7.png");
    EXPECT_EQ(FramePath("s%099d.png", 7), "s%099d.png");  // three-digit widths are not fields
    // One letter, a field of 99 characters and the four of the extension make 104.
    EXPECT_EQ(FramePath("s%99d.png", 7).size(), 1 + 99 + 4u);
    RenderOptions o;
    std::string error;
    // Parsing must accept a wide field as well, not just the substitution, or such a path could
    // never reach a render.
    EXPECT_TRUE(ParseRenderOptions(
        Loaded(), {"--layer", "l.png", "--out", "o/s%48d.png", "--frames", "1-3"}, o, error))
        << error;
}

TEST(RenderOptions, HostOptionsParse) {
    RenderOptions o;
    std::string error;
    ASSERT_TRUE(ParseRenderOptions(
        Loaded(), Args({"--png-compression", "9", "--max-memory=1.5G", "--jobs", "3"}), o, error))
        << error;
    EXPECT_EQ(o.pngCompression, 9);
    // Fractions of a unit are kept: 1.5 times 2 to the power 30 equals 3 times 2 to the power 29,
    // or 1610612736 bytes.
    EXPECT_EQ(o.maxMemory, uint64_t(3) << 29);
    EXPECT_EQ(o.jobs, 3);
    // The usage text is made for a loaded plug-in, yet it must also list the host's own options,
    // which are not effect parameters.
    const std::string usage = RenderUsage(Loaded());
    for (const char* name : {"--layer PATH", "--over-source ", "--png-compression 0-9",
                             "--max-memory SIZE", "--frames A-B", "--jobs N"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
}

// Parsing the options needs a loaded plug-in, so its path has to be found in the raw arguments
// beforehand. The search passes over other options and their values, accepts both spellings, and
// gives an empty result when the option is absent.
TEST(RenderOptions, PluginOptionIsFoundFirst) {
    EXPECT_EQ(FindPluginOption({"--ior", "2", "--plugin", "x.so"}), "x.so");
    EXPECT_EQ(FindPluginOption({"--plugin=y.dll"}), "y.dll");
    EXPECT_EQ(FindPluginOption({"--ior", "2"}), "");
}

}  // namespace
}  // namespace quellith::host
