#pragma once

#include <string>

// The whole `copy` command: reads and decodes the image file, then replaces
// the clipboard's contents with the file's bytes under "PNG" and a
// premultiplied 32-bit CF_DIB. Prints its one message; returns 0, 3 or 4.
int CopyImageFileToClipboard(const std::wstring& path);
