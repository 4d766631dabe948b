// Compares image files channel by channel, for the golden-frame and Wine
// tests: prints the largest difference of each pair and, for a pair over the
// tolerance, writes a diff image (each channel's difference, scaled up to be
// seen) named after the second file.
//   quellith_image_compare [--tolerance N | --host-steps N] [--diff-dir DIR]
//                          EXPECTED ACTUAL [EXPECTED ACTUAL ...]
// --tolerance is in the files' own units; --host-steps in steps of the
// host's scale: N at 8 bits, 2N in the 0-65535 scale at 16 bits (one host
// step of 1/32768 is two file steps of 1/65535).
// Exit status: 0 all within tolerance, 1 some over it, 2 unreadable or mismatched.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/host_world.h"
#include "io/image_io.h"

using quellith::host::Image;

namespace {

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// 0 within tolerance, 1 over, 2 on a read failure or mismatch.
int ComparePair(const std::string& expected, const std::string& actual, int tolerance,
                bool hostSteps, const std::string& diffDir) {
    Image a, b;
    std::string error;
    for (auto [path, img] : {std::pair<const std::string*, Image*>{&expected, &a}, {&actual, &b}}) {
        if (!quellith::host::ReadImage(*path, *img, error)) {
            std::printf("%s: cannot read %s: %s\n", actual.c_str(), path->c_str(), error.c_str());
            return 2;
        }
    }
    if (a.width != b.width || a.height != b.height || a.bits != b.bits) {
        std::printf("%s: size or depth differs: %dx%d %d bits against %dx%d %d bits\n",
                    actual.c_str(), a.width, a.height, a.bits, b.width, b.height, b.bits);
        return 2;
    }
    const int allowed = hostSteps && a.bits == 16 ? 2 * tolerance : tolerance;
    int maxDiff = 0;
    std::size_t over = 0, worst = 0;
    Image diff;
    diff.Resize(a.width, a.height, 8);
    const int gain = a.bits == 8 ? 16 : 1, shrink = a.bits == 8 ? 1 : 16;
    auto shown = [&](int d) { return d > allowed ? std::min(255, 64 + d * gain / shrink) : 0; };
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        const int d = std::abs(int(a.rgba[i]) - int(b.rgba[i]));
        if (d > maxDiff) {
            maxDiff = d;
            worst = i;
        }
        if (d > allowed) ++over;
    }
    // Differences within tolerance stay black; larger ones glow in their
    // colour channel, and an alpha difference shows in all three.
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        const int da = shown(std::abs(int(a.rgba[i + 3]) - int(b.rgba[i + 3])));
        for (std::size_t c = 0; c < 3; ++c)
            diff.rgba[i + c] =
                uint16_t(std::max(da, shown(std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])))));
        diff.rgba[i + 3] = 255;
    }
    const std::size_t px = worst / 4;
    std::printf("%s: max difference %d (x %zu, y %zu, channel %zu), %zu values over %d\n",
                actual.c_str(), maxDiff, px % std::size_t(a.width), px / std::size_t(a.width),
                worst % 4, over, allowed);
    if (over == 0) return 0;
    if (!diffDir.empty()) {
        const std::string diffPath = diffDir + "/" + BaseName(actual) + ".diff.png";
        if (quellith::host::WriteImageAtomic(diffPath, diff, error))
            std::printf("  diff image: %s\n", diffPath.c_str());
        else
            std::printf("  cannot write %s: %s\n", diffPath.c_str(), error.c_str());
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int tolerance = 0;
    bool hostSteps = false;
    std::string diffDir;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--tolerance" || arg == "--host-steps") && i + 1 < argc) {
            tolerance = std::atoi(argv[++i]);
            hostSteps = arg == "--host-steps";
        } else if (arg == "--diff-dir" && i + 1 < argc) {
            diffDir = argv[++i];
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty() || files.size() % 2 != 0) {
        std::fprintf(stderr,
                     "usage: quellith_image_compare [--tolerance N | --host-steps N] "
                     "[--diff-dir DIR] EXPECTED ACTUAL [EXPECTED ACTUAL ...]\n");
        return 2;
    }
    int status = 0;
    for (std::size_t i = 0; i < files.size(); i += 2)
        status =
            std::max(status, ComparePair(files[i], files[i + 1], tolerance, hostSteps, diffDir));
    return status;
}
