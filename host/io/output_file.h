// A file written in full or not at all. The bytes go to a temporary file that
// is created exclusively, under an unpredictable name, in the destination's
// own folder (so a planted link is never followed and the final rename cannot
// cross file systems); `Commit` checks that everything reached the file and
// renames it over the destination, keeping the permission bits of the file
// it replaces. An uncommitted temporary is removed when the object goes, and
// by SIGINT/SIGTERM (Ctrl+C on Windows) while it exists.
#pragma once

#include <cstddef>
#include <string>

namespace quellith::host {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file for `path` (UTF-8). False with a reason.
    bool Open(const std::string& path, std::string& error);
    // Appends bytes. False with the system's reason (e.g. a full disk).
    bool Write(const void* data, std::size_t size, std::string& error);
    // A name under which a library may open the temporary file for writing
    // itself; on Linux it names the open file, never a path in the folder.
    std::string WritablePath() const;
    // Closes the file, checking for errors, and renames it over the destination.
    bool Commit(std::string& error);

  private:
    // What each system does, one definition per system.
    enum class Created { kYes, kExists, kFailed };
    // Creates `temp` exclusively, never through a link. kExists when
    // something already has the name; kFailed with a reason otherwise.
    Created CreateTemporary(const std::string& temp, std::string& error);
    // Closes the file if open and removes the temporary if any.
    void CloseAndRemoveTemporary();

    void Discard();
    // The temporary is gone or renamed: no longer ours to remove.
    void ForgetTemporary();

    std::string path_, temp_;
    int slot_ = -1;  // place in the table of temporaries removed on a signal
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// The unpredictable part of a temporary name: 16 hex digits from the
// system's random source.
std::string RandomHex16();

// The folder that holds `path`, with its trailing separator ("" for the
// current folder).
std::string FolderOf(const std::string& path);

}  // namespace quellith::host
