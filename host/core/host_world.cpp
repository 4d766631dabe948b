#include "core/host_world.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "page_blocks.h"

namespace quellith::host {

namespace {
// Worlds from this size up take whole pages from the system.
constexpr std::size_t kPageBlockMin = std::size_t(2) << 20;
}  // namespace

HostWorld::Storage::~Storage() {
    if (!data_) return;
    if (mapped_)
        UnmapPageBlock(data_, size_);
    else
        std::free(data_);
}

void* HostWorld::Storage::Reserve(std::size_t bytes) {
    if (bytes <= size_) return data_;
    { Storage old(std::move(*this)); }  // the old block goes first: its contents are not kept
    mapped_ = false;
    if (kHavePageBlocks && bytes >= kPageBlockMin) {
        // Where the system has no such block to give, malloc may still.
        data_ = MapPageBlock(bytes);
        if (data_) {
            size_ = PageBlockBytes(bytes), mapped_ = true;
            return data_;
        }
    }
    data_ = std::malloc(bytes);
    if (!data_) throw std::bad_alloc();
    size_ = bytes;
    return data_;
}

void HostWorld::Allocate(int width, int height, bool deep) { Size(width, height, deep, true); }

void HostWorld::AllocateForRows(int width, int height, bool deep) {
    Size(width, height, deep, false);
}

void HostWorld::Size(int width, int height, bool deep, bool fillPixels) {
    const std::size_t pixelSize = deep ? 8 : 4;
    const std::size_t used = std::size_t(width) * pixelSize;
    const std::size_t rowbytes = used + kRowPaddingBytes;
    const std::size_t bytes = rowbytes * std::size_t(height);
    void* data = storage_.Reserve(bytes < 8 ? 8 : bytes);
    if (fillPixels) {
        std::memset(data, kPaddingSentinel, bytes);
    } else {
        auto* row = static_cast<uint8_t*>(data);
        for (int y = 0; y < height; ++y, row += rowbytes)
            std::memset(row + used, kPaddingSentinel, kRowPaddingBytes);
    }
    def = PF_LayerDef{};
    def.world_flags = deep ? PF_WorldFlag_DEEP : 0;
    def.data = reinterpret_cast<PF_PixelPtr>(data);
    def.rowbytes = A_long(rowbytes);
    def.width = width;
    def.height = height;
}

bool HostWorld::PaddingIntact() const {
    const std::size_t used = std::size_t(def.width) * pixelBytes();
    for (int y = 0; y < def.height; ++y) {
        const uint8_t* pad = Row(y) + used;
        for (std::size_t i = 0; i < std::size_t(def.rowbytes) - used; ++i) {
            if (pad[i] != kPaddingSentinel) return false;
        }
    }
    return true;
}

namespace {

// Converts each pixel of a row of straight RGBA to the host's ARGB order,
// every channel through `convert`. The conversion is chosen once per row, so
// that the loop has no branch and the compiler can keep it tight.
template <typename In, typename Pixel, typename Convert>
void ConvertRow(const In* in, Pixel* out, int width, Convert convert) {
    for (int x = 0; x < width; ++x, in += 4)
        out[x] = {convert(in[3]), convert(in[0]), convert(in[1]), convert(in[2])};
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#elif defined(_WIN32)
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

// Moves the first byte of every 4-byte pixel to its end (`ToFront` false)
// or the last to the front (true): RGBA to ARGB and back. On a little-endian
// machine a pixel read as one 32-bit word turns by a single rotation.
template <bool ToFront>
void RotatePixels(const uint8_t* in, uint8_t* out, int width) {
    if constexpr (kLittleEndian) {
        const auto turn = [](uint32_t v) {
            return ToFront ? (v << 8) | (v >> 24) : (v >> 8) | (v << 24);
        };
        // Four pixels at a time, written out so that the compiler makes one
        // vector of them.
        int x = 0;
        for (; x + 4 <= width; x += 4, in += 16, out += 16) {
            uint32_t v[4];
            std::memcpy(v, in, 16);
            v[0] = turn(v[0]), v[1] = turn(v[1]), v[2] = turn(v[2]), v[3] = turn(v[3]);
            std::memcpy(out, v, 16);
        }
        for (; x < width; ++x, in += 4, out += 4) {
            uint32_t v;
            std::memcpy(&v, in, 4);
            v = turn(v);
            std::memcpy(out, &v, 4);
        }
    } else {
        for (int x = 0; x < width; ++x, in += 4, out += 4) {
            const uint8_t a = in[0], b = in[1], c = in[2], d = in[3];
            if (ToFront)
                out[0] = d, out[1] = a, out[2] = b, out[3] = c;
            else
                out[0] = b, out[1] = c, out[2] = d, out[3] = a;
        }
    }
}

// std::lround of a value in 0 .. 65535 (halves away from zero), written out:
// in the WebAssembly module lroundf is a library call per channel. v - t is
// exact for such values, so the result is the same integer.
inline uint16_t RoundChannel(float v) {
    const int t = int(v);
    return uint16_t(v - float(t) >= 0.5f ? t + 1 : t);
}

}  // namespace

void RowToWorld(const uint16_t* in, int bits, HostWorld& world, int y) {
    const int width = world.def.width;
    if (world.deep()) {
        auto* out = reinterpret_cast<PF_Pixel16*>(world.Row(y));
        if (bits == 8)
            ConvertRow(in, out, width, [](uint32_t v) { return File8ToHost16(v); });
        else
            ConvertRow(in, out, width, [](uint32_t v) { return File16ToHost16(v); });
    } else {
        auto* out = reinterpret_cast<PF_Pixel*>(world.Row(y));
        if (bits == 8)
            ConvertRow(in, out, width, [](uint32_t v) { return A_u_char(v); });
        else
            ConvertRow(in, out, width, [](uint32_t v) { return A_u_char(File16ToHost8(v)); });
    }
}

void Row8ToWorld(const uint8_t* in, HostWorld& world, int y) {
    const int width = world.def.width;
    if (world.deep()) {
        ConvertRow(in, reinterpret_cast<PF_Pixel16*>(world.Row(y)), width,
                   [](uint32_t v) { return File8ToHost16(v); });
    } else {
        RotatePixels<true>(in, world.Row(y), width);
    }
}

void ImageToWorld(const Image& image, bool deep, HostWorld& world) {
    world.Allocate(image.width, image.height, deep);
    for (int y = 0; y < image.height; ++y) RowToWorld(image.Pixel(0, y), image.bits, world, y);
}

void WorldRowToFile(const HostWorld& world, int y, uint16_t* out) {
    const int width = world.def.width;
    if (world.deep()) {
        const auto* in = reinterpret_cast<const PF_Pixel16*>(world.Row(y));
        for (int x = 0; x < width; ++x, out += 4) {
            out[0] = Host16ToFile16(in[x].red);
            out[1] = Host16ToFile16(in[x].green);
            out[2] = Host16ToFile16(in[x].blue);
            out[3] = Host16ToFile16(in[x].alpha);
        }
    } else {
        // Four pixels at a time through the byte rotation, then widened.
        const uint8_t* in = world.Row(y);
        int x = 0;
        for (; x + 4 <= width; x += 4, in += 16, out += 16) {
            uint8_t rgba[16];
            RotatePixels<false>(in, rgba, 4);
            for (int k = 0; k < 16; ++k) out[k] = rgba[k];
        }
        for (; x < width; ++x, in += 4, out += 4) {
            const auto& p = *reinterpret_cast<const PF_Pixel*>(in);
            out[0] = p.red, out[1] = p.green, out[2] = p.blue, out[3] = p.alpha;
        }
    }
}

void WorldRowToFile8(const HostWorld& world, int y, uint8_t* out) {
    RotatePixels<false>(world.Row(y), out, world.def.width);
}

void WorldToImage(const HostWorld& world, Image& image) {
    image.Resize(world.def.width, world.def.height, world.deep() ? 16 : 8);
    for (int y = 0; y < image.height; ++y) WorldRowToFile(world, y, image.Pixel(0, y));
}

void Unpremultiply(Image& image) {
    const uint32_t full = image.bits == 8 ? 255u : 65535u;
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        uint16_t* p = &image.rgba[i];
        const uint32_t a = p[3];
        if (a == full) continue;
        for (int c = 0; c < 3; ++c)
            p[c] = a == 0 ? 0 : uint16_t(std::min(full, (p[c] * full + a / 2) / a));
    }
}

void ResizeImage(const Image& source, int width, int height, Image& out) {
    out.Resize(width, height, source.bits);
    const float full = source.bits == 8 ? 255.0f : 65535.0f;
    const float sx = float(source.width) / float(width);
    const float sy = float(source.height) / float(height);
    auto clampi = [](int v, int hi) { return std::min(std::max(v, 0), hi); };
    for (int y = 0; y < height; ++y) {
        const float fy = (float(y) + 0.5f) * sy - 0.5f;
        const int y0 = int(std::floor(fy));
        const float ty = fy - float(y0);
        const int ya = clampi(y0, source.height - 1), yb = clampi(y0 + 1, source.height - 1);
        for (int x = 0; x < width; ++x) {
            const float fx = (float(x) + 0.5f) * sx - 0.5f;
            const int x0 = int(std::floor(fx));
            const float tx = fx - float(x0);
            const int xa = clampi(x0, source.width - 1), xb = clampi(x0 + 1, source.width - 1);
            const uint16_t* p[4] = {source.Pixel(xa, ya), source.Pixel(xb, ya),
                                    source.Pixel(xa, yb), source.Pixel(xb, yb)};
            const float w[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const float a = float(p[k][3]) / full;
                for (int c = 0; c < 3; ++c) acc[c] += w[k] * a * float(p[k][c]);
                acc[3] += w[k] * a;
            }
            uint16_t* o = out.Pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                const float v = acc[3] > 0 ? acc[c] / acc[3] : 0.0f;
                o[c] = RoundChannel(std::min(std::max(v, 0.0f), full));
            }
            o[3] = RoundChannel(std::min(std::max(acc[3], 0.0f), 1.0f) * full);
        }
    }
}

namespace {

// One pixel of source-over on straight colour, `full` the depth's full
// scale; reads both pixels before writing `o`, which may be either.
template <typename T>
inline void CompositePixel(const T* f, const T* b, T* o, float full, T opaque) {
    // Where the frame is transparent or opaque the arithmetic below gives
    // the background pixel (nothing where it is transparent too) or the
    // frame pixel back exactly; most of a frame is one or the other.
    if (f[3] == opaque) {
        if (o != f) o[0] = f[0], o[1] = f[1], o[2] = f[2], o[3] = f[3];
        return;
    }
    if (f[3] == 0) {
        const bool seen = b[3] != 0;
        for (int c = 0; c < 4; ++c) o[c] = seen ? b[c] : T(0);
        return;
    }
    const float fa = float(f[3]) / full, ba = float(b[3]) / full;
    const float oa = fa + ba * (1 - fa);
    float v[3];
    for (int c = 0; c < 3; ++c)
        v[c] = oa > 0 ? (float(f[c]) * fa + float(b[c]) * ba * (1 - fa)) / oa : 0.0f;
    for (int c = 0; c < 3; ++c) o[c] = T(RoundChannel(std::min(std::max(v[c], 0.0f), full)));
    o[3] = T(RoundChannel(std::min(oa, 1.0f) * full));
}

}  // namespace

void CompositeOver(Image& frame, const Image& background) {
    const float full = frame.bits == 8 ? 255.0f : 65535.0f;
    const uint16_t opaque = frame.bits == 8 ? 255 : 65535;
    for (std::size_t i = 0; i < frame.rgba.size(); i += 4)
        CompositePixel(&frame.rgba[i], &background.rgba[i], &frame.rgba[i], full, opaque);
}

#if defined(__SSE2__)
// CompositePixel at 8 bits for four pixels, one in each lane: the same
// operations in the same order, each rounded as the scalar one is, so the
// values are the same; transparent and opaque frame pixels are chosen as
// the scalar code chooses them.
inline void CompositeFour8(const uint8_t* frame, const uint8_t* background, uint8_t* out) {
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(background));
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i alphaF = _mm_srli_epi32(f, 24), alphaB = _mm_srli_epi32(b, 24);
    const __m128i opaque = _mm_cmpeq_epi32(alphaF, byte);
    const __m128i clear = _mm_cmpeq_epi32(alphaF, _mm_setzero_si128());
    const __m128i shown = _mm_andnot_si128(_mm_cmpeq_epi32(alphaB, _mm_setzero_si128()), b);
    // Most of a frame is four opaque or four transparent pixels in a row.
    const int opaqueLanes = _mm_movemask_ps(_mm_castsi128_ps(opaque));
    const int clearLanes = _mm_movemask_ps(_mm_castsi128_ps(clear));
    if (opaqueLanes == 0xF || clearLanes == 0xF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), opaqueLanes == 0xF ? f : shown);
        return;
    }
    const auto channel = [&byte](__m128i v, int c) {
        return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, 8 * c), byte));
    };
    const __m128 full = _mm_set1_ps(255.0f), zero = _mm_setzero_ps();
    const __m128 fa = _mm_div_ps(channel(f, 3), full), ba = _mm_div_ps(channel(b, 3), full);
    const __m128 keep = _mm_sub_ps(_mm_set1_ps(1.0f), fa);
    const __m128 oa = _mm_add_ps(fa, _mm_mul_ps(ba, keep));
    const __m128 seen = _mm_cmpgt_ps(oa, zero);
    // RoundChannel: the whole part, and one more where the rest is a half or more.
    const auto round = [](__m128 v) {
        const __m128i whole = _mm_cvttps_epi32(v);
        const __m128 rest = _mm_sub_ps(v, _mm_cvtepi32_ps(whole));
        return _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(rest, _mm_set1_ps(0.5f))));
    };
    __m128i mixed = _mm_slli_epi32(round(_mm_mul_ps(_mm_min_ps(oa, _mm_set1_ps(1.0f)), full)), 24);
    for (int c = 0; c < 3; ++c) {
        const __m128 sum = _mm_add_ps(_mm_mul_ps(channel(f, c), fa),
                                      _mm_mul_ps(_mm_mul_ps(channel(b, c), ba), keep));
        __m128 v = _mm_and_ps(_mm_div_ps(sum, oa), seen);
        v = _mm_min_ps(_mm_max_ps(v, zero), full);
        mixed = _mm_or_si128(mixed, _mm_slli_epi32(round(v), 8 * c));
    }
    // Opaque frame pixels stay; transparent ones show the background, or
    // nothing where it is transparent too.
    __m128i result = _mm_or_si128(_mm_and_si128(opaque, f), _mm_andnot_si128(opaque, mixed));
    result = _mm_or_si128(_mm_and_si128(clear, shown), _mm_andnot_si128(clear, result));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
}
#endif

void CompositeOverRow8(const uint8_t* frame, const uint8_t* background, uint8_t* out, int width) {
    int x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= width; x += 4, frame += 16, background += 16, out += 16)
        CompositeFour8(frame, background, out);
#endif
    for (; x < width; ++x, frame += 4, background += 4, out += 4)
        CompositePixel<uint8_t>(frame, background, out, 255.0f, 255);
}

}  // namespace quellith::host
