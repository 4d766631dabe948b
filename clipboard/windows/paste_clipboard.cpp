/*
 * Turns clipboard content into PNG bytes through a chain of converters that share one open
 * clipboard session. PngDataFromClipboard opens the clipboard through a guard and then calls the
 * converters in turn; none of them opens it, so they work only inside that session. The registered
 * format is copied through after a signature test, while the bitmap and file routes first get BGRA
 * pixels and then encode them with PngDataFromBgra. A converter that returns false simply hands
 * the turn to the next.
 */
#include "paste_clipboard.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <limits>

#include "bgra_image.h"
#include "clipboard_access.h"
#include "helper_contract.h"
#include "imaging.h"
#include "packed_dib.h"

namespace {

// Compares four bytes but demands eight, the length of the full PNG signature, so a shorter block
// is refused before any indexing.
bool HasPngSignature(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 0x50 && bytes[2] == 0x4E &&
           bytes[3] == 0x47;
}

bool PngFromRegisteredFormat(std::vector<std::uint8_t>& png) {
    const UINT format = PngClipboardFormat();
    if (format == 0 || !IsClipboardFormatAvailable(format)) return false;
    std::vector<std::uint8_t> bytes;
    if (!ClipboardBytesForFormat(format, bytes) || !HasPngSignature(bytes)) return false;
    // Another program's PNG, trailing bytes of its block included, unchanged.
    png = std::move(bytes);
    return true;
}

bool PngFromPackedDibFormat(UINT format, std::vector<std::uint8_t>& png) {
    if (!IsClipboardFormatAvailable(format)) return false;
    std::vector<std::uint8_t> block;
    if (!ClipboardBytesForFormat(format, block)) return false;
    const std::optional<BgraImage> image = BgraFromPackedDib(block.data(), block.size());
    if (!image) return false;
    return PngDataFromBgra(image->pixels.data(), image->width, image->height, image->stride, png);
}

// Lets GDI convert a device-dependent bitmap of whatever depth to 32-bit rows, which then need no
// padding because each pixel takes four bytes.
bool PngFromBitmapFormat(std::vector<std::uint8_t>& png) {
    if (!IsClipboardFormatAvailable(CF_BITMAP)) return false;
    // The clipboard keeps ownership of this handle, so it is not deleted here.
    HBITMAP bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    if (bitmap == nullptr) return false;
    BITMAP description{};
    if (GetObjectW(bitmap, sizeof description, &description) == 0) return false;
    if (description.bmWidth <= 0 || description.bmHeight <= 0) return false;
    if (!nubrel::WithinPixelBudget(description.bmWidth, description.bmHeight)) return false;
    const std::uint64_t stride = static_cast<std::uint64_t>(description.bmWidth) * 4;
    const std::uint64_t height = static_cast<std::uint64_t>(description.bmHeight);
    // Keeps the pixel area within 32 bits, and with it the stride that is narrowed below. At width
    // 1920 the stride is 7680, so heights up to 559240 pass; a stride above the limit makes the
    // quotient 0, which refuses any height.
    if (height > std::numeric_limits<std::uint32_t>::max() / stride) return false;

    BITMAPINFO request{};
    request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    request.bmiHeader.biWidth = description.bmWidth;
    request.bmiHeader.biHeight = -description.bmHeight;  // top-down rows
    request.bmiHeader.biPlanes = 1;
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride * height), 0);

    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return false;
    const int lines = GetDIBits(screen, bitmap, 0, static_cast<UINT>(description.bmHeight),
                                pixels.data(), &request, DIB_RGB_COLORS);
    // Released before the result is tested, so a failed copy does not leak the screen DC.
    ReleaseDC(nullptr, screen);
    if (lines <= 0) return false;
    // The fourth byte is taken as alpha exactly as the system delivers it.
    return PngDataFromBgra(pixels.data(), static_cast<std::uint32_t>(description.bmWidth),
                           static_cast<std::uint32_t>(description.bmHeight),
                           static_cast<std::uint32_t>(stride), png);
}

bool PngFromDroppedFile(std::vector<std::uint8_t>& png) {
    if (!IsClipboardFormatAvailable(CF_HDROP)) return false;
    std::wstring path;
    if (!FirstDroppedFile(path)) return false;
    BgraImage image;
    if (!BgraFromImageFile(path, image)) return false;
    // Re-encoded even when the file is a PNG already.
    return PngDataFromBgra(image.pixels.data(), image.width, image.height, image.stride, png);
}

}  // namespace

bool FirstDroppedFile(std::wstring& path) {
    path.clear();
    HDROP drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
    if (drop == nullptr) return false;
    // With this index the call returns the number of files instead of a name.
    if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 0) return false;
    wchar_t buffer[MAX_PATH] = {};
    if (DragQueryFileW(drop, 0, buffer, MAX_PATH) == 0) return false;
    path = buffer;
    return true;
}

bool PngDataFromClipboard(std::vector<std::uint8_t>& png) {
    png.clear();
    ClipboardGuard clipboard(OpenClipboardWithRetry());
    if (!clipboard.Opened()) return false;

    if (PngFromRegisteredFormat(png)) return true;
    // Clearing between attempts keeps bytes left by a failed converter out of the next one's
    // output.
    png.clear();
    if (PngFromPackedDibFormat(CF_DIB, png)) return true;
    png.clear();
    // Windows synthesizes CF_DIB from CF_DIBV5 and the reverse, so this mostly matters when the
    // first block could not be converted.
    if (PngFromPackedDibFormat(CF_DIBV5, png)) return true;
    png.clear();
    if (PngFromBitmapFormat(png)) return true;
    png.clear();
    if (PngFromDroppedFile(png)) return true;
    png.clear();
    return false;
}
