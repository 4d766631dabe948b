#include "file_io.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shlobj.h>

#include "destination_path.h"

bool ReadWholeFile(const std::wstring& path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    struct Close {
        HANDLE file;
        ~Close() { CloseHandle(file); }
    } close{file};

    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > kMaxSourceBytes) {
        return false;
    }
    const DWORD wanted = static_cast<DWORD>(size.QuadPart);
    bytes.resize(wanted);
    DWORD read = 0;
    const BOOL ok = ReadFile(file, bytes.data(), wanted, &read, nullptr);
    if (!ok || read != wanted) {
        bytes.clear();
        return false;
    }
    return true;
}

namespace {

// The shell's directory creation wants a full path; a relative destination
// is resolved against the current directory first.
void CreateDirectoryWithParents(const std::wstring& directory) {
    std::wstring full(MAX_PATH, L'\0');
    DWORD length =
        GetFullPathNameW(directory.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.assign(length, L'\0');
        length = GetFullPathNameW(directory.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                  nullptr);
    }
    if (length == 0 || length >= full.size()) {
        full = directory;
    } else {
        full.resize(length);
    }
    // The result is not needed: an existing directory is fine, and one that
    // could not be made makes the temporary file fail next.
    SHCreateDirectoryExW(nullptr, full.c_str(), nullptr);
}

}  // namespace

bool WriteFileAtomically(const std::wstring& destination, const std::uint8_t* data,
                         std::size_t count) {
    // One WriteFile call takes at most 4 GiB − 1 bytes.
    if (destination.empty() || data == nullptr || count == 0 || count > MAXDWORD) return false;

    const std::wstring directory = DestinationDirectory(destination);
    if (!directory.empty() && directory != L".") CreateDirectoryWithParents(directory);

    // Creates the empty temporary file under a unique name.
    wchar_t temporary[MAX_PATH] = {};
    if (GetTempFileNameW(directory.c_str(), L"nbf", 0, temporary) == 0) return false;

    HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileW(temporary);
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(file, data, static_cast<DWORD>(count), &written, nullptr);
    // On disk before the rename makes it visible under the destination name.
    FlushFileBuffers(file);
    CloseHandle(file);
    if (!ok || written != count) {
        DeleteFileW(temporary);
        return false;
    }
    if (!MoveFileExW(temporary, destination.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
        DeleteFileW(temporary);
        return false;
    }
    return true;
}
