// Reading and writing image files. Linux goes through OpenImageIO, Windows
// through the Windows Imaging Component; both hand over straight RGBA.
#pragma once

#include <string>

#include "host_world.h"

namespace quellith::host {

// Reads the file at `path` (UTF-8) into `image`: 8 bits when the file's
// channels are 8 bits, else 16; a file without alpha comes in opaque, grey
// files as equal red, green and blue. False with a reason on failure.
bool ReadImage(const std::string& path, Image& image, std::string& error);

// Writes `image` at its own depth to `path`, atomically: to a temporary file
// beside it, renamed over `path` only once complete. The format follows the
// file name's extension. False with a reason on failure; then `path` is
// untouched.
bool WriteImageAtomic(const std::string& path, const Image& image, std::string& error);

// False, naming the folder, when the folder that would hold `path` is missing.
bool FolderOfPathExists(const std::string& path, std::string& error);

// The temporary name used for `path`: in the same folder, keeping the extension.
std::string TemporaryPathFor(const std::string& path);

}  // namespace quellith::host
