// A tiny in-memory host for renderer tests: layer worlds with padded rows and
// guard bytes, a parameter array holding the registered defaults, a Source
// Layer checkout that counts its calls, and an allocator that can fail on
// demand and counts what is still held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "params.h"
#include "pf_host.h"
#include "render.h"
#include "render_types.h"

extern "C" PF_Err EffectMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

namespace quellith::test {

inline constexpr std::uint8_t kSentinel = 0xA5;

// A layer world at 8 or 16 bits per channel. Rows are `padBytes` longer than
// the pixels need, and `guardBytes` lie before the first and after the last
// row; all of that is filled with kSentinel so that stray writes show.
class TestWorld {
  public:
    TestWorld(int width, int height, bool deep, int padBytes = 12, int guardBytes = 64)
        : width_(width), height_(height), deep_(deep), guard_(guardBytes) {
        const std::size_t pixelBytes = deep ? 8 : 4;
        rowbytes_ = std::size_t(width) * pixelBytes + std::size_t(padBytes);
        storage_.assign(rowbytes_ * std::size_t(height) + 2 * std::size_t(guard_), kSentinel);
        for (int y = 0; y < height; ++y) std::memset(Row(y), 0, std::size_t(width) * pixelBytes);
        std::memset(&def_, 0, sizeof def_);
        def_.world_flags = deep ? PF_WorldFlag_DEEP : 0;
        def_.data = reinterpret_cast<PF_PixelPtr>(storage_.data() + guard_);
        def_.rowbytes = A_long(rowbytes_);
        def_.width = width;
        def_.height = height;
    }
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    PF_LayerDef& def() { return def_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool deep() const { return deep_; }
    std::size_t pixelBytes() const { return deep_ ? 8 : 4; }

    std::uint8_t* Row(int y) { return storage_.data() + guard_ + std::size_t(y) * rowbytes_; }
    const std::uint8_t* Row(int y) const {
        return storage_.data() + guard_ + std::size_t(y) * rowbytes_;
    }
    PF_Pixel8& Px8(int x, int y) { return reinterpret_cast<PF_Pixel8*>(Row(y))[x]; }
    PF_Pixel16& Px16(int x, int y) { return reinterpret_cast<PF_Pixel16*>(Row(y))[x]; }

    // Sets the alpha of one pixel, in the world's own scale (255 or 32768).
    void SetAlpha(int x, int y, int alpha) {
        if (deep_)
            Px16(x, y).alpha = A_u_short(alpha);
        else
            Px8(x, y).alpha = A_u_char(alpha);
    }
    // Opaque rectangle of alpha `alpha` (own scale): columns x0..x1-1, rows y0..y1-1.
    void FillAlpha(int x0, int y0, int x1, int y1, int alpha) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) SetAlpha(x, y, alpha);
    }
    // Every pixel byte gets a pattern that depends on its position.
    void FillPattern(unsigned seed) {
        std::uint32_t s = seed * 2654435761u + 1;
        for (int y = 0; y < height_; ++y) {
            std::uint8_t* row = Row(y);
            for (std::size_t i = 0; i < std::size_t(width_) * pixelBytes(); ++i) {
                s = s * 1664525u + 1013904223u;
                row[i] = std::uint8_t(s >> 24);
            }
        }
    }

    // True when the row padding and the guard bytes still hold kSentinel.
    bool PaddingIntact() const {
        const std::size_t used = std::size_t(width_) * pixelBytes();
        for (int g = 0; g < guard_; ++g) {
            if (storage_[std::size_t(g)] != kSentinel) return false;
            if (storage_[storage_.size() - 1 - std::size_t(g)] != kSentinel) return false;
        }
        for (int y = 0; y < height_; ++y)
            for (std::size_t i = used; i < rowbytes_; ++i)
                if (Row(y)[i] != kSentinel) return false;
        return true;
    }
    // True when every pixel byte (not the padding) equals `byte`.
    bool AllPixelBytesAre(std::uint8_t byte) const {
        for (int y = 0; y < height_; ++y)
            for (std::size_t i = 0; i < std::size_t(width_) * pixelBytes(); ++i)
                if (Row(y)[i] != byte) return false;
        return true;
    }
    // True when the pixel bytes of every row equal those of `other`.
    bool SamePixels(const TestWorld& other) const {
        if (other.width_ != width_ || other.height_ != height_ || other.deep_ != deep_)
            return false;
        for (int y = 0; y < height_; ++y)
            if (std::memcmp(Row(y), other.Row(y), std::size_t(width_) * pixelBytes()) != 0)
                return false;
        return true;
    }

  private:
    int width_, height_;
    bool deep_;
    int guard_;
    std::size_t rowbytes_;
    std::vector<std::uint8_t> storage_;
    PF_LayerDef def_;
};

// Host records for one render call. The parameter array starts at the
// registered defaults; the Source Layer comes from `source` (null: no layer
// chosen) or fails with `checkoutError`.
class TestHost {
  public:
    TestHost() {
        std::memset(&in_data, 0, sizeof in_data);
        std::memset(&out_data, 0, sizeof out_data);
        in_data.inter.checkout_param = &CheckoutParam;
        in_data.inter.checkin_param = &CheckinParam;
        in_data.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
        in_data.current_time = 48;
        in_data.time_step = 1;
        in_data.time_scale = 24;
        std::memset(defs, 0, sizeof defs);
        defs[PARAM_INPUT].param_type = PF_Param_LAYER;
        for (const ParamEntry& entry : kParamTable) SetRenderDefault(entry, defs[entry.index]);
        for (int i = 0; i < PARAM_COUNT; ++i) params[i] = &defs[i];
    }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    void SetInput(const PF_LayerDef& layer) { defs[PARAM_INPUT].u.ld = layer; }
    void SetSlider(ParamIndex i, double v) { defs[i].u.fs_d.value = v; }
    void SetQuality(int q) { defs[PARAM_QUALITY].u.pd.value = q; }
    void SetCheckbox(ParamIndex i, bool on) { defs[i].u.bd.value = on ? 1 : 0; }
    void SetColor(ParamIndex i, A_u_char r, A_u_char g, A_u_char b) {
        defs[i].u.cd.value = PF_Pixel{255, r, g, b};
    }
    void SetAngleFixed(PF_Fixed v) { defs[PARAM_LIGHT_ANGLE].u.ad.value = v; }

    // The render command through the effect's entry point.
    PF_Err CallEffectMain(PF_LayerDef* output) {
        return EffectMain(PF_Cmd_RENDER, &in_data, &out_data, params, output, nullptr);
    }
    // The driver with an injected allocator; an exception becomes a host
    // code by the entry point's rule (an int is the code, anything else 512).
    PF_Err CallRender(PF_LayerDef* output, BufferAllocator& alloc) {
        try {
            return RenderWithAllocator(&in_data, &out_data, params, output, alloc);
        } catch (int code) {
            return code;
        } catch (...) {
            return PF_Err_INTERNAL_STRUCT_DAMAGED;
        }
    }

    PF_InData in_data;
    PF_OutData out_data;
    PF_ParamDef defs[PARAM_COUNT];
    PF_ParamDef* params[PARAM_COUNT];

    const PF_LayerDef* source = nullptr;  // what checkout hands out
    PF_Err checkoutError = 0;
    int checkouts = 0, checkins = 0;
    PF_ParamIndex lastIndex = -1;
    A_long lastTime = 0, lastStep = 0;
    A_u_long lastScale = 0;
    bool recordWasZeroed = false;    // the record arrived zero-filled at checkout
    bool checkinSameRecord = false;  // checkin received the checked-out record
    const PF_ParamDef* lastRecord = nullptr;

  private:
    static PF_Err CheckoutParam(PF_ProgPtr ref, PF_ParamIndex index, A_long time, A_long step,
                                A_u_long scale, PF_ParamDef* param) {
        TestHost& h = *reinterpret_cast<TestHost*>(ref);
        ++h.checkouts;
        h.lastIndex = index;
        h.lastTime = time;
        h.lastStep = step;
        h.lastScale = scale;
        h.lastRecord = param;
        h.recordWasZeroed = true;
        const auto* bytes = reinterpret_cast<const unsigned char*>(param);
        for (std::size_t i = 0; i < sizeof *param; ++i)
            if (bytes[i] != 0) h.recordWasZeroed = false;
        if (h.checkoutError) return h.checkoutError;
        param->param_type = PF_Param_LAYER;
        if (h.source) param->u.ld = *h.source;
        return PF_Err_NONE;
    }
    static PF_Err CheckinParam(PF_ProgPtr ref, PF_ParamDef* param) {
        TestHost& h = *reinterpret_cast<TestHost*>(ref);
        ++h.checkins;
        h.checkinSameRecord = (param == h.lastRecord);
        return PF_Err_NONE;
    }
};

// Zeroed memory like the renderer's own allocator, but it can refuse the
// allocation numbered `failAt` (0-based) and it counts what is still held.
class CountingAllocator : public BufferAllocator {
  public:
    explicit CountingAllocator(long failAt = -1) : failAt_(failAt) {}
    void* Allocate(std::size_t bytes) override {
        if (count_++ == failAt_) throw std::bad_alloc();
        void* p = BufferAllocator::Allocate(bytes);
        ++live_;
        return p;
    }
    void Release(void* p, std::size_t bytes) noexcept override {
        if (p) --live_;
        BufferAllocator::Release(p, bytes);
    }
    long allocations() const { return count_; }
    long live() const { return live_; }

  private:
    long failAt_;
    long count_ = 0;
    long live_ = 0;
};

}  // namespace quellith::test
