#define _CRT_RAND_S
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <mutex>

#include "io/output_file.h"
#include "core/utf8.h"

namespace quellith::host {

namespace {

// Temporary files that exist right now, for the Ctrl+C handler to remove.
constexpr int kSlots = 2048;
std::atomic<wchar_t*> gTemporaries[kSlots];

BOOL WINAPI RemoveTemporaries(DWORD) {
    for (auto& slot : gTemporaries) {
        if (wchar_t* p = slot.load()) DeleteFileW(p);  // removed once its handle closes
    }
    return FALSE;  // and let the default handler end the process
}

int Register(const std::wstring& path) {
    static std::once_flag once;
    std::call_once(once, [] { SetConsoleCtrlHandler(RemoveTemporaries, TRUE); });
    wchar_t* copy = _wcsdup(path.c_str());
    if (!copy) return -1;
    for (int i = 0; i < kSlots; ++i) {
        wchar_t* expected = nullptr;
        if (gTemporaries[i].compare_exchange_strong(expected, copy)) return i;
    }
    std::free(copy);
    return -1;
}

void Unregister(int slot) {
    if (slot >= 0) std::free(gTemporaries[slot].exchange(nullptr));
}

std::string LastError(const char* what) {
    return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

std::string RandomHex16() {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 2; ++i) {
        unsigned int v = 0;
        if (rand_s(&v) != 0) v = unsigned(GetTickCount()) ^ unsigned(GetCurrentProcessId() << 16);
        for (int k = 0; k < 8; ++k) text += kHex[(v >> (28 - 4 * k)) & 15];
    }
    return text;
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
    if (!temp_.empty()) DeleteFileW(Widen(temp_).c_str());
    temp_.clear();
    Unregister(slot_);
    slot_ = -1;
}

bool OutputFile::Open(const std::string& path, std::string& error) {
    Discard();
    path_ = path;
    const std::string folder = FolderOf(path);
    const std::string name = path.substr(folder.size());
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temp = folder + "." + name + "." + RandomHex16() + ".tmp";
        const std::wstring wide = Widen(temp);
        slot_ = Register(wide);
        // CREATE_NEW: fails on anything already at this name, a link included.
        HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = h;
            temp_ = temp;
            return true;
        }
        const DWORD why = GetLastError();
        Unregister(slot_);
        slot_ = -1;
        if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) {
            SetLastError(why);
            error = LastError("cannot create a file in the folder");
            return false;
        }
    }
    error = "cannot create a temporary file in the folder";
    return false;
}

bool OutputFile::Write(const void* data, std::size_t size, std::string& error) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : DWORD(size);
        DWORD written = 0;
        if (!WriteFile(handle_, p, chunk, &written, nullptr) || written == 0) {
            error = LastError("write failed");
            return false;
        }
        p += written;
        size -= written;
    }
    return true;
}

std::string OutputFile::WritablePath() const { return temp_; }

bool OutputFile::Commit(std::string& error) {
    // The data reaches the disk before the name does (see the POSIX twin).
    const BOOL flushed = FlushFileBuffers(handle_);
    const BOOL closed = CloseHandle(handle_);
    handle_ = nullptr;
    if (!flushed || !closed) {
        error = LastError("write failed");
        Discard();
        return false;
    }
    const std::wstring from = Widen(temp_), to = Widen(path_);
    // Replacing keeps the old file's attributes and access rights; a new
    // file takes its folder's.
    const bool replaced = GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES &&
                          ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                                       REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    if (!replaced && !MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = LastError("cannot rename the finished file into place");
        Discard();
        return false;
    }
    temp_.clear();
    Unregister(slot_);
    slot_ = -1;
    return true;
}

}  // namespace quellith::host
