// What every build of nubrel_clipboard shares with the tools that start it:
// the exit codes, the fixed one-line messages, the version line and the usage
// text. The Windows front end prints through wide streams, the others through
// narrow ones; the texts are ASCII, so both spell them from here.
#pragma once

#include <cstdint>
#include <string>

namespace nubrel {

enum class ExitCode : int {
    kDone = 0,
    kUsage = 1,             // unknown arguments, or an invalid destination path
    kNoImage = 2,           // nothing usable on the clipboard (or it stayed busy)
    kFileError = 3,         // the source could not be read or decoded, or the write failed
    kClipboardOrSystem = 4  // the clipboard or the system failed us
};

inline int ToInt(ExitCode code) { return static_cast<int>(code); }

// Every message ends with a newline except those that may get ": reason" appended.
namespace messages {
inline constexpr const char kVersionLine[] = "nubrel_clipboard 1.0.0\n";
inline constexpr const char kImageSaved[] = "image saved\n";
inline constexpr const char kImageCopied[] = "image copied\n";
inline constexpr const char kNoImage[] = "No image data found on the clipboard\n";
inline constexpr const char kInvalidDestination[] = "Invalid destination path\n";
inline constexpr const char kWriteFailed[] = "Could not write clipboard image to file";
inline constexpr const char kReadSourceFailed[] = "Could not read source image file\n";
inline constexpr const char kDecodeSourceFailed[] = "Could not decode source image file\n";
inline constexpr const char kBuildDibFailed[] = "Could not build clipboard DIB\n";
inline constexpr const char kAllocateFailed[] = "Could not allocate clipboard memory\n";
inline constexpr const char kOpenClipboardFailed[] = "Could not open the clipboard\n";
inline constexpr const char kSetClipboardFailed[] = "Could not set clipboard image data\n";
inline constexpr const char kComFailed[] = "Could not initialize COM\n";
inline constexpr const char kUnexpected[] = "Unexpected error";
}  // namespace messages

// Sources of `copy` are 1 byte to 64 MiB, both inclusive.
inline constexpr std::uint64_t kMaxSourceBytes = 64ull << 20;

// Every transfer into the helper (clipboard data, a file, an HTTP body) is cut
// off past this size and then gives no image.
inline constexpr std::uint64_t kMaxTransferBytes = 256ull << 20;

// The most pixels any decode or drawing may produce: room for an 8K screen
// (7680 x 4320) and then some, 256 MiB as 32-bit pixels. Larger images are
// refused before their pixels are allocated.
inline constexpr std::uint64_t kMaxDecodedPixels = 8192ull * 8192ull;

inline bool WithinPixelBudget(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxDecodedPixels &&
           height <= kMaxDecodedPixels / width;
}

// Which commands the usage text lists: `copy` only where the build offers it.
enum class Commands { kPasteOnly, kCopyAndPaste };

// What a command line asks for. The path of kPaste and kCopy is argv[2].
enum class Request { kHelp, kVersion, kPaste, kCopy, kUsage };

// Matches the arguments byte for byte (unit for unit in the Windows build's
// UTF-16) and case-sensitively; `copy` only where the build offers it.
// Anything else is kUsage.
template <typename Char>
Request MatchArguments(int argc, const Char* const argv[], Commands commands) {
    const auto is = [](const Char* argument, const char* word) {
        for (; *word != '\0'; ++argument, ++word)
            if (*argument != static_cast<Char>(*word)) return false;
        return *argument == Char();
    };
    if (argc == 2) {
        if (is(argv[1], "--help") || is(argv[1], "-h")) return Request::kHelp;
        if (is(argv[1], "--version")) return Request::kVersion;
    } else if (argc == 3) {
        if (is(argv[1], "paste")) return Request::kPaste;
        if (commands == Commands::kCopyAndPaste && is(argv[1], "copy")) return Request::kCopy;
    }
    return Request::kUsage;
}

// The usage text with the program path exactly as received on each line.
template <typename Char>
std::basic_string<Char> UsageText(const std::basic_string<Char>& program, Commands commands) {
    const auto line = [&program](const char* arguments) {
        std::basic_string<Char> text;
        text += static_cast<Char>(' ');
        text += static_cast<Char>(' ');
        text += program;
        text += static_cast<Char>(' ');
        for (const char* c = arguments; *c != '\0'; ++c) text += static_cast<Char>(*c);
        text += static_cast<Char>('\n');
        return text;
    };
    std::basic_string<Char> usage;
    for (const char* c = "Usage:\n"; *c != '\0'; ++c) usage += static_cast<Char>(*c);
    usage += line("paste <destination.png>");
    if (commands == Commands::kCopyAndPaste) usage += line("copy <source.png>");
    usage += line("--help");
    usage += line("--version");
    return usage;
}

}  // namespace nubrel
