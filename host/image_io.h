// Reading and writing image files. On Linux PNG goes through libpng, and the
// other formats through OpenImageIO in a module loaded on first use; Windows
// uses the Windows Imaging Component. All hand over straight RGBA.
#pragma once

#include <functional>
#include <string>

#include "host_world.h"

namespace quellith::host {

// Sees an image's size and depth before its pixels are decoded; false with a
// reason refuses the file.
using ImageCheck = std::function<bool(int width, int height, int bits, std::string& error)>;

// Reads the regular file at `path` (UTF-8) into `image`: 8 bits when the
// file's channels are 8 bits, else 16; a file without alpha comes in opaque,
// grey files as equal red, green and blue. False with a reason on failure.
bool ReadImage(const std::string& path, Image& image, std::string& error,
               const ImageCheck& check = {});

// The size and depth of the image at `path`, read from its header only.
bool ProbeImage(const std::string& path, int& width, int& height, int& bits, std::string& error);

// zlib levels for PNG output: the default trades a slightly larger file for
// much faster writing.
inline constexpr int kFastPngCompression = 1;
inline constexpr int kDefaultPngCompression = kFastPngCompression;

struct WriteSettings {
    int pngCompression = kDefaultPngCompression;  // 0-9
};

// Writes `image` at its own depth to `path`, atomically (see OutputFile).
// The format follows the file name's extension. False with a reason on
// failure; then `path` is untouched and no temporary file remains.
bool WriteImageAtomic(const std::string& path, const Image& image, std::string& error,
                      const WriteSettings& settings = {});

// False with a reason when no format is known for the extension of `path`.
bool CanWriteFormat(const std::string& path, std::string& error);

// False, naming the folder, when the folder that would hold `path` is missing.
bool FolderOfPathExists(const std::string& path, std::string& error);

// False with a reason when width x height is beyond what any file may hold
// here (65536 a side, 2^28 pixels).
inline bool CheckImageSize(int width, int height, std::string& error) {
    if (width < 1 || height < 1) {
        error = "the image is empty";
        return false;
    }
    if (width > 65536 || height > 65536 ||
        static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) >
            (1ull << 28)) {
        error = "the image is too large (" + std::to_string(width) + " x " +
                std::to_string(height) + ")";
        return false;
    }
    return true;
}

// The extension of `path`, lower case, without the dot ("" when none).
std::string ExtensionOf(const std::string& path);

}  // namespace quellith::host
