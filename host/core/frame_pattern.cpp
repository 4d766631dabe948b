// Frame-number patterns in paths: where the directive sits and each frame's path.
#include "core/frame_pattern.h"

#include <cctype>
#include <cstdlib>

namespace quellith::host {

namespace {

// Position of the frame-number directive in `path`: [start, end) of "%...d",
// or start = npos when there is none.
void FindDirective(const std::string& path, std::size_t& start, std::size_t& end) {
    start = std::string::npos;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') continue;
        if (i + 1 < path.size() && path[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < path.size() && std::isdigit(static_cast<unsigned char>(path[j]))) ++j;
        if (j < path.size() && path[j] == 'd' && j - i - 1 <= 2) {
            start = i;
            end = j + 1;
            return;
        }
    }
}

}  // namespace

bool HasFramePattern(const std::string& path) {
    std::size_t start, end;
    FindDirective(path, start, end);
    return start != std::string::npos;
}

std::string FramePath(const std::string& path, int frame) {
    std::size_t start, end;
    FindDirective(path, start, end);
    std::string result;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i == start) {
            // "%[0][width]d": the number in full, padded to the width.
            const bool zeros = path[start + 1] == '0';
            const std::size_t width =
                end - start > 2 ? std::size_t(std::atoi(path.c_str() + start + 1)) : 0;
            const std::string digits = std::to_string(frame < 0 ? -frame : frame);
            const std::size_t sign = frame < 0 ? 1 : 0;
            const std::size_t pad = width > digits.size() + sign ? width - digits.size() - sign : 0;
            if (!zeros) result.append(pad, ' ');
            if (sign) result += '-';
            if (zeros) result.append(pad, '0');
            result += digits;
            i = end - 1;
        } else if (path[i] == '%' && i + 1 < path.size() && path[i + 1] == '%') {
            result += '%';
            ++i;
        } else {
            result += path[i];
        }
    }
    return result;
}

}  // namespace quellith::host
