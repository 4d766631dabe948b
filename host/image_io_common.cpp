/*
 * Splits paths at their last separator to find the folder and the extension, and learns an image's
 * size and depth by starting an ordinary read and refusing it at the header.
 */
#include <filesystem>
#include <system_error>

#include "image_io.h"
#include "output_file.h"

namespace quellith::host {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtensionOf(const std::string& path) {
    const std::size_t nameStart = FolderOf(path).size();
    const std::size_t dot = path.find_last_of('.');
    // A dot inside a folder name does not count: in "shots.v2/frame" the name starts at 9 and the
    // dot is at 5, so the result is empty.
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
    // The refusal makes ReadImage fail even on a good file, so its error is dropped once the check
    // has run and kept otherwise.
    if (seen) error.clear();
    return seen && !read;
}

}  // namespace quellith::host
