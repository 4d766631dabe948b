/*
 * Turns the command line into an exit code: usage, version or a paste run. The paste goes through
 * the platform's RunPasteScope, which takes a plain function and an untyped pointer, so its
 * arguments travel in a PasteContext. Exceptions that come back out of this path are reported on
 * err.
 */
#include "command_line.h"

#include <exception>

#include "paste_command.h"

namespace nubrel {

namespace {

// Borrows everything; the pointers refer to locals and parameters of RunArguments and are valid
// only until it returns.
struct PasteContext {
    Platform* platform;
    const std::string* destination;
    std::ostream* out;
    std::ostream* err;
};

int RunPaste(void* context) {
    auto* paste = static_cast<PasteContext*>(context);
    return PasteCommand(*paste->platform, *paste->destination, *paste->out, *paste->err);
}

int RunArguments(int argc, const char* const argv[], Platform& platform, std::ostream& out,
                 std::ostream& err) {
    // argc may be 0, or argv[0] null, and building a string from null is undefined.
    const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    if (argc == 2) {
        const std::string option = argv[1];
        if (option == "--help" || option == "-h") {
            PrintUsage(err, program);
            return 0;
        }
        if (option == "--version") {
            out << kVersionLine;
            return 0;
        }
    } else if (argc == 3 && std::string(argv[1]) == "paste") {
        const std::string destination = argv[2];
        PasteContext context{&platform, &destination, &out, &err};
        return platform.RunPasteScope(&RunPaste, &context);
    }
    // Reached by a wrong argument count and by an unknown option: "--help extra" has argc 3 but no
    // "paste", so it prints the usage and returns 1, while "--help" alone returns 0.
    PrintUsage(err, program);
    return 1;
}

}  // namespace

void PrintUsage(std::ostream& err, const std::string& program) {
    err << "Usage:\n  " + program + " paste <destination.png>\n  " + program + " --help\n  " +
               program + " --version\n";
}

int RunNubrelClipboard(int argc, const char* const argv[], Platform& platform, std::ostream& out,
                       std::ostream& err) {
    try {
        return RunArguments(argc, argv, platform, out, err);
    } catch (const std::exception& failure) {
        err << std::string("Unexpected error: ") + failure.what() + "\n";
    } catch (...) {
        err << "Unexpected error\n";
    }
    // Reached only after an exception; other results are returned from inside the try block.
    return 4;
}

}  // namespace nubrel
