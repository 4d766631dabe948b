#include "clipboard_access.h"

#include <cstring>

namespace {
constexpr int kOpenAttempts = 20;
constexpr DWORD kOpenRetryDelayMs = 25;
}  // namespace

UINT PngClipboardFormat() {
    // A function-local static gives the thread-safe one-time registration.
    static const UINT format = RegisterClipboardFormatW(L"PNG");
    return format;
}

bool OpenClipboardWithRetry() {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (OpenClipboard(nullptr)) return true;
        // Also after the last attempt: at most 20 sleeps in all.
        Sleep(kOpenRetryDelayMs);
    }
    return false;
}

bool ClipboardBytesForFormat(UINT format, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    HANDLE handle = GetClipboardData(format);
    if (handle == nullptr) return false;
    const SIZE_T size = GlobalSize(handle);
    if (size == 0) return false;
    const void* data = GlobalLock(handle);
    if (data == nullptr) return false;
    // Unlocks even when sizing the buffer throws.
    struct Unlock {
        HANDLE handle;
        ~Unlock() { GlobalUnlock(handle); }
    } unlock{handle};
    bytes.resize(size);
    std::memcpy(bytes.data(), data, size);
    return !bytes.empty();
}
