// Windows loader: LoadLibraryW, GetProcAddress and the resource calls.
#include <windows.h>

#include "core/library.h"
#include "core/utf8.h"

namespace quellith::host {

namespace {
std::string LastErrorText() {
    // Read before anything else, because later calls can overwrite the thread's last-error code.
    DWORD code = GetLastError();
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so it has to be released with LocalFree below.
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (n && text) {
        message = Narrow(std::wstring(text, n));
        // System messages usually end in a full stop and a line break; trimming them lets the code
        // follow on the same line, as in "Access is denied (error 5)".
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                    message.back() == ' ' || message.back() == '.'))
            message.pop_back();
    }
    if (text) LocalFree(text);
    // If no text was found, the message is empty and the code alone still identifies the failure.
    return message + " (error " + std::to_string(code) + ")";
}
}  // namespace

Library::~Library() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool Library::Open(const std::string& path, std::string& error) {
    // The altered search path lets the library find DLLs beside itself.
    handle_ = LoadLibraryExW(Widen(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!handle_) {
        error = LastErrorText();
        return false;
    }
    return true;
}

void* Library::Symbol(const char* name) const {
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

bool Library::ReadResource(const wchar_t* type, int id, int language, std::vector<uint8_t>& bytes,
                           std::string& error) const {
    HMODULE module = static_cast<HMODULE>(handle_);
    HRSRC info = FindResourceExW(module, type, MAKEINTRESOURCEW(id), WORD(language));
    if (!info) {
        error = "no resource " + std::to_string(id) + " in language " + std::to_string(language) +
                ": " + LastErrorText();
        return false;
    }
    HGLOBAL loaded = LoadResource(module, info);
    DWORD size = SizeofResource(module, info);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) {
        error = "cannot load resource " + std::to_string(id) + ": " + LastErrorText();
        return false;
    }
    const auto* begin = static_cast<const uint8_t*>(data);
    // The resource data lies inside the loaded module, so it is copied out to outlive the library.
    bytes.assign(begin, begin + size);
    return true;
}

bool FileExists(const std::string& path) {
    // Only the attribute lookup has to succeed, so a directory counts as well.
    return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ExecutablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return {};
        // A truncated path returns the full buffer size, so only a smaller count proves the path
        // is whole; otherwise the buffer doubles, from 260 to 520 characters and so on, and the
        // call is repeated.
        if (n < buf.size()) {
            buf.resize(n);
            return Narrow(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace quellith::host
