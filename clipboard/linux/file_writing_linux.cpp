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

// Creates the missing directories of path, parents first, with the mode any
// new directory gets. Existing ones, and failures, are left to the write
// that follows, which reports them.
void CreateMissingDirectories(const std::string& directory) {
    struct stat status;
    if (directory.empty() || stat(directory.c_str(), &status) == 0) return;
    for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        const std::string prefix = directory.substr(0, slash);
        if (!prefix.empty() && mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return;
        if (slash == std::string::npos) return;
    }
}

}  // namespace

bool ReplaceFileAtomically(const std::string& path, const Bytes& data,
                           std::string* errorDescription) {
    // A name ending in "/" names a directory, and a directory is never replaced.
    struct stat existing;
    const bool exists = lstat(path.c_str(), &existing) == 0;
    if ((exists && S_ISDIR(existing.st_mode)) || path.back() == '/') {
        *errorDescription = std::strerror(EISDIR);
        return false;
    }
    // A device node, FIFO or socket is never replaced by a file (as root,
    // /dev/null would be). A symbolic link is replaced itself, not followed.
    if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
        *errorDescription = "Not a regular file";
        return false;
    }
    // A read-only file (no write permission for anyone, or none for us) is
    // kept, even by root, as the read-only attribute keeps it on Windows.
    const bool regular = exists && S_ISREG(existing.st_mode);
    if (regular && ((existing.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0)) {
        *errorDescription = std::strerror(EACCES);
        return false;
    }
    const std::string directory = DirectoryOf(path);
    if (!exists) CreateMissingDirectories(directory);
    // A fixed short name, so that any destination name the directory takes
    // leaves room for it.
    std::string temporary = directory + "/.nubrel_clipboard-XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *errorDescription = std::strerror(errno);
        return false;
    }
    // mkostemp makes the file private (0600). A replaced file keeps its
    // permission bits; a new one gets the mode any newly created file would get.
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t mode = regular ? existing.st_mode & 0777 : 0666 & ~mask;
    // A replaced file keeps its owner and group where we may give them (root
    // replacing another user's file, or a group we belong to); the mode is
    // set after, as a change of owner clears some of its bits.
    if (regular && (existing.st_uid != geteuid() || existing.st_gid != getegid()) &&
        fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        [[maybe_unused]] const int kept = fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
    }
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
