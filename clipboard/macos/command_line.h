// Entry of nubrel_clipboard where only `paste` is offered (macOS, and the X11
// build that keeps the same contract): argument matching, usage, version line,
// and the catch-all that turns an escaped failure into exit code 4.
#pragma once

#include <ostream>
#include <string>

#include "paste_platform.h"

namespace nubrel {

inline constexpr const char* kVersionLine = "nubrel_clipboard 1.0.0\n";

// The usage text, with the program path exactly as received on each line.
void PrintUsage(std::ostream& err, const std::string& program);

// Arguments are matched byte for byte and case-sensitively; the exit code is
// 0 to 4. Success lines go to out, everything else to err.
int RunNubrelClipboard(int argc, const char* const argv[], Platform& platform, std::ostream& out,
                       std::ostream& err);

}  // namespace nubrel
