// IdentifyPath on POSIX systems: lstat for what the name is, stat for the
// file it leads to.
#include <sys/stat.h>

#include <cerrno>

#include "io/destination.h"

namespace quellith::host {

PathIdentity IdentifyPath(const std::string& path) {
    PathIdentity id;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        id.kind = errno == ENOENT || errno == ENOTDIR ? PathIdentity::Kind::kMissing
                                                      : PathIdentity::Kind::kUnknown;
        return id;
    }
    id.kind = S_ISREG(st.st_mode)   ? PathIdentity::Kind::kRegular
              : S_ISLNK(st.st_mode) ? PathIdentity::Kind::kLink
                                    : PathIdentity::Kind::kOther;
    if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) return id;  // a dangling link
    id.known = true;
    id.device = uint64_t(st.st_dev), id.file = uint64_t(st.st_ino);
    return id;
}

}  // namespace quellith::host
