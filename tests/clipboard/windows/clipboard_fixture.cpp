// Test-only Windows program: puts exactly the clipboard formats a test case
// needs on the clipboard, optionally keeps the clipboard open for a while,
// dumps what the clipboard holds, and starts a program with an exact command
// line. Driven by the Wine end-to-end tests.
//
//   clipboard_fixture set [--hold-ms N | --hold-until-input] ITEM...
//       png=FILE     registered "PNG" with the file's bytes
//       dib=FILE     CF_DIB block, the file's bytes
//       dibv5=FILE   CF_DIBV5 block, the file's bytes
//       bitmap=FILE  CF_BITMAP made from the packed DIB in FILE
//       hdrop=P1|P2  CF_HDROP list of these paths
//       text=TEXT    CF_UNICODETEXT
//     With no item the clipboard is just emptied. With a hold it prints
//     "held" once the formats are placed and closes the clipboard after N ms
//     or when a line (or end of input) arrives on standard input.
//   clipboard_fixture dump DIR
//     One line per available format, "<id> <name> <size>", and the bytes of
//     the "PNG", CF_DIB and CF_DIBV5 blocks as DIR\png.bin, dib.bin, dibv5.bin.
//   clipboard_fixture run EXE COMMAND-LINE
//     Starts EXE with exactly COMMAND-LINE (its argv[0] included), passes the
//     standard streams through and exits with its exit code.
//   clipboard_fixture idle
//     Prints "ready" once the desktop is up, then waits for a line (or end
//     of input) on standard input. Wine tears down the window station, and
//     the clipboard's contents with it, once no program is left running; a
//     test session keeps one of these alive.
//   clipboard_fixture lock FILE
//     Holds FILE open without sharing until a line arrives on standard input.

#include <windows.h>
// After windows.h, whose types they use.
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<char> ReadFileBytes(const std::wstring& path) {
    std::vector<char> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    LARGE_INTEGER size{};
    DWORD read = 0;
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
            read != bytes.size()) {
            bytes.clear();
        }
    }
    CloseHandle(file);
    return bytes;
}

bool WriteFileBytes(const std::wstring& path, const void* data, std::size_t size) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
    return ok && written == size;
}

HGLOBAL BlockFromBytes(const void* data, std::size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (block == nullptr) return nullptr;
    std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    return block;
}

// Opened with a window of our own: Wine lets any number of threads open the
// clipboard at once as long as none names a window, so a hold without one
// would not keep the program under test out.
bool OpenClipboardPatiently() {
    HWND window = CreateWindowExW(0, L"STATIC", L"clipboard_fixture", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, nullptr, nullptr);
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (OpenClipboard(window)) return true;
        Sleep(25);
    }
    return false;
}

void WaitForInputLine() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char c = 0;
    DWORD read = 0;
    while (ReadFile(input, &c, 1, &read, nullptr) && read == 1 && c != '\n') {
    }
}

DWORD WINAPI SignalInputLine(void* event) {
    WaitForInputLine();
    SetEvent(static_cast<HANDLE>(event));
    return 0;
}

// Keeps answering messages while the clipboard is held, as a busy but live
// program would: Wine's clipboard synchronisation sends messages around
// OpenClipboard, and an unanswered one stalls other programs' attempts for
// seconds instead of letting them fail at once. Ends after `milliseconds`,
// or with INFINITE when a line (or end of input) arrives.
void HoldWhilePumpingMessages(DWORD milliseconds) {
    HANDLE inputLine = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (milliseconds == INFINITE) {
        HANDLE reader = CreateThread(nullptr, 0, SignalInputLine, inputLine, 0, nullptr);
        if (reader != nullptr) CloseHandle(reader);
    }
    const ULONGLONG end = GetTickCount64() + milliseconds;
    for (;;) {
        DWORD wait = INFINITE;
        if (milliseconds != INFINITE) {
            const ULONGLONG now = GetTickCount64();
            if (now >= end) break;
            wait = static_cast<DWORD>(end - now);
        }
        const DWORD woke = MsgWaitForMultipleObjects(1, &inputLine, FALSE, wait, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    CloseHandle(inputLine);
}

HBITMAP BitmapFromPackedDib(const std::vector<char>& dib) {
    const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.data());
    const BITMAPINFOHEADER& header = info->bmiHeader;
    std::size_t offset = header.biSize;
    if (header.biCompression == BI_BITFIELDS && header.biSize < sizeof(BITMAPV4HEADER))
        offset += 12;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap =
        CreateDIBitmap(screen, &header, CBM_INIT, dib.data() + offset, info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    return bitmap;
}

HGLOBAL DropListFromPaths(const std::wstring& joined) {
    // DROPFILES header, then the wide paths, each terminated, then one more 0.
    std::wstring list = joined;
    for (wchar_t& c : list) {
        if (c == L'|') c = L'\0';
    }
    list.push_back(L'\0');
    list.push_back(L'\0');
    std::vector<char> block(sizeof(DROPFILES) + list.size() * sizeof(wchar_t), 0);
    auto* header = reinterpret_cast<DROPFILES*>(block.data());
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::memcpy(block.data() + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
    return BlockFromBytes(block.data(), block.size());
}

int SetFormats(int argc, wchar_t** argv) {
    int holdMs = -1;
    bool holdUntilInput = false;
    int first = 2;
    for (; first < argc; ++first) {
        const std::wstring option = argv[first];
        if (option == L"--hold-ms" && first + 1 < argc) {
            holdMs = _wtoi(argv[++first]);
        } else if (option == L"--hold-until-input") {
            holdUntilInput = true;
        } else {
            break;
        }
    }
    if (!OpenClipboardPatiently()) {
        std::fprintf(stderr, "fixture: could not open the clipboard\n");
        return 10;
    }
    EmptyClipboard();
    int status = 0;
    for (int i = first; i < argc; ++i) {
        const std::wstring item = argv[i];
        const std::wstring::size_type equals = item.find(L'=');
        const std::wstring kind = item.substr(0, equals);
        const std::wstring value = equals == std::wstring::npos ? L"" : item.substr(equals + 1);
        UINT format = 0;
        HANDLE data = nullptr;
        if (kind == L"png" || kind == L"dib" || kind == L"dibv5") {
            const std::vector<char> bytes = ReadFileBytes(value);
            format = kind == L"png" ? RegisterClipboardFormatW(L"PNG")
                                    : (kind == L"dib" ? CF_DIB : CF_DIBV5);
            if (!bytes.empty()) data = BlockFromBytes(bytes.data(), bytes.size());
        } else if (kind == L"bitmap") {
            format = CF_BITMAP;
            data = BitmapFromPackedDib(ReadFileBytes(value));
        } else if (kind == L"hdrop") {
            format = CF_HDROP;
            data = DropListFromPaths(value);
        } else if (kind == L"text") {
            format = CF_UNICODETEXT;
            data = BlockFromBytes(value.c_str(), (value.size() + 1) * sizeof(wchar_t));
        }
        if (data == nullptr || SetClipboardData(format, data) == nullptr) {
            std::fprintf(stderr, "fixture: could not place item %d\n", i - first);
            status = 11;
        }
    }
    if (holdMs >= 0 || holdUntilInput) {
        std::printf("held\n");
        std::fflush(stdout);
        HoldWhilePumpingMessages(holdUntilInput ? INFINITE : static_cast<DWORD>(holdMs));
    }
    CloseClipboard();
    return status;
}

std::string FormatName(UINT format) {
    switch (format) {
        case CF_TEXT: return "CF_TEXT";
        case CF_BITMAP: return "CF_BITMAP";
        case CF_OEMTEXT: return "CF_OEMTEXT";
        case CF_DIB: return "CF_DIB";
        case CF_UNICODETEXT: return "CF_UNICODETEXT";
        case CF_HDROP: return "CF_HDROP";
        case CF_LOCALE: return "CF_LOCALE";
        case CF_DIBV5: return "CF_DIBV5";
        default: break;
    }
    char name[256] = {};
    if (GetClipboardFormatNameA(format, name, sizeof name) > 0) return name;
    return "?";
}

int Dump(const std::wstring& directory) {
    if (!OpenClipboardPatiently()) return 10;
    const UINT png = RegisterClipboardFormatW(L"PNG");
    for (UINT format = EnumClipboardFormats(0); format != 0;
         format = EnumClipboardFormats(format)) {
        const std::string name = FormatName(format);
        long long size = -1;
        const wchar_t* file = format == png        ? L"png.bin"
                              : format == CF_DIB   ? L"dib.bin"
                              : format == CF_DIBV5 ? L"dibv5.bin"
                                                   : nullptr;
        if (file != nullptr) {
            HANDLE block = GetClipboardData(format);
            if (block != nullptr) {
                size = static_cast<long long>(GlobalSize(block));
                const void* bytes = GlobalLock(block);
                if (bytes != nullptr) {
                    WriteFileBytes(directory + L"\\" + file, bytes, static_cast<std::size_t>(size));
                    GlobalUnlock(block);
                }
            }
        }
        std::printf("%u %s %lld\n", format, name.c_str(), size);
    }
    CloseClipboard();
    return 0;
}

int Run(const std::wstring& program, const std::wstring& commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    std::wstring mutableLine = commandLine;
    if (!CreateProcessW(program.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        std::fprintf(stderr, "fixture: could not start the program\n");
        return 12;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

int Lock(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 13;
    std::printf("locked\n");
    std::fflush(stdout);
    WaitForInputLine();
    CloseHandle(file);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"set") return SetFormats(argc, argv);
    if (command == L"dump" && argc == 3) return Dump(argv[2]);
    if (command == L"run" && argc == 4) return Run(argv[2], argv[3]);
    if (command == L"lock" && argc == 3) return Lock(argv[2]);
    if (command == L"idle" && argc == 2) {
        // Brings up the desktop (in Wine: its explorer process) first.
        GetDesktopWindow();
        std::printf("ready\n");
        std::fflush(stdout);
        WaitForInputLine();
        return 0;
    }
    std::fprintf(stderr, "usage: clipboard_fixture set|dump|run|lock ...\n");
    return 9;
}
