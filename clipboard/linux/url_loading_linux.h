// Loading an <img> source URL with libcurl.
#pragma once

#include <string>

#include "paste_platform.h"

namespace nubrel {

// Loads an absolute file:, http: or https: URL synchronously. Relative
// references, other schemes, HTTP errors, redirects to anything but http(s),
// and transfers that stall or run too long all fail.
bool LoadUrlContents(const std::string& url, Bytes* contents);

}  // namespace nubrel
