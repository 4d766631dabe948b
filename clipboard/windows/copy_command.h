#pragma once

#include <string>

#include "helper_contract.h"

// The whole `copy` command: reads and decodes the image file, then replaces
// the clipboard's contents with the file's bytes under "PNG" and a
// premultiplied 32-bit CF_DIB. Prints its one message; returns done, a file
// error (source unreadable or undecodable) or a clipboard or system failure.
nubrel::ExitCode CopyImageFileToClipboard(const std::wstring& path);
