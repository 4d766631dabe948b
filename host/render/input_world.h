// An input layer's world kept with the file it was decoded from, so that a
// later frame reading the same unchanged file (a still in a sequence) takes
// the world as it is instead of decoding the file again; and the stills of a
// run, decoded once and shared by all its workers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/host_world.h"
#include "io/image_io.h"

namespace quellith::host {

// Sees an input's size and bits before its pixels are taken, and chooses
// the depth of its world; false with a reason refuses the file.
using InputCheck =
    std::function<bool(int width, int height, int bits, bool& deep, std::string& error)>;

class InputWorld {
  public:
    // Fills the world from the file at `path` (UTF-8), decoding it only when
    // the world does not already hold that very file, unchanged, at the depth
    // `check` chooses. The file is opened either way, and `check` sees its
    // size and bits either way, so that a file gone, unreadable or too large
    // fails as it would when decoded. False with a reason.
    bool Load(const std::string& path, const InputCheck& check, std::string& error);

    HostWorld& world() { return world_; }
    const HostWorld& world() const { return world_; }
    // Counts the decodes begun: whatever is derived from the world stays
    // good while this number stays the same.
    uint64_t version() const { return version_; }

  private:
    HostWorld world_;
    std::string path_;  // the file the world holds; empty when it holds none
    FileStamp stamp_;   // that file's stamp when it was read
    int width_ = 0, height_ = 0, bits_ = 8;
    uint64_t version_ = 0;
};

// A still's world as the run's workers share it: never changed once it is
// handed out, so that one worker may render from it while another decodes
// a changed file into a new one.
struct StillWorld {
    HostWorld world;
    uint64_t version = 0;  // which decode of the run made it (from 1)
    // An image made from the world for all workers by the first that wants
    // it (see SharedInput::Derived).
    mutable std::mutex derivedMutex;
    mutable std::shared_ptr<const Image> derived;
};

// The still inputs of one run, each decoded once per version of its file
// and depth, and shared read-only by the workers through SharedInput.
class StillWorlds {
  public:
    // Decodes begun so far.
    uint64_t decodes() const;

  private:
    friend class SharedInput;
    class ClaimEnd;
    struct Claim {
        uint64_t id;  // the version its world will get
        FileStamp stamp;
        bool deep;
    };
    // One path: its latest version decoded, with its worlds by depth, and
    // the decodes under way.
    struct Entry {
        FileStamp stamp;
        int width = 0, height = 0, bits = 8;
        std::shared_ptr<StillWorld> worlds[2];  // [deep]
        std::vector<Claim> decoding;
        const Claim* Find(const FileStamp& s, bool deep) const;
    };
    mutable std::mutex mutex_;
    std::condition_variable done_;  // a decode has ended, well or not
    std::map<std::string, Entry> entries_;
    uint64_t decodes_ = 0;
};

// One worker's view of a still: what InputWorld::Load does, with the world
// taken from (or decoded into) the run's StillWorlds. The file is opened
// and `check` sees its size and bits on every load, exactly as there.
class SharedInput {
  public:
    enum class Step { kReady, kBusy, kFailed };
    explicit SharedInput(StillWorlds& stills) : stills_(stills) {}

    // Loads without waiting: kBusy when another worker is decoding this very
    // file at the depth wanted, so that the caller can do other work first
    // and then Finish. `check` must live until then. kFailed with a reason.
    Step Start(const std::string& path, const InputCheck& check, std::string& error);
    // After kBusy: waits for that decode and takes its world, or loads again
    // when it failed or was overtaken. False with a reason.
    bool Finish(std::string& error);
    bool Load(const std::string& path, const InputCheck& check, std::string& error) {
        const Step step = Start(path, check, error);
        return step == Step::kReady || (step == Step::kBusy && Finish(error));
    }

    // After kReady or Finish.
    const HostWorld& world() const { return held_->world; }
    // An image made from the world once for every worker holding it: the
    // first that asks makes it with `make` while the others wait, and it is
    // made again when `fits` turns it down.
    std::shared_ptr<const Image> Derived(
        const std::function<bool(const Image&)>& fits,
        const std::function<void(const HostWorld& world, Image& image)>& make) const;
    uint64_t version() const { return held_->version; }
    // The depth of the world, known already while it is busy.
    bool deep() const { return held_ ? held_->world.deep() : busyDeep_; }

  private:
    // Under the lock: takes the world of that version and depth (kReady), or
    // notes a decode of it under way (kBusy); kFailed when neither.
    Step Take(StillWorlds::Entry& entry, const FileStamp& stamp, bool deep);

    StillWorlds& stills_;
    std::shared_ptr<const StillWorld> held_;
    // What kBusy waits for.
    std::string path_;
    const InputCheck* check_ = nullptr;
    uint64_t busyId_ = 0;
    bool busyDeep_ = false;
};

}  // namespace quellith::host
