// UTF-8 <-> UTF-16 for the Windows build's wide-character system calls.
#pragma once

#if defined(_WIN32)
#include <string>

namespace quellith::host {
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
}  // namespace quellith::host
#endif
