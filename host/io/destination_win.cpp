// IdentifyPath on Windows: the name itself opened without following a
// reparse point for what it is, then the file it leads to for its identity.
// Opening asks for no access, which any file grants and no pipe waits on.
#include <windows.h>

#include "core/utf8.h"
#include "io/destination.h"

namespace quellith::host {

namespace {

HANDLE OpenForQuery(const std::wstring& path, DWORD flags) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

}  // namespace

PathIdentity IdentifyPath(const std::string& path) {
    PathIdentity id;
    const std::wstring wide = Widen(path);
    HANDLE h = OpenForQuery(wide, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        id.kind = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND
                      ? PathIdentity::Kind::kMissing
                      : PathIdentity::Kind::kUnknown;
        return id;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!disk || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        id.kind = PathIdentity::Kind::kOther;
        return id;
    }
    id.kind = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? PathIdentity::Kind::kLink
                                                                   : PathIdentity::Kind::kRegular;
    if (id.kind == PathIdentity::Kind::kLink) {
        h = OpenForQuery(wide, 0);
        const bool followed = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (!followed) return id;  // a dangling link
    }
    id.known = true;
    id.device = info.dwVolumeSerialNumber;
    id.file = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id;
}

}  // namespace quellith::host
