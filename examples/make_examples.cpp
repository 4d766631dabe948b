// Draws the bundled sample inputs: glass shapes with soft, anti-aliased alpha
// and a detailed, colourful background. Everything is computed here, so the
// pictures are ours and can be drawn again at any size.
//   quellith_make_examples EXAMPLES_DIR SCENES_DIR
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "core/host_world.h"
#include "io/image_io.h"

namespace {

using quellith::host::Image;

// Signed distance (negative inside) of the shapes, in pixels of a frame
// `w` x `h`; shapes are laid out relative to the frame so that any size works.
double RoundedBox(double x, double y, double cx, double cy, double hw, double hh, double r) {
    const double qx = std::fabs(x - cx) - (hw - r), qy = std::fabs(y - cy) - (hh - r);
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}
double Circle(double x, double y, double cx, double cy, double r) {
    return std::hypot(x - cx, y - cy) - r;
}

// Coverage of a shape: 4 x 4 samples per pixel for the anti-aliased rim, then
// a soft shoulder of `soft` pixels inside the edge.
Image Shape(int w, int h, double soft, const std::function<double(double, double)>& sdf) {
    Image img;
    img.Resize(w, h, 8);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    const double d = sdf(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
                    double a = d < 0 ? 1.0 : 0.0;
                    if (d < 0 && soft > 0) a = std::min(1.0, -d / soft);
                    sum += a;
                }
            }
            uint16_t* p = img.Pixel(x, y);
            p[0] = 90;
            p[1] = 110;
            p[2] = 140;
            p[3] = uint16_t(std::lround(sum / 16 * 255));
        }
    }
    return img;
}

double Smooth(double e0, double e1, double v) {
    const double t = std::clamp((v - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Hue, saturation, value (all 0-1) to red, green, blue.
void Hsv(double hue, double s, double v, double rgb[3]) {
    hue = (hue - std::floor(hue)) * 6;
    const int i = int(hue) % 6;
    const double f = hue - std::floor(hue);
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    const double table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    for (int c = 0; c < 3; ++c) rgb[c] = table[i][c];
}

// A background with detail at every scale: a hue sweep, a checkerboard,
// diagonal stripes, concentric rings, a dot grid and thin grid lines.
Image Background(int w, int h, int bits) {
    Image img;
    img.Resize(w, h, bits);
    const double full = bits == 8 ? 255 : 65535;
    const double unit = h / 540.0;  // detail scales with the frame
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            double rgb[3];
            Hsv(u * 0.9 + v * 0.25, 0.75, 0.55 + 0.4 * v, rgb);
            const int cell = int(std::floor(x / (60 * unit))) + int(std::floor(y / (60 * unit)));
            const double check = (cell & 1) ? 1.0 : 0.78;
            const double stripe = 0.5 + 0.5 * std::sin((x + y) / (9.0 * unit));
            const double ring =
                0.5 + 0.5 * std::cos(std::hypot(x - 0.3 * w, y - 0.6 * h) / (6.0 * unit));
            const double dx = std::fmod(x + 0.5, 30 * unit) - 15 * unit;
            const double dy = std::fmod(y + 0.5, 30 * unit) - 15 * unit;
            const double dot = 1 - Smooth(3.5 * unit, 5 * unit, std::hypot(dx, dy));
            const double line =
                (std::fmod(x, 120 * unit) < 1.5 * unit || std::fmod(y, 120 * unit) < 1.5 * unit)
                    ? 1.0
                    : 0.0;
            for (int c = 0; c < 3; ++c) {
                double value = rgb[c] * check * (0.8 + 0.2 * stripe);
                value = value * (0.85 + 0.15 * ring);
                const double dotColour = c == 0 ? 1.0 : (c == 1 ? 0.95 : 0.3);
                value = value * (1 - dot) + dotColour * dot;
                value = value * (1 - line) + 0.08 * line;
                img.Pixel(x, y)[c] = uint16_t(std::lround(std::clamp(value, 0.0, 1.0) * full));
            }
            img.Pixel(x, y)[3] = uint16_t(full);
        }
    }
    return img;
}

bool Write(const std::string& path, const Image& img) {
    std::string error;
    if (!quellith::host::WriteImageAtomic(path, img, error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    std::printf("wrote %s (%d x %d, %d bits)\n", path.c_str(), img.width, img.height, img.bits);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quellith_make_examples EXAMPLES_DIR SCENES_DIR\n");
        return 2;
    }
    const std::string examples = argv[1], scenes = argv[2];
    bool ok = true;

    // The README's sample: a rounded slab and a round lens over the background.
    {
        const int w = 960, h = 540;
        ok &= Write(examples + "/shape.png", Shape(w, h, 2.0, [&](double x, double y) {
                        return std::min(RoundedBox(x, y, 330, 270, 230, 140, 70),
                                        Circle(x, y, 760, 270, 125));
                    }));
        ok &= Write(examples + "/background.png", Background(w, h, 8));
    }

    // Small scenes for the golden-frame tests. The layers are 256 x 144; the
    // backgrounds have other sizes, as a Source Layer may.
    {
        const int w = 256, h = 144;
        ok &= Write(scenes + "/pill.png", Shape(w, h, 1.0, [&](double x, double y) {
                        return RoundedBox(x, y, 128, 72, 90, 40, 30);
                    }));
        ok &=
            Write(scenes + "/lens.png",
                  Shape(w, h, 6.0, [&](double x, double y) { return Circle(x, y, 110, 68, 52); }));
        ok &= Write(scenes + "/ring.png", Shape(w, h, 0.0, [&](double x, double y) {
                        return std::max(Circle(x, y, 128, 72, 60), -Circle(x, y, 128, 72, 28));
                    }));
        ok &= Write(scenes + "/background.png", Background(200, 150, 8));
        ok &= Write(scenes + "/background16.png", Background(300, 160, 16));
    }
    return ok ? 0 : 1;
}
