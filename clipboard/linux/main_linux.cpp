// nubrel_clipboard for X11 desktops: `paste` only, with the same contract,
// messages and exit codes as the macOS build.
#include <iostream>

#include "command_line.h"
#include "linux_platform.h"

int main(int argc, char* argv[]) {
    nubrel::LinuxPlatform platform;
    const int code = nubrel::RunNubrelClipboard(argc, argv, platform, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
