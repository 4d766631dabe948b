/*
 * Decodes through row callbacks straight into the world and remembers the path and stamp, so that
 * the next Load can ask the reader whether the file has changed.
 */
#include "input_world.h"

namespace quellith::host {

bool InputWorld::Load(const std::string& path, const InputCheck& check, std::string& error) {
    RowSink rows;
    rows.begin = [&](int w, int h, int bits, std::string& e) {
        bool deep = false;
        if (!check(w, h, bits, deep, e)) return false;
        width_ = w, height_ = h, bits_ = bits;
        // Counted before the pixels arrive, so a decode that fails halfway also invalidates what
        // was derived from the old ones.
        ++version_;
        world_.Allocate(w, h, deep);
        return true;
    };
    rows.row = [this](int y, const uint16_t* rgba) { RowToWorld(rgba, bits_, world_, y); };
    rows.row8 = [this](int y, const uint8_t* rgba) { Row8ToWorld(rgba, world_, y); };

    FileStamp stamp = path_ == path ? stamp_ : FileStamp{};
    path_.clear();  // until the world is known to hold the file
    bool unchanged = false;
    if (!ReadImageRowsIfChanged(path, stamp, unchanged, rows, error)) return false;
    if (unchanged) {
        bool deep = false;
        if (!check(width_, height_, bits_, deep, error)) return false;
        if (deep != world_.deep()) {  // the same file, wanted at the other depth
            // The current stamp would report the file unchanged again and bring no rows, so it is
            // emptied first.
            stamp = FileStamp{};
            if (!ReadImageRowsIfChanged(path, stamp, unchanged, rows, error)) return false;
        }
    }
    path_ = path;
    stamp_ = stamp;
    return true;
}

}  // namespace quellith::host
