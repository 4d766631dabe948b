// Depth mapping between files and host worlds, and the padded worlds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/host_world.h"

namespace quellith::host {
namespace {

TEST(DepthMapping, HostValuesSurviveAFileRoundTrip) {
    for (uint32_t h = 0; h <= 32768; ++h) ASSERT_EQ(File16ToHost16(Host16ToFile16(h)), h) << h;
}

TEST(DepthMapping, FileValuesComeBackWithinOne) {
    uint16_t previous = 0;
    for (uint32_t v = 0; v <= 65535; ++v) {
        const uint16_t host = File16ToHost16(v);
        ASSERT_LE(host, 32768);
        ASSERT_GE(host, previous);  // monotonic
        previous = host;
        ASSERT_LE(std::abs(int(Host16ToFile16(host)) - int(v)), 1) << v;
    }
}

TEST(DepthMapping, HandWorkedValues) {
    struct Case {
        uint32_t in, out;
        uint16_t (*f)(uint32_t);
    };
    const Case cases[] = {
        {0, 0, [](uint32_t v) { return File16ToHost16(v); }},
        {65535, 32768, [](uint32_t v) { return File16ToHost16(v); }},
        {1, 1, [](uint32_t v) { return File16ToHost16(v); }},          // 0.50001 rounds up
        {32767, 16384, [](uint32_t v) { return File16ToHost16(v); }},  // 16383.75
        {32768, 65535, [](uint32_t v) { return Host16ToFile16(v); }},
        {16384, 32768, [](uint32_t v) { return Host16ToFile16(v); }},  // 32767.5: half up
        {1, 2, [](uint32_t v) { return Host16ToFile16(v); }},          // 1.99997
        {40000, 65535, [](uint32_t v) { return Host16ToFile16(v); }},  // past full scale: capped
        {255, 32768, [](uint32_t v) { return File8ToHost16(v); }},
        {128, 16448, [](uint32_t v) { return File8ToHost16(v); }},  // 16448.25
        {65535, 255, [](uint32_t v) { return uint16_t(File16ToHost8(v)); }},
        {32896, 128, [](uint32_t v) { return uint16_t(File16ToHost8(v)); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.f(c.in), c.out) << c.in;
}

// Files map onto padded worlds channel for channel, in the host's order.
TEST(HostWorld, ImageToWorldAndBack) {
    for (int bits : {8, 16}) {
        Image img;
        img.Resize(5, 3, bits);
        for (std::size_t i = 0; i < img.rgba.size(); ++i)
            img.rgba[i] = uint16_t(bits == 8 ? (i * 37) % 256 : Host16ToFile16((i * 4099) % 32769));
        HostWorld world;
        ImageToWorld(img, bits == 16, world);
        EXPECT_EQ(world.def.rowbytes, 5 * world.pixelBytes() + kRowPaddingBytes);
        EXPECT_TRUE(world.PaddingIntact());
        if (bits == 8) {
            const auto* px = reinterpret_cast<const PF_Pixel*>(world.Row(2));
            EXPECT_EQ(px[1].alpha, img.Pixel(1, 2)[3]);
            EXPECT_EQ(px[1].red, img.Pixel(1, 2)[0]);
            EXPECT_EQ(px[1].blue, img.Pixel(1, 2)[2]);
        } else {
            const auto* px = reinterpret_cast<const PF_Pixel16*>(world.Row(2));
            EXPECT_EQ(px[1].alpha, File16ToHost16(img.Pixel(1, 2)[3]));
            EXPECT_EQ(px[1].green, File16ToHost16(img.Pixel(1, 2)[1]));
        }
        Image back;
        WorldToImage(world, back);
        EXPECT_EQ(back.bits, bits);
        EXPECT_EQ(back.rgba, img.rgba);
    }
}

TEST(HostWorld, PaddingCheckSeesAStrayWrite) {
    HostWorld world;
    world.Allocate(4, 2, true);
    EXPECT_TRUE(world.PaddingIntact());
    world.Row(1)[4 * 8] = 0;  // first byte past row 1's pixels
    EXPECT_FALSE(world.PaddingIntact());
    world.Allocate(3, 3, false);  // reuse: the padding is restored
    EXPECT_TRUE(world.PaddingIntact());
}

// A world sized for a decoder keeps the padding's sentinel, also when its
// memory is reused, and every byte the decoder writes stays as written.
TEST(HostWorld, RowsWorldHasItsPaddingAndTakesEveryRow) {
    for (const bool deep : {false, true}) {
        HostWorld world;
        world.Allocate(9, 5, deep);  // larger: its memory is reused below
        std::memset(world.Row(0), 0x3C, std::size_t(world.def.rowbytes) * 5);  // stale contents
        world.AllocateForRows(5, 4, deep);
        EXPECT_TRUE(world.PaddingIntact());
        const std::size_t used = std::size_t(world.def.width) * world.pixelBytes();
        for (int y = 0; y < world.def.height; ++y) std::memset(world.Row(y), y + 1, used);
        EXPECT_TRUE(world.PaddingIntact());
        for (int y = 0; y < world.def.height; ++y)
            for (std::size_t i = 0; i < used; ++i) ASSERT_EQ(world.Row(y)[i], y + 1);
    }
}

// Every row conversion, for every sample value in every channel, against
// the one-channel formulas: the byte paths give what the wide paths give.
TEST(HostWorld, RowConversionsTakeEveryValueByTheFormulas) {
    for (const int bits : {8, 16}) {
        for (const bool deep : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + " bits into " + (deep ? "16" : "8"));
            // Every value, and three pixels more for the rows' odd ends.
            const int values = 1 << bits, width = values + 3, quarter = values / 4;
            std::vector<uint16_t> row(std::size_t(width) * 4);
            std::vector<uint8_t> row8(row.size());
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    row[std::size_t(x) * 4 + c] = uint16_t((x + quarter * c) % values);
                    row8[std::size_t(x) * 4 + c] = uint8_t(row[std::size_t(x) * 4 + c]);
                }
            }
            auto host = [&](uint32_t v) -> uint32_t {
                if (bits == 8) return deep ? File8ToHost16(v) : v;
                return deep ? File16ToHost16(v) : File16ToHost8(v);
            };
            HostWorld world, bytes;
            world.Allocate(width, 1, deep);
            RowToWorld(row.data(), bits, world, 0);
            for (int x = 0; x < width; ++x) {
                const uint16_t* in = &row[std::size_t(x) * 4];
                uint32_t got[4];
                if (deep) {
                    const PF_Pixel16 p = reinterpret_cast<const PF_Pixel16*>(world.Row(0))[x];
                    got[0] = p.alpha, got[1] = p.red, got[2] = p.green, got[3] = p.blue;
                } else {
                    const PF_Pixel p = reinterpret_cast<const PF_Pixel*>(world.Row(0))[x];
                    got[0] = p.alpha, got[1] = p.red, got[2] = p.green, got[3] = p.blue;
                }
                ASSERT_EQ(got[0], host(in[3])) << x;
                ASSERT_EQ(got[1], host(in[0])) << x;
                ASSERT_EQ(got[2], host(in[1])) << x;
                ASSERT_EQ(got[3], host(in[2])) << x;
            }
            EXPECT_TRUE(world.PaddingIntact());
            if (bits == 8) {
                bytes.Allocate(width, 1, deep);
                Row8ToWorld(row8.data(), bytes, 0);
                const std::size_t used = std::size_t(width) * world.pixelBytes();
                EXPECT_TRUE(std::equal(world.Row(0), world.Row(0) + used, bytes.Row(0)));
                EXPECT_TRUE(bytes.PaddingIntact());
            }
        }
    }
    // Back to files: every 8-bit value, and every 16-bit host value up to
    // past full scale (capped).
    for (const bool deep : {false, true}) {
        const int values = deep ? 65536 : 256, width = values + 3, q = values / 4;
        HostWorld world;
        world.Allocate(width, 1, deep);
        for (int x = 0; x < width; ++x) {
            const auto v = [&](int c) { return uint16_t((x + q * c) % values); };
            if (deep)
                reinterpret_cast<PF_Pixel16*>(world.Row(0))[x] = {v(0), v(1), v(2), v(3)};
            else
                reinterpret_cast<PF_Pixel*>(world.Row(0))[x] = {uint8_t(v(0)), uint8_t(v(1)),
                                                                uint8_t(v(2)), uint8_t(v(3))};
        }
        std::vector<uint16_t> out(std::size_t(width) * 4);
        WorldRowToFile(world, 0, out.data());
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                const uint32_t h = uint32_t((x + q * ((c + 1) % 4)) % values);  // RGBA from ARGB
                ASSERT_EQ(out[std::size_t(x) * 4 + c], deep ? Host16ToFile16(h) : h) << x;
            }
        }
        if (!deep) {
            std::vector<uint8_t> out8(out.size());
            WorldRowToFile8(world, 0, out8.data());
            EXPECT_TRUE(std::equal(out.begin(), out.end(), out8.begin()));
        }
    }
}

TEST(Preview, OverAnOpaqueBackgroundIsOpaque) {
    Image frame, bg;
    frame.Resize(1, 1, 8);
    bg.Resize(1, 1, 8);
    frame.rgba = {255, 0, 0, 128};
    bg.rgba = {0, 0, 255, 255};
    CompositeOver(frame, bg);
    EXPECT_EQ(frame.rgba, (std::vector<uint16_t>{128, 0, 127, 255}));
}

// A transparent frame pixel shows the background as it is (nothing where the
// background is transparent too, whatever colour either holds); an opaque one
// stays as it is; at both depths.
TEST(Preview, TransparentAndOpaqueFramePixels) {
    for (const int bits : {8, 16}) {
        const uint16_t full = bits == 8 ? 255 : 65535;
        Image frame, bg;
        frame.Resize(4, 1, bits);
        bg.Resize(4, 1, bits);
        frame.rgba = {9, 8, 7, 0, 9, 8, 7, 0, 3, 2, 1, full, 3, 2, 1, full};
        bg.rgba = {200, 100, 50, 0, 201, 99, 1, 3, 200, 100, 50, 0, 200, 100, 50, 77};
        CompositeOver(frame, bg);
        EXPECT_EQ(frame.rgba,
                  (std::vector<uint16_t>{0, 0, 0, 0, 201, 99, 1, 3, 3, 2, 1, full, 3, 2, 1, full}))
            << bits << " bits";
    }
}

// The 8-bit row composite gives CompositeOver's values for every pair of
// alphas (with colours that exercise the rounding), written in place over
// the frame, over the background, or to a third row.
TEST(Preview, RowCompositeAt8BitsEqualsTheImageComposite) {
    const int width = 256 * 9 + 3;  // four at a time, and a remainder
    Image frame, bg;
    frame.Resize(width, 1, 8);
    bg.Resize(width, 1, 8);
    for (int x = 0; x < width; ++x) {
        const int fa = x % 256, ba = (x * 37 + 11) % 256;
        const uint16_t f[4] = {uint16_t(x * 7 % 256), uint16_t(x * 13 % 256), 255, uint16_t(fa)};
        const uint16_t b[4] = {uint16_t(x * 5 % 256), 0, uint16_t(x * 3 % 256), uint16_t(ba)};
        std::copy(f, f + 4, frame.Pixel(x, 0));
        std::copy(b, b + 4, bg.Pixel(x, 0));
    }
    // A run of four opaque and one of four transparent frame pixels.
    for (int x = 0; x < 8; ++x) frame.Pixel(x, 0)[3] = x < 4 ? 255 : 0;
    bg.Pixel(5, 0)[3] = 0;
    std::vector<uint8_t> f8(frame.rgba.begin(), frame.rgba.end()),
        b8(bg.rgba.begin(), bg.rgba.end());
    Image expected = frame;
    CompositeOver(expected, bg);
    const std::vector<uint8_t> want(expected.rgba.begin(), expected.rgba.end());
    std::vector<uint8_t> out(f8.size()), inFrame = f8, inBackground = b8;
    CompositeOverRow8(f8.data(), b8.data(), out.data(), width);
    CompositeOverRow8(inFrame.data(), b8.data(), inFrame.data(), width);
    CompositeOverRow8(f8.data(), inBackground.data(), inBackground.data(), width);
    EXPECT_EQ(out, want);
    EXPECT_EQ(inFrame, want);
    EXPECT_EQ(inBackground, want);
}

TEST(Preview, ResizeOfAFlatImageIsFlat) {
    Image src, out;
    src.Resize(7, 5, 16);
    for (std::size_t i = 0; i < src.rgba.size(); i += 4) {
        src.rgba[i] = 1000;
        src.rgba[i + 1] = 20000;
        src.rgba[i + 2] = 65535;
        src.rgba[i + 3] = 65535;
    }
    ResizeImage(src, 13, 2, out);
    ASSERT_EQ(out.width, 13);
    for (std::size_t i = 0; i < out.rgba.size(); i += 4)
        EXPECT_EQ(std::vector<uint16_t>(out.rgba.begin() + long(i), out.rgba.begin() + long(i) + 4),
                  (std::vector<uint16_t>{1000, 20000, 65535, 65535}));
}

}  // namespace
}  // namespace quellith::host

namespace quellith::host {
namespace {

TEST(Preview, UnpremultiplyRoundsAndCaps) {
    Image img;
    img.Resize(4, 1, 8);
    img.rgba = {64,  128, 10,  128,                 // colour x 255 / 128, rounded
                200, 0,   5,   0,                   // zero alpha: no colour left
                255, 255, 255, 255, 90, 1, 0, 60};  // premultiplied colour above alpha is capped
    Unpremultiply(img);
    EXPECT_EQ(img.rgba, (std::vector<uint16_t>{128, 255, 20, 128, 0, 0, 0, 0, 255, 255, 255, 255,
                                               255, 4, 0, 60}));
}

}  // namespace
}  // namespace quellith::host
