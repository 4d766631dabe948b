// Renders one frame through a frei0r library as a host does, for the tests
// that compare builds and hosts:
//   frei0r_frame LIBRARY SOURCE.png SHAPE.png|- OUT.png [INDEX=VALUE ...]
// With a shape the library is run as a mixer (f0r_update2: input 1 the
// source, input 2 the shape), with "-" as a filter (f0r_update). VALUE is a
// number for doubles and bools, R,G,B (0-1) for colours, text for strings.
// The frame is 8-bit straight RGBA, time 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/host_world.h"
#include "core/library.h"
#include "frei0r_api.h"
#include "io/image_io.h"

using namespace quellith::host;

namespace {

// Fills the pixels through a byte view, so each one lies in memory as R, G, B, A whatever the
// machine's byte order. Images that are not 8-bit are refused, since the values are cut down to
// single bytes. In that case the reader has left no error text, and the message says "not 8 bits"
// instead.
bool Load(const char* path, std::vector<uint32_t>& pixels, int& w, int& h) {
    Image image;
    std::string error;
    if (!ReadImage(path, image, error) || image.bits != 8) {
        std::fprintf(stderr, "cannot read %s: %s\n", path,
                     error.empty() ? "not 8 bits" : error.c_str());
        return false;
    }
    w = image.width, h = image.height;
    pixels.assign(std::size_t(w) * h, 0);
    auto* bytes = reinterpret_cast<uint8_t*>(pixels.data());
    for (std::size_t i = 0; i < image.rgba.size(); ++i) bytes[i] = uint8_t(image.rgba[i]);
    return true;
}

}  // namespace

// Exit code 2 means the command line was malformed; 1 means that the library, an image, the
// instance or the output failed.
int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(
            stderr,
            "usage: frei0r_frame LIBRARY SOURCE.png SHAPE.png|- OUT.png [INDEX=VALUE ...]\n");
        return 2;
    }
    Library lib;
    std::string error;
    if (!lib.Open(argv[1], error)) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    auto init = reinterpret_cast<int (*)()>(lib.Symbol("f0r_init"));
    auto paramInfo =
        reinterpret_cast<void (*)(f0r_param_info_t*, int)>(lib.Symbol("f0r_get_param_info"));
    auto construct =
        reinterpret_cast<f0r_instance_t (*)(unsigned, unsigned)>(lib.Symbol("f0r_construct"));
    auto destruct = reinterpret_cast<void (*)(f0r_instance_t)>(lib.Symbol("f0r_destruct"));
    auto set = reinterpret_cast<void (*)(f0r_instance_t, f0r_param_t, int)>(
        lib.Symbol("f0r_set_param_value"));
    auto update = reinterpret_cast<void (*)(f0r_instance_t, double, const uint32_t*, uint32_t*)>(
        lib.Symbol("f0r_update"));
    auto update2 =
        reinterpret_cast<void (*)(f0r_instance_t, double, const uint32_t*, const uint32_t*,
                                  const uint32_t*, uint32_t*)>(lib.Symbol("f0r_update2"));
    // Both update functions are required whichever mode is used, so a library lacking either is
    // refused before anything is called.
    if (!init || !paramInfo || !construct || !destruct || !set || !update || !update2) {
        std::fprintf(stderr, "%s lacks a frei0r entry point\n", argv[1]);
        return 1;
    }
    init();
    std::vector<uint32_t> source, shape;
    int w = 0, h = 0, sw = 0, sh = 0;
    if (!Load(argv[2], source, w, h)) return 1;
    const bool mixer = std::strcmp(argv[3], "-") != 0;
    // The instance is given a single size that applies to both inputs, so a smaller shape would be
    // read past its end. With "-" the test stops at the first condition and no shape is loaded.
    if (mixer && (!Load(argv[3], shape, sw, sh) || sw != w || sh != h)) {
        std::fprintf(stderr, "the shape must have the source's size\n");
        return 1;
    }
    f0r_instance_t instance = construct(unsigned(w), unsigned(h));
    if (!instance) return 1;
    for (int i = 5; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (!eq) return 2;
        // atoi stops at the '=', so "3=0.5" gives index 3.
        const int index = std::atoi(argv[i]);
        f0r_param_info_t info{};
        // The type must be known before the value is set, because the plug-in receives an untyped
        // pointer and reads it according to the parameter's own type.
        paramInfo(&info, index);
        if (info.type == F0R_PARAM_COLOR) {
            // Components that are not given stay 0: "0.5" alone sets red to 0.5 and leaves green
            // and blue at 0.
            f0r_param_color_t c{};
            std::sscanf(eq + 1, "%f,%f,%f", &c.r, &c.g, &c.b);
            set(instance, &c, index);
        } else if (info.type == F0R_PARAM_STRING) {
            // frei0r passes a string as a pointer to the char pointer, hence the address of this
            // variable below.
            const char* text = eq + 1;
            set(instance, &text, index);
        } else {
            double v = std::strtod(eq + 1, nullptr);
            set(instance, &v, index);
        }
    }
    // The tool owns this buffer, so the frame remains usable after the instance is destroyed.
    std::vector<uint32_t> out(source.size());
    if (mixer)
        update2(instance, 0.0, source.data(), shape.data(), nullptr, out.data());
    else
        update(instance, 0.0, source.data(), out.data());
    destruct(instance);

    Image image;
    image.Resize(w, h, 8);
    // The same byte view as in Load, in the other direction, which keeps the channel order of the
    // file that was read.
    const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
    for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = bytes[i];
    if (!WriteImageAtomic(argv[4], image, error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[4], error.c_str());
        return 1;
    }
    return 0;
}
