// POSIX loader: dlopen and /proc/self/exe.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "core/library.h"

namespace quellith::host {

Library::~Library() {
    if (handle_) dlclose(handle_);
}

bool Library::Open(const std::string& path, std::string& error) {
    // RTLD_LOCAL keeps the plug-in's symbols out of the global namespace, as a
    // real host loads many effects side by side.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error = why ? why : "dlopen failed";
        return false;
    }
    return true;
}

void* Library::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

bool Library::ReadResource(const wchar_t*, int, int, std::vector<uint8_t>&,
                           std::string& error) const {
    error = "this platform's libraries carry no resources";
    return false;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string ExecutablePath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, std::size_t(n));
}

}  // namespace quellith::host
