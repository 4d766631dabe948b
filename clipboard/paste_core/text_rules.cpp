/*
 * Works on raw bytes, with no locale, allocation or shared state. The validator takes one sequence
 * at a time: the lead byte sets its length, and the decoded value is checked before the next one
 * starts. The search tries each start position in turn and folds only A to Z, so the bytes of
 * non-ASCII characters must match exactly.
 */
#include "text_rules.h"

#include <cstdint>

namespace nubrel {

bool IsValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int continuation;
        std::uint32_t codePoint;
        std::uint32_t minimum;
        if ((lead & 0xE0) == 0xC0) {
            continuation = 1;
            codePoint = lead & 0x1F;
            // The smallest value that needs this length: C0 80 decodes to 0, below 0x80, and is
            // refused as overlong.
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            continuation = 2;
            codePoint = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            continuation = 3;
            codePoint = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false;  // a stray continuation byte or 0xF8..0xFF
        }
        // Keeps p[i] inside the text when the last sequence is cut short.
        if (end - p <= continuation) return false;
        for (int i = 1; i <= continuation; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (p[i] & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF) return false;
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;
        p += continuation + 1;
    }
    return true;
}

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::size_t FindIgnoringCase(std::string_view haystack, std::string_view needle) {
    // Also keeps the subtraction below from wrapping. An empty needle matches at 0.
    if (needle.size() > haystack.size()) return std::string_view::npos;
    const std::size_t last = haystack.size() - needle.size();
    for (std::size_t start = 0; start <= last; ++start) {
        std::size_t i = 0;
        while (i < needle.size() && AsciiLower(haystack[start + i]) == AsciiLower(needle[i])) ++i;
        if (i == needle.size()) return start;
    }
    return std::string_view::npos;
}

}  // namespace nubrel
