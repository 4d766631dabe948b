/*
 * Compares files by identity rather than by spelling, so another path or a link to an input is
 * refused as well.
 */
#include "io/destination.h"

namespace quellith::host {

bool CheckDestination(const std::string& out,
                      const std::vector<std::pair<const char*, std::string>>& inputs,
                      std::string& error) {
    const PathIdentity dest = IdentifyPath(out);
    if (dest.kind == PathIdentity::Kind::kOther) {
        error = "not a regular file";
        return false;
    }
    if (!dest.known) return true;  // nothing there: it cannot be an input
    for (const auto& [role, path] : inputs) {
        if (path.empty()) continue;
        const PathIdentity in = IdentifyPath(path);
        // File numbers are unique only within one device, so both must match; an input that cannot
        // be identified matches nothing.
        if (in.known && in.device == dest.device && in.file == dest.file) {
            error = std::string("it is ") + role + " " + path;
            return false;
        }
    }
    return true;
}

}  // namespace quellith::host
