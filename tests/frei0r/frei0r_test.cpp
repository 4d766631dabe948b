// The frei0r plug-ins as a host loads them (dlopen, the f0r_* entry points):
// the parameter mapping against what the effect registers, hostile values,
// odd and refused sizes, null frames, the panel's shape file failing or
// changing, and instances on two threads. The sanitizer build runs the same.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/plugin_host.h"
#include "fixed_angle.h"
#include "frei0r_api.h"
#include "io/image_io.h"
#include "param_map.h"
#include "params.h"

namespace quellith::frei0r {
namespace {

// The entry points of one frei0r library.
struct Frei0rLib {
    // RTLD_LOCAL keeps the two plug-ins apart, since both export the same f0r_* names. If loading
    // fails, the constructor returns early and the pointers keep their null defaults. f0r_init
    // runs here, so it comes before an instance can be constructed.
    explicit Frei0rLib(const char* path) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        init = reinterpret_cast<decltype(init)>(dlsym(handle, "f0r_init"));
        info = reinterpret_cast<decltype(info)>(dlsym(handle, "f0r_get_plugin_info"));
        paramInfo = reinterpret_cast<decltype(paramInfo)>(dlsym(handle, "f0r_get_param_info"));
        construct = reinterpret_cast<decltype(construct)>(dlsym(handle, "f0r_construct"));
        destruct = reinterpret_cast<decltype(destruct)>(dlsym(handle, "f0r_destruct"));
        set = reinterpret_cast<decltype(set)>(dlsym(handle, "f0r_set_param_value"));
        get = reinterpret_cast<decltype(get)>(dlsym(handle, "f0r_get_param_value"));
        update = reinterpret_cast<decltype(update)>(dlsym(handle, "f0r_update"));
        update2 = reinterpret_cast<decltype(update2)>(dlsym(handle, "f0r_update2"));
        if (init) init();
    }
    ~Frei0rLib() {
        if (handle) dlclose(handle);
    }
    void* handle = nullptr;
    int (*init)() = nullptr;
    void (*info)(f0r_plugin_info_t*) = nullptr;
    void (*paramInfo)(f0r_param_info_t*, int) = nullptr;
    f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*set)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*get)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;
    void (*update2)(f0r_instance_t, double, const uint32_t*, const uint32_t*, const uint32_t*,
                    uint32_t*) = nullptr;
};

// The static local loads the library on first use and keeps it loaded until the program ends.
// Tests share it, so f0r_init runs once per library and not once per test.
Frei0rLib& Mixer() {
    static Frei0rLib lib(QUELLITH_FREI0R_MIXER);
    return lib;
}
Frei0rLib& Panel() {
    static Frei0rLib lib(QUELLITH_FREI0R_PANEL);
    return lib;
}
// The effect itself, loaded once through the plug-in host. ParamMap is built from it, which lets
// the tests compare the frei0r parameters with what the effect registers.
const host::Plugin& Effect() {
    static std::unique_ptr<host::Plugin> plugin = host::Plugin::Load(QUELLITH_PLUGIN_PATH);
    return *plugin;
}

// An instance that frees itself.
struct Instance {
    Instance(Frei0rLib& lib, unsigned w, unsigned h) : lib(lib), handle(lib.construct(w, h)) {}
    ~Instance() {
        if (handle) lib.destruct(handle);
    }
    Frei0rLib& lib;
    f0r_instance_t handle;
};

using Frame = std::vector<uint32_t>;

// A background of colour ramps (opaque) and a shape: an opaque disc with a
// soft rim, transparent around it.
Frame Background(int w, int h) {
    Frame f(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The divisor is at least 1, so a frame one pixel wide or high does not divide by
            // zero. The blue value wraps at 256, which gives a pattern with hard steps beside the
            // two smooth ramps.
            const uint8_t px[4] = {uint8_t(x * 255 / std::max(w - 1, 1)),
                                   uint8_t(y * 255 / std::max(h - 1, 1)), uint8_t((x ^ y) * 7),
                                   255};
            // Copying bytes keeps the order R, G, B, A in memory on any machine, which building
            // the number with shifts would not.
            std::memcpy(&f[std::size_t(y) * w + x], px, 4);
        }
    return f;
}
Frame Disc(int w, int h) {
    Frame f(std::size_t(w) * h);
    const double cx = w / 2.0, cy = h / 2.0, r = std::min(w, h) * 0.35;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The distance is measured from the pixel's centre, hence the added 0.5.
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // The rim fades over one pixel: at exactly the radius the coverage is 0.5 and the
            // alpha 128, half a pixel further in it is 1, and half a pixel further out 0. The
            // colour stays white throughout, as the alpha is straight.
            const double a = std::min(std::max(r - d + 0.5, 0.0), 1.0);
            const uint8_t px[4] = {255, 255, 255, uint8_t(std::lround(a * 255))};
            std::memcpy(&f[std::size_t(y) * w + x], px, 4);
        }
    return f;
}

// Renders one frame at time 0 with the shape as second input. The buffer starts with a non-zero
// pattern, so a pixel the plug-in left unwritten does not pass for a transparent one.
Frame Mix(Instance& in, const Frame& source, const Frame& shape) {
    Frame out(source.size(), 0xDEADBEEF);
    in.lib.update2(in.handle, 0.0, source.data(), shape.data(), nullptr, out.data());
    return out;
}

TEST(Frei0rParams, MappingFollowsTheEffectsRegistration) {
    const ParamMap map(Effect());
    const std::vector<MappedParam>& mapped = map.params();
    // Position in the mapped list. It advances just for table entries that have a frei0r
    // counterpart, and after the loop it must equal the list's size, so extra mapped parameters
    // are caught as well as missing ones.
    std::size_t next = 0;
    std::map<std::string, int> gstNames;
    for (const ParamEntry& e : kParamTable) {
        // frei0r takes its images as frames and has no parameter groups, so layers and group
        // markers have no entry in the map.
        if (e.type == PF_Param_LAYER || e.type == PF_Param_GROUP_START ||
            e.type == PF_Param_GROUP_END)
            continue;
        ASSERT_LT(next, mapped.size());
        const MappedParam& p = mapped[next++];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(p.effectIndex, int(e.index));  // in the effect's order
        // Named as the effect names it (with its group where a name repeats).
        EXPECT_EQ(p.name.substr(p.name.size() - std::strlen(e.name)), e.name);
        // GStreamer's property name: lower case, others turned into '-'.
        std::string gst;
        for (const char c : p.name)
            gst += std::isalnum((unsigned char)c) ? char(std::tolower(c)) : '-';
        // Two names that differ in the original can meet here: "A B" and "a-b" would both become
        // "a-b". The count has to be 1 the first time a name is seen.
        EXPECT_EQ(++gstNames[gst], 1) << gst;
        switch (e.type) {
            case PF_Param_FLOAT_SLIDER:
                EXPECT_EQ(p.frei0rType, F0R_PARAM_DOUBLE);
                EXPECT_EQ(p.lo, e.validMin);
                EXPECT_EQ(p.hi, e.validMax);
                // frei0r passes numbers as fractions from 0 to 1, and EffectValue turns them into
                // the effect's own units. The comparison is exact, so an untouched parameter gives
                // the effect precisely its registered default.
                EXPECT_EQ(ParamMap::EffectValue(p, p.defaultFraction), e.sliderDefault);
                EXPECT_EQ(ParamMap::EffectValue(p, 0.0), e.validMin);
                EXPECT_EQ(ParamMap::EffectValue(p, 1.0), e.validMax);
                break;
            case PF_Param_ANGLE:
                EXPECT_EQ(p.frei0rType, F0R_PARAM_DOUBLE);
                EXPECT_EQ(ParamMap::EffectValue(p, p.defaultFraction), e.angleDegrees);
                EXPECT_EQ(ParamMap::EffectValue(p, 0.0), -180.0);
                EXPECT_EQ(ParamMap::EffectValue(p, 1.0), 180.0);
                break;
            case PF_Param_POPUP:
                EXPECT_EQ(p.frei0rType, F0R_PARAM_DOUBLE);
                EXPECT_EQ(int(p.items.size()), e.popupChoices);
                EXPECT_EQ(ParamMap::EffectValue(p, p.defaultFraction), e.popupDefault);
                // Popup choices count from 1, so fraction 0 is the first choice and fraction 1 the
                // last.
                EXPECT_EQ(ParamMap::EffectValue(p, 0.0), 1);
                EXPECT_EQ(ParamMap::EffectValue(p, 1.0), e.popupChoices);
                // A frei0r double cannot carry a list of choices, so the explanation text has to
                // name each of them.
                for (const std::string& item : p.items)
                    EXPECT_NE(p.explanation.find(item), std::string::npos);
                break;
            case PF_Param_CHECKBOX:
                EXPECT_EQ(p.frei0rType, F0R_PARAM_BOOL);
                EXPECT_EQ(p.defaultFraction, double(e.checkboxDefault));
                break;
            case PF_Param_COLOR: EXPECT_EQ(p.frei0rType, F0R_PARAM_COLOR); break;
            // Reached when the effect's table gains a type that this test does not know, so a new
            // type cannot slip through unchecked.
            default: ADD_FAILURE() << "a parameter type without a mapping";
        }
    }
    EXPECT_EQ(next, mapped.size());

    // Both plug-ins report the map, the panel after its own parameters.
    f0r_plugin_info_t mixerInfo{}, panelInfo{};
    Mixer().info(&mixerInfo);
    Panel().info(&panelInfo);
    EXPECT_STREQ(mixerInfo.name, "quellith");
    EXPECT_EQ(mixerInfo.plugin_type, F0R_PLUGIN_TYPE_MIXER2);
    EXPECT_EQ(mixerInfo.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_STREQ(panelInfo.name, "quellith_panel");
    EXPECT_EQ(panelInfo.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    ASSERT_EQ(mixerInfo.num_params, int(mapped.size()));
    // The number of parameters the panel has of its own. They come first, so mixer parameter i is
    // panel parameter own + i.
    const int own = panelInfo.num_params - mixerInfo.num_params;
    f0r_param_info_t first{};
    Panel().paramInfo(&first, 0);
    EXPECT_EQ(first.type, F0R_PARAM_STRING);  // ffmpeg's first positional value
    for (int i = 0; i < mixerInfo.num_params; ++i) {
        f0r_param_info_t m{}, p{};
        Mixer().paramInfo(&m, i);
        Panel().paramInfo(&p, own + i);
        EXPECT_EQ(std::string(m.name), mapped[std::size_t(i)].name);
        EXPECT_EQ(m.type, mapped[std::size_t(i)].frei0rType);
        EXPECT_STREQ(m.name, p.name);
    }
}

TEST(Frei0rParams, ExactFractionsAndDefaultsReadBack) {
    Instance in(Mixer(), 16, 16);
    f0r_plugin_info_t info{};
    Mixer().info(&info);
    const ParamMap map(Effect());
    for (int i = 0; i < info.num_params; ++i) {
        const MappedParam& p = map.params()[std::size_t(i)];
        // A colour is three floats, which would not fit into the double that get writes to here.
        if (p.frei0rType == F0R_PARAM_COLOR) continue;
        // Lies outside the range of 0 to 1, so a get that wrote nothing would be noticed.
        double v = -1;
        Mixer().get(in.handle, &v, i);
        EXPECT_DOUBLE_EQ(v, p.defaultFraction) << p.name;
        // The default read back and set again is the default exactly.
        Mixer().set(in.handle, &v, i);
        double again = -1;
        Mixer().get(in.handle, &again, i);
        EXPECT_DOUBLE_EQ(again, p.defaultFraction) << p.name;
    }
}

TEST(Frei0rParams, HostileValuesAreClampedOrIgnored) {
    const int w = 24, h = 16;
    const Frame bg = Background(w, h), shape = Disc(w, h);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    f0r_plugin_info_t info{};
    Mixer().info(&info);
    struct Case {
        double value;
        double expect;  // what reads back; -1: the value set before
    };
    // NaN has no nearest valid value, so the earlier value stays. Everything else moves to the
    // nearer end: infinity, 7 and 1e308 become 1, while minus infinity and -3 become 0.
    const Case cases[] = {{nan, -1}, {inf, 1}, {-inf, 0}, {-3, 0}, {7, 1}, {1e308, 1}};
    for (const Case& c : cases) {
        // One instance gets the raw value for each parameter, the other the value it should have
        // become. Reading back shows what was stored, and the two frames at the end show that
        // rendering uses it too.
        Instance hostile(Mixer(), w, h), clean(Mixer(), w, h);
        for (int i = 0; i < info.num_params; ++i) {
            f0r_param_info_t pi{};
            Mixer().paramInfo(&pi, i);
            if (pi.type == F0R_PARAM_COLOR) {
                f0r_param_color_t before{}, col{float(c.value), float(c.value), float(c.value)};
                Mixer().get(hostile.handle, &before, i);
                Mixer().set(hostile.handle, &col, i);
                // A negative expectation stands for "unchanged", so the value read before the set
                // is the one to compare with.
                const float e = c.expect < 0 ? before.r : float(c.expect);
                f0r_param_color_t now{};
                Mixer().get(hostile.handle, &now, i);
                EXPECT_FLOAT_EQ(now.r, e) << pi.name << " " << c.value;
                // The clean instance gets the colour exactly as it was read back, so both render
                // from the same floats.
                Mixer().set(clean.handle, &now, i);
                continue;
            }
            double before = -1, now = -1;
            Mixer().get(hostile.handle, &before, i);
            double v = c.value;
            Mixer().set(hostile.handle, &v, i);
            Mixer().get(hostile.handle, &now, i);
            EXPECT_DOUBLE_EQ(now, c.expect < 0 ? before : c.expect) << pi.name << " " << c.value;
            double cleanValue = c.expect < 0 ? before : c.expect;
            Mixer().set(clean.handle, &cleanValue, i);
        }
        // The frame is the one the clamped values give.
        EXPECT_EQ(Mix(hostile, bg, shape), Mix(clean, bg, shape)) << c.value;
    }
    // Null values and indices out of range change nothing.
    Instance in(Mixer(), w, h), untouched(Mixer(), w, h);
    double v = 0.9;
    Mixer().set(in.handle, nullptr, 1);
    Mixer().set(in.handle, &v, -1);
    // Valid indices end at num_params - 1, so this is the first one past the end.
    Mixer().set(in.handle, &v, info.num_params);
    Mixer().get(in.handle, &v, info.num_params);
    EXPECT_EQ(Mix(in, bg, shape), Mix(untouched, bg, shape));
}

TEST(Frei0rFrames, OddSizesRenderAndRefusedSizesPassThrough) {
    for (const auto& [w, h] :
         std::vector<std::pair<int, int>>{{1, 1}, {1, 7}, {7, 1}, {3, 5}, {17, 9}, {33, 2}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const Frame bg = Background(w, h), shape = Disc(w, h);
        Instance mixer(Mixer(), w, h);
        ASSERT_NE(mixer.handle, nullptr);
        // The second frame runs on an instance that has already rendered, so anything kept from
        // the first frame is used again at this size. The output is not compared; the calls just
        // have to finish cleanly.
        for (int frame = 0; frame < 2; ++frame) Mix(mixer, bg, shape);
        Instance panel(Panel(), w, h);
        Frame out(bg.size());
        Panel().update(panel.handle, 0.0, bg.data(), out.data());
        double radius = 1;  // the largest radius on a tiny frame
        Panel().set(panel.handle, &radius, 5);
        Panel().update(panel.handle, 0.04, bg.data(), out.data());
    }
    // Sizes nobody can render: the frame passes through unchanged.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{0, 0}, {0, 5}, {70000, 1}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const Frame bg = Background(w, h), shape = Disc(w, h);
        Instance mixer(Mixer(), unsigned(w), unsigned(h));
        // Refusing a size must not show up as a null instance: construct still returns one, which
        // accepts parameters and hands the frame through.
        ASSERT_NE(mixer.handle, nullptr);
        EXPECT_EQ(Mix(mixer, bg, shape), bg);
        double v = 0.5;
        Mixer().set(mixer.handle, &v, 1);
        Mixer().get(mixer.handle, &v, 1);
        Instance panel(Panel(), unsigned(w), unsigned(h));
        Frame out(bg.size());
        Panel().update(panel.handle, 0.0, bg.data(), out.data());
        EXPECT_EQ(out, bg);
    }
}

TEST(Frei0rFrames, MissingFramesPassThroughOrAreIgnored) {
    const int w = 8, h = 8;
    const Frame bg = Background(w, h);
    Instance in(Mixer(), w, h);
    // The background is opaque, so no pixel of it equals this zero fill and a match below shows
    // that the frame was written.
    Frame out(bg.size(), 0);
    Mixer().update2(in.handle, 0.0, bg.data(), nullptr, nullptr, out.data());
    EXPECT_EQ(out, bg);  // no shape: input 1 unchanged
    Mixer().update(in.handle, 0.0, bg.data(), out.data());
    EXPECT_EQ(out, bg);
    // With no source or no instance there is nothing to render, so these calls just have to return
    // without touching the null pointers.
    Mixer().update2(in.handle, 0.0, nullptr, bg.data(), nullptr, out.data());
    Mixer().update2(nullptr, 0.0, bg.data(), bg.data(), nullptr, out.data());
    Panel().update(nullptr, 0.0, bg.data(), out.data());
    f0r_param_info_t pi{};
    Mixer().paramInfo(&pi, -1);
    Mixer().paramInfo(nullptr, 0);
    Mixer().destruct(nullptr);
}

// The panel tests share this folder and it is kept between runs. Files they need are written anew
// each time, and nothing may ever write "missing.png" here, as one test depends on its absence.
std::string WorkDir() {
    const std::string dir = std::string(QUELLITH_TEST_OUTPUT_DIR) + "/frei0r_unit";
    std::filesystem::create_directories(dir);
    return dir;
}

// Returns void because ASSERT_TRUE can be used only in such functions. A failed write ends this
// helper but not the test that called it.
void WritePng(const std::string& path, const Frame& rgba, int w, int h) {
    host::Image image;
    image.Resize(w, h, 8);
    const auto* bytes = reinterpret_cast<const uint8_t*>(rgba.data());
    for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = bytes[i];
    std::string error;
    ASSERT_TRUE(host::WriteImageAtomic(path, image, error)) << error;
}

// Parameter 0 is the panel's shape path, passed as a pointer to the char pointer. Callers hand in
// temporary strings, so the text is gone before update runs and the plug-in cannot rely on this
// pointer later.
void SetPath(f0r_instance_t in, const std::string& path) {
    const char* text = path.c_str();
    Panel().set(in, &text, 0);
}

TEST(Frei0rPanel, AShapeFileThatCannotBeUsedPassesThroughWithOneLine) {
    const int w = 16, h = 12;
    const Frame bg = Background(w, h);
    const std::string dir = WorkDir();
    // A damaged file: a PNG cut short. A file beyond any budget: a valid
    // header claiming 100000 x 100000 pixels, refused before decoding.
    WritePng(dir + "/whole.png", Disc(w, h), w, h);
    std::string bytes;
    {
        std::FILE* f = std::fopen((dir + "/whole.png").c_str(), "rb");
        char buf[4096];
        const std::size_t n = std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
        bytes.assign(buf, n);
    }
    std::FILE* cut = std::fopen((dir + "/cut.png").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size() / 2, cut);
    std::fclose(cut);
    // A PNG starts with an 8-byte signature. The IHDR chunk follows with 4 bytes of length, 4 of
    // type, 13 of data and 4 of checksum, 33 in all. Width and height open the data, at bytes 16
    // and 20.
    std::string huge = bytes.substr(0, 33);                  // signature and IHDR
    const unsigned char side[4] = {0x00, 0x01, 0x86, 0xA0};  // 100000, big-endian
    huge.replace(16, 4, reinterpret_cast<const char*>(side), 4);
    huge.replace(20, 4, reinterpret_cast<const char*>(side), 4);
    std::FILE* big = std::fopen((dir + "/huge.png").c_str(), "wb");
    std::fwrite(huge.data(), 1, huge.size(), big);
    std::fclose(big);

    for (const std::string name : {"missing.png", "cut.png", "huge.png"}) {
        SCOPED_TRACE(name);
        Instance in(Panel(), w, h);
        SetPath(in.handle, dir + "/" + name);
        // Capturing starts after the path is set, so the count below covers what the three updates
        // print.
        testing::internal::CaptureStderr();
        for (int frame = 0; frame < 3; ++frame) {
            Frame out(bg.size(), 0);
            Panel().update(in.handle, frame / 25.0, bg.data(), out.data());
            EXPECT_EQ(out, bg);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        // Three frames but one newline: the problem is reported once per instance and not again
        // for each frame.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(name), std::string::npos) << said;
    }
}

TEST(Frei0rPanel, AChangedShapeFileIsReadAgain) {
    const int w = 20, h = 14;
    const Frame bg = Background(w, h), disc = Disc(w, h);
    // An opaque white rectangle 16 pixels wide and 6 high on a transparent ground, clearly
    // different from the disc.
    Frame bar(disc.size(), 0);
    for (int y = 4; y < 10; ++y)
        for (int x = 2; x < 18; ++x) bar[std::size_t(y) * w + x] = 0xFFFFFFFF;
    const std::string dir = WorkDir();
    WritePng(dir + "/disc.png", disc, w, h);
    WritePng(dir + "/bar.png", bar, w, h);
    WritePng(dir + "/shape.png", disc, w, h);
    // Sets the path on every call, even when it has not changed, and then renders. An empty name
    // is passed on as an empty path without the folder in front.
    const auto render = [&](const std::string& file, Instance& in) {
        SetPath(in.handle, file.empty() ? file : dir + "/" + file);
        Frame out(bg.size());
        Panel().update(in.handle, 0.0, bg.data(), out.data());
        return out;
    };
    // The two reference frames come from instances of their own, so nothing remembered by the
    // instance under test can influence them.
    Instance a(Panel(), w, h), b(Panel(), w, h), in(Panel(), w, h);
    const Frame withDisc = render("disc.png", a), withBar = render("bar.png", b);
    // If both shapes gave the same frame, the comparisons below would prove nothing, so the test
    // stops here in that case.
    ASSERT_NE(withDisc, withBar);
    EXPECT_EQ(render("shape.png", in), withDisc);
    WritePng(dir + "/shape.png", bar, w, h);  // replaced under the same name
    // The path is the same as before and just the file's content has changed, so the path alone
    // cannot decide whether the shape is read again.
    EXPECT_EQ(render("shape.png", in), withBar);
    // An empty path: the rectangle.
    Instance rect(Panel(), w, h);
    const Frame withRect = render("", rect);
    EXPECT_NE(withRect, bg);
    // This instance used a shape file before. Matching a fresh instance shows that nothing of the
    // old shape is left once the path is empty.
    EXPECT_EQ(render("", in), withRect);
}

TEST(Frei0rFrames, InstancesOnTwoThreadsRenderAsAlone) {
    const int w = 40, h = 30;
    const Frame bg = Background(w, h), shape = Disc(w, h);
    Instance alone(Mixer(), w, h);
    double strength = 0.5;
    Mixer().set(alone.handle, &strength, 1);
    const Frame expected = Mix(alone, bg, shape);
    Frame results[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread([&, t] {
            Instance in(Mixer(), w, h);
            Mixer().set(in.handle, &strength, 1);
            // Just the last of the three frames is kept, and it must equal the first frame of the
            // instance that ran alone.
            for (int frame = 0; frame < 3; ++frame) results[t] = Mix(in, bg, shape);
        });
    // Joining makes the threads' writes visible here, so the results may be read only after it.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(results[0], expected);
    EXPECT_EQ(results[1], expected);
}

}  // namespace
}  // namespace quellith::frei0r
