// Reading a whole local file that must be a regular one.
#pragma once

#include <cstdint>
#include <string>

#include "paste_platform.h"

namespace nubrel {

// The file's bytes. Opened without waiting, so a FIFO cannot hang the read;
// false for anything but a regular file (devices, FIFOs, directories), for
// files larger than maxBytes, and on read errors.
bool ReadRegularFile(const std::string& path, std::uint64_t maxBytes, Bytes* contents);

}  // namespace nubrel
