#include "render/render_job.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "core/frame_pattern.h"
#include "core/memory_budget.h"
#include "io/image_io.h"
#include "render/input_world.h"

#if defined(_WIN32)
#include <io.h>
#define QUELLITH_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define QUELLITH_ISATTY(fd) isatty(fd)
#endif

namespace quellith::host {

namespace {

// An input of a frame: a still of a sequence comes from the run's shared
// stills; any other input is decoded into the worker's own world.
class FrameInput {
  public:
    using Step = SharedInput::Step;
    explicit FrameInput(StillWorlds* stills) {
        if (stills) shared_.emplace(*stills);
    }
    // As SharedInput: kBusy (shared stills only) asks for Finish.
    Step Start(const std::string& path, const InputCheck& check, std::string& error) {
        if (shared_) return shared_->Start(path, check, error);
        return own_.Load(path, check, error) ? Step::kReady : Step::kFailed;
    }
    bool Finish(std::string& error) { return shared_->Finish(error); }
    const HostWorld& world() const { return shared_ ? shared_->world() : own_.world(); }
    bool deep() const { return shared_ ? shared_->deep() : own_.world().deep(); }
    uint64_t version() const { return own_.version(); }
    // Null for an input the worker decodes itself.
    const SharedInput* shared() const { return shared_ ? &*shared_ : nullptr; }

  private:
    InputWorld own_;
    std::optional<SharedInput> shared_;
};

// Everything one worker needs for a frame, kept across its frames so that
// memory is allocated once and reused.
struct FrameBuffers {
    // Null for inputs the worker decodes itself.
    FrameBuffers(StillWorlds* layerStills, StillWorlds* sourceStills)
        : layer(layerStills), source(sourceStills) {}
    Image outImage, background, sourceAtDepth;
    FrameInput layer, source;
    HostWorld output;
    // The source world's version that `background` was scaled from, for a
    // source the worker decodes itself.
    uint64_t backgroundOf = 0;
    // A still source scaled once for all workers, held for this frame.
    std::shared_ptr<const Image> sharedBackground;
};

// The source as the effect saw it, at the render's depth, scaled to the
// frame held in `b.outImage`: for a still source, once per version of the
// file for the whole run; else once for the frames of this worker that keep
// the same world.
const Image& Background(FrameBuffers& b) {
    const Image& frame = b.outImage;
    const auto scale = [&frame](const HostWorld& source, Image& atDepth, Image& out) {
        WorldToImage(source, atDepth);
        ResizeImage(atDepth, frame.width, frame.height, out);
    };
    const auto fits = [&frame](const Image& image) {
        return image.width == frame.width && image.height == frame.height &&
               image.bits == frame.bits;
    };
    if (const SharedInput* shared = b.source.shared()) {
        b.sharedBackground.reset();
        b.sharedBackground = shared->Derived(fits, [&](const HostWorld& source, Image& out) {
            Image atDepth;
            scale(source, atDepth, out);
        });
        return *b.sharedBackground;
    }
    if (b.backgroundOf != b.source.version() || !fits(b.background)) {
        b.backgroundOf = 0;  // until it is whole
        scale(b.source.world(), b.sourceAtDepth, b.background);
        b.backgroundOf = b.source.version();
    }
    return b.background;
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
    ImageCheck Layer() {
        return [this](int w, int h, int bits, std::string& error) {
            in_.width = w, in_.height = h;
            in_.depth = options_.depth ? options_.depth : bits;
            return Fits(error);
        };
    }
    ImageCheck Source() {
        return [this](int w, int h, int, std::string& error) {
            in_.sourceWidth = w, in_.sourceHeight = h;
            return Fits(error);
        };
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

bool RenderOne(const Plugin& plugin, const RenderOptions& options, int frame, bool sequence,
               const FrameBudget& budget, FrameBuffers& b, std::string& error) {
    const std::string layerPath = sequence ? FramePath(options.layer, frame) : options.layer;
    const std::string sourcePath = sequence ? FramePath(options.source, frame) : options.source;
    const std::string outPath = sequence ? FramePath(options.out, frame) : options.out;
    // Outputs are only ever renamed into place complete, so one that exists
    // is a finished frame.
    std::error_code ignored;
    if (options.skipExisting && std::filesystem::exists(std::filesystem::u8path(outPath), ignored))
        return true;

    std::string why;
    MemoryGuard guard(options, budget);
    // Files are decoded row by row straight into the worlds, at the render's
    // depth: the layer's own unless --depth says otherwise. A still (a path
    // without a frame number) is decoded once for the run and shared by its
    // workers, and again when the file changes; while another worker decodes
    // the still layer, this one gets on with the source.
    bool layerRefused = false, sourceRefused = false;
    const InputCheck layerCheck = [&](int w, int h, int bits, bool& deep, std::string& e) {
        if (!guard.Layer()(w, h, bits, e)) {
            layerRefused = true;
            return false;
        }
        deep = (options.depth ? options.depth : bits) == 16;
        return true;
    };
    const auto layerFailed = [&] {
        error = (layerRefused ? "cannot render " : "cannot read layer ") + layerPath + ": " + why;
        return false;
    };
    const FrameInput::Step layerStep = b.layer.Start(layerPath, layerCheck, why);
    if (layerStep == FrameInput::Step::kFailed) return layerFailed();
    bool deep = b.layer.deep();
    const bool hasSource = !options.source.empty();
    const InputCheck sourceCheck = [&](int w, int h, int bits, bool& sourceDeep, std::string& e) {
        if (!guard.Source()(w, h, bits, e)) {
            sourceRefused = true;
            return false;
        }
        sourceDeep = deep;
        return true;
    };
    std::string sourceWhy;
    FrameInput::Step sourceStep = FrameInput::Step::kReady;
    if (hasSource) sourceStep = b.source.Start(sourcePath, sourceCheck, sourceWhy);
    if (layerStep == FrameInput::Step::kBusy) {
        if (!b.layer.Finish(why)) return layerFailed();
        if (hasSource && b.layer.deep() != deep) {  // the layer changed meanwhile
            deep = b.layer.deep();
            sourceRefused = false;
            sourceStep = b.source.Start(sourcePath, sourceCheck, sourceWhy);
        }
    }
    if (sourceStep == FrameInput::Step::kFailed ||
        (sourceStep == FrameInput::Step::kBusy && !b.source.Finish(sourceWhy))) {
        error = (sourceRefused ? "cannot render " + layerPath + ": "
                               : "cannot read source " + sourcePath + ": ") +
                sourceWhy;
        return false;
    }
    b.output.Allocate(b.layer.world().def.width, b.layer.world().def.height, deep);

    FrameRequest request;
    request.layer = &b.layer.world();
    request.source = hasSource ? &b.source.world() : nullptr;
    request.output = &b.output;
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
    if (!b.output.PaddingIntact()) {
        error = "the effect wrote past the end of an output row" + where;
        return false;
    }

    WriteSettings settings;
    if (options.pngCompression >= 0) settings.pngCompression = options.pngCompression;
    bool written;
    if (options.overSource && hasSource) {
        WorldToImage(b.output, b.outImage);
        CompositeOver(b.outImage, Background(b));
        written = WriteImageAtomic(outPath, b.outImage, why, settings);
    } else {
        RowSource rows;
        rows.width = b.output.def.width, rows.height = b.output.def.height;
        rows.bits = deep ? 16 : 8;
        rows.row = [&b](int y, uint16_t* rgba) { WorldRowToFile(b.output, y, rgba); };
        if (!deep) rows.row8 = [&b](int y, uint8_t* rgba) { WorldRowToFile8(b.output, y, rgba); };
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
                        bool sequence, const FrameBudget& budget, FrameBuffers& buffers,
                        std::string& error) {
    const std::string where = sequence ? " (frame " + std::to_string(frame) + ")" : "";
    try {
        return RenderOne(plugin, options, frame, sequence, budget, buffers, error);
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
    if (!options.haveFrames) {
        FrameBuffers buffers(nullptr, nullptr);
        return RenderOneReporting(plugin, options, 0, false, budget, buffers, error);
    }

    const int first = options.firstFrame, count = options.lastFrame - options.firstFrame + 1;
    int jobs = options.jobs;
    if (jobs <= 0) jobs = int(std::max(1u, std::thread::hardware_concurrency()));
    jobs = std::min(jobs, count);
    // No more frames in flight than the memory holds; each gets its share.
    if (jobs > 1) jobs = FramesThatFit(budget.bytes, FirstFrameEstimate(options), jobs);
    budget.bytes /= uint64_t(jobs);

    // Stills are decoded once for the run and shared by the workers.
    StillWorlds stills;
    StillWorlds* layerStills = HasFramePattern(options.layer) ? nullptr : &stills;
    StillWorlds* sourceStills = HasFramePattern(options.source) ? nullptr : &stills;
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
            FrameBuffers buffers(layerStills, sourceStills);
            for (;;) {
                if (failed) return;
                const int i = next++;
                if (i >= count) return;
                std::string why;
                if (!RenderOneReporting(plugin, options, first + i, true, budget, buffers, why)) {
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
