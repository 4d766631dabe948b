#include <atomic>
#include <filesystem>
#include <system_error>

#include "image_io.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace quellith::host {

std::string TemporaryPathFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    const bool hasExt = dot != std::string::npos && dot > nameStart;
    const std::string stem = path.substr(0, hasExt ? dot : path.size());
    const std::string ext = hasExt ? path.substr(dot) : std::string();
    // Same folder, so the rename cannot cross file systems; same extension,
    // because the writer picks the format from it.
    return stem + ".tmp" + std::to_string(pid) + "-" + std::to_string(counter++) + ext;
}

bool FolderOfPathExists(const std::string& path, std::string& error) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return true;  // the current folder
    const std::string folder = path.substr(0, slash + 1);
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::u8path(folder), ec)) return true;
    error = "no such folder " + folder;
    return false;
}

}  // namespace quellith::host
