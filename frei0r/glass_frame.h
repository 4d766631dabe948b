// One frei0r instance's frame: a Source Layer and a shape layer of the
// instance's size, rendered through the effect's EffectMain with the host's
// records and worlds, and composited over the source exactly as
// `quellith render --over-source` makes it at 8 bits. Frames are straight
// (not premultiplied) RGBA, as MLT, GStreamer and ffmpeg hand them over.
// Worlds and images are kept between frames; nothing is shared between
// instances but the loaded effect, which is never changed. frei0r allows
// one thread at a time per instance, but MLT, asked to slice a frame
// (`threads=0`), runs the slices of one instance at once: the instance
// takes its own lock (see lock()), so that slices render one after another,
// each as a frame of its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/host_world.h"
#include "linked_effect.h"

namespace quellith::frei0r {

class GlassFrame {
  public:
    // A frame of width x height; `tag` starts the lines said on stderr.
    GlassFrame(unsigned width, unsigned height, const char* tag);

    int width() const { return width_; }
    int height() const { return height_; }
    // False when the size is refused (or no effect): every frame then passes through.
    bool usable() const { return effect_ != nullptr; }
    const LinkedEffect* effect() const { return effect_; }

    // The effect's parameter records, starting as the registered defaults.
    std::vector<PF_ParamDef>& values() { return values_; }
    const std::vector<PF_ParamDef>& values() const { return values_; }

    // Sets or reads the effect's parameter `mapped` (an index into the
    // effect's frei0r parameters) from or as a frei0r value; an index out
    // of range, a null pointer or NaN changes nothing.
    void SetParam(int mapped, const void* value);
    void GetParam(int mapped, void* value) const;

    // The shape layer's world, allocated at the frame's size for the caller to fill.
    host::HostWorld& layer() { return layer_; }
    // Fills the shape layer from straight RGBA rows of the frame's size.
    void SetLayer(const uint8_t* rgba);

    // Renders the glass of the layer over `source` into `out` (both
    // width x height straight RGBA; they may be the same buffer). Host time
    // in seconds. Whatever fails (memory, the effect) passes `source`
    // through unchanged and says why on stderr, once for each reason.
    void Render(double seconds, const uint8_t* source, uint8_t* out);

    // Copies `source` to `out` (unless they are one buffer).
    void PassThrough(const uint8_t* source, uint8_t* out) const;
    // One line on stderr, unless it is the line said last.
    void Say(const std::string& line);

    // Held by the entry points over every call that reads or changes the instance.
    std::mutex& lock() { return mutex_; }

  private:
    bool RenderGlass(double seconds, const uint8_t* source, uint8_t* out);

    const LinkedEffect* effect_ = nullptr;
    int width_ = 0, height_ = 0;
    std::size_t frameBytes_ = 0;  // of the host's frames, also at a refused size
    const char* tag_;
    std::vector<PF_ParamDef> values_;
    host::HostWorld layer_, source_, output_;
    std::vector<uint8_t> row_;  // one output row at 8 bits
    std::string lastSaid_;
    std::mutex mutex_;
    bool ultraChecked_ = false, standardChecked_ = false;
};

}  // namespace quellith::frei0r
