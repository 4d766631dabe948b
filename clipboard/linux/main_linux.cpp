// nubrel_clipboard for X11 desktops: `paste` with the same contract, messages
// and exit codes as the macOS build, and `copy` with the Windows build's.
#include <iostream>

#include "command_line.h"
#include "copy_command_linux.h"
#include "platform_linux.h"

int main(int argc, char* argv[]) {
    nubrel::LinuxPlatform platform;
    const nubrel::CopyCommand copy = [&platform](const std::string& path, std::ostream& out,
                                                 std::ostream& err) {
        return nubrel::CopyImageFileToClipboard(platform, path, out, err);
    };
    const int code = nubrel::RunNubrelClipboard(argc, argv, platform, std::cout, std::cerr, copy);
    std::cout.flush();
    return code;
}
