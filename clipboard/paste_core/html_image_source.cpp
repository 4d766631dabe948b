#include "html_image_source.h"

#include <string_view>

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

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSrcName(std::string_view name) {
    return name.size() == 3 && AsciiLower(name[0]) == 's' && AsciiLower(name[1]) == 'r' &&
           AsciiLower(name[2]) == 'c';
}

// One attribute of a start tag as an HTML tokenizer reads it.
struct Attribute {
    std::string_view name;
    std::string_view value;
    bool quoted = false;
};

// Reads the attributes of the tag whose name ends at `position` (just past the
// tag name) up to its closing ">", and calls `take` for each in order. Quoted
// values may hold ">" and the other kind of quote. Returns the position just
// past the tag, or npos when the text ends inside it.
template <typename Take>
std::size_t ReadAttributes(std::string_view html, std::size_t position, Take take) {
    const std::size_t size = html.size();
    for (;;) {
        while (position < size && (IsHtmlSpace(html[position]) || html[position] == '/'))
            ++position;
        if (position >= size) return std::string_view::npos;
        if (html[position] == '>') return position + 1;
        // A name runs to white space, "/", ">" or "="; a leading "=" belongs to it.
        const std::size_t nameStart = position++;
        while (position < size && !IsHtmlSpace(html[position]) && html[position] != '/' &&
               html[position] != '>' && html[position] != '=')
            ++position;
        Attribute attribute;
        attribute.name = html.substr(nameStart, position - nameStart);
        std::size_t after = position;
        while (after < size && IsHtmlSpace(html[after])) ++after;
        if (after < size && html[after] == '=') {
            position = after + 1;
            while (position < size && IsHtmlSpace(html[position])) ++position;
            if (position >= size) return std::string_view::npos;
            const char quote = html[position];
            if (quote == '"' || quote == '\'') {
                const std::size_t close = html.find(quote, position + 1);
                if (close == std::string_view::npos) return std::string_view::npos;
                attribute.value = html.substr(position + 1, close - position - 1);
                attribute.quoted = true;
                position = close + 1;
            } else {
                const std::size_t valueStart = position;
                while (position < size && !IsHtmlSpace(html[position]) && html[position] != '>')
                    ++position;
                attribute.value = html.substr(valueStart, position - valueStart);
            }
        }
        take(attribute);
    }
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
    // Tag by tag, each search resuming past the end of the tag before, so the
    // whole text is read once whatever it holds.
    const std::string_view text(html);
    std::size_t from = 0;
    for (;;) {
        const std::size_t open = FindIgnoringCase(text.substr(from), "<img");
        if (open == std::string_view::npos) return std::nullopt;
        std::size_t position = from + open + 4;
        // The rest of the tag name, if any ("<imgx" counts as an <img>).
        while (position < text.size() && !IsHtmlSpace(text[position]) && text[position] != '/' &&
               text[position] != '>')
            ++position;
        std::optional<Attribute> source;
        const std::size_t end = ReadAttributes(text, position, [&](const Attribute& attribute) {
            // The first of repeated attributes counts, as in a browser.
            if (!source && IsSrcName(attribute.name)) source = attribute;
        });
        // A fragment cut inside the tag still counts up to the cut.
        if (source && source->quoted && !source->value.empty()) return std::string(source->value);
        if (end == std::string_view::npos) return std::nullopt;
        from = end;
    }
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
