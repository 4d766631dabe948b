// Input worlds kept across frames: a file is decoded again exactly when it
// is another file or has changed, and every failure of a fresh decode still
// shows (natively, and under Wine with the Windows file calls); stills shared
// by a run's workers are decoded once per version and never change while
// handed out.
#include "render/input_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace quellith::host {
namespace {

std::string TempPath(const char* name) {
    return std::string(QUELLITH_TEST_OUTPUT_DIR) + "/" + name;
}

Image Pattern(int seed, int bits, int width = 7, int height = 3) {
    Image img;
    img.Resize(width, height, bits);
    uint32_t s = uint32_t(seed);
    for (uint16_t& v : img.rgba) {
        s = s * 1664525u + 1013904223u;
        // 16-bit samples the host's scale holds exactly, so that they come back.
        v = bits == 8 ? uint16_t((s >> 9) & 255u) : Host16ToFile16((s >> 9) % 32769u);
    }
    return img;
}

// Whether `world` holds `file` exactly as a fresh conversion at its depth does.
bool Holds(const HostWorld& world, const Image& file) {
    HostWorld fresh;
    ImageToWorld(file, world.deep(), fresh);
    if (world.def.width != fresh.def.width || world.def.height != fresh.def.height) return false;
    const std::size_t used = std::size_t(world.def.width) * world.pixelBytes();
    for (int y = 0; y < world.def.height; ++y) {
        if (!std::equal(world.Row(y), world.Row(y) + used, fresh.Row(y))) return false;
    }
    return true;
}

// A byte of the world that the file cannot explain: it survives only while
// the world is not decoded again.
void Mark(InputWorld& input) {
    if (input.world().deep()) {
        auto* px = reinterpret_cast<PF_Pixel16*>(input.world().Row(0));
        px->red = px->red == 0 ? 1 : 0;
    } else {
        input.world().Row(0)[1] ^= 0xFF;
    }
}
bool Marked(const InputWorld& input, const Image& file) { return !Holds(input.world(), file); }

struct Checks {
    int calls = 0;
    bool deep = false, refuse = false;
    InputCheck Check() {
        return [this](int w, int h, int, bool& d, std::string& e) {
            ++calls;
            EXPECT_EQ(w, 7);
            EXPECT_EQ(h, 3);
            d = deep;
            if (refuse) e = "refused";
            return !refuse;
        };
    }
};

TEST(InputWorld, AStillIsDecodedAgainOnlyWhenItChanges) {
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const std::string path = TempPath("still.png"), copy = TempPath("still-copy.png");
        const Image a = Pattern(1, bits), b = Pattern(2, bits);
        std::string error;
        ASSERT_TRUE(WriteImageAtomic(path, a, error)) << error;
        InputWorld input;
        Checks checks;
        checks.deep = bits == 16;
        ASSERT_TRUE(input.Load(path, checks.Check(), error)) << error;
        EXPECT_TRUE(Holds(input.world(), a));

        // The same file, unchanged: kept as it is, but weighed again.
        Mark(input);
        const uint64_t version = input.version();
        ASSERT_TRUE(input.Load(path, checks.Check(), error)) << error;
        EXPECT_TRUE(Marked(input, a));
        EXPECT_EQ(checks.calls, 2);
        EXPECT_EQ(input.version(), version);

        // Replaced by another file under the same name.
        ASSERT_TRUE(WriteImageAtomic(path, b, error)) << error;
        ASSERT_TRUE(input.Load(path, checks.Check(), error)) << error;
        EXPECT_TRUE(Holds(input.world(), b));
        EXPECT_GT(input.version(), version);

        // Only its modification time changed: decoded again.
        Mark(input);
        const auto p = std::filesystem::u8path(path);
        std::filesystem::last_write_time(
            p, std::filesystem::last_write_time(p) - std::chrono::hours(1));
        ASSERT_TRUE(input.Load(path, checks.Check(), error)) << error;
        EXPECT_FALSE(Marked(input, b));

        // Rewritten in place (same file, other bytes).
        Mark(input);
        ASSERT_TRUE(WriteImageAtomic(copy, a, error)) << error;
        {
            std::ifstream in(copy, std::ios::binary);
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
        }
        ASSERT_TRUE(input.Load(path, checks.Check(), error)) << error;
        EXPECT_TRUE(Holds(input.world(), a));

        // Another path holding the same pixels.
        Mark(input);
        ASSERT_TRUE(input.Load(copy, checks.Check(), error)) << error;
        EXPECT_FALSE(Marked(input, a));

        // The same file wanted at the other depth.
        checks.deep = !checks.deep;
        ASSERT_TRUE(input.Load(copy, checks.Check(), error)) << error;
        EXPECT_EQ(input.world().deep(), checks.deep);
        EXPECT_TRUE(Holds(input.world(), a));
        std::remove(path.c_str());
        std::remove(copy.c_str());
    }
}

TEST(InputWorld, AKeptStillFailsAsAFreshDecodeWould) {
    const std::string path = TempPath("still-fails.png");
    const Image a = Pattern(3, 8);
    std::string error;
    ASSERT_TRUE(WriteImageAtomic(path, a, error)) << error;
    InputWorld input;
    Checks checks;
    ASSERT_TRUE(input.Load(path, checks.Check(), error)) << error;

    // Refused by the check (say, the memory guard) although nothing changed.
    checks.refuse = true;
    error.clear();
    EXPECT_FALSE(input.Load(path, checks.Check(), error));
    EXPECT_EQ(error, "refused");
    checks.refuse = false;
    ASSERT_TRUE(input.Load(path, checks.Check(), error)) << error;

    // Gone: the reason a fresh read gives.
    std::remove(path.c_str());
    std::string fresh;
    RowSink ignore;
    EXPECT_FALSE(ReadImageRows(path, ignore, fresh));
    error.clear();
    EXPECT_FALSE(input.Load(path, checks.Check(), error));
    EXPECT_EQ(error, fresh);

    // Back, damaged: refused; then whole again: decoded.
    ASSERT_TRUE(WriteImageAtomic(path, a, error)) << error;
    ASSERT_TRUE(input.Load(path, checks.Check(), error)) << error;
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << "\x89PNG\r\n\x1a\n damaged"; }
    error.clear();
    EXPECT_FALSE(input.Load(path, checks.Check(), error));
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(WriteImageAtomic(path, a, error)) << error;
    Mark(input);
    ASSERT_TRUE(input.Load(path, checks.Check(), error)) << error;
    EXPECT_FALSE(Marked(input, a));
    std::remove(path.c_str());
}

// Takes any size; the depth as asked.
InputCheck AtDepth(bool deep) {
    return [deep](int, int, int, bool& d, std::string&) {
        d = deep;
        return true;
    };
}

TEST(SharedInput, ThreadsLoadingOneStillShareOneDecode) {
    // Large enough that the threads meet while it is decoded.
    const std::string path = TempPath("shared-still.png");
    const Image a = Pattern(4, 16, 640, 360);
    std::string error;
    ASSERT_TRUE(WriteImageAtomic(path, a, error)) << error;
    StillWorlds stills;
    constexpr int kThreads = 4;
    std::vector<SharedInput> inputs(kThreads, SharedInput(stills));
    std::vector<std::string> errors(kThreads);
    std::vector<int> ok(kThreads, 0);
    const InputCheck check = AtDepth(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Twice: the second load finds the world kept.
            ok[t] =
                inputs[t].Load(path, check, errors[t]) && inputs[t].Load(path, check, errors[t]);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(stills.decodes(), 1u);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_TRUE(ok[t]) << errors[t];
        EXPECT_EQ(&inputs[t].world(), &inputs[0].world());
    }
    EXPECT_TRUE(inputs[0].world().deep());
    EXPECT_TRUE(Holds(inputs[0].world(), a));
    std::remove(path.c_str());
}

TEST(SharedInput, AChangedStillGivesLaterLoadsANewWorldAndLeavesTheOldIntact) {
    const std::string path = TempPath("shared-change.png");
    const Image a = Pattern(5, 8), b = Pattern(6, 8);
    std::string error;
    ASSERT_TRUE(WriteImageAtomic(path, a, error)) << error;
    StillWorlds stills;
    SharedInput first(stills), second(stills);
    const InputCheck shallow = AtDepth(false), deep = AtDepth(true);
    ASSERT_TRUE(first.Load(path, shallow, error)) << error;
    const HostWorld& old = first.world();
    // An image made from the world: once for all the workers holding it.
    int made = 0;
    const auto fits = [](const Image&) { return true; };
    const auto make = [&made](const HostWorld& world, Image& image) {
        ++made;
        WorldToImage(world, image);
    };
    const std::shared_ptr<const Image> oldImage = first.Derived(fits, make);

    // Replaced mid-run: the next load decodes it into a new world, while the
    // world handed out keeps the old file.
    ASSERT_TRUE(WriteImageAtomic(path, b, error)) << error;
    ASSERT_TRUE(second.Load(path, shallow, error)) << error;
    EXPECT_EQ(stills.decodes(), 2u);
    EXPECT_NE(&second.world(), &old);
    EXPECT_TRUE(Holds(second.world(), b));
    EXPECT_TRUE(Holds(old, a));
    EXPECT_GT(second.version(), first.version());
    // ...which every later load takes as it is.
    ASSERT_TRUE(first.Load(path, shallow, error)) << error;
    EXPECT_EQ(&first.world(), &second.world());
    EXPECT_EQ(stills.decodes(), 2u);
    EXPECT_EQ(second.Derived(fits, make), first.Derived(fits, make));
    EXPECT_EQ(made, 2);
    Image expected;
    WorldToImage(first.world(), expected);
    EXPECT_EQ(first.Derived(fits, make)->rgba, expected.rgba);
    EXPECT_NE(oldImage->rgba, expected.rgba);

    // The other depth is a world of its own; both are then kept.
    ASSERT_TRUE(first.Load(path, deep, error)) << error;
    EXPECT_TRUE(first.world().deep());
    EXPECT_TRUE(Holds(first.world(), b));
    ASSERT_TRUE(second.Load(path, shallow, error)) << error;
    ASSERT_TRUE(first.Load(path, deep, error)) << error;
    EXPECT_EQ(stills.decodes(), 3u);

    // Gone, or refused: the reasons of a fresh read, for every worker.
    const InputCheck refuse = [](int, int, int, bool&, std::string& e) {
        e = "refused";
        return false;
    };
    EXPECT_FALSE(second.Load(path, refuse, error));
    EXPECT_EQ(error, "refused");
    std::remove(path.c_str());
    std::string fresh;
    EXPECT_FALSE(ReadImageRows(path, RowSink{}, fresh));
    for (SharedInput* input : {&first, &second}) {
        error.clear();
        EXPECT_FALSE(input->Load(path, shallow, error));
        EXPECT_EQ(error, fresh);
    }
}

TEST(SharedInput, WorldsHandedOutStayWholeWhileTheFileChangesUnderThreads) {
    const std::string path = TempPath("shared-flips.png");
    const Image images[2] = {Pattern(7, 8, 64, 48), Pattern(8, 8, 64, 48)};
    std::string error;
    ASSERT_TRUE(WriteImageAtomic(path, images[0], error)) << error;
    StillWorlds stills;
    constexpr int kThreads = 3, kLoads = 40;
    std::vector<int> bad(kThreads, 0);
    std::vector<std::thread> threads;
    const InputCheck check = AtDepth(false);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            SharedInput input(stills);
            std::string why;
            for (int i = 0; i < kLoads; ++i) {
                if (!input.Load(path, check, why)) {
                    ++bad[t];  // the file is only ever renamed into place
                    continue;
                }
                const int held = Holds(input.world(), images[0]) ? 0 : 1;
                std::this_thread::yield();
                if (!Holds(input.world(), images[held])) ++bad[t];
            }
        });
    // Windows refuses to replace a file that a reader holds open: tried
    // again a while, and left as it is when the readers keep it.
    for (int i = 1; i <= 20; ++i) {
        std::string why;
        for (int tries = 0; tries < 100 && !WriteImageAtomic(path, images[i % 2], why); ++tries)
            std::this_thread::yield();
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
    std::remove(path.c_str());
}

}  // namespace
}  // namespace quellith::host
