/*
 * Renders one frame or a numbered range, carrying each frame from image files through the effect
 * and back to an image file. In a range, the calling thread and its helpers draw frame numbers
 * from one atomic counter, so a slow frame holds up only its own thread. Each thread reuses its
 * own buffers, while the plug-in and options are shared as const. The first failure sets a flag
 * that stops threads from taking further frames, and its message is the one the caller gets.
 */
#include "render_job.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "image_io.h"

#if defined(_WIN32)
#include <io.h>
#define QUELLITH_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define QUELLITH_ISATTY(fd) isatty(fd)
#endif

namespace quellith::host {

namespace {

// Everything one worker needs for a frame, kept across its frames so that
// memory is allocated once and reused.
struct FrameBuffers {
    // RenderOne overwrites these without a lock, so two threads must not share a set.
    Image layerImage, sourceImage, outImage, background, sourceAtDepth;
    HostWorld layer, source, output;
};

bool RenderOne(const Plugin& plugin, const RenderOptions& options, int frame, bool sequence,
               FrameBuffers& b, std::string& error) {
    // In a sequence, a path with no frame number comes out the same for each frame, so a still
    // layer or source serves the whole range. A single frame uses its paths as typed, without
    // turning %% into %.
    const std::string layerPath = sequence ? FramePath(options.layer, frame) : options.layer;
    const std::string sourcePath = sequence ? FramePath(options.source, frame) : options.source;
    const std::string outPath = sequence ? FramePath(options.out, frame) : options.out;
    // Outputs are only ever renamed into place complete, so one that exists
    // is a finished frame.
    std::error_code ignored;
    if (options.skipExisting && std::filesystem::exists(std::filesystem::u8path(outPath), ignored))
        return true;

    std::string why;
    if (!ReadImage(layerPath, b.layerImage, why)) {
        error = "cannot read layer " + layerPath + ": " + why;
        return false;
    }
    const bool hasSource = !options.source.empty();
    if (hasSource && !ReadImage(sourcePath, b.sourceImage, why)) {
        error = "cannot read source " + sourcePath + ": " + why;
        return false;
    }
    // Zero means the layer's own depth; a 16-bit layer with --depth 8 renders at 8. The source is
    // converted to the same depth, whatever its file holds.
    const int depth = options.depth ? options.depth : b.layerImage.bits;
    const bool deep = depth == 16;
    ImageToWorld(b.layerImage, deep, b.layer);
    if (hasSource) ImageToWorld(b.sourceImage, deep, b.source);
    b.output.Allocate(b.layerImage.width, b.layerImage.height, deep);

    FrameRequest request;
    request.layer = &b.layer;
    request.source = hasSource ? &b.source : nullptr;
    request.output = &b.output;
    request.values = &options.values;
    // Time is the frame number itself, not its distance from firstFrame: frame 48 at 24 per second
    // is two seconds in, even if the range starts there.
    request.time = frame;
    request.timeStep = 1;
    request.timeScale = kTimeScale;
    const FrameResult result = RenderFrame(plugin, request);
    const std::string where = sequence ? " (frame " + std::to_string(frame) + ")" : "";
    if (result.err != PF_Err_NONE) {
        error = "the effect failed with error " + std::to_string(result.err) + where;
        return false;
    }
    // This check and the next come before the write, so a frame can fail and leave no file even
    // when the effect reported no error.
    if (result.checkouts != result.checkins) {
        error = "the effect checked out the Source Layer " + std::to_string(result.checkouts) +
                " times but checked it in " + std::to_string(result.checkins) + " times" + where;
        return false;
    }
    if (!b.output.PaddingIntact()) {
        error = "the effect wrote past the end of an output row" + where;
        return false;
    }

    WorldToImage(b.output, b.outImage);
    if (options.overSource && hasSource) {
        // The source as the effect saw it, at the render's depth, scaled to the frame.
        WorldToImage(b.source, b.sourceAtDepth);
        ResizeImage(b.sourceAtDepth, b.outImage.width, b.outImage.height, b.background);
        CompositeOver(b.outImage, b.background);
    }
    if (!WriteImageAtomic(outPath, b.outImage, why)) {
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
        // With 5 of 20 frames done in 10 seconds, fps is 0.5 and the 15 left need 30 seconds;
        // adding 0.5 rounds to the nearest second. The bar gets 5 * 30 / 20 = 7 marks.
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

}  // namespace

bool RunRender(const Plugin& plugin, const RenderOptions& options, std::string& error) {
    if (!options.haveFrames) {
        FrameBuffers buffers;
        return RenderOne(plugin, options, 0, false, buffers, error);
    }

    const int first = options.firstFrame, count = options.lastFrame - options.firstFrame + 1;
    int jobs = options.jobs;
    // hardware_concurrency may return 0 when the count is unknown, so one is the floor.
    if (jobs <= 0) jobs = int(std::max(1u, std::thread::hardware_concurrency()));
    jobs = std::min(jobs, count);

    std::atomic<int> next{0}, done{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;  // guards `error` and the progress line
    Progress progress(count, QUELLITH_ISATTY(2) != 0);
    auto worker = [&] {
        FrameBuffers buffers;
        for (;;) {
            if (failed) return;
            const int i = next++;
            if (i >= count) return;
            std::string why;
            bool ok;
            // An exception leaving a thread's function would end the program, so it becomes an
            // ordinary failure here.
            try {
                ok = RenderOne(plugin, options, first + i, true, buffers, why);
            } catch (const std::exception& e) {  // e.g. no memory for a frame
                ok = false;
                why = std::string("frame ") + std::to_string(first + i) + ": " + e.what();
            }
            if (!ok) {
                std::lock_guard<std::mutex> lock(mutex);
                // exchange returns the old value, so only the first thread to fail writes `error`;
                // the others may still finish the frame they hold.
                if (!failed.exchange(true)) error = why;
                return;
            }
            const int d = ++done;
            std::lock_guard<std::mutex> lock(mutex);
            progress.Update(d);
        }
    };
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread is a worker too; one job starts no thread.
    for (int t = 1; t < jobs; ++t) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();
    progress.Finish();
    return !failed;
}

}  // namespace quellith::host
