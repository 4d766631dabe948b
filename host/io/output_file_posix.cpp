// OutputFile's POSIX system calls; the portable half is output_file_common.cpp.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "io/output_file.h"
#include "io/output_file_internal.h"

namespace quellith::host {

namespace output_file {

namespace {

extern "C" void RemoveTemporariesAtExit() { RemoveTemporaries(); }

extern "C" void RemoveTemporariesAndDie(int sig) {
    RemoveTemporaries();
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

NativeString NativePath(const std::string& utf8) { return utf8; }

void RemoveNative(const NativeChar* path) { unlink(path); }

void InstallCleanup() {
    // Also when a library ends the process with exit() in mid-write.
    std::atexit(RemoveTemporariesAtExit);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = RemoveTemporariesAndDie;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

void RandomBytes(unsigned char* bytes, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = getrandom(bytes + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    if (got < size) {
        // No random source: still unique per call, if not unpredictable.
        static std::atomic<unsigned long> counter{0};
        const unsigned long v = (unsigned long)getpid() * 2654435761UL ^ counter++;
        std::memcpy(bytes, &v, size < sizeof v ? size : sizeof v);
    }
}

}  // namespace output_file

namespace {

std::string SystemError(const char* what) { return std::string(what) + ": " + strerror(errno); }

}  // namespace

void OutputFile::CloseAndRemoveTemporary() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
}

OutputFile::Created OutputFile::CreateTemporary(const std::string& temp, std::string& error) {
    // O_EXCL: fails on anything already at this name, a link included.
    fd_ = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) return Created::kYes;
    if (errno == EEXIST) return Created::kExists;
    error = SystemError("cannot create a file in the folder");
    return Created::kFailed;
}

bool OutputFile::Write(const void* data, std::size_t size, std::string& error) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            error = SystemError("write failed");
            return false;
        }
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

std::string OutputFile::WritablePath() const {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    struct stat viaProc {
    }, viaFd{};
    if (stat(self.c_str(), &viaProc) == 0 && fstat(fd_, &viaFd) == 0 &&
        viaProc.st_ino == viaFd.st_ino && viaProc.st_dev == viaFd.st_dev)
        return self;
    return temp_;
}

bool OutputFile::Commit(std::string& error) {
    // A replaced file keeps its permission bits; a new one gets the usual
    // mode for new files (0666 less the umask), which open() gave already.
    struct stat old {};
    if (stat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        fchmod(fd_, old.st_mode & 07777) != 0) {
        error = SystemError("cannot set the file's permissions");
        Discard();
        return false;
    }
    // The data reaches the disk before the name does: after a crash the
    // destination holds the old file or the whole new one, never an empty
    // or partial file that a rerun with --skip-existing would take for a
    // finished frame. Some file systems (NFS) report a failed write only at
    // fsync or close.
    const int synced = fsync(fd_);
    const int syncError = errno;
    const int closed = close(fd_);
    fd_ = -1;
    if (synced != 0 || closed != 0) {
        if (synced != 0) errno = syncError;
        error = SystemError("write failed");
        Discard();
        return false;
    }
    if (rename(temp_.c_str(), path_.c_str()) != 0) {
        error = SystemError("cannot rename the finished file into place");
        Discard();
        return false;
    }
    ForgetTemporary();
    return true;
}

}  // namespace quellith::host
