/*
 * Supplies the path, probing and row helpers shared by the platforms, and turns whole images into
 * rows and back so that each platform implements just one form. On Windows, the row functions here
 * wrap ReadImage and WriteImageAtomic and hold a whole Image in between. Elsewhere it is the
 * reverse: those two are built on ReadImageRows and WriteRowsAtomic.
 */
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "io/image_io.h"
#include "io/output_file.h"

namespace quellith::host {

std::string ExtensionOf(const std::string& path) {
    const std::size_t nameStart = FolderOf(path).size();
    const std::size_t dot = path.find_last_of('.');
    // A dot in a folder name does not count: "shots.v2/plate" has its last dot before the name
    // starts and yields "".
    if (dot == std::string::npos || dot < nameStart) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return ext;
}

bool FolderOfPathExists(const std::string& path, std::string& error) {
    const std::string folder = FolderOf(path);
    if (folder.empty()) return true;  // the current folder
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::u8path(folder), ec)) return true;
    error = "no such folder " + folder;
    return false;
}

bool ProbeImage(const std::string& path, int& width, int& height, int& bits, std::string& error) {
    // Reads up to the header, then stops: the check refuses every file.
    bool seen = false;
    Image unused;
    const bool read = ReadImage(path, unused, error, [&](int w, int h, int b, std::string&) {
        width = w, height = h, bits = b, seen = true;
        return false;
    });
    if (seen) error.clear();
    // Refusing is the expected end, so success means that the check ran. When it never ran, the
    // reader's own reason stays in `error`.
    return seen && !read;
}

void GatherRows(const RowSource& source, Image& image) {
    image.Resize(source.width, source.height, source.bits);
    for (int y = 0; y < source.height; ++y) source.row(y, image.Pixel(0, y));
}

RowSource RowsOf(const Image& image) {
    RowSource source;
    source.width = image.width, source.height = image.height, source.bits = image.bits;
    // The image is captured by reference and must outlive the returned RowSource.
    source.row = [&image](int y, uint16_t* rgba) {
        const uint16_t* in = image.Pixel(0, y);
        std::copy(in, in + std::size_t(image.width) * 4, rgba);
    };
    return source;
}

#if defined(_WIN32)
// WIC decodes and encodes whole images; rows are taken from and given to them.
bool ReadImageRows(const std::string& path, const RowSink& sink, std::string& error) {
    Image image;
    if (!ReadImage(path, image, error, sink.begin)) return false;
    for (int y = 0; y < image.height; ++y) sink.row(y, image.Pixel(0, y));
    return true;
}

bool WriteRowsAtomic(const std::string& path, const RowSource& source, std::string& error,
                     const WriteSettings& settings) {
    // Asked first, so that an unknown extension fails before a whole image is gathered.
    if (!CanWriteFormat(path, error)) return false;
    Image image;
    GatherRows(source, image);
    return WriteImageAtomic(path, image, error, settings);
}
#else
bool ReadImage(const std::string& path, Image& image, std::string& error, const ImageCheck& check) {
    RowSink sink;
    // The caller's check runs before Resize takes memory, and Resize must precede the first row,
    // which is copied straight into the image.
    sink.begin = [&](int w, int h, int bits, std::string& why) {
        if (check && !check(w, h, bits, why)) return false;
        image.Resize(w, h, bits);
        return true;
    };
    sink.row = [&image](int y, const uint16_t* rgba) {
        std::copy(rgba, rgba + std::size_t(image.width) * 4, image.Pixel(0, y));
    };
    return ReadImageRows(path, sink, error);
}

bool WriteImageAtomic(const std::string& path, const Image& image, std::string& error,
                      const WriteSettings& settings) {
    return WriteRowsAtomic(path, RowsOf(image), error, settings);
}
#endif

}  // namespace quellith::host
