// Writes the property-list resource sources from the registration table:
//   quellith_pipl_gen windows FILE   (windres source, little-endian, code key "8664")
//   quellith_pipl_gen macos FILE     (Rez source, big-endian, code key "mi64")
// Without FILE the text goes to standard output.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "pipl.h"

int main(int argc, char** argv) {
    using namespace quellith::pipl;
    if (argc < 2 || (std::strcmp(argv[1], "windows") != 0 && std::strcmp(argv[1], "macos") != 0)) {
        std::fprintf(stderr, "usage: quellith_pipl_gen windows|macos [FILE]\n");
        return 2;
    }
    const bool windows = std::strcmp(argv[1], "windows") == 0;
    const auto props = RegistrationProperties(windows ? "8664" : "mi64");
    const std::string text = windows ? WindowsResourceSource(BuildPipl(props, Endian::kLittle))
                                     : MacResourceSource(BuildPipl(props, Endian::kBig));
    if (argc < 3) {
        std::cout << text;
        return 0;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    return out.good() ? 0 : 1;
}
