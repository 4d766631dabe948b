// Whether bytes offered as PNG begin like one: the signature, then an IHDR
// chunk with a possible size, bit depth and colour type.
#pragma once

#include "paste_platform.h"

namespace nubrel {

bool HasPngHeader(const Bytes& data);

}  // namespace nubrel
