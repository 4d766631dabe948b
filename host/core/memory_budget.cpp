#include "core/memory_budget.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quellith::host {

namespace {

// The effect's buffers per grid cell (distance field, normals, refracted
// colour, masks and blur temporaries, mostly floats) and per output pixel:
// a 1080p frame with shadow measured about 29 bytes a cell at Standard and
// 26 at Ultra, and these leave room over that.
constexpr uint64_t kEffectBytesPerGridCell = 32;
constexpr uint64_t kEffectBytesPerPixel = 8;
// A decoded file holds 16-bit RGBA whatever its depth.
constexpr uint64_t kImageBytesPerPixel = 8;
constexpr uint64_t kThreadStack = uint64_t(8) << 20;

}  // namespace

uint64_t EstimateFrameBytes(const FrameMemoryInput& in) {
    const uint64_t frame = uint64_t(in.width) * uint64_t(in.height);
    const uint64_t source = uint64_t(in.sourceWidth) * uint64_t(in.sourceHeight);
    const uint64_t worldPixel = in.depth == 16 ? 8 : 4;
    const uint64_t grid = frame * (in.ultra ? 4 : 1);
    uint64_t bytes = 0;
    // Decoded files: PNG goes row by row into the worlds, other formats
    // whole, so count them whole.
    bytes += (frame + source) * kImageBytesPerPixel;
    bytes += (frame * 2 + source) * worldPixel;  // layer, output and source worlds
    // The preview over the source: the frame, the source and the source resized.
    if (in.overSource) bytes += (frame * 2 + source) * kImageBytesPerPixel;
    bytes += grid * kEffectBytesPerGridCell + frame * kEffectBytesPerPixel;
    return bytes + kThreadStack;
}

uint64_t MemoryBudget(uint64_t limit) {
    const uint64_t available = AvailableMemory();
    return limit && limit < available ? limit : available;
}

bool ParseMemorySize(const std::string& text, uint64_t& bytes) {
    if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    const std::string unit(end);
    double scale;
    if (unit.empty() || unit == "B" || unit == "b")
        scale = 1;
    else if (unit == "K" || unit == "k" || unit == "KiB")
        scale = 1024.0;
    else if (unit == "M" || unit == "m" || unit == "MiB")
        scale = 1024.0 * 1024.0;
    else if (unit == "G" || unit == "g" || unit == "GiB")
        scale = 1024.0 * 1024.0 * 1024.0;
    else if (unit == "T" || unit == "t" || unit == "TiB")
        scale = 1024.0 * 1024.0 * 1024.0 * 1024.0;
    else
        return false;
    const double b = std::floor(v * scale);
    if (!std::isfinite(b) || b < 1 || b > 1.8e19) return false;
    bytes = uint64_t(b);
    return true;
}

std::string FormatBytes(uint64_t bytes) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double v = double(bytes);
    int u = 0;
    while (v >= 1024.0 && u < 4) v /= 1024.0, ++u;
    char buf[32];
    if (u == 0)
        std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(buf, sizeof buf, v < 10 ? "%.1f %s" : "%.0f %s", v, units[u]);
    return buf;
}

int FramesThatFit(uint64_t budget, uint64_t perFrame, int wanted) {
    if (perFrame == 0) return wanted < 1 ? 1 : wanted;
    const uint64_t fit = budget / perFrame;
    if (fit < 1) return 1;
    return fit < uint64_t(wanted) ? int(fit) : wanted;
}

}  // namespace quellith::host
