#include "render/render_job.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/frame_pattern.h"
#include "core/memory_budget.h"
#include "io/destination.h"
#include "io/image_io.h"
#include "io/output_file.h"
#include "render/still_cache.h"

#if defined(_WIN32)
#include <io.h>
#define QUELLITH_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define QUELLITH_ISATTY(fd) isatty(fd)
#endif

namespace quellith::host {

namespace {

// One input layer of a frame (the layer or the source): a still of a
// sequence comes from the run's StillCache; any other input is decoded into
// the worker's own world for each frame.
class LayerInput {
  public:
    using Step = StillInput::Step;
    explicit LayerInput(StillCache* stills) {
        if (stills) still_.emplace(*stills);
    }
    // As StillInput: kBusy (stills only) asks for Finish.
    Step Start(const std::string& path, const InputCheck& check, std::string& error) {
        if (still_) return still_->Start(path, check, error);
        return DecodeWorld(path, check, decoded_, error) ? Step::kReady : Step::kFailed;
    }
    bool Finish(std::string& error) { return still_->Finish(error); }
    const HostWorld& world() const { return still_ ? still_->world() : decoded_; }
    bool deep() const { return still_ ? still_->deep() : decoded_.deep(); }
    // Null for an input the worker decodes itself.
    const StillInput* still() const { return still_ ? &*still_ : nullptr; }

  private:
    HostWorld decoded_;
    std::optional<StillInput> still_;
};

// Everything one worker needs for a frame, kept across its frames so that
// memory is allocated once and reused.
struct WorkerFrame {
    // Null for inputs the worker decodes itself.
    WorkerFrame(StillCache* layerStills, StillCache* sourceStills)
        : layer(layerStills), source(sourceStills) {}
    Image outImage, background, sourceAtDepth;
    LayerInput layer, source;
    HostWorld output;
    // A still source scaled once for all workers, held for this frame.
    std::shared_ptr<const Image> sharedBackground;
};

// The source as the effect saw it, at the render's depth, scaled to the
// frame held in `worker.outImage`: for a still source, once per version of the
// file for the whole run; else for this frame, into the worker's buffers.
const Image& ScaleBackground(WorkerFrame& worker) {
    const Image& frame = worker.outImage;
    const auto scale = [&frame](const HostWorld& source, Image& atDepth, Image& out) {
        WorldToImage(source, atDepth);
        ResizeImage(atDepth, frame.width, frame.height, out);
    };
    const auto fits = [&frame](const Image& image) {
        return image.width == frame.width && image.height == frame.height &&
               image.bits == frame.bits;
    };
    if (const StillInput* still = worker.source.still()) {
        worker.sharedBackground.reset();
        worker.sharedBackground =
            still->DeriveImage(fits, [&](const HostWorld& source, Image& out) {
                Image atDepth;
                scale(source, atDepth, out);
            });
        return *worker.sharedBackground;
    }
    scale(worker.source.world(), worker.sourceAtDepth, worker.background);
    return worker.background;
}

// What one frame may take, and what it takes, in memory.
struct FrameBudget {
    uint64_t bytes = UINT64_MAX;  // this frame's share of the run's budget
    bool fromOption = false;      // the share comes from --max-memory
};

bool UltraQuality(const RenderOptions& options) {
    return options.values.size() > std::size_t(PARAM_QUALITY) &&
           options.values[PARAM_QUALITY].u.pd.value >= QUALITY_ULTRA;
}

// Refuses, before decoding, a frame whose estimate exceeds the budget.
class MemoryGuard {
  public:
    MemoryGuard(const RenderOptions& options, const FrameBudget& budget)
        : options_(options), budget_(budget) {
        in_.ultra = UltraQuality(options);
        in_.overSource = options.overSource;
    }
    // Takes the layer's size and bits; false with the reason when the frame
    // no longer fits.
    bool AdmitLayer(int width, int height, int bits, std::string& error) {
        in_.width = width, in_.height = height;
        in_.depth = options_.depth ? options_.depth : bits;
        return Fits(error);
    }
    // The same for the source's size.
    bool AdmitSource(int width, int height, std::string& error) {
        in_.sourceWidth = width, in_.sourceHeight = height;
        return Fits(error);
    }

  private:
    bool Fits(std::string& error) {
        const uint64_t need = EstimateFrameBytes(in_);
        if (need <= budget_.bytes) return true;
        std::string size = std::to_string(in_.width) + " x " + std::to_string(in_.height);
        if (in_.sourceWidth)
            size += " with a " + std::to_string(in_.sourceWidth) + " x " +
                    std::to_string(in_.sourceHeight) + " source";
        error = size + " at " + std::to_string(in_.depth) + " bits" +
                (in_.ultra ? " and Ultra quality" : "") + " needs about " + FormatBytes(need) +
                ", more than the " + FormatBytes(budget_.bytes) +
                (budget_.fromOption ? " --max-memory allows" : " of memory available");
        return false;
    }
    const RenderOptions& options_;
    FrameBudget budget_;
    FrameMemoryInput in_;
};

// A single frame's source, decoded on a thread of its own while the frame's
// thread decodes the layer. The source's header check waits until the
// layer's header has been admitted (the source takes the layer's depth, and
// the memory estimate needs both sizes) and refuses when the layer failed,
// so that a failing frame still fails on its layer first and takes no
// memory for its source; what the two threads share is handed over under
// the lock.
class SourceAlongside {
  public:
    SourceAlongside() = default;
    SourceAlongside(const SourceAlongside&) = delete;
    SourceAlongside& operator=(const SourceAlongside&) = delete;
    ~SourceAlongside() { Stop(); }
    // Releases the thread (as a failed layer would) and waits for it; what
    // it threw is dropped.
    void Stop() noexcept {
        LayerFailed();
        if (thread_.joinable()) thread_.join();
    }
    // Runs `decode` on a new thread; false when no thread can be had (the
    // caller then decodes the source itself, after the layer).
    bool Start(std::function<void()> decode) {
        try {
            thread_ = std::thread([this, decode = std::move(decode)] {
                try {
                    decode();
                } catch (...) {
                    thrown_ = std::current_exception();
                }
                SourceDecided(false);  // a source that failed before its check
            });
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }
    // From the layer's side: its header is admitted with this depth, or the
    // layer failed. Only the first word counts.
    void LayerAdmitted(bool deep) { SetLayer(deep ? kDeep : kAdmitted); }
    void LayerFailed() { SetLayer(kFailed); }
    // From the source's check: waits for the layer's word; false when the
    // layer failed.
    bool WaitForLayer(bool& deep) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return layer_ != kPending; });
        deep = layer_ == kDeep;
        return layer_ != kFailed;
    }
    // From the source's side: its size is admitted, or it failed. Only the
    // first word counts.
    void SourceDecided(bool admitted) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (source_ != kPending) return;
            source_ = admitted ? kAdmitted : kFailed;
        }
        changed_.notify_all();
    }
    // True once the source's size is admitted, false when it failed.
    bool WaitForSource() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return source_ != kPending; });
        return source_ == kAdmitted;
    }
    // Waits for the decode to end (at once when none was started) and
    // throws again what it threw.
    void Join() {
        if (!thread_.joinable()) return;
        thread_.join();
        if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    }

  private:
    enum Word { kPending, kAdmitted, kDeep, kFailed };
    void SetLayer(Word word) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (layer_ != kPending) return;
            layer_ = word;
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    Word layer_ = kPending, source_ = kPending;
    std::exception_ptr thrown_;
    std::thread thread_;
};

bool RenderOne(const Plugin& plugin, const RenderOptions& options, int frame, bool sequence,
               const FrameBudget& budget, WorkerFrame& worker, DeadTemporaries& leftovers,
               std::string& error) {
    const std::string layerPath = sequence ? FramePath(options.layer, frame) : options.layer;
    const std::string sourcePath = sequence ? FramePath(options.source, frame) : options.source;
    // A single frame's --out has no frame field, but "%%" in it is a "%" too.
    const std::string outPath = FramePath(options.out, frame);
    // What a killed run left while writing this frame goes first, also when
    // the frame is there already and skipped.
    leftovers.RemoveFor(outPath);
    // Outputs are only ever renamed into place complete, so one that exists
    // is a finished frame.
    std::error_code ignored;
    if (options.skipExisting && std::filesystem::exists(std::filesystem::u8path(outPath), ignored))
        return true;

    // Before anything is read or rendered: the frame's file never takes the
    // place of a device, a FIFO or one of its own inputs.
    std::string why;
    if (!CheckDestination(outPath,
                          {{"the layer", layerPath},
                           {"the source", options.source.empty() ? std::string() : sourcePath}},
                          why)) {
        error = "cannot write " + outPath + ": " + why;
        return false;
    }
    MemoryGuard guard(options, budget);
    // Files are decoded row by row straight into the worlds, at the render's
    // depth: the layer's own unless --depth says otherwise. A still (a path
    // without a frame number) is decoded once for the run and shared by its
    // workers, and again when the file changes; while another worker decodes
    // the still layer, this one gets on with the source. A single frame
    // decodes its source on a second thread while this one decodes the layer.
    bool layerRefused = false, sourceRefused = false;
    const bool hasSource = !options.source.empty();
    SourceAlongside side;
    const InputCheck layerCheck = [&](int width, int height, int bits, bool& deep,
                                      std::string& refusal) {
        if (!guard.AdmitLayer(width, height, bits, refusal)) {
            layerRefused = true;
            return false;
        }
        deep = (options.depth ? options.depth : bits) == 16;
        side.LayerAdmitted(deep);
        return true;
    };
    const auto layerFailed = [&] {
        error = (layerRefused ? "cannot render " : "cannot read layer ") + layerPath + ": " + why;
        return false;
    };
    // The source takes the layer's depth.
    const auto admitSource = [&](int width, int height, bool layerDeep, bool& sourceDeep,
                                 std::string& refusal) {
        if (!guard.AdmitSource(width, height, refusal)) {
            sourceRefused = true;
            return false;
        }
        sourceDeep = layerDeep;
        return true;
    };
    std::string sourceWhy;
    LayerInput::Step sourceStep = LayerInput::Step::kReady;
    bool outputReady = false;
    const InputCheck sourceCheckAlongside = [&](int width, int height, int, bool& sourceDeep,
                                                std::string& refusal) {
        bool layerDeep = false;
        const bool admitted = side.WaitForLayer(layerDeep) &&
                              admitSource(width, height, layerDeep, sourceDeep, refusal);
        side.SourceDecided(admitted);
        return admitted;
    };
    // Declared after everything the source's thread uses, so that however
    // this frame ends, that thread ends before they go.
    struct StopAtEnd {
        SourceAlongside& side;
        ~StopAtEnd() { side.Stop(); }
    } stopAtEnd{side};
    const bool alongside = !sequence && hasSource && side.Start([&] {
        sourceStep = worker.source.Start(sourcePath, sourceCheckAlongside, sourceWhy);
    });
    const LayerInput::Step layerStep = worker.layer.Start(layerPath, layerCheck, why);
    if (layerStep == LayerInput::Step::kFailed) {
        side.Stop();
        return layerFailed();
    }
    bool deep = worker.layer.deep();
    if (alongside) {
        side.LayerAdmitted(deep);
        // The output's fresh memory is filled while the source is still
        // decoding, once the source's size has been admitted.
        if (side.WaitForSource()) {
            worker.output.Allocate(worker.layer.world().def.width, worker.layer.world().def.height,
                                   deep);
            outputReady = true;
        }
        side.Join();
    } else {
        const InputCheck sourceCheck = [&](int width, int height, int, bool& sourceDeep,
                                           std::string& refusal) {
            return admitSource(width, height, deep, sourceDeep, refusal);
        };
        if (hasSource) sourceStep = worker.source.Start(sourcePath, sourceCheck, sourceWhy);
        if (layerStep == LayerInput::Step::kBusy) {
            if (!worker.layer.Finish(why)) return layerFailed();
            if (hasSource && worker.layer.deep() != deep) {  // the layer changed meanwhile
                deep = worker.layer.deep();
                sourceRefused = false;
                sourceStep = worker.source.Start(sourcePath, sourceCheck, sourceWhy);
            }
        }
    }
    if (sourceStep == LayerInput::Step::kFailed ||
        (sourceStep == LayerInput::Step::kBusy && !worker.source.Finish(sourceWhy))) {
        error = (sourceRefused ? "cannot render " + layerPath + ": "
                               : "cannot read source " + sourcePath + ": ") +
                sourceWhy;
        return false;
    }
    if (!outputReady)
        worker.output.Allocate(worker.layer.world().def.width, worker.layer.world().def.height,
                               deep);

    FrameRequest request;
    request.layer = &worker.layer.world();
    request.source = hasSource ? &worker.source.world() : nullptr;
    request.output = &worker.output;
    request.values = &options.values;
    request.time = frame;
    request.timeStep = 1;
    request.timeScale = kTimeScale;
    const FrameResult result = RenderFrame(plugin, request);
    const std::string where = sequence ? " (frame " + std::to_string(frame) + ")" : "";
    if (result.err != PF_Err_NONE) {
        error = "the effect failed with error " + std::to_string(result.err) + where;
        return false;
    }
    if (result.checkouts != result.checkins) {
        error = "the effect checked out the Source Layer " + std::to_string(result.checkouts) +
                " times but checked it in " + std::to_string(result.checkins) + " times" + where;
        return false;
    }
    if (!worker.output.PaddingIntact()) {
        error = "the effect wrote past the end of an output row" + where;
        return false;
    }

    WriteSettings settings;
    if (options.pngCompression >= 0) settings.pngCompression = options.pngCompression;
    bool written;
    if (options.overSource && hasSource) {
        WorldToImage(worker.output, worker.outImage);
        CompositeOver(worker.outImage, ScaleBackground(worker));
        written = WriteImageAtomic(outPath, worker.outImage, why, settings);
    } else {
        RowSource rows;
        rows.width = worker.output.def.width, rows.height = worker.output.def.height;
        rows.bits = deep ? 16 : 8;
        rows.row = [&worker](int y, uint16_t* rgba) { WorldRowToFile(worker.output, y, rgba); };
        if (!deep)
            rows.row8 = [&worker](int y, uint8_t* rgba) {
                WorldRowToFile8(worker.output, y, rgba);
            };
        written = WriteRowsAtomic(outPath, rows, why, settings);
    }
    if (!written) {
        error = "cannot write " + outPath + ": " + why;
        return false;
    }
    return true;
}

// Frames done, frames per second and time left, redrawn on one line.
class Progress {
  public:
    Progress(int total, bool enabled)
        : total_(total), enabled_(enabled), start_(std::chrono::steady_clock::now()) {}
    void Update(int done) {
        if (!enabled_) return;
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const double fps = secs > 0 ? done / secs : 0.0;
        const int left = fps > 0 ? int((total_ - done) / fps + 0.5) : 0;
        constexpr int kWidth = 30;
        const int filled = total_ ? done * kWidth / total_ : kWidth;
        std::string bar(std::size_t(filled), '#');
        bar.resize(kWidth, '.');
        std::fprintf(stderr, "\r[%s] %d/%d frames  %.1f fps  %d:%02d left ", bar.c_str(), done,
                     total_, fps, left / 60, left % 60);
        std::fflush(stderr);
    }
    void Finish() {
        if (enabled_) std::fputc('\n', stderr);
    }

  private:
    int total_;
    bool enabled_;
    std::chrono::steady_clock::time_point start_;
};

// Renders one frame; a failure of any kind, running out of memory
// included, comes back as one line in `error`.
bool RenderOneReporting(const Plugin& plugin, const RenderOptions& options, int frame,
                        bool sequence, const FrameBudget& budget, WorkerFrame& buffers,
                        DeadTemporaries& leftovers, std::string& error) {
    const std::string where = sequence ? " (frame " + std::to_string(frame) + ")" : "";
    try {
        return RenderOne(plugin, options, frame, sequence, budget, buffers, leftovers, error);
    } catch (const std::bad_alloc&) {
        error = "out of memory" + where;
    } catch (const std::exception& e) {
        error = std::string("unexpected failure: ") + e.what() + where;
    }
    return false;
}

// The estimate for the sequence's first frame, from the files' headers; 0
// when they cannot be read (the frame then fails on its own).
uint64_t FirstFrameEstimate(const RenderOptions& options) {
    FrameMemoryInput in;
    int bits = 8;
    std::string ignored;
    if (!ProbeImage(FramePath(options.layer, options.firstFrame), in.width, in.height, bits,
                    ignored))
        return 0;
    in.depth = options.depth ? options.depth : bits;
    if (!options.source.empty() && !ProbeImage(FramePath(options.source, options.firstFrame),
                                               in.sourceWidth, in.sourceHeight, bits, ignored))
        return 0;
    in.ultra = UltraQuality(options);
    in.overSource = options.overSource;
    return EstimateFrameBytes(in);
}

}  // namespace

bool RunRender(const Plugin& plugin, const RenderOptions& options, std::string& error) {
    std::string why;
    if (!CanWriteFormat(options.out, why)) {
        error = "cannot write " + options.out + ": " + why;
        return false;
    }
    FrameBudget budget;
    budget.bytes = MemoryBudget(options.maxMemory);
    budget.fromOption = options.maxMemory && budget.bytes == options.maxMemory;
    DeadTemporaries leftovers;
    if (!options.haveFrames) {
        WorkerFrame buffers(nullptr, nullptr);
        return RenderOneReporting(plugin, options, 0, false, budget, buffers, leftovers, error);
    }

    const int first = options.firstFrame, count = options.lastFrame - options.firstFrame + 1;
    int jobs = options.jobs;
    if (jobs <= 0) jobs = int(std::max(1u, std::thread::hardware_concurrency()));
    jobs = std::min(jobs, count);
    // No more frames in flight than the memory holds; each gets its share.
    if (jobs > 1) jobs = FramesThatFit(budget.bytes, FirstFrameEstimate(options), jobs);
    budget.bytes /= uint64_t(jobs);

    // Stills are decoded once for the run and shared by the workers.
    StillCache stills;
    StillCache* layerStills = HasFramePattern(options.layer) ? nullptr : &stills;
    StillCache* sourceStills = HasFramePattern(options.source) ? nullptr : &stills;
    std::atomic<int> next{0}, done{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;  // guards `error` and the progress line
    Progress progress(count, QUELLITH_ISATTY(2) != 0);
    auto fail = [&](const std::string& why) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failed.exchange(true)) error = why;
    };
    auto worker = [&] {
        try {
            WorkerFrame buffers(layerStills, sourceStills);
            for (;;) {
                if (failed) return;
                const int i = next++;
                if (i >= count) return;
                std::string why;
                if (!RenderOneReporting(plugin, options, first + i, true, budget, buffers,
                                        leftovers, why)) {
                    fail(why);
                    return;
                }
                const int d = ++done;
                std::lock_guard<std::mutex> lock(mutex);
                progress.Update(d);
            }
        } catch (const std::exception&) {  // not even room for the message
            failed = true;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < jobs; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::exception& e) {  // no thread, or no memory for one
            const std::string reason =
                dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what();
            fail("cannot start thread " + std::to_string(t + 1) + " of " + std::to_string(jobs) +
                 " (" + reason + "); try a smaller --jobs");
            break;
        }
    }
    if (!failed) worker();
    for (std::thread& t : threads) t.join();
    progress.Finish();
    if (failed && error.empty()) error = "out of memory";
    return !failed;
}

}  // namespace quellith::host
