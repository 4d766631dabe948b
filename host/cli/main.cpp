// quellith: a stand-in host that drives the effect plug-in outside the
// compositing application.
//   quellith info [PLUGIN]
//   quellith render --layer SHAPE [--source BACKGROUND] --out OUT [options]
//   quellith farm slurm|status ...   (Linux: a sequence on a Slurm cluster)
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include "farm/farm_command.h"
#endif
#include "cli/info.h"
#include "core/plugin_host.h"
#include "core/render_options.h"
#include "render/render_job.h"

#if defined(_WIN32)
#include "core/utf8.h"
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using namespace quellith::host;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: quellith info [PLUGIN]\n"
    "       quellith render --layer SHAPE [--source BACKGROUND] --out OUT [options]\n"
    "       quellith render --help   (lists every option with its range)\n"
#if !defined(_WIN32)
    "       quellith farm slurm|status ...   (quellith farm --help)\n"
#endif
    ;

int Fail(const std::string& message, int code) {
    std::fprintf(stderr, "quellith: %s\n", message.c_str());
    return code;
}

// Every frame allocates and frees the same large buffers. Keep freed memory
// in the process for the next frame (blocks up to 32 MiB from the heap, the
// heap never trimmed, one heap shared by the workers), rather than handing
// it back and paying a page fault per 4 KiB to take it again.
void KeepFreedMemoryForLaterFrames() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_ARENA_MAX, 1);
#endif
}

std::unique_ptr<Plugin> LoadPlugin(std::string path) {
    if (path.empty()) path = DefaultPluginPath();
    if (path.empty()) throw HostError("cannot find the plug-in beside this program; give its path");
    return Plugin::Load(path);
}

int Run(const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? kExitUsage : 0;
    }
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "info") {
        if (rest.size() > 1) return Fail("info takes at most one plug-in path", kExitUsage);
        auto plugin = LoadPlugin(rest.empty() ? std::string() : rest[0]);
        std::fputs(InfoText(*plugin).c_str(), stdout);
        return 0;
    }
    if (command == "render") {
        auto plugin = LoadPlugin(FindPluginOption(rest));
        RenderOptions options;
        std::string error;
        if (!ParseRenderOptions(*plugin, rest, options, error)) return Fail(error, kExitUsage);
        if (options.help) {
            std::fputs(RenderUsage(*plugin).c_str(), stdout);
            return 0;
        }
        if (options.haveFrames) KeepFreedMemoryForLaterFrames();
        if (!RunRender(*plugin, options, error)) return Fail(error, kExitFailure);
        return 0;
    }
#if !defined(_WIN32)
    if (command == "farm") return RunFarm(rest);
#endif
    std::fputs(kUsage, stderr);
    return Fail("unknown command \"" + command + "\"", kExitUsage);
}

int Main(const std::vector<std::string>& args) {
    try {
        return Run(args);
    } catch (const HostError& e) {
        return Fail(e.what(), kExitFailure);
    } catch (const std::exception& e) {
        return Fail(std::string("unexpected failure: ") + e.what(), kExitFailure);
    }
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(Narrow(argv[i]));
    return Main(args);
}
#else
int main(int argc, char** argv) { return Main(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
