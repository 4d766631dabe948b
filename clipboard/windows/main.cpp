// nubrel_clipboard: moves images between the Windows clipboard and files.
// Another tool starts it with a command and a path, and reads its exit code
// and its one line of output.

#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "com_scope.h"
#include "copy_command.h"
#include "file_io.h"
#include "helper_contract.h"
#include "paste_clipboard.h"

namespace {

namespace messages = nubrel::messages;
using nubrel::ExitCode;
using nubrel::ToInt;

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
    const ComScope com(COINIT_APARTMENTTHREADED);
    if (!com.ok()) {
        std::cerr << messages::kComFailed;
        return ToInt(ExitCode::kClipboardOrSystem);
    }

    const std::wstring program = argc > 0 && argv[0] != nullptr ? argv[0] : L"";
    switch (nubrel::MatchArguments(argc, argv, nubrel::Commands::kCopyAndPaste)) {
        case nubrel::Request::kHelp: PrintUsage(program); return ToInt(ExitCode::kDone);
        case nubrel::Request::kVersion:
            std::cout << messages::kVersionLine;
            return ToInt(ExitCode::kDone);
        case nubrel::Request::kPaste: return ToInt(PasteClipboardToFile(argv[2]));
        case nubrel::Request::kCopy: return ToInt(CopyImageFileToClipboard(argv[2]));
        case nubrel::Request::kUsage: break;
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
