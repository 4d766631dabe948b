// An input layer's world kept with the file it was decoded from, so that a
// later frame reading the same unchanged file (a still in a sequence) takes
// the world as it is instead of decoding the file again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host_world.h"
#include "image_io.h"

namespace quellith::host {

// Sees an input's size and bits before its pixels are taken, and chooses
// the depth of its world; false with a reason refuses the file.
using InputCheck =
    std::function<bool(int width, int height, int bits, bool& deep, std::string& error)>;

class InputWorld {
  public:
    // Fills the world from the file at `path` (UTF-8), decoding it only when
    // the world does not already hold that very file, unchanged, at the depth
    // `check` chooses. The file is opened either way, and `check` sees its
    // size and bits either way, so that a file gone, unreadable or too large
    // fails as it would when decoded. False with a reason.
    bool Load(const std::string& path, const InputCheck& check, std::string& error);

    HostWorld& world() { return world_; }
    const HostWorld& world() const { return world_; }
    // Counts the decodes begun: whatever is derived from the world stays
    // good while this number stays the same.
    uint64_t version() const { return version_; }

  private:
    HostWorld world_;
    std::string path_;  // the file the world holds; empty when it holds none
    FileStamp stamp_;   // that file's stamp when it was read
    int width_ = 0, height_ = 0, bits_ = 8;
    uint64_t version_ = 0;
};

}  // namespace quellith::host
