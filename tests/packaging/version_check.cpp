// The one release version everywhere it is written: the CMake project version
// (which names the packages) against the plug-in's registration, the
// clipboard helper's version line and its Windows version resource.
//   quellith_version_check PROJECT_VERSION NUBREL_CLIPBOARD_RC
// Prints one line per disagreement; exit status 1 when there is one.
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "helper_contract.h"
#include "registration.h"

namespace {

int failures = 0;

void Expect(const std::string& what, const std::string& got, const std::string& want) {
    if (got == want) return;
    std::printf("%s is \"%s\", the project version is \"%s\"\n", what.c_str(), got.c_str(),
                want.c_str());
    ++failures;
}

// The first capture of `pattern` in `text`, or "(missing)".
std::string Find(const std::string& text, const char* pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "(missing)";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quellith_version_check PROJECT_VERSION NUBREL_CLIPBOARD_RC\n");
        return 2;
    }
    const std::string project = argv[1];
    namespace reg = quellith::registration;
    Expect("the plug-in's registered version",
           std::to_string(reg::kMajorVersion) + "." + std::to_string(reg::kMinorVersion) + "." +
               std::to_string(reg::kBugVersion),
           project);
    std::string line = nubrel::messages::kVersionLine;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    Expect("nubrel_clipboard's version line", line, "nubrel_clipboard " + project);

    std::ifstream rc(argv[2]);
    if (!rc) {
        std::printf("cannot read %s\n", argv[2]);
        return 1;
    }
    std::stringstream text;
    text << rc.rdbuf();
    const std::string resource = text.str();
    // FILEVERSION 1,0,0,0 holds the version as four numbers; the strings as text.
    std::string numbers = project + ".0";
    for (char& c : numbers) c = c == '.' ? ',' : c;
    Expect("FILEVERSION in nubrel_clipboard.rc", Find(resource, R"(FILEVERSION\s+([0-9,]+))"),
           numbers);
    Expect("PRODUCTVERSION in nubrel_clipboard.rc", Find(resource, R"(PRODUCTVERSION\s+([0-9,]+))"),
           numbers);
    Expect("\"FileVersion\" in nubrel_clipboard.rc",
           Find(resource, R"re("FileVersion",\s*"([^"]*)")re"), project);
    Expect("\"ProductVersion\" in nubrel_clipboard.rc",
           Find(resource, R"re("ProductVersion",\s*"([^"]*)")re"), project);
    if (failures == 0) std::printf("every version is %s\n", project.c_str());
    return failures == 0 ? 0 : 1;
}
