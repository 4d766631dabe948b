/*
 * Turns the argument list into one command run and its exit code. Whether a copy callable was
 * passed decides which commands MatchArguments may accept and what the usage text shows. Paste
 * goes through the platform's scope as a plain function pointer plus a context struct, while copy
 * is called directly. Both run inside the one try block, so an exception from either still ends as
 * a message and an exit code.
 */
#include "command_line.h"

#include <exception>

#include "paste_command.h"

namespace nubrel {

namespace {

// Borrowed pointers that carry the paste arguments through a void*; they refer to locals of
// RunArguments, so the scope must call back before it returns.
struct PasteContext {
    Platform* platform;
    const std::string* destination;
    std::ostream* out;
    std::ostream* err;
};

int RunPaste(void* context) {
    auto* paste = static_cast<PasteContext*>(context);
    return ToInt(PasteCommand(*paste->platform, *paste->destination, *paste->out, *paste->err));
}

int RunArguments(int argc, const char* const argv[], Platform& platform, std::ostream& out,
                 std::ostream& err, const CopyCommand& copy) {
    // Building a std::string from a null pointer is undefined, so an empty argument list gives an
    // empty program name.
    const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    const Commands commands = copy ? Commands::kCopyAndPaste : Commands::kPasteOnly;
    switch (MatchArguments(argc, argv, commands)) {
        case Request::kHelp: err << UsageText(program, commands); return ToInt(ExitCode::kDone);
        case Request::kVersion: out << messages::kVersionLine; return ToInt(ExitCode::kDone);
        case Request::kPaste: {
            const std::string destination = argv[2];
            PasteContext context{&platform, &destination, &out, &err};
            return platform.RunPasteScope(&RunPaste, &context);
        }
        case Request::kCopy: return ToInt(copy(argv[2], out, err));
        case Request::kUsage: break;
    }
    err << UsageText(program, commands);
    return ToInt(ExitCode::kUsage);
}

}  // namespace

int RunNubrelClipboard(int argc, const char* const argv[], Platform& platform, std::ostream& out,
                       std::ostream& err, const CopyCommand& copy) {
    try {
        return RunArguments(argc, argv, platform, out, err, copy);
    } catch (const std::exception& failure) {
        err << std::string(messages::kUnexpected) + ": " + failure.what() + "\n";
    } catch (...) {
        err << std::string(messages::kUnexpected) + "\n";
    }
    return ToInt(ExitCode::kClipboardOrSystem);
}

}  // namespace nubrel
