// The paste command: finds an image on the general pasteboard in a fixed order
// of sources and writes it to the destination as PNG.
#pragma once

#include <ostream>
#include <string>

#include "paste_platform.h"

namespace nubrel {

// PNG bytes of the first source that gives an image: PNG data unchanged, SVG
// data, an image from the whole pasteboard, then the first qualifying HTML
// text (inline SVG, else the first <img> source). Empty when there is none.
Bytes PngDataFromPasteboard(Platform& platform);

// The bytes behind an <img> source: a data: URL decoded, anything else loaded
// as an absolute URL. False when the source gives no bytes.
bool BytesFromImageSource(Platform& platform, const std::string& source, Bytes* bytes);

// Runs the whole command, prints its one line and returns the exit code:
// 0 saved, 1 invalid destination, 2 no image, 3 write failed.
int PasteCommand(Platform& platform, const std::string& destination, std::ostream& out,
                 std::ostream& err);

}  // namespace nubrel
