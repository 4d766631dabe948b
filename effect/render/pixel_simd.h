// Four-lane helpers shared by the samplers and the output pass: a host pixel
// as one SSE2 float vector (lanes alpha, red, green, blue, the memory order)
// and back, with the renderer's one float-to-channel rule.
#pragma once

#include <emmintrin.h>
#if defined(__EMSCRIPTEN__)
#include <wasm_simd128.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../pf_host.h"

namespace quellith {

// Per-depth constants, chosen once per frame through templates.
template <class Px>
struct Depth;
template <>
struct Depth<PF_Pixel> {
    static constexpr float kFullScale = 255.0f;
    // A sampled channel as a 0..1 value: divided by 255.
    static float ToUnit(A_u_char c) { return float(c) / 255.0f; }
};
template <>
struct Depth<PF_Pixel16> {
    static constexpr float kFullScale = 32768.0f;
    // A sampled channel as a 0..1 value: times 2^-15 (exact).
    static float ToUnit(A_u_short c) { return float(c) * (1.0f / 32768.0f); }
};

// Sampled channels as 0..1 values, as Depth::ToUnit gives them: the 256
// 8-bit ones worked out once (a table lookup instead of a division per
// channel); the 16-bit ones take their one exact multiply.
struct UnitChannels {
    float of8[256];
    UnitChannels() {
        for (int c = 0; c < 256; ++c) of8[c] = Depth<PF_Pixel>::ToUnit(A_u_char(c));
    }
    float operator()(A_u_char c) const { return of8[c]; }
    float operator()(A_u_short c) const { return Depth<PF_Pixel16>::ToUnit(c); }
};

// Row r of a world, as pixels of type Px (rows are `rowbytes` apart).
template <class Px>
inline const Px* WorldRow(const PF_LayerDef* world, int r) {
    return reinterpret_cast<const Px*>(reinterpret_cast<const char*>(world->data) +
                                       std::ptrdiff_t(r) * world->rowbytes);
}

namespace simd {

inline __m128 LoadPixel(const PF_Pixel* p) {
    int32_t bits;
    std::memcpy(&bits, p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i w = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, zero));
}

inline __m128 LoadPixel(const PF_Pixel16* p) {
    const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, _mm_setzero_si128()));
}

// The sampler and output channel rule on four lanes: a negative value gives
// 0, anything else is capped at full scale and truncated toward zero. maxps
// returns its second operand for a NaN lane, so NaN also gives 0.
inline __m128i ToChannels(__m128 v, float fullScale) {
    v = _mm_max_ps(v, _mm_setzero_ps());
    v = _mm_min_ps(v, _mm_set1_ps(fullScale));
#if defined(__EMSCRIPTEN__)
    // emscripten's cvttps converts lane by lane through lrint; every lane is
    // within 0 .. full scale here, where WebAssembly's saturating conversion
    // truncates alike, in one instruction.
    return (__m128i)wasm_i32x4_trunc_sat_f32x4((v128_t)v);
#else
    return _mm_cvttps_epi32(v);
#endif
}

// Packs two vectors of four 32-bit channels (0..32768) into eight 16-bit
// words. SSE2 has only a signed pack, so the values are biased into the signed
// range first and the bias is flipped back afterwards: 32768 stays 32768.
inline __m128i PackWords(__m128i a, __m128i b) {
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias));
    return _mm_xor_si128(packed, _mm_set1_epi16(-32768));
}

template <class Px>
Px StorePixel(__m128 v);

template <>
inline PF_Pixel StorePixel<PF_Pixel>(__m128 v) {
    const __m128i c = ToChannels(v, 255.0f);
    const __m128i w = _mm_packs_epi32(c, c);
    const int32_t bits = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
    PF_Pixel px;
    std::memcpy(&px, &bits, 4);
    return px;
}

template <>
inline PF_Pixel16 StorePixel<PF_Pixel16>(__m128 v) {
    const __m128i c = ToChannels(v, 32768.0f);
    alignas(16) uint16_t words[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), PackWords(c, c));
    PF_Pixel16 px;
    std::memcpy(&px, words, 8);
    return px;
}

}  // namespace simd
}  // namespace quellith
