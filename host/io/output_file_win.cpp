// OutputFile's Windows system calls; the portable half is output_file_common.cpp.
#define _CRT_RAND_S
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "core/utf8.h"
#include "io/output_file.h"
#include "io/output_file_internal.h"

namespace quellith::host {

namespace output_file {

namespace {

BOOL WINAPI RemoveTemporariesOnCtrl(DWORD) {
    RemoveTemporaries();
    return FALSE;  // and let the default handler end the process
}

}  // namespace

NativeString NativePath(const std::string& utf8) { return Widen(utf8); }

// An open temporary is removed once its handle closes.
void RemoveNative(const NativeChar* path) { DeleteFileW(path); }

void InstallCleanup() { SetConsoleCtrlHandler(RemoveTemporariesOnCtrl, TRUE); }

void RandomBytes(unsigned char* bytes, std::size_t size) {
    for (std::size_t at = 0; at < size; at += sizeof(unsigned int)) {
        unsigned int v = 0;
        if (rand_s(&v) != 0) v = unsigned(GetTickCount()) ^ unsigned(GetCurrentProcessId() << 16);
        std::memcpy(bytes + at, &v, size - at < sizeof v ? size - at : sizeof v);
    }
}

}  // namespace output_file

namespace {

std::string LastError(const char* what) {
    return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

void OutputFile::CloseAndRemoveTemporary() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
    if (!temp_.empty()) DeleteFileW(Widen(temp_).c_str());
}

OutputFile::Created OutputFile::CreateTemporary(const std::string& temp, std::string& error) {
    // CREATE_NEW: fails on anything already at this name, a link included.
    HANDLE h = CreateFileW(Widen(temp).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        handle_ = h;
        return Created::kYes;
    }
    const DWORD why = GetLastError();
    if (why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS) return Created::kExists;
    error = LastError("cannot create a file in the folder");
    return Created::kFailed;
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
    ForgetTemporary();
    return true;
}

}  // namespace quellith::host
