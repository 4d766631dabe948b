// The paste command's platform on Linux: the X11 CLIPBOARD selection, image
// libraries, libcurl and POSIX files.
#pragma once

#include "paste_platform.h"

namespace nubrel {

class LinuxPlatform : public Platform {
  public:
    // Null when no X display can be reached, which the command reports as no image.
    std::unique_ptr<Pasteboard> GeneralPasteboard() override;
    std::unique_ptr<Image> ImageFromData(const Bytes& data) override;
    RepresentationKind LastRepresentationKind(const Image& image) override;
    PointSize SizeInPoints(const Image& image) override;
    Bytes PngDataFromRepresentations(const Image& image) override;
    Bytes RenderedPngData(const Image& image, int pixelWidth, int pixelHeight,
                          Background background) override;
    bool LoadUrl(const std::string& url, const std::string& base, Bytes* contents) override;
    bool WriteFileAtomically(const std::string& path, const Bytes& data,
                             std::string* errorDescription) override;
};

}  // namespace nubrel
