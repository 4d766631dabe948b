// Images in copied web content: which HTML text is examined, its inline SVG
// markup, and the source of its first <img> element.
#pragma once

#include <optional>
#include <string>

#include "paste_platform.h"

namespace nubrel {

// One of the three HTML pasteboard types, or any type whose name contains
// "html" in any letter case.
bool IsHtmlType(const std::string& type);

// The first HTML text that qualifies (non-empty data that is valid, non-empty
// UTF-8): item by item and type by type first, then the pasteboard's own data
// for the three HTML types. Nothing when none qualifies.
std::optional<std::string> HtmlTextFromPasteboard(Pasteboard& pasteboard);

// The text from the first "<svg" through the end of the first "</svg>" (both
// found without regard to case), when that end lies after the start.
std::optional<std::string> InlineSvgMarkup(const std::string& html);

// The source of the first <img> element (its tag found without regard to
// case) whose src attribute has a non-empty quoted value, the closing quote
// being the opening one. The tag is read as a browser reads it: attribute by
// attribute, so text inside another attribute's value (onerror="this.src=...",
// data-src=, title=) is never taken for src, and of repeated src attributes
// the first counts. Runs in linear time, so multi-megabyte HTML is safe.
std::optional<std::string> ImageSourceFromHtml(const std::string& html);

// Replaces &amp; &quot; &#39; &lt; &gt; in exactly that order, each everywhere
// and case-sensitively, so "&amp;lt;" ends as "<".
std::string DecodeHtmlEntities(std::string text);

}  // namespace nubrel
