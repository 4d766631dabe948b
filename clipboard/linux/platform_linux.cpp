/*
 * Connects the paste command's platform interface to the Linux functions that do the work. Image,
 * URL and file calls are forwarded with their arguments and results unchanged, and the class keeps
 * no state between calls. Only GeneralPasteboard assembles something: it opens a new selection
 * connection on each call and gives ownership of it to the pasteboard it returns.
 */
#include "platform_linux.h"

#include "file_writing_linux.h"
#include "imaging_linux.h"
#include "pasteboard_linux.h"
#include "url_loading_linux.h"

namespace nubrel {

std::unique_ptr<Pasteboard> LinuxPlatform::GeneralPasteboard() {
    std::unique_ptr<X11Selection> selection = X11Selection::Connect();
    // X11Pasteboard uses the selection already in its constructor, so a failed connection has to
    // be caught here.
    if (!selection) return nullptr;
    return std::make_unique<X11Pasteboard>(std::move(selection));
}

std::unique_ptr<Image> LinuxPlatform::ImageFromData(const Bytes& data) { return DecodeImage(data); }

RepresentationKind LinuxPlatform::LastRepresentationKind(const Image& image) {
    return KindOfImage(image);
}

PointSize LinuxPlatform::SizeInPoints(const Image& image) { return SizeOfImage(image); }

Bytes LinuxPlatform::PngDataFromRepresentations(const Image& image) {
    return EncodeBitmapAsPng(image);
}

Bytes LinuxPlatform::RenderedPngData(const Image& image, int pixelWidth, int pixelHeight,
                                     Background background) {
    return RenderImageAsPng(image, pixelWidth, pixelHeight, background);
}

bool LinuxPlatform::LoadUrl(const std::string& url, const std::string& base, Bytes* contents) {
    return LoadUrlContents(url, base, contents);
}

bool LinuxPlatform::WriteFileAtomically(const std::string& path, const Bytes& data,
                                        std::string* errorDescription) {
    return ReplaceFileAtomically(path, data, errorDescription);
}

}  // namespace nubrel
