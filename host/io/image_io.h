// Reading and writing image files. On Linux PNG goes through libpng, and the
// other formats through OpenImageIO in a module loaded on first use; Windows
// uses the Windows Imaging Component. All hand over straight RGBA.
#pragma once

#include <functional>
#include <string>

#include "core/host_world.h"

namespace quellith::host {

// Sees an image's size and depth before its pixels are decoded; false with a
// reason refuses the file.
using ImageCheck = std::function<bool(int width, int height, int bits, std::string& error)>;

// Reads the regular file at `path` (UTF-8) into `image`: 8 bits when the
// file's channels are 8 bits, else 16; a file without alpha comes in opaque,
// grey files as equal red, green and blue. False with a reason on failure.
bool ReadImage(const std::string& path, Image& image, std::string& error,
               const ImageCheck& check = {});

// An image taken row by row, so that a caller can convert each row into its
// own buffer without holding the whole decoded file: `begin` sees the size
// and depth before any pixel memory is taken (false with a reason refuses
// the file); `row` then gets every row, top first, as straight RGBA at that
// depth.
struct RowSink {
    ImageCheck begin;
    std::function<void(int y, const uint16_t* rgba)> row;
    // Optional: rows of an 8-bit file as 8-bit RGBA, taken instead of `row`
    // where the reader has them at hand (libpng), saving a widening pass.
    std::function<void(int y, const uint8_t* rgba)> row8;
};
bool ReadImageRows(const std::string& path, const RowSink& sink, std::string& error);

// One version of a file on disk: the file itself (device and file number),
// its size and its last changes, to the nanosecond where the system keeps
// them. A file rewritten, replaced or renamed over gets a new stamp; what it
// can miss is a rewrite in place to the same size within one tick of the
// file system's clock.
struct FileStamp {
    bool known = false;  // false: stands for no file, and matches none
    uint64_t device = 0, file = 0, size = 0;
    int64_t modified = 0, changed = 0;
    bool Same(const FileStamp& o) const {
        return known && o.known && device == o.device && file == o.file && size == o.size &&
               modified == o.modified && changed == o.changed;
    }
};

// ReadImageRows for a file that may be the one read last: the file is
// opened as always (so a file gone or unreadable fails as it would there),
// and when it still has `stamp`, `unchanged` comes back true and no pixel
// is read. Otherwise it is read into `sink` and `stamp` becomes its stamp
// (not known when the read fails); it already is when `sink.begin` is
// called, so that the caller can tell there which version it is reading.
bool ReadImageRowsIfChanged(const std::string& path, FileStamp& stamp, bool& unchanged,
                            const RowSink& sink, std::string& error);

// An image given row by row: `row` fills row `y` (width x 4 values) as
// straight RGBA at `bits`.
struct RowSource {
    int width = 0, height = 0, bits = 8;
    std::function<void(int y, uint16_t* rgba)> row;
    // Optional, for bits 8: the same rows as 8-bit RGBA, taken instead of
    // `row` where the writer wants bytes (libpng), saving a narrowing pass.
    std::function<void(int y, uint8_t* rgba)> row8;
};

// The rows of a whole image, and a whole image from rows.
RowSource RowsOf(const Image& image);
void GatherRows(const RowSource& source, Image& image);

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

// WriteImageAtomic for an image given row by row; PNG files never hold the
// whole image in memory.
bool WriteRowsAtomic(const std::string& path, const RowSource& source, std::string& error,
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
