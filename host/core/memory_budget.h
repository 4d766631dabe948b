// How much memory a frame will take, estimated from the image sizes before
// anything is decoded, and how much the process may still take.
#pragma once

#include <cstdint>
#include <string>

namespace quellith::host {

struct FrameMemoryInput {
    int width = 0, height = 0;              // the layer, which sets the frame
    int sourceWidth = 0, sourceHeight = 0;  // 0 without a source
    int depth = 8;                          // bits per channel of the render
    bool ultra = false;                     // Ultra renders on a grid of 2x2 per pixel
    bool overSource = false;
};

// Bytes one frame needs at its peak: the decoded files, the host's layer
// worlds at the render depth, the output, and the effect's working set on
// its grid (four times the frame at Ultra), plus a worker thread's stack.
uint64_t EstimateFrameBytes(const FrameMemoryInput& in);

// Bytes this process may still take: the least of the system's available
// memory, the control group's limit and the address-space and data limits,
// each less what is in use. UINT64_MAX when nothing can be read.
uint64_t AvailableMemory();

// The budget for a run: `limit` (0 = none) or what is available, whichever is less.
uint64_t MemoryBudget(uint64_t limit);

// "512M", "4G", "1.5G", "65536K" or a count of bytes. False when malformed or zero.
bool ParseMemorySize(const std::string& text, uint64_t& bytes);

// 1536 MiB as "1.5 GiB", and so on: the unit that keeps the number readable.
std::string FormatBytes(uint64_t bytes);

// How many frames may be in flight at once within `budget`: at most
// `wanted`, at least 1 (a frame that does not fit is refused on its own).
int FramesThatFit(uint64_t budget, uint64_t perFrame, int wanted);

}  // namespace quellith::host
