// nubrel_clipboard: moves images between the Windows clipboard and files.
// Another tool starts it with a command and a path, and reads its exit code
// and its one line of output.

#include <windows.h>
// After windows.h, whose types it uses.
#include <objbase.h>

#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "copy_command.h"
#include "file_io.h"
#include "helper_contract.h"
#include "paste_clipboard.h"

namespace {

namespace messages = nubrel::messages;
using nubrel::ExitCode;
using nubrel::ToInt;

// Accepted: COM was already initialised on this thread in another mode.
constexpr HRESULT kRpcChangedMode = static_cast<HRESULT>(0x80010106L);

// Pairs a successful CoInitializeEx (S_OK or S_FALSE) with one CoUninitialize.
class ComGuard {
  public:
    explicit ComGuard(HRESULT result) : result_(result) {}
    ~ComGuard() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComGuard(const ComGuard&) = delete;
    ComGuard& operator=(const ComGuard&) = delete;

    HRESULT Result() const { return result_; }

  private:
    HRESULT result_;
};

void PrintUsage(const std::wstring& program) {
    std::wcerr << nubrel::UsageText(program, nubrel::Commands::kCopyAndPaste);
}

ExitCode PasteClipboardToFile(const std::wstring& destination) {
    std::vector<std::uint8_t> png;
    if (!PngDataFromClipboard(png)) {
        std::cerr << messages::kNoImage;
        return ExitCode::kNoImage;
    }
    // The clipboard is closed again by now: a slow write never holds it.
    if (!WriteFileAtomically(destination, png.data(), png.size())) {
        std::cerr << messages::kWriteFailed << "\n";
        return ExitCode::kFileError;
    }
    std::cout << messages::kImageSaved;
    return ExitCode::kDone;
}

int RunCommand(int argc, wchar_t** argv) {
    // Before the arguments are looked at: every command needs COM.
    ComGuard com(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    if (FAILED(com.Result()) && com.Result() != kRpcChangedMode) {
        std::cerr << messages::kComFailed;
        return ToInt(ExitCode::kClipboardOrSystem);
    }

    const std::wstring program = argc > 0 && argv[0] != nullptr ? argv[0] : L"";
    if (argc == 2) {
        const std::wstring option = argv[1];
        if (option == L"--help" || option == L"-h") {
            PrintUsage(program);
            return ToInt(ExitCode::kDone);
        }
        if (option == L"--version") {
            std::cout << messages::kVersionLine;
            return ToInt(ExitCode::kDone);
        }
    } else if (argc == 3) {
        const std::wstring command = argv[1];
        const std::wstring path = argv[2];
        if (command == L"paste") return ToInt(PasteClipboardToFile(path));
        if (command == L"copy") return ToInt(CopyImageFileToClipboard(path));
    }
    PrintUsage(program);
    return ToInt(ExitCode::kUsage);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The command's guards (clipboard, COM) have been released by the time a
    // handler runs: unwinding leaves RunCommand first.
    try {
        return RunCommand(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << messages::kUnexpected << ": " << failure.what() << "\n";
    } catch (...) {
        std::cerr << messages::kUnexpected << "\n";
    }
    return ToInt(ExitCode::kClipboardOrSystem);
}
