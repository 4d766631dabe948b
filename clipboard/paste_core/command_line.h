// Entry of nubrel_clipboard on macOS and X11: argument matching, usage,
// version line, and the catch-all that turns an escaped failure into exit
// code 4. `paste` is always offered; `copy` where the front end supplies it.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "helper_contract.h"
#include "paste_platform.h"

namespace nubrel {

// The `copy` command of a front end that has one: source path, out, err;
// returns the exit code.
using CopyCommand = std::function<ExitCode(const std::string&, std::ostream&, std::ostream&)>;

// Arguments are matched byte for byte and case-sensitively; the exit code is
// 0 to 4. Success lines go to out, everything else to err. Without a copy
// command, `copy` is an unknown argument and the usage text leaves it out.
int RunNubrelClipboard(int argc, const char* const argv[], Platform& platform, std::ostream& out,
                       std::ostream& err, const CopyCommand& copy = nullptr);

}  // namespace nubrel
