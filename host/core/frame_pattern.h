// Frame-number patterns in paths: one printf-style %d, %Nd or %0Nd (N up to
// 99); "%%" is a literal percent sign. Frames are never negative, and every
// frame number gets all its digits, so two frames never share a path.
#pragma once

#include <string>

namespace quellith::host {

bool HasFramePattern(const std::string& path);
std::string FramePath(const std::string& path, int frame);

}  // namespace quellith::host
