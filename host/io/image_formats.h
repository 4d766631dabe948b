// Image formats other than PNG (TIFF, OpenEXR, JPEG and the rest), kept in a
// module of their own that the host loads on first use: the libraries behind
// them are large, and a run on PNG files never pays for them.
#pragma once

#include <string>
#include <vector>

#include "io/image_io.h"

namespace quellith::host {

class ImageFormats {
  public:
    virtual ~ImageFormats() = default;
    // Reads the image at `path` like ReadImage. Colour stored premultiplied
    // comes back straight.
    virtual bool Read(const std::string& path, Image& image, const ImageCheck& check,
                      std::string& error) = 0;
    // False with a reason when no format is known for `extension` (lower case, no dot).
    virtual bool CanWrite(const std::string& extension, std::string& error) = 0;
    // Encodes `image` in the format of `extension`: into `encoded` where the
    // format's writer can work in memory (the host then writes the bytes and
    // checks every write), else straight into the file that `writablePath`
    // opens (already created; see OutputFile::WritablePath).
    virtual bool Write(const std::string& writablePath, const std::string& extension,
                       const Image& image, std::vector<unsigned char>& encoded,
                       std::string& error) = 0;
};

// The module's one export, looked up by name.
inline constexpr const char* kImageFormatsEntry = "QuellithImageFormats";
inline constexpr int kImageFormatsVersion = 1;
using ImageFormatsEntry = ImageFormats* (*)(int version);

// The module's formats, loaded once per process. Null with a reason.
ImageFormats* LoadImageFormats(std::string& error);

}  // namespace quellith::host
