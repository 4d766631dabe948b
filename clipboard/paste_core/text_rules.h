// Byte-level text rules of the paste command: UTF-8 validity and the
// case-insensitive searches for markup.
#pragma once

#include <string>
#include <string_view>

namespace nubrel {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Position of the first occurrence of needle, letters compared without regard
// to ASCII case; std::string::npos when there is none.
std::size_t FindIgnoringCase(std::string_view haystack, std::string_view needle);

inline bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle) {
    return FindIgnoringCase(haystack, needle) != std::string_view::npos;
}

}  // namespace nubrel
