#include "copy_command.h"

#include <windows.h>

#include <cstdint>
#include <iostream>
#include <vector>

#include "bgra_image.h"
#include "clipboard_access.h"
#include "file_io.h"
#include "imaging.h"
#include "packed_dib.h"
#include "premultiplied_alpha.h"

int CopyImageFileToClipboard(const std::wstring& path) {
    // Everything that can take time happens before the clipboard is opened.
    std::vector<std::uint8_t> fileBytes;
    if (!ReadWholeFile(path, fileBytes)) {
        std::cerr << "Could not read source image file\n";
        return 3;
    }

    BgraImage image;
    if (!BgraFromEncodedBytes(fileBytes, image) && !BgraFromImageFile(path, image)) {
        std::cerr << "Could not decode source image file\n";
        return 3;
    }
    if (image.pixels.empty() || image.width == 0 || image.height == 0) {
        std::cerr << "Could not build clipboard DIB\n";
        return 4;
    }

    BgraImage premultiplied = image;
    PremultiplyBgra(premultiplied);
    const std::vector<std::uint8_t> dib = DibFromBgra(premultiplied);

    HGLOBAL fileBlock = GlobalMemoryFromBytes(fileBytes.data(), fileBytes.size());
    HGLOBAL dibBlock =
        fileBlock != nullptr ? GlobalMemoryFromBytes(dib.data(), dib.size()) : nullptr;
    if (fileBlock == nullptr || dibBlock == nullptr) {
        if (fileBlock != nullptr) GlobalFree(fileBlock);
        std::cerr << "Could not allocate clipboard memory\n";
        return 4;
    }

    ClipboardGuard clipboard(OpenClipboardWithRetry());
    if (!clipboard.Opened()) {
        GlobalFree(fileBlock);
        GlobalFree(dibBlock);
        std::cerr << "Could not open the clipboard\n";
        return 4;
    }
    EmptyClipboard();

    // A block the clipboard accepted is the clipboard's from then on.
    const UINT pngFormat = PngClipboardFormat();
    const bool pngPlaced = pngFormat != 0 && SetClipboardData(pngFormat, fileBlock) != nullptr;
    const bool dibPlaced = SetClipboardData(CF_DIB, dibBlock) != nullptr;
    if (!pngPlaced) GlobalFree(fileBlock);
    if (!dibPlaced) GlobalFree(dibBlock);

    if (!pngPlaced && !dibPlaced) {
        std::cerr << "Could not set clipboard image data\n";
        return 4;
    }
    std::cout << "image copied\n";
    return 0;
}
