#include "render/input_world.h"

#include <algorithm>
#include <utility>

namespace quellith::host {

bool InputWorld::Load(const std::string& path, const InputCheck& check, std::string& error) {
    RowSink rows;
    rows.begin = [&](int w, int h, int bits, std::string& e) {
        bool deep = false;
        if (!check(w, h, bits, deep, e)) return false;
        width_ = w, height_ = h, bits_ = bits;
        ++version_;
        world_.Allocate(w, h, deep);
        return true;
    };
    rows.row = [this](int y, const uint16_t* rgba) { RowToWorld(rgba, bits_, world_, y); };
    rows.row8 = [this](int y, const uint8_t* rgba) { Row8ToWorld(rgba, world_, y); };

    FileStamp stamp = path_ == path ? stamp_ : FileStamp{};
    path_.clear();  // until the world is known to hold the file
    bool unchanged = false;
    if (!ReadImageRowsIfChanged(path, stamp, unchanged, rows, error)) return false;
    if (unchanged) {
        bool deep = false;
        if (!check(width_, height_, bits_, deep, error)) return false;
        if (deep != world_.deep()) {  // the same file, wanted at the other depth
            stamp = FileStamp{};
            if (!ReadImageRowsIfChanged(path, stamp, unchanged, rows, error)) return false;
        }
    }
    path_ = path;
    stamp_ = stamp;
    return true;
}

uint64_t StillWorlds::decodes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return decodes_;
}

const StillWorlds::Claim* StillWorlds::Entry::Find(const FileStamp& s, bool deep) const {
    for (const Claim& claim : decoding)
        if (claim.deep == deep && claim.stamp.Same(s)) return &claim;
    return nullptr;
}

// Ends a worker's claim on a decode however its load ends, so that workers
// waiting for it never wait for a decode that failed or threw.
class StillWorlds::ClaimEnd {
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

SharedInput::Step SharedInput::Take(StillWorlds::Entry& entry, const FileStamp& stamp, bool deep) {
    if (entry.stamp.Same(stamp) && entry.worlds[deep]) {
        held_ = entry.worlds[deep];
        return Step::kReady;
    }
    if (const StillWorlds::Claim* claim = entry.Find(stamp, deep)) {
        busyId_ = claim->id, busyDeep_ = deep;
        return Step::kBusy;
    }
    return Step::kFailed;
}

SharedInput::Step SharedInput::Start(const std::string& path, const InputCheck& check,
                                     std::string& error) {
    held_.reset();  // a world no longer wanted is freed now, or its memory reused below
    path_ = path, check_ = &check;
    StillWorlds& s = stills_;
    StillWorlds::Entry* entry;
    FileStamp stamp;  // the version last decoded; then the opened file's
    int width, height, bits;
    {
        std::lock_guard<std::mutex> lock(s.mutex_);
        entry = &s.entries_[path];
        stamp = entry->stamp;
        width = entry->width, height = entry->height, bits = entry->bits;
    }

    // The decode this worker makes, if it makes one.
    std::shared_ptr<StillWorld> target;
    uint64_t claim = 0;
    bool claimDeep = false;
    StillWorlds::ClaimEnd end(s.mutex_, s.done_, entry->decoding, claim);
    // Set when, once the file is open, another worker's world or decode of
    // it turns up: the read then stops before any pixel.
    Step found = Step::kFailed;
    RowSink rows;
    rows.begin = [&](int w, int h, int b, std::string& e) {
        bool deep = false;
        if (!check(w, h, b, deep, e)) return false;
        {
            std::lock_guard<std::mutex> lock(s.mutex_);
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
            claim = target->version = ++s.decodes_;
            entry->decoding.push_back({claim, stamp, deep});
        }
        claimDeep = deep;
        width = w, height = h, bits = b;
        target->world.Allocate(w, h, deep);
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
            std::lock_guard<std::mutex> lock(s.mutex_);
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
        std::lock_guard<std::mutex> lock(s.mutex_);
        if (!entry->stamp.Same(stamp)) {
            entry->stamp = stamp;
            entry->width = width, entry->height = height, entry->bits = bits;
            entry->worlds[0].reset(), entry->worlds[1].reset();
        }
        entry->worlds[claimDeep] = target;
        end.End();
    }
    s.done_.notify_all();
    held_ = std::move(target);
    return Step::kReady;
}

std::shared_ptr<const Image> SharedInput::Derived(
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

bool SharedInput::Finish(std::string& error) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(stills_.mutex_);
            StillWorlds::Entry& entry = stills_.entries_[path_];
            stills_.done_.wait(lock, [&] {
                return std::none_of(
                    entry.decoding.begin(), entry.decoding.end(),
                    [this](const StillWorlds::Claim& c) { return c.id == busyId_; });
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
