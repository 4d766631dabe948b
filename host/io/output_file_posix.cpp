#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "io/output_file.h"

namespace quellith::host {

namespace {

// Temporary files that exist right now, for the signal handler to remove.
// Slots hold strdup'd paths; the handler only reads them.
constexpr int kSlots = 2048;
std::atomic<char*> gTemporaries[kSlots];

extern "C" void RemoveTemporaries();

extern "C" void RemoveTemporariesAndDie(int sig) {
    RemoveTemporaries();
    signal(sig, SIG_DFL);
    raise(sig);
}

extern "C" void RemoveTemporaries() {
    for (auto& slot : gTemporaries) {
        if (char* p = slot.load()) unlink(p);
    }
}

void InstallSignalCleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Also when a library ends the process with exit() in mid-write.
        std::atexit(RemoveTemporaries);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT}) {
            struct sigaction old {};
            if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
            struct sigaction sa {};
            sa.sa_handler = RemoveTemporariesAndDie;
            sigemptyset(&sa.sa_mask);
            sigaction(sig, &sa, nullptr);
        }
    });
}

int Register(const std::string& path) {
    char* copy = strdup(path.c_str());
    if (!copy) return -1;
    for (int i = 0; i < kSlots; ++i) {
        char* expected = nullptr;
        if (gTemporaries[i].compare_exchange_strong(expected, copy)) return i;
    }
    std::free(copy);
    return -1;
}

void Unregister(int slot) {
    if (slot >= 0) std::free(gTemporaries[slot].exchange(nullptr));
}

std::string SystemError(const char* what) { return std::string(what) + ": " + strerror(errno); }

}  // namespace

std::string RandomHex16() {
    unsigned char bytes[8] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    if (got < sizeof bytes) {
        // No random source: still unique per call, if not unpredictable.
        static std::atomic<unsigned long> counter{0};
        const unsigned long v = (unsigned long)getpid() * 2654435761UL ^ counter++;
        std::memcpy(bytes, &v, sizeof bytes < sizeof v ? sizeof bytes : sizeof v);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    Unregister(slot_);
    slot_ = -1;
}

bool OutputFile::Open(const std::string& path, std::string& error) {
    Discard();
    path_ = path;
    InstallSignalCleanup();
    const std::string folder = FolderOf(path);
    // Shortened so that the temporary's name stays within the usual 255-byte limit.
    const std::string name = path.substr(folder.size()).substr(0, 200);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temp = folder + "." + name + "." + RandomHex16() + ".tmp";
        // Registered before it exists, so a signal can never leave it behind.
        slot_ = Register(temp);
        // O_EXCL: fails on anything already at this name, a link included.
        fd_ = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temp_ = temp;
            return true;
        }
        const int why = errno;
        Unregister(slot_);
        slot_ = -1;
        if (why != EEXIST) {
            errno = why;
            error = SystemError("cannot create a file in the folder");
            return false;
        }
    }
    error = "cannot create a temporary file in the folder";
    return false;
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
    temp_.clear();
    Unregister(slot_);
    slot_ = -1;
    return true;
}

}  // namespace quellith::host
