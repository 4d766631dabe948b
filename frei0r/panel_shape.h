// The panel's shape layer: the alpha of a PNG file, placed at the frame's
// size the way the host places a Source Layer of another size (scaled to
// it), or the rounded rectangle when no file is named. The file is decoded
// again only when the path or the file on disk changes; the rectangle is
// drawn again only when it changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "glass_frame.h"
#include "render/still_cache.h"
#include "rounded_rectangle.h"

namespace quellith::frei0r {

class PanelShape {
  public:
    std::string path;  // "" draws `rect`
    RoundedRectangle rect;

    // Puts this frame's shape into frame.layer(). False, with the reason
    // said on stderr once, when the file cannot be used.
    bool Prepare(GlassFrame& frame);

  private:
    bool PrepareFile(GlassFrame& frame);

    // The file's decoded world, decoded again only when the file changes; a
    // new path starts a new cache, so an instance holds one file's world.
    std::string filePath_;
    std::unique_ptr<host::StillCache> stills_;
    std::unique_ptr<host::StillInput> file_;
    host::Image fileImage_, scaled_;
    // What the frame's layer holds.
    enum class Held { kNothing, kRectangle, kFile } held_ = Held::kNothing;
    RoundedRectangle heldRect_;
    uint64_t heldVersion_ = 0;  // of file_, for kFile
};

}  // namespace quellith::frei0r
