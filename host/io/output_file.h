// A file written in full or not at all. The bytes go to a temporary file that
// is created exclusively, under an unpredictable name, in the destination's
// own folder (so a planted link is never followed and the final rename cannot
// cross file systems); `Commit` checks that everything reached the file and
// renames it over the destination, keeping the permission bits of the file
// it replaces. An uncommitted temporary is removed when the object goes, and
// by SIGINT/SIGTERM (Ctrl+C on Windows) while it exists.
//
// A temporary is named ".NAME.HOST.PID.RANDOM.tmp": the destination's name
// (cut to fit), the writer's computer and process, 16 random hex digits. A
// writer killed outright (SIGKILL, a lost machine) leaves its temporary;
// DeadTemporaries tells those from the files of writers still at work.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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

// Temporaries that writers on this computer left behind when they died.
// Folders are shared between computers (a cluster's nodes write frames to one
// file server), so only temporaries that name this computer are candidates,
// and of those only the ones whose process no longer runs here; a live
// writer's temporary, or another computer's, is never touched. Each folder is
// listed once, the first time a destination in it is asked about.
class DeadTemporaries {
  public:
    // Removes the dead writers' temporaries for the destination `path`.
    void RemoveFor(const std::string& path);

  private:
    std::mutex mutex_;
    std::set<std::string> listed_;  // folders
    // Destination (folder and name as a temporary carries it) -> temporaries.
    std::map<std::string, std::vector<std::string>> dead_;
};

// The unpredictable part of a temporary name: 16 hex digits from the
// system's random source.
std::string RandomHex16();

// The folder that holds `path`, with its trailing separator ("" for the
// current folder).
std::string FolderOf(const std::string& path);

}  // namespace quellith::host
