/*
 * Turns 8-bit RGBA frames into glass composited over their source, by way of the host's worlds.
 * The constructor decides once whether the size can be rendered, and effect_ stays null if not.
 * After that a caller sets parameters, fills the shape layer and calls Render, which leaves the
 * work to RenderGlass and copies the source whenever that returns false or throws. The parameter
 * records, worlds and row buffer are reused by each frame, so calls on one instance must not
 * overlap.
 */
#include "glass_frame.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "core/memory_budget.h"
#include "io/image_io.h"

namespace quellith::frei0r {

namespace {

// The host's clock for the effect: milliseconds.
constexpr A_u_long kTimeScale = 1000;

// Rounds to the nearest tick: 1.5 s gives 1500, a thirtieth of a second 33. The limits are applied
// before the cast, since converting a double outside the integer's range is undefined; 2000000000
// still fits 32 signed bits.
A_long TimeFromSeconds(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    const double t = std::round(seconds * double(kTimeScale));
    return t < -2e9 ? A_long(-2000000000) : t > 2e9 ? A_long(2000000000) : A_long(t);
}

}  // namespace

// frameBytes_ is set before anything can be refused, because PassThrough needs it at a refused
// size as well. Each early return leaves effect_ null.
GlassFrame::GlassFrame(unsigned width, unsigned height, const char* tag)
    : frameBytes_(std::size_t(width) * std::size_t(height) * 4), tag_(tag) {
    const LinkedEffect* effect = TheEffect();
    if (!effect) return;
    std::string why;
    // Tested while the sizes are still unsigned: a huge width could turn negative as an int before
    // CheckImageSize saw it.
    if (width > 65536 || height > 65536)
        why = "more than 65536 pixels a side";
    else
        host::CheckImageSize(int(width), int(height), why);
    if (!why.empty()) {
        Say("frames of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels pass through unchanged: " + why);
        return;
    }
    width_ = int(width), height_ = int(height);
    values_ = host::DefaultParamValues(*effect->plugin);
    // Running out of memory here still yields an instance, one that passes frames through. Other
    // exceptions leave the constructor, and f0r_construct answers them with null.
    try {
        layer_.Allocate(width_, height_, false);
        source_.Allocate(width_, height_, false);
        output_.Allocate(width_, height_, false);
    } catch (const std::bad_alloc&) {
        Say("no memory for frames of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels: they pass through unchanged");
        return;
    }
    // Set last, so usable() is true only once the records and all three worlds are in place.
    effect_ = effect;
}

// Compares with the previous line only, so two alternating messages are both printed each time.
void GlassFrame::Say(const std::string& line) {
    if (line == lastSaid_) return;
    lastSaid_ = line;
    std::fprintf(stderr, "%s: %s\n", tag_, line.c_str());
}

void GlassFrame::SetParam(int mapped, const void* value) {
    if (!effect_ || !value || mapped < 0) return;
    const std::vector<MappedParam>& params = effect_->params.params();
    if (std::size_t(mapped) >= params.size()) return;
    const MappedParam& p = params[std::size_t(mapped)];
    ParamMap::Apply(p, value, values_[std::size_t(p.effectIndex)]);
}

// Without an effect, or with an index out of range, the caller's value is left untouched.
void GlassFrame::GetParam(int mapped, void* value) const {
    if (!value || mapped < 0) return;
    const LinkedEffect* effect = effect_ ? effect_ : TheEffect();
    if (!effect) return;
    const std::vector<MappedParam>& params = effect->params.params();
    if (std::size_t(mapped) >= params.size()) return;
    const MappedParam& p = params[std::size_t(mapped)];
    if (effect_) {
        ParamMap::Read(p, values_[std::size_t(p.effectIndex)], value);
    } else {  // a refused size keeps no records: the defaults
        const std::vector<PF_ParamDef> defaults = host::DefaultParamValues(*effect->plugin);
        ParamMap::Read(p, defaults[std::size_t(p.effectIndex)], value);
    }
}

// Call only when usable(): after a failed allocation the width and height are set although the
// layer may have no pixels.
void GlassFrame::SetLayer(const uint8_t* rgba) {
    const std::size_t rowBytes = std::size_t(width_) * 4;
    for (int y = 0; y < height_; ++y)
        host::Row8ToWorld(rgba + rowBytes * std::size_t(y), layer_, y);
}

void GlassFrame::PassThrough(const uint8_t* source, uint8_t* out) const {
    if (source && out && source != out) std::memmove(out, source, frameBytes_);
}

// Both places where RenderGlass returns false come before its first write to `out`, so the source
// is still whole for the copy even when the two are one buffer.
void GlassFrame::Render(double seconds, const uint8_t* source, uint8_t* out) {
    if (!source || !out) return;
    if (!usable()) {
        PassThrough(source, out);
        return;
    }
    bool done = false;
    try {
        done = RenderGlass(seconds, source, out);
    } catch (const std::bad_alloc&) {
        Say("out of memory: the frame passes through unchanged");
    } catch (const std::exception& e) {
        Say(std::string(e.what()) + ": the frame passes through unchanged");
    }
    if (!done) PassThrough(source, out);
}

bool GlassFrame::RenderGlass(double seconds, const uint8_t* source, uint8_t* out) {
    // The frame's working set at the chosen quality against what the process
    // may still take, checked once per quality class (Ultra works on a grid
    // four times the frame).
    const bool ultra = values_[PARAM_QUALITY].u.pd.value >= QUALITY_ULTRA;
    // A reference, so that passing the check marks only the class in use. A refusal leaves it
    // unset and the next frame checks again: rendering resumes once memory is free or the quality
    // is lowered.
    bool& checked = ultra ? ultraChecked_ : standardChecked_;
    if (!checked) {
        host::FrameMemoryInput in;
        in.width = in.sourceWidth = width_;
        in.height = in.sourceHeight = height_;
        in.depth = 8;
        in.ultra = ultra;
        in.overSource = true;
        const uint64_t need = host::EstimateFrameBytes(in), have = host::AvailableMemory();
        if (need > have) {
            Say(std::to_string(width_) + " x " + std::to_string(height_) + " needs about " +
                host::FormatBytes(need) + ", more than the " + host::FormatBytes(have) +
                " of memory available: the frame passes through unchanged");
            return false;
        }
        checked = true;
    }

    const std::size_t rowBytes = std::size_t(width_) * 4;
    for (int y = 0; y < height_; ++y)
        host::Row8ToWorld(source + rowBytes * std::size_t(y), source_, y);

    host::FrameRequest request;
    request.layer = &layer_;
    request.source = &source_;
    request.output = &output_;
    request.values = &values_;
    request.time = TimeFromSeconds(seconds);
    request.timeStep = 1;
    request.timeScale = kTimeScale;
    const host::FrameResult result = host::RenderFrame(*effect_->plugin, request);
    if (result.err != PF_Err_NONE) {
        Say("the effect failed with error " + std::to_string(result.err) +
            ": the frame passes through unchanged");
        return false;
    }

    // As `quellith render --over-source`: the frame over the source as the
    // effect saw it (at the frame's own size, the source scaled to it is the
    // source itself), row by row through the host's composite.
    row_.resize(rowBytes);
    // Each row is composited from row_ and the same row of the source, and no later step reads a
    // row already written; this is what lets `out` be the source buffer.
    for (int y = 0; y < height_; ++y) {
        const std::size_t at = rowBytes * std::size_t(y);
        host::WorldRowToFile8(output_, y, row_.data());
        host::CompositeOverRow8(row_.data(), source + at, out + at, width_);
    }
    // After a good frame the next failure is reported again, even with the same words as the last.
    lastSaid_.clear();
    return true;
}

}  // namespace quellith::frei0r
