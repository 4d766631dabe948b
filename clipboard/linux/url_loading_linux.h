// Loading an <img> source URL: local files directly, http and https with
// libcurl.
#pragma once

#include <string>

#include "paste_platform.h"

namespace nubrel {

// The absolute URL a source names: characters a URL may not hold (spaces,
// non-ASCII bytes, ...) percent-encoded, existing %xx escapes left alone, and
// a relative reference resolved against base (the address of the page it was
// copied from). Empty when there is no such URL: a relative reference without
// a base, or text that does not parse.
std::string AbsoluteUrl(const std::string& source, const std::string& base);

// Loads a file:, http: or https: URL (relative ones against base)
// synchronously. Other schemes, files that are not regular files (devices,
// FIFOs, directories), HTTP errors, redirects to anything but http(s),
// transfers that stall or run too long, and contents past the helper's
// transfer limit all fail.
bool LoadUrlContents(const std::string& url, const std::string& base, Bytes* contents);

}  // namespace nubrel
