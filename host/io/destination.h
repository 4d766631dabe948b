// Whether an output file may take a destination's name: never over something
// that is not a file (a device, a FIFO, a folder), and never over one of the
// files the output is made from, whatever path or link names it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quellith::host {

// What a path names on disk.
struct PathIdentity {
    enum class Kind {
        kMissing,  // nothing has the name
        kRegular,  // a file
        kLink,     // a symbolic link (or another reparse point), itself replaced, never followed
        kOther,    // a device, FIFO, socket or folder
        kUnknown,  // cannot be told (no permission to look, say)
    };
    Kind kind = Kind::kMissing;
    // The file the path leads to, links followed: device and file number on
    // POSIX systems, volume serial and file index on Windows. Two paths lead
    // to the same file when both are known and equal.
    bool known = false;
    uint64_t device = 0, file = 0;
};

// Per system: what `path` (UTF-8) names.
PathIdentity IdentifyPath(const std::string& path);

// False with a one-line reason when a file written to `out` would replace
// something that is not a file, or one of `inputs` (each a role such as
// "the layer" and its path; empty paths are skipped).
bool CheckDestination(const std::string& out,
                      const std::vector<std::pair<const char*, std::string>>& inputs,
                      std::string& error);

}  // namespace quellith::host
