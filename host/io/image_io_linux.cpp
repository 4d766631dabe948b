// Image files on Linux: PNG through libpng here, every other format through
// the image-format module, loaded the first time such a file is used.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/library.h"
#include "io/image_formats.h"
#include "io/png_io.h"

namespace quellith::host {

namespace {

// Owns a stdio stream.
struct FileCloser {
    // unique_ptr calls this only for a non-null stream.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` for reading if it is a regular file, and gives its stamp.
// Opening does not wait on a FIFO, and a device such as /dev/zero is refused
// before any read.
FilePtr OpenRegularFile(const std::string& path, FileStamp& stamp, std::string& error) {
    stamp = FileStamp{};
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // Asks about the open descriptor and not the path, so the check, the stamp and the reads
    // through this stream concern the same file even if the path is renamed over meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        close(fd);
        return nullptr;
    }
    // Non-blocking mode was needed only for the open; the reads that follow should behave
    // normally.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        // errno is saved as text before close(), which may change it. The descriptor is still ours
        // here, because fdopen takes it over only on success.
        error = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    // Filled in last, so that each failure above leaves the stamp unknown.
    stamp.known = true;
    stamp.device = uint64_t(st.st_dev), stamp.file = uint64_t(st.st_ino);
    stamp.size = uint64_t(st.st_size);
    // Seconds and nanoseconds become one count: 5 s and 20 ns give 5000000020. The cast comes
    // first so that the product is 64 bits wide.
    stamp.modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return FilePtr(f);
}

// Reads the open file at `path` into `sink`: PNG here, anything else through
// the image-format module.
bool ReadOpenFile(FilePtr file, const std::string& path, const RowSink& sink, std::string& error) {
    // The content decides, not the extension: a PNG named .tif still goes to ReadPng. `got` covers
    // files shorter than eight bytes.
    unsigned char signature[8] = {};
    const std::size_t got = std::fread(signature, 1, sizeof signature, file.get());
    if (HasPngSignature(signature, got)) {
        std::rewind(file.get());
        return ReadPng(file.get(), sink, error);
    }
    // The module opens the path itself, so this stream is no longer needed.
    file.reset();
    ImageFormats* formats = LoadImageFormats(error);
    Image image;
    // `sink.begin` serves as the module's check, and rows are handed on only after the whole image
    // has been decoded.
    if (!formats || !formats->Read(path, image, sink.begin, error)) return false;
    for (int y = 0; y < image.height; ++y) sink.row(y, image.Pixel(0, y));
    return true;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // An empty `from` would match at every position, so the loop would not end. The search resumes
    // after the inserted text, so a `to` that contains `from` is not replaced again.
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

ImageFormats* LoadImageFormats(std::string& error) {
    static std::once_flag once;
    static ImageFormats* formats = nullptr;
    static std::string why;
    // The first outcome stands for the whole process, failure included: later calls return the
    // same pointer or repeat the same reason without searching again.
    std::call_once(once, [] {
        const char* kName = "quellith_image_formats.so";
        std::string places[2];
        const std::string self = ExecutablePath();
        // The slash is kept, so "/opt/app/bin/host" gives
        // "/opt/app/bin/quellith_image_formats.so".
        if (!self.empty()) places[0] = self.substr(0, self.find_last_of('/') + 1) + kName;
#if defined(QUELLITH_IMAGE_FORMATS_PATH)
        places[1] = QUELLITH_IMAGE_FORMATS_PATH;  // the build tree, for tests and tools
#endif
        for (const std::string& place : places) {
            if (place.empty() || !FileExists(place)) continue;
            // Kept loaded for the life of the process.
            void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
            // A file that exists but does not load ends the search, so its reason is reported and
            // the next place is not tried. RTLD_NOW brings unresolved functions to light here
            // instead of in the middle of a read.
            if (!handle) {
                const char* e = dlerror();
                why = "cannot load " + place + ": " + (e ? e : "unknown error");
                return;
            }
            auto entry = reinterpret_cast<ImageFormatsEntry>(dlsym(handle, kImageFormatsEntry));
            formats = entry ? entry(kImageFormatsVersion) : nullptr;
            if (!formats) why = place + " is not a matching image-format module";
            return;
        }
        why = std::string("this format needs ") + kName + " beside quellith";
    });
    if (!formats) error = why;
    return formats;
}

bool ReadImageRows(const std::string& path, const RowSink& sink, std::string& error) {
    FileStamp stamp;
    FilePtr file = OpenRegularFile(path, stamp, error);
    return file && ReadOpenFile(std::move(file), path, sink, error);
}

bool ReadImageRowsIfChanged(const std::string& path, FileStamp& stamp, bool& unchanged,
                            const RowSink& sink, std::string& error) {
    // Copied first, because OpenRegularFile overwrites `stamp`.
    const FileStamp known = stamp;
    unchanged = false;
    FilePtr file = OpenRegularFile(path, stamp, error);
    if (!file) return false;
    // Same() is false for an unknown stamp, so a first call with a default stamp goes on to read.
    if (stamp.Same(known)) {
        unchanged = true;
        return true;
    }
    if (ReadOpenFile(std::move(file), path, sink, error)) return true;
    // Forgetting the stamp makes the next call read again; otherwise it would report a
    // half-delivered image as unchanged.
    stamp = FileStamp{};
    return false;
}

bool CanWriteFormat(const std::string& path, std::string& error) {
    const std::string ext = ExtensionOf(path);
    // Answered without loading the module, which keeps PNG runs free of it.
    if (ext == "png") return true;
    ImageFormats* formats = LoadImageFormats(error);
    return formats && formats->CanWrite(ext, error);
}

bool WriteRowsAtomic(const std::string& path, const RowSource& source, std::string& error,
                     const WriteSettings& settings) {
    // Both checks precede Open, so a bad folder or extension creates no file. CanWriteFormat has
    // also loaded the module by then, so the pointer used below is not null.
    if (!FolderOfPathExists(path, error) || !CanWriteFormat(path, error)) return false;
    const std::string ext = ExtensionOf(path);
    OutputFile file;
    if (!file.Open(path, error)) return false;
    if (ext == "png") {
        if (!WritePng(file, source, settings.pngCompression, error)) return false;
    } else {
        Image image;
        GatherRows(source, image);
        const std::string writable = file.WritablePath();
        std::vector<unsigned char> encoded;
        if (!LoadImageFormats(error)->Write(writable, ext, image, encoded, error)) {
            // The library may name the path it was given to write; the message should name the one
            // the caller asked for.
            error = ReplaceAll(error, writable, path);
            return false;
        }
        if (!encoded.empty() && !file.Write(encoded.data(), encoded.size(), error)) return false;
    }
    // Reached only when every write before it succeeded; the failing branches return without
    // committing.
    return file.Commit(error);
}

}  // namespace quellith::host
