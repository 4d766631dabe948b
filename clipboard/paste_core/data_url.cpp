/*
 * Decodes the payload of a data: URL into bytes. BytesFromDataUrl splits at the first comma and
 * lets the header choose the Base64 or the percent decoder. Both decoders clear the output and
 * then append as they go, so after a false result the buffer may hold a partial decoding and only
 * the return value counts.
 */
#include "data_url.h"

#include "text_rules.h"

namespace nubrel {

namespace {

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool IsDataUrl(std::string_view source) { return source.substr(0, 5) == "data:"; }

// The prefix is not checked here, which is left to IsDataUrl; without a comma the output is not
// touched.
bool BytesFromDataUrl(std::string_view source, Bytes* bytes) {
    const std::size_t comma = source.find(',');
    if (comma == std::string_view::npos) return false;
    const std::string_view header = source.substr(0, comma);
    const std::string_view payload = source.substr(comma + 1);
    if (ContainsIgnoringCase(header, ";base64")) return DecodeBase64Strict(payload, bytes);
    return DecodePercentEscapes(payload, bytes);
}

// Each group of four characters fills 24 bits, from which one to three bytes are taken. "TWE=" has
// padding 1, so three data characters (19, 22, 4) give 0x4D6100 and the bytes 0x4D 0x61. Empty
// text succeeds with no bytes.
bool DecodeBase64Strict(std::string_view text, Bytes* bytes) {
    bytes->clear();
    if (text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text[text.size() - 2] == '=' ? 2 : 1;  // size is a multiple of 4, so at least 4
    }
    bytes->reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        const bool lastGroup = group + 4 == text.size();
        const std::size_t dataChars = lastGroup ? 4 - padding : 4;
        unsigned int bits = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            int value = 0;
            if (i < dataChars) {
                value = Base64Value(text[group + i]);
                if (value < 0) return false;  // also catches "=" before the end
            }
            bits = (bits << 6) | static_cast<unsigned int>(value);
        }
        bytes->push_back(static_cast<unsigned char>(bits >> 16));
        if (dataChars > 2) bytes->push_back(static_cast<unsigned char>(bits >> 8));
        if (dataChars > 3) bytes->push_back(static_cast<unsigned char>(bits));
    }
    return true;
}

bool DecodePercentEscapes(std::string_view text, Bytes* bytes) {
    bytes->clear();
    bytes->reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes->push_back(static_cast<unsigned char>(text[i]));
            continue;
        }
        // An escape cut off by the end of the text reads as -1, so "%" and "%4" fail like a bad
        // digit does.
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<unsigned char>(high * 16 + low));
        i += 2;
    }
    // Checked over the whole result because one character may span several escapes: "%C3%A9"
    // passes, "%FF" fails.
    return IsValidUtf8(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace nubrel
