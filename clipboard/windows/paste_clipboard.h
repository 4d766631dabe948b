#pragma once
// The clipboard side of `paste`: whatever image the clipboard holds, as the
// bytes of one PNG file.

#include <cstdint>
#include <string>
#include <vector>

// Tries, in this order, the registered "PNG" format (passed through as is),
// CF_DIB, CF_DIBV5, CF_BITMAP and the first file of CF_HDROP, and stops at
// the first that yields PNG bytes. The clipboard is closed again before this
// returns. False (with `png` empty) when the clipboard stayed locked or held
// no usable image.
bool PngDataFromClipboard(std::vector<std::uint8_t>& png);

// The first path of the copied file list; the clipboard must be open. Names
// longer than 259 UTF-16 units come back cut short.
bool FirstDroppedFile(std::wstring& path);
