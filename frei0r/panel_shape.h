// The panel's shape layer: the alpha of a PNG file, placed at the frame's
// size the way the host places a Source Layer of another size (scaled to
// it), or the rounded rectangle when no file is named. The file is decoded
// again only when the path or the file on disk changes; the rectangle is
// drawn again only when it changes.
#pragma once

#include <cstdint>
#include <string>

#include "glass_frame.h"
#include "render/input_world.h"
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

    host::InputWorld file_;
    host::Image fileImage_, scaled_;
    // What the frame's layer holds.
    enum class Held { kNothing, kRectangle, kFile } held_ = Held::kNothing;
    RoundedRectangle heldRect_;
    uint64_t heldVersion_ = 0;  // of file_, for kFile
};

}  // namespace quellith::frei0r
