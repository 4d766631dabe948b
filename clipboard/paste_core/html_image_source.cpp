#include "html_image_source.h"

#include <re2/re2.h>

#include "text_rules.h"

namespace nubrel {

namespace {

bool IsListedHtmlType(const std::string& type) {
    for (const char* htmlType : kHtmlTypes) {
        if (type == htmlType) return true;
    }
    return false;
}

std::optional<std::string> QualifyingText(const Bytes& data) {
    if (data.empty()) return std::nullopt;
    std::string text(data.begin(), data.end());
    if (!IsValidUtf8(text)) return std::nullopt;
    return text;  // non-empty: the data was
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // Left to right, and the search resumes after each replacement, so a
    // replacement never takes part in a later match of the same entity.
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t hit; (hit = text.find(from, start)) != std::string::npos;
         start = hit + from.size()) {
        result.append(text, start, hit - start);
        result += to;
    }
    result.append(text, start, std::string::npos);
    text.swap(result);
}

// The closing quote is the opening one: a double-quoted source may hold "'"
// (SVG data: URLs with single-quoted attributes, "it's.png"), a single-quoted
// one '"'. Group 1 is a double-quoted source, group 2 a single-quoted one.
const RE2& ImageSourcePattern() {
    static const RE2 pattern(R"re(<img[^>]+src=(?:"([^"]+)"|'([^']+)'))re", [] {
        RE2::Options options;
        options.set_case_sensitive(false);
        options.set_log_errors(false);
        return options;
    }());
    return pattern;
}

}  // namespace

bool IsHtmlType(const std::string& type) {
    return IsListedHtmlType(type) || ContainsIgnoringCase(type, "html");
}

std::optional<std::string> HtmlTextFromPasteboard(Pasteboard& pasteboard) {
    const std::size_t itemCount = pasteboard.ItemCount();
    for (std::size_t item = 0; item < itemCount; ++item) {
        for (const std::string& type : pasteboard.ItemTypes(item)) {
            if (!IsHtmlType(type)) continue;
            if (auto text = QualifyingText(pasteboard.ItemDataForType(item, type))) return text;
        }
    }
    for (const char* type : kHtmlTypes) {
        if (auto text = QualifyingText(pasteboard.DataForType(type))) return text;
    }
    return std::nullopt;
}

std::optional<std::string> InlineSvgMarkup(const std::string& html) {
    const std::size_t start = FindIgnoringCase(html, "<svg");
    const std::size_t close = FindIgnoringCase(html, "</svg>");
    if (start == std::string::npos || close == std::string::npos) return std::nullopt;
    const std::size_t end = close + 6;  // just past "</svg>"
    if (end <= start) return std::nullopt;
    return html.substr(start, end - start);
}

std::optional<std::string> ImageSourceFromHtml(const std::string& html) {
    // Leftmost-first with greedy repetition: the same match and groups as a
    // backtracking engine, without its stack depth on long tags.
    const RE2& pattern = ImageSourcePattern();
    if (!pattern.ok()) return std::nullopt;
    std::string doubleQuoted;
    std::string singleQuoted;
    if (!RE2::PartialMatch(html, pattern, &doubleQuoted, &singleQuoted)) return std::nullopt;
    return doubleQuoted.empty() ? singleQuoted : doubleQuoted;
}

std::string DecodeHtmlEntities(std::string text) {
    ReplaceAll(text, "&amp;", "&");
    ReplaceAll(text, "&quot;", "\"");
    ReplaceAll(text, "&#39;", "'");
    ReplaceAll(text, "&lt;", "<");
    ReplaceAll(text, "&gt;", ">");
    return text;
}

}  // namespace nubrel
