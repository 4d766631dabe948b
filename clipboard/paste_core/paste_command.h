// The paste command: finds an image on the general pasteboard in a fixed order
// of sources and writes it to the destination as PNG.
#pragma once

#include <ostream>
#include <string>

#include "helper_contract.h"
#include "paste_platform.h"

namespace nubrel {

// PNG bytes of the first source that gives an image: PNG data unchanged, SVG
// data, an image from the whole pasteboard, then the first qualifying HTML
// text (inline SVG, else the first <img> source). Empty when there is none.
Bytes PngDataFromPasteboard(Platform& platform);

// The bytes behind an <img> source: a data: URL decoded, anything else loaded
// as a URL; a relative one (no scheme) gets base, where the back end
// resolves it, an absolute one an empty base.
// False when the source gives no bytes.
bool BytesFromImageSource(Platform& platform, const std::string& source, const std::string& base,
                          Bytes* bytes);

// Runs the whole command, prints its one line and returns the exit code:
// done, usage (invalid destination), no image, or file error (write failed).
ExitCode PasteCommand(Platform& platform, const std::string& destination, std::ostream& out,
                      std::ostream& err);

}  // namespace nubrel
