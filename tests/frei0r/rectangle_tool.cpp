// Draws the panel's rounded rectangle to a PNG with the panel's own drawing
// code, so that a test can hand the same shape to `quellith render`:
//   frei0r_rectangle WIDTH HEIGHT CENTRE_X CENTRE_Y RECT_WIDTH RECT_HEIGHT RADIUS_PX OUT.png
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/host_world.h"
#include "io/image_io.h"
#include "rounded_rectangle.h"

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: frei0r_rectangle WIDTH HEIGHT CX CY W H RADIUS_PX OUT.png\n");
        return 2;
    }
    const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
    if (w < 1 || h < 1 || w > 8192 || h > 8192) return 2;
    quellith::frei0r::RoundedRectangle rect;
    rect.centreX = std::atof(argv[3]), rect.centreY = std::atof(argv[4]);
    rect.width = std::atof(argv[5]), rect.height = std::atof(argv[6]);
    rect.radius = std::atof(argv[7]);
    quellith::host::Image image;
    image.Resize(w, h, 8);
    std::vector<uint8_t> row(std::size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
        quellith::frei0r::RoundedRectangleRow(rect, w, h, y, row.data());
        for (int i = 0; i < w * 4; ++i) image.Pixel(0, y)[i] = row[std::size_t(i)];
    }
    std::string error;
    if (!quellith::host::WriteImageAtomic(argv[8], image, error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[8], error.c_str());
        return 1;
    }
    return 0;
}
