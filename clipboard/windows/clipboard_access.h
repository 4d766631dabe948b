#pragma once
// What both commands share about the Windows clipboard: the registered "PNG"
// format, opening with retries, the guard that closes it, and reading one
// format's memory.

#include <windows.h>

#include <cstdint>
#include <vector>

// The identifier of the clipboard format named "PNG", registered on the first
// call and kept for the process; 0 (remembered too) when registration failed,
// in which case callers skip the format.
UINT PngClipboardFormat();

// OpenClipboard without an owner window, up to 20 attempts 25 ms apart
// (about half a second in all) while another program holds it.
bool OpenClipboardWithRetry();

// Closes the clipboard when it leaves scope, if it was opened: every return
// and every exception path closes it exactly once.
class ClipboardGuard {
  public:
    explicit ClipboardGuard(bool opened) : opened_(opened) {}
    ~ClipboardGuard() {
        if (opened_) CloseClipboard();
    }
    ClipboardGuard(const ClipboardGuard&) = delete;
    ClipboardGuard& operator=(const ClipboardGuard&) = delete;

    bool Opened() const { return opened_; }

  private:
    bool opened_;
};

// Copies the whole global memory block of `format` (GlobalSize bytes, which
// may be more than its writer meant) into `bytes`. The clipboard must be
// open; the block stays the clipboard's. True when `bytes` is not empty.
bool ClipboardBytesForFormat(UINT format, std::vector<std::uint8_t>& bytes);
