#pragma once
// Reading the source of `copy` and writing the PNG of `paste`. Paths are the
// UTF-16 command-line text, relative to the current directory where relative.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "helper_contract.h"

using nubrel::kMaxSourceBytes;  // 1 byte to 64 MiB, both inclusive

// The whole file in one read. False for a missing or unreadable file, a
// directory, an empty file or one above the limit.
bool ReadWholeFile(const std::wstring& path, std::vector<std::uint8_t>& bytes);

// Writes a temporary file in the destination's directory (creating missing
// directories) and renames it over the destination, so the destination
// either keeps its old contents or holds exactly these bytes. True once it
// holds them; on failure no temporary file is left behind.
bool WriteFileAtomically(const std::wstring& destination, const std::uint8_t* data,
                         std::size_t count);
