// Between the portable half of OutputFile (output_file_common.cpp) and each
// system's calls (output_file_posix.cpp, output_file_win.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace quellith::host::output_file {

#if defined(_WIN32)
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif
using NativeString = std::basic_string<NativeChar>;

// Per system: the path as the system's calls take it.
NativeString NativePath(const std::string& utf8);
// Per system: removes one file by its native path; safe in a signal handler.
void RemoveNative(const NativeChar* path);
// Per system: removes the registered temporaries when the process is
// interrupted (and, on POSIX systems, when it exits). Called once.
void InstallCleanup();
// Per system: bytes from the system's random source, or at least bytes that
// differ from call to call when it has none.
void RandomBytes(unsigned char* bytes, std::size_t size);

// Removes every registered temporary; only reads the table, so a signal or
// console handler may call it.
void RemoveTemporaries();

}  // namespace quellith::host::output_file
