/*
 * Runs the command-line entry point against an in-memory platform and checks its exit code, both
 * output streams and the files it wrote. Most tests are tables: each row gets a fresh platform, so
 * no file or image carries over to the next. The codes seen here are 0 for success, 1 for bad
 * usage or a bad destination, 2 for no image, 3 for a failed write and 4 for an escaped exception.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "memory_platform.h"

namespace nubrel {
namespace {

// What a caller of the program could observe from one run.
struct Outcome {
    int code;
    std::string out;
    std::string err;
};

// The arguments include the program path as the first element, as in main. The platform is passed
// by reference so that a test can look at its files afterwards.
Outcome RunWith(Platform& platform, std::vector<const char*> args) {
    std::ostringstream out;
    std::ostringstream err;
    const int code =
        RunNubrelClipboard(static_cast<int>(args.size()), args.data(), platform, out, err);
    return {code, out.str(), err.str()};
}

// A clipboard with one item that holds PNG data, so a paste needs no decoding or rendering. The
// bytes are not a real PNG; they only have to arrive unchanged.
MemoryPlatform WithPng() {
    MemoryPlatform platform;
    platform.items.push_back({{{kPngType, BytesOf("\x89PNG bytes")}}});
    return platform;
}

// RunWith callers that expect this text must pass "./bin/nubrel_clipboard" as the program path,
// since the usage repeats that path on each line.
const std::string kUsage =
    "Usage:\n"
    "  ./bin/nubrel_clipboard paste <destination.png>\n"
    "  ./bin/nubrel_clipboard --help\n"
    "  ./bin/nubrel_clipboard --version\n";

struct ArgumentCase {
    std::vector<const char*> args;  // after the program path
    int code;
    std::string out;
    std::string err;
};

// Matching is by exact case and exact count: "--help " with a trailing space and "--version" with
// an extra argument both fail. Usage goes to the error stream even when it was asked for and the
// code is 0, while the version goes to standard output.
TEST(CommandLine, ArgumentsAreMatchedExactly) {
    const std::vector<ArgumentCase> cases = {
        {{}, 1, "", kUsage},
        {{"--help"}, 0, "", kUsage},
        {{"-h"}, 0, "", kUsage},
        {{"--HELP"}, 1, "", kUsage},
        {{"-help"}, 1, "", kUsage},
        {{"-H"}, 1, "", kUsage},
        {{"--help "}, 1, "", kUsage},
        {{"--version"}, 0, "nubrel_clipboard 1.0.0\n", ""},
        {{"--version", "x"}, 1, "", kUsage},
        {{"paste"}, 1, "", kUsage},
        {{"PASTE", "out.png"}, 1, "", kUsage},
        {{"Paste", "out.png"}, 1, "", kUsage},
        {{"copy", "in.png"}, 1, "", kUsage},
        {{"paste", "out.png", "more"}, 1, "", kUsage},
        {{"paste", "out.png"}, 0, "image saved\n", ""},
    };
    for (const ArgumentCase& c : cases) {
        // A PNG is on the clipboard in every row, so a paste that wrongly got through would show
        // up as a written file.
        MemoryPlatform platform = WithPng();
        std::vector<const char*> args = {"./bin/nubrel_clipboard"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = RunWith(platform, args);
        // The first argument after the program path names the row in a failure message.
        const std::string label = args.size() > 1 ? args[1] : "(none)";
        EXPECT_EQ(run.code, c.code) << label;
        EXPECT_EQ(run.out, c.out) << label;
        EXPECT_EQ(run.err, c.err) << label;
        // Only a successful paste touches a file.
        EXPECT_EQ(platform.files.size(), c.out == "image saved\n" ? 1u : 0u) << label;
    }
}

// Passing a copy command adds both the "copy" form and its usage line. Without one, "copy in.png"
// is a usage error, as the table in the test above shows.
TEST(CommandLine, CopyOnlyWhereTheFrontEndOffersIt) {
    const std::string usageWithCopy =
        "Usage:\n"
        "  nc paste <destination.png>\n"
        "  nc copy <source.png>\n"
        "  nc --help\n"
        "  nc --version\n";
    std::vector<std::string> copied;
    // Records each source it is called with, so the check after the loop can tell that the
    // rejected rows never reached it.
    const CopyCommand copy = [&copied](const std::string& source, std::ostream& out,
                                       std::ostream&) {
        copied.push_back(source);
        out << "image copied\n";
        return ExitCode::kDone;
    };
    struct Case {
        std::vector<const char*> args;
        int code;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"nc", "copy", "in.png"}, 0, "image copied\n", ""},
        {{"nc", "--help"}, 0, "", usageWithCopy},
        {{"nc", "copy"}, 1, "", usageWithCopy},
        {{"nc", "COPY", "in.png"}, 1, "", usageWithCopy},
        {{"nc", "copy", "in.png", "more"}, 1, "", usageWithCopy},
    };
    for (const Case& c : cases) {
        MemoryPlatform platform;
        std::ostringstream out;
        std::ostringstream err;
        const int code = RunNubrelClipboard(static_cast<int>(c.args.size()), c.args.data(),
                                            platform, out, err, copy);
        // Compared as one tuple, so a failure prints code, output and error text together.
        EXPECT_EQ(std::make_tuple(code, out.str(), err.str()),
                  std::make_tuple(c.code, c.out, c.err))
            << c.args.size();
    }
    // Only the first row may have called the command, and with the path exactly as given.
    EXPECT_EQ(copied, std::vector<std::string>{"in.png"});
}

// An argument count of 0 must not lead to a read of the program path. The three spaces are the
// indent of two, the empty path and the space after it.
TEST(CommandLine, UsageWithoutAnyArgumentHasAnEmptyProgramPath) {
    MemoryPlatform platform;
    const Outcome run = RunWith(platform, {});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "Usage:\n   paste <destination.png>\n   --help\n   --version\n");
}

// The bytes must reach the file unchanged, including 0x89, which is not valid UTF-8 on its own.
TEST(CommandLine, PasteWritesTheBytesToTheDestination) {
    MemoryPlatform platform = WithPng();
    const Outcome run = RunWith(platform, {"nubrel_clipboard", "paste", "/tmp/out.png"});
    ASSERT_EQ(run.code, 0);
    EXPECT_EQ(TextOf(platform.files.at("/tmp/out.png")), "\x89PNG bytes");
}

// The expected standard output is left out, because the code and the error text already tell the
// rows apart.
struct DestinationCase {
    bool image;
    const char* destination;
    int code;
    std::string err;
};

// A bad path without an image gives code 2 and not 1, which fixes the order of the two checks. Bad
// means empty or not strict UTF-8: a stray 0xFF, an overlong form or an encoded surrogate. Spaces
// and characters of two or four bytes are accepted.
TEST(CommandLine, DestinationIsCheckedOnlyOnceThereIsAnImage) {
    const std::vector<DestinationCase> cases = {
        {true, "", 1, "Invalid destination path\n"},
        {false, "", 2, "No image data found on the clipboard\n"},
        {true, "bad\xff.png", 1, "Invalid destination path\n"},
        {true, "overlong\xc0\xae.png", 1, "Invalid destination path\n"},
        {true, "surrogate\xed\xa0\x80.png", 1, "Invalid destination path\n"},
        {false, "bad\xff.png", 2, "No image data found on the clipboard\n"},
        {true, "caf\xc3\xa9 \xf0\x9f\x96\xbc.png", 0, ""},
    };
    for (const DestinationCase& c : cases) {
        MemoryPlatform platform = c.image ? WithPng() : MemoryPlatform();
        const Outcome run = RunWith(platform, {"nubrel_clipboard", "paste", c.destination});
        EXPECT_EQ(run.code, c.code) << c.destination;
        EXPECT_EQ(run.err, c.err) << c.destination;
        EXPECT_EQ(platform.files.size(), c.code == 0 ? 1u : 0u) << c.destination;
    }
}

// The system's text is appended after ": " and before the line end. When it is empty the separator
// goes too, so the message does not end in a dangling colon.
TEST(CommandLine, WriteFailureCarriesTheSystemDescription) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"The folder \xe2\x80\x9cmissing\xe2\x80\x9d doesn\xe2\x80\x99t exist.",
         "Could not write clipboard image to file: The folder \xe2\x80\x9cmissing\xe2\x80\x9d "
         "doesn\xe2\x80\x99t exist.\n"},
        {"", "Could not write clipboard image to file\n"},
    };
    for (const auto& [description, message] : cases) {
        MemoryPlatform platform = WithPng();
        // Setting this makes the write fail even when the text is empty, because the platform
        // tests whether a value is present and not what it holds.
        platform.writeFailure = description;
        const Outcome run = RunWith(platform, {"nubrel_clipboard", "paste", "missing/out.png"});
        EXPECT_EQ(run.code, 3);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, message);
    }
}

// Fails at the first step of a paste, when the pasteboard is fetched, with either a standard
// exception or a plain int.
class ThrowingPlatform : public MemoryPlatform {
  public:
    explicit ThrowingPlatform(bool standard) : standard_(standard) {}
    std::unique_ptr<Pasteboard> GeneralPasteboard() override {
        if (standard_) throw std::length_error("vector too long");
        // An int has no what(), so the caller can catch it only with a catch-all and has no text
        // to show.
        throw 7;
    }

  private:
    bool standard_;
};

// No exception may leave the entry point. A standard one adds its what() text to the message, and
// anything else gives the bare message.
TEST(CommandLine, EscapedFailuresEndWithExitCodeFour) {
    ThrowingPlatform standard(true);
    Outcome run = RunWith(standard, {"nubrel_clipboard", "paste", "out.png"});
    EXPECT_EQ(run.code, 4);
    EXPECT_EQ(run.err, "Unexpected error: vector too long\n");

    ThrowingPlatform other(false);
    run = RunWith(other, {"nubrel_clipboard", "paste", "out.png"});
    EXPECT_EQ(run.code, 4);
    EXPECT_EQ(run.err, "Unexpected error\n");
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace nubrel
