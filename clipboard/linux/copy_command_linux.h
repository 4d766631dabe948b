// `copy` on X11: reads and decodes an image file, then a background process
// owns the CLIPBOARD selection with it while the command returns at once.
#pragma once

#include <ostream>
#include <string>

#include "helper_contract.h"
#include "paste_platform.h"

namespace nubrel {

// The targets the image is offered as: image/png (the file's own bytes when
// it is a PNG, otherwise the decoded image as PNG), then the file's own type
// when that is another one. Empty when the bytes do not decode.
std::vector<std::pair<std::string, Bytes>> ClipboardOffersForImageFile(Platform& platform,
                                                                       const Bytes& file);

// Prints its one line and returns done, a file error (source unreadable or
// undecodable) or a clipboard failure (no display, ownership refused).
ExitCode CopyImageFileToClipboard(Platform& platform, const std::string& path, std::ostream& out,
                                  std::ostream& err);

}  // namespace nubrel
