// UTF-8 <-> UTF-16 through the system's code-page conversions.
#include <windows.h>

#include "core/utf8.h"

namespace quellith::host {

// The first call only measures and the second fills. Because an explicit length is passed, n
// counts no terminator and embedded NULs are converted too.
std::wstring Widen(const std::string& utf8) {
    // The system call rejects a zero length, so empty text is answered here.
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

// Same measure-then-fill pattern as Widen, in the other direction.
std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string utf8(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr,
                        nullptr);
    return utf8;
}

}  // namespace quellith::host
