// Whole numbers read from text: command-line values and the farm's own files.
#pragma once

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace quellith::host {

// Reads all of `text` as a decimal whole number from `lo` to `hi`: digits
// with an optional leading '-', no spaces, no '+'. False when it is not one
// or lies outside (a number too long for any type included).
template <typename Int>
bool ParseWholeNumber(const std::string& text, Int lo, Int hi, Int& value) {
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end != text.c_str() + text.size() || n < lo || n > hi) return false;
    value = Int(n);
    return true;
}

}  // namespace quellith::host
