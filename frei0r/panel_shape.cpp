/*
 * Fills the frame's layer with the panel's shape, a drawn rectangle or a still image, and skips
 * the work when the layer already holds it. held_, with heldRect_ or heldVersion_, records what
 * the layer holds. It drops to kNothing before writing and gets its new value after the last row,
 * so a pass that stops midway is not taken for a finished one. The checks don't look at the
 * frame's size, so the same frame must come back each time.
 */
#include "panel_shape.h"

#include <cstring>
#include <vector>

#include "core/memory_budget.h"
#include "io/image_io.h"

namespace quellith::frei0r {

bool PanelShape::Prepare(GlassFrame& frame) {
    if (!path.empty()) return PrepareFile(frame);
    if (held_ == Held::kRectangle && heldRect_ == rect) return true;
    held_ = Held::kNothing;
    std::vector<uint8_t> row(std::size_t(frame.width()) * 4);
    for (int y = 0; y < frame.height(); ++y) {
        RoundedRectangleRow(rect, frame.width(), frame.height(), y, row.data());
        host::Row8ToWorld(row.data(), frame.layer(), y);
    }
    held_ = Held::kRectangle, heldRect_ = rect;
    return true;
}

bool PanelShape::PrepareFile(GlassFrame& frame) {
    const int w = frame.width(), h = frame.height();
    // The file's world at 8 bits, like the frame, and a scaled copy when its
    // size differs: refused before decoding when it would not fit.
    const host::InputCheck check = [w, h](int fw, int fh, int, bool& deep, std::string& e) {
        deep = false;
        if (!host::CheckImageSize(fw, fh, e)) return false;
        uint64_t need = uint64_t(fw) * uint64_t(fh) * 4;
        // Scaling adds fileImage_ and scaled_, counted at 8 bytes a pixel: a 4000 x 3000 file on a
        // 1920 x 1080 frame needs 48,000,000 + 96,000,000 + 16,588,800 bytes.
        if (fw != w || fh != h) need += uint64_t(fw) * fh * 8 + uint64_t(w) * h * 8;
        const uint64_t have = host::AvailableMemory();
        if (need > have) {
            e = std::to_string(fw) + " x " + std::to_string(fh) + " needs about " +
                host::FormatBytes(need) + ", more than the " + host::FormatBytes(have) +
                " of memory available";
            return false;
        }
        return true;
    };
    if (!file_ || filePath_ != path) {
        // The input was built from the cache, so it goes before the cache is replaced.
        file_.reset();
        stills_ = std::make_unique<host::StillCache>();
        file_ = std::make_unique<host::StillInput>(*stills_);
        filePath_ = path;
        held_ = Held::kNothing;
    }
    std::string why;
    if (!file_->Load(path, check, why)) {
        held_ = Held::kNothing;
        frame.Say("cannot use the shape file " + path + ": " + why +
                  "; frames pass through unchanged");
        return false;
    }
    // Load runs on every call, so a changed file shows up here as a new version.
    if (held_ == Held::kFile && heldVersion_ == file_->version()) return true;
    held_ = Held::kNothing;
    const host::HostWorld& world = file_->world();
    if (world.def.width == w && world.def.height == h) {
        for (int y = 0; y < h; ++y)
            std::memcpy(frame.layer().Row(y), world.Row(y), std::size_t(w) * 4);
    } else {
        host::WorldToImage(world, fileImage_);
        host::ResizeImage(fileImage_, w, h, scaled_);
        for (int y = 0; y < h; ++y) host::RowToWorld(scaled_.Pixel(0, y), 8, frame.layer(), y);
    }
    held_ = Held::kFile, heldVersion_ = file_->version();
    return true;
}

}  // namespace quellith::frei0r
