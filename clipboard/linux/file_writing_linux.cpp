#include "file_writing_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nubrel {

namespace {

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool WriteAll(int fd, const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = write(fd, data.data() + done, data.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

bool ReplaceFileAtomically(const std::string& path, const Bytes& data,
                           std::string* errorDescription) {
    // A device node, FIFO or socket is never replaced by a file (as root,
    // /dev/null would be). A symbolic link is replaced itself, not followed.
    struct stat existing;
    const bool exists = lstat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode) &&
        !S_ISDIR(existing.st_mode)) {
        *errorDescription = "Not a regular file";
        return false;
    }
    std::string temporary = DirectoryOf(path) + "/.nubrel_clipboard-XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *errorDescription = std::strerror(errno);
        return false;
    }
    // mkostemp makes the file private (0600). A replaced file keeps its
    // permission bits; a new one gets the mode any newly created file would get.
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t mode =
        exists && S_ISREG(existing.st_mode) ? existing.st_mode & 0777 : 0666 & ~mask;
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, data) && fsync(fd) == 0;
    int failure = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        *errorDescription = std::strerror(failure);
    }
    return ok;
}

}  // namespace nubrel
