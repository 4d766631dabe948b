// Messages that stay on one line whatever the paths and names they quote.
#pragma once

#include <string>

namespace quellith::host {

// `text` with its control characters spelled out, so that a file name with a
// line break, a carriage return or a terminal escape cannot split a message
// or rewrite the terminal: \n, \r and \t as such, other C0 controls and DEL
// as \xHH, and C1 controls (U+0080 to U+009F, as UTF-8) as \uHHHH. Every
// other byte, invalid UTF-8 included, is kept.
std::string OneLine(const std::string& text);

}  // namespace quellith::host
