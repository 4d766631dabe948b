/*
 * Loads a regular file into memory through one descriptor held for the whole call, which
 * FileDescriptor closes on every return path.
 */
#include "file_reading_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace nubrel {

namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

bool ReadRegularFile(const std::string& path, std::uint64_t maxBytes, Bytes* contents) {
    contents->clear();
    // c_str() would end at an embedded null, so open would see a shorter, different path.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return false;
    struct stat status;
    // Asking the open descriptor rather than the path ties the type and size to the very file
    // being read.
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    if (static_cast<std::uint64_t>(status.st_size) > maxBytes) return false;
    // This size caps the read, so bytes appended later are left out and maxBytes still holds.
    contents->resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < contents->size()) {
        const ssize_t got = read(file.get(), contents->data() + done, contents->size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            contents->clear();
            return false;
        }
        if (got == 0) break;  // the file shrank meanwhile: what was there
        done += static_cast<std::size_t>(got);
    }
    contents->resize(done);
    return true;
}

}  // namespace nubrel
