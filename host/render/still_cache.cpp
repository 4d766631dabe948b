#include "render/still_cache.h"

#include <algorithm>
#include <utility>

namespace quellith::host {

bool DecodeWorld(const std::string& path, const InputCheck& check, HostWorld& world,
                 std::string& error) {
    int fileBits = 8;
    RowSink rows;
    rows.begin = [&](int width, int height, int bits, std::string& why) {
        bool deep = false;
        if (!check(width, height, bits, deep, why)) return false;
        fileBits = bits;
        world.AllocateForRows(width, height, deep);
        return true;
    };
    rows.row = [&](int y, const uint16_t* rgba) { RowToWorld(rgba, fileBits, world, y); };
    rows.row8 = [&](int y, const uint8_t* rgba) { Row8ToWorld(rgba, world, y); };
    return ReadImageRows(path, rows, error);
}

uint64_t StillCache::decodes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return decodes_;
}

const StillCache::Claim* StillCache::Entry::Find(const FileStamp& stamp, bool deep) const {
    for (const Claim& claim : decoding)
        if (claim.deep == deep && claim.stamp.Same(stamp)) return &claim;
    return nullptr;
}

// Ends a worker's claim on a decode however its load ends, so that workers
// waiting for it never wait for a decode that failed or threw.
class StillCache::ClaimEnd {
  public:
    ClaimEnd(std::mutex& mutex, std::condition_variable& done, std::vector<Claim>& list,
             uint64_t& id)
        : mutex_(mutex), done_(done), list_(list), id_(id) {}
    ~ClaimEnd() {
        if (!id_) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            End();
        }
        done_.notify_all();
    }
    // Under the lock.
    void End() {
        list_.erase(std::find_if(list_.begin(), list_.end(),
                                 [this](const Claim& c) { return c.id == id_; }));
        id_ = 0;
    }

  private:
    std::mutex& mutex_;
    std::condition_variable& done_;
    std::vector<Claim>& list_;
    uint64_t& id_;
};

StillInput::Step StillInput::Take(StillCache::Entry& entry, const FileStamp& stamp, bool deep) {
    if (entry.stamp.Same(stamp) && entry.worlds[deep]) {
        held_ = entry.worlds[deep];
        return Step::kReady;
    }
    if (const StillCache::Claim* claim = entry.Find(stamp, deep)) {
        busyId_ = claim->id, busyDeep_ = deep;
        return Step::kBusy;
    }
    return Step::kFailed;
}

StillInput::Step StillInput::Start(const std::string& path, const InputCheck& check,
                                   std::string& error) {
    held_.reset();  // a world no longer wanted is freed now, or its memory reused below
    path_ = path, check_ = &check;
    StillCache::Entry* entry;
    FileStamp stamp;  // the version last decoded; then the opened file's
    int width, height, bits;
    {
        std::lock_guard<std::mutex> lock(stills_.mutex_);
        entry = &stills_.entries_[path];
        stamp = entry->stamp;
        width = entry->width, height = entry->height, bits = entry->bits;
    }

    // The decode this worker makes, if it makes one.
    std::shared_ptr<StillWorld> target;
    uint64_t claim = 0;
    bool claimDeep = false;
    StillCache::ClaimEnd end(stills_.mutex_, stills_.done_, entry->decoding, claim);
    // Set when, once the file is open, another worker's world or decode of
    // it turns up: the read then stops before any pixel.
    Step found = Step::kFailed;
    RowSink rows;
    rows.begin = [&](int fileWidth, int fileHeight, int fileBits, std::string& refusal) {
        bool deep = false;
        if (!check(fileWidth, fileHeight, fileBits, deep, refusal)) return false;
        {
            std::lock_guard<std::mutex> lock(stills_.mutex_);
            // `stamp` is the open file's by now.
            found = Take(*entry, stamp, deep);
            if (found != Step::kFailed) return false;
            // What the entry holds at this depth is of another version:
            // its memory is reused when no worker holds it any more.
            std::shared_ptr<StillWorld>& old = entry->worlds[deep];
            if (old && old.use_count() == 1) target = std::move(old);
            old.reset();
            if (!target) target = std::make_shared<StillWorld>();
            target->derived.reset();
            claim = target->version = ++stills_.decodes_;
            entry->decoding.push_back({claim, stamp, deep});
        }
        claimDeep = deep;
        width = fileWidth, height = fileHeight, bits = fileBits;
        target->world.AllocateForRows(width, height, deep);
        return true;
    };
    rows.row = [&](int y, const uint16_t* rgba) { RowToWorld(rgba, bits, target->world, y); };
    rows.row8 = [&](int y, const uint8_t* rgba) { Row8ToWorld(rgba, target->world, y); };

    std::string why;
    bool unchanged = false;
    if (!ReadImageRowsIfChanged(path, stamp, unchanged, rows, why)) {
        if (found == Step::kFailed) error = why;
        return found;
    }
    if (unchanged) {
        bool deep = false;
        if (!check(width, height, bits, deep, error)) return Step::kFailed;
        {
            std::lock_guard<std::mutex> lock(stills_.mutex_);
            const Step step = Take(*entry, stamp, deep);
            if (step != Step::kFailed) return step;
        }
        stamp = FileStamp{};  // the same file, not yet decoded at this depth
        if (!ReadImageRowsIfChanged(path, stamp, unchanged, rows, why)) {
            if (found == Step::kFailed) error = why;
            return found;
        }
    }
    {
        std::lock_guard<std::mutex> lock(stills_.mutex_);
        if (!entry->stamp.Same(stamp)) {
            entry->stamp = stamp;
            entry->width = width, entry->height = height, entry->bits = bits;
            entry->worlds[0].reset(), entry->worlds[1].reset();
        }
        entry->worlds[claimDeep] = target;
        end.End();
    }
    stills_.done_.notify_all();
    held_ = std::move(target);
    return Step::kReady;
}

std::shared_ptr<const Image> StillInput::DeriveImage(
    const std::function<bool(const Image&)>& fits,
    const std::function<void(const HostWorld& world, Image& image)>& make) const {
    std::lock_guard<std::mutex> lock(held_->derivedMutex);
    if (!held_->derived || !fits(*held_->derived)) {
        held_->derived.reset();  // its memory goes before the new one's is taken
        auto image = std::make_shared<Image>();
        make(held_->world, *image);
        held_->derived = std::move(image);
    }
    return held_->derived;
}

bool StillInput::Finish(std::string& error) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(stills_.mutex_);
            StillCache::Entry& entry = stills_.entries_[path_];
            stills_.done_.wait(lock, [&] {
                return std::none_of(entry.decoding.begin(), entry.decoding.end(),
                                    [this](const StillCache::Claim& c) { return c.id == busyId_; });
            });
            const std::shared_ptr<StillWorld>& world = entry.worlds[busyDeep_];
            if (world && world->version == busyId_) {
                held_ = world;
                return true;
            }
        }
        // That decode failed, or a newer version overtook it.
        const Step step = Start(path_, *check_, error);
        if (step != Step::kBusy) return step == Step::kReady;
    }
}

}  // namespace quellith::host
