#include "copy_command_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "file_reading_linux.h"
#include "imaging_linux.h"
#include "png_conversion.h"
#include "png_header.h"
#include "selection_owner_linux.h"

namespace nubrel {

namespace {

// How long the command waits for its background owner to hold the selection.
constexpr int kOwnerStartTimeoutMs = 15000;

class Pipe {
  public:
    Pipe() {
        if (pipe2(ends_, O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool Ok() const { return ends_[0] >= 0; }
    int ReadEnd() const { return ends_[0]; }
    int WriteEnd() const { return ends_[1]; }
    void CloseRead() { CloseEnd(0); }
    void CloseWrite() { CloseEnd(1); }

  private:
    void CloseEnd(int end) {
        if (ends_[end] >= 0) close(ends_[end]);
        ends_[end] = -1;
    }
    int ends_[2];
};

// The background owner, detached as a daemon is: its own session, no
// terminal, "/" as its directory, and no descriptor of the caller's but the
// one it reports readiness on (a caller may wait for its pipes to close, as
// `copy ... 5>&1 | wc -c` does). A second fork leaves it no child of the
// caller. It reports whether it holds the selection and then serves it.
[[noreturn]] void RunOwner(std::vector<SelectionOffer> offers, int readyFd) {
    const int ready = fcntl(readyFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 2);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (ready < 0 || null < 0) _exit(1);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    constexpr int kReadyFd = STDERR_FILENO + 1;
    if (dup2(ready, kReadyFd) != kReadyFd) _exit(1);
    close_range(kReadyFd + 1, ~0u, 0);
    setsid();
    const pid_t owner = fork();
    if (owner != 0) _exit(owner < 0 ? 1 : 0);
    [[maybe_unused]] const int moved = chdir("/");
    std::unique_ptr<X11SelectionOwner> selection =
        X11SelectionOwner::TakeClipboard(std::move(offers));
    const char status = selection ? 1 : 0;
    [[maybe_unused]] const ssize_t written = write(kReadyFd, &status, 1);
    close(kReadyFd);
    if (selection) selection->ServeUntilCleared();
    selection.reset();
    _exit(0);
}

bool WaitForOwner(int readFd) {
    pollfd ready{readFd, POLLIN, 0};
    int polled;
    do {
        polled = poll(&ready, 1, kOwnerStartTimeoutMs);
    } while (polled < 0 && errno == EINTR);
    char status = 0;
    return polled > 0 && read(readFd, &status, 1) == 1 && status == 1;
}

}  // namespace

std::vector<std::pair<std::string, Bytes>> ClipboardOffersForImageFile(Platform& platform,
                                                                       const Bytes& file) {
    const std::unique_ptr<Image> image = platform.ImageFromData(file);
    if (!image) return {};
    const std::string type = MimeTypeOfImage(*image);
    const bool isPng = type == "image/png" && ReadPngHeader(file.data(), file.size());
    Bytes png = isPng ? file : PngDataFromImage(platform, image.get());
    if (png.empty()) return {};
    std::vector<std::pair<std::string, Bytes>> offers;
    offers.emplace_back("image/png", std::move(png));
    if (!isPng && !type.empty() && type != "image/png") offers.emplace_back(type, file);
    return offers;
}

ExitCode CopyImageFileToClipboard(Platform& platform, const std::string& path, std::ostream& out,
                                  std::ostream& err) {
    // Everything that can fail on the file happens before the clipboard is touched.
    Bytes file;
    if (!ReadRegularFile(path, kMaxSourceBytes, &file) || file.empty()) {
        err << messages::kReadSourceFailed;
        return ExitCode::kFileError;
    }
    std::vector<SelectionOffer> offers;
    for (auto& [target, data] : ClipboardOffersForImageFile(platform, file))
        offers.push_back({target, std::move(data)});
    if (offers.empty()) {
        err << messages::kDecodeSourceFailed;
        return ExitCode::kFileError;
    }
    file.clear();
    file.shrink_to_fit();

    Pipe ready;
    out.flush();
    err.flush();
    const pid_t child = ready.Ok() ? fork() : -1;
    if (child == 0) {
        ready.CloseRead();
        RunOwner(std::move(offers), ready.WriteEnd());
    }
    ready.CloseWrite();
    const bool owned = child > 0 && WaitForOwner(ready.ReadEnd());
    // The first child only starts the owner and leaves.
    if (child > 0) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!owned) {
        err << messages::kOpenClipboardFailed;
        return ExitCode::kClipboardOrSystem;
    }
    out << messages::kImageCopied;
    return ExitCode::kDone;
}

}  // namespace nubrel
