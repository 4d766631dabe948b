/*
 * Offers one image file to the clipboard in two forms: its own bytes and a DIB built from the
 * decoded pixels. Both memory blocks are complete before the clipboard is opened and emptied, so a
 * failure up to then leaves the old contents in place. The calling thread must have COM
 * initialised for the decoding.
 */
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

namespace messages = nubrel::messages;
using nubrel::ExitCode;

ExitCode CopyImageFileToClipboard(const std::wstring& path) {
    // Everything that can take time happens before the clipboard is opened.
    std::vector<std::uint8_t> fileBytes;
    if (!ReadWholeFile(path, fileBytes)) {
        std::cerr << messages::kReadSourceFailed;
        return ExitCode::kFileError;
    }

    BgraImage image;
    // The bytes already in memory are tried first; the file is opened again only when they do not
    // decode. Both calls reset the image before they start.
    if (!BgraFromEncodedBytes(fileBytes, image) && !BgraFromImageFile(path, image)) {
        std::cerr << messages::kDecodeSourceFailed;
        return ExitCode::kFileError;
    }
    if (image.pixels.empty() || image.width == 0 || image.height == 0) {
        std::cerr << messages::kBuildDibFailed;
        return ExitCode::kClipboardOrSystem;
    }

    BgraImage premultiplied = image;
    PremultiplyBgra(premultiplied);
    const std::vector<std::uint8_t> dib = DibFromBgra(premultiplied);

    HGLOBAL fileBlock = GlobalMemoryFromBytes(fileBytes.data(), fileBytes.size());
    HGLOBAL dibBlock =
        fileBlock != nullptr ? GlobalMemoryFromBytes(dib.data(), dib.size()) : nullptr;
    // The DIB block is null on either path here, so only the file block can need freeing.
    if (fileBlock == nullptr || dibBlock == nullptr) {
        if (fileBlock != nullptr) GlobalFree(fileBlock);
        std::cerr << messages::kAllocateFailed;
        return ExitCode::kClipboardOrSystem;
    }

    ClipboardGuard clipboard(OpenClipboardWithRetry());
    if (!clipboard.Opened()) {
        GlobalFree(fileBlock);
        GlobalFree(dibBlock);
        std::cerr << messages::kOpenClipboardFailed;
        return ExitCode::kClipboardOrSystem;
    }
    EmptyClipboard();

    // A block the clipboard accepted is the clipboard's from then on.
    const UINT pngFormat = PngClipboardFormat();
    // One accepted format is enough for success. A format of 0 skips the call and leaves the block
    // to be freed below.
    const bool pngPlaced = pngFormat != 0 && SetClipboardData(pngFormat, fileBlock) != nullptr;
    const bool dibPlaced = SetClipboardData(CF_DIB, dibBlock) != nullptr;
    if (!pngPlaced) GlobalFree(fileBlock);
    if (!dibPlaced) GlobalFree(dibBlock);

    if (!pngPlaced && !dibPlaced) {
        std::cerr << messages::kSetClipboardFailed;
        return ExitCode::kClipboardOrSystem;
    }
    std::cout << messages::kImageCopied;
    return ExitCode::kDone;
}
