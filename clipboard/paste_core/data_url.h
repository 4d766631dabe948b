// data: URLs found as an <img> source: "data:[<media type>][;base64],<data>".
#pragma once

#include <string>
#include <string_view>

#include "paste_platform.h"

namespace nubrel {

// True when the source begins with "data:" (case-sensitive).
bool IsDataUrl(std::string_view source);

// The bytes a data: URL carries. The media type is ignored. When the part
// before the first "," contains ";base64" in any case, the rest is strict
// Base64; otherwise it is text whose percent escapes are decoded. False when
// there is no ",", or the decoding fails.
bool BytesFromDataUrl(std::string_view source, Bytes* bytes);

// Standard alphabet with "=" padding to a multiple of four characters; any
// other character, whitespace and line breaks included, fails.
bool DecodeBase64Strict(std::string_view text, Bytes* bytes);

// "%" must be followed by two hex digits, and the decoded bytes must be valid
// UTF-8 (they become text before they become bytes again).
bool DecodePercentEscapes(std::string_view text, Bytes* bytes);

}  // namespace nubrel
