// Replacing the destination file atomically.
#pragma once

#include <string>

#include "paste_platform.h"

namespace nubrel {

// Writes a temporary file in the destination's directory, flushes it to disk,
// and renames it over the destination, so readers see the old file or the
// whole new one; a replaced file keeps its permission bits, and its owner and
// group where the caller may give them. Missing directories on the way are
// created (as the Windows build does). Refused: directories (and names ending
// in "/"), destinations that are neither regular files nor links (devices,
// FIFOs, sockets), and read-only files (no write permission for anyone, or
// none for the caller). On failure the destination is as it was, the
// temporary file is gone, and *errorDescription says why.
bool ReplaceFileAtomically(const std::string& path, const Bytes& data,
                           std::string* errorDescription);

}  // namespace nubrel
