// The small pasteboard-and-imaging interface that the paste command is written
// against. A back end (AppKit on macOS, X11 on Linux, memory for the tests)
// implements it as thin glue; every decision stays in the portable core.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace nubrel {

using Bytes = std::vector<unsigned char>;

// Pasteboard type names the core asks for. They are the macOS values; other
// back ends map them onto their own type names.
inline constexpr const char* kPngType = "public.png";  // NSPasteboardTypePNG
inline constexpr const char* kSvgTypes[] = {"public.svg-image", "public.svg"};
// NSPasteboardTypeHTML is "public.html" too, so the first two name the same type.
inline constexpr const char* kHtmlTypes[] = {"public.html", "public.html",
                                             "Apple HTML pasteboard type"};

// A decoded image owned by the back end that built it; the core only passes it
// back to the same back end.
class Image {
  public:
    virtual ~Image() = default;
};

// The kind of an image's last representation, which alone picks the route to PNG.
enum class RepresentationKind { kPdf, kBitmap, kOther };

enum class Background { kNone, kWhite };

struct PointSize {
    double width = 0;
    double height = 0;
};

// Typed data on the pasteboard as a whole and on each of its items. Missing data
// and data that could not be read are both returned as empty bytes.
class Pasteboard {
  public:
    virtual ~Pasteboard() = default;
    virtual Bytes DataForType(const std::string& type) = 0;
    virtual std::size_t ItemCount() = 0;
    virtual std::vector<std::string> ItemTypes(std::size_t item) = 0;
    virtual Bytes ItemDataForType(std::size_t item, const std::string& type) = 0;
    // An image built from the pasteboard itself; the back end picks which of the
    // pasteboard's image types it reads. Null when none gives an image.
    virtual std::unique_ptr<Image> ImageFromPasteboard() = 0;
    // The address of the page the copied content came from, where the copying
    // program tells it (browsers on X11 do); relative <img> sources resolve
    // against it. Empty when unknown.
    virtual std::string SourceAddress() { return {}; }
};

class Platform {
  public:
    virtual ~Platform() = default;
    // The general pasteboard, or null when there is none (on X11: no display).
    virtual std::unique_ptr<Pasteboard> GeneralPasteboard() = 0;
    // Null when the bytes are not an image the platform can read.
    virtual std::unique_ptr<Image> ImageFromData(const Bytes& data) = 0;
    // Kind of the last element of the image's representation list; kOther when
    // the list is empty (then the image is drawn, and its size decides).
    virtual RepresentationKind LastRepresentationKind(const Image& image) = 0;
    virtual PointSize SizeInPoints(const Image& image) = 0;
    // PNG encoding of the image's representations as they are (no redraw).
    virtual Bytes PngDataFromRepresentations(const Image& image) = 0;
    // Draws the whole image scaled into a new RGBA bitmap of exactly
    // pixelWidth x pixelHeight (both at least 1) that starts transparent and is
    // filled with the background first; returns its PNG encoding or empty bytes.
    // A drawing that leaves every pixel fully transparent shows nothing and
    // gives empty bytes too, so the next source is tried.
    virtual Bytes RenderedPngData(const Image& image, int pixelWidth, int pixelHeight,
                                  Background background) = 0;
    // Synchronous load of a URL's contents; false on any error. A back end may
    // resolve a relative url against a non-empty base, the source address.
    virtual bool LoadUrl(const std::string& url, const std::string& base, Bytes* contents) = 0;
    // Replaces the file at path with exactly these bytes, or leaves it as it was.
    // On failure *errorDescription gets the system's description (may stay empty).
    virtual bool WriteFileAtomically(const std::string& path, const Bytes& data,
                                     std::string* errorDescription) = 0;
    // Runs the paste command inside the platform's per-command scope (an
    // autorelease pool on macOS) and returns its exit code.
    virtual int RunPasteScope(int (*paste)(void* context), void* context) { return paste(context); }
};

}  // namespace nubrel
