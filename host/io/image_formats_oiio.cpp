// The image-format module: every format OpenImageIO reads and writes.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <sys/stat.h>

#include <vector>

#include "io/image_formats.h"

namespace quellith::host {

namespace {

// Trailing newlines and spaces go first, so that they are dropped instead of turned into blanks by
// the loop below. "bad tile\nat row 3\n" becomes "bad tile at row 3", and a text of nothing but
// blanks ends as "unknown error", so a failure always carries a reason.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Keep reports on one line.
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text.empty() ? "unknown error" : text;
}

// Spreads a file's channels over RGBA: grey to all three colours, missing alpha opaque.
template <typename T>
void ToRgba(const std::vector<T>& in, int channels, int alphaChannel, uint16_t full, Image& image) {
    // `image` must already be sized, and `in` must hold width x height x channels interleaved
    // values.
    const std::size_t count = std::size_t(image.width) * std::size_t(image.height);
    // Two channels count as grey with alpha. From three channels on, the first three are the
    // colours.
    const int colours = channels >= 3 ? 3 : 1;
    // When the file marks no alpha channel, position decides: index 1 of two channels, index 3 of
    // four or more. One or three channels keep -1 and come out opaque.
    if (alphaChannel < 0 && (channels == 2 || channels >= 4)) alphaChannel = colours;
    for (std::size_t i = 0; i < count; ++i) {
        const T* p = &in[i * std::size_t(channels)];
        uint16_t* o = &image.rgba[i * 4];
        for (int c = 0; c < 3; ++c) o[c] = p[colours == 3 ? c : 0];
        o[3] = alphaChannel >= 0 && alphaChannel < channels ? p[alphaChannel] : full;
    }
}

// Holds no state between calls: each call opens a reader or writer of its own, so the single
// instance at the end can serve every caller.
class OiioFormats final : public ImageFormats {
  public:
    bool Read(const std::string& path, Image& image, const ImageCheck& check,
              std::string& error) override {
        struct stat st {};
        // Tested before the library opens the path, since opening a pipe could block. stat()
        // follows links, so a link to a regular file is accepted.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            error = "not a regular file";
            return false;
        }
        // Keep straight alpha: by default the library would premultiply on read.
        OIIO::ImageSpec config;
        config.attribute("oiio:UnassociatedAlpha", 1);
        auto in = OIIO::ImageInput::open(path, &config);
        if (!in) {
            // There is no reader to ask yet, so the message comes from the library's global error;
            // after a successful open, the reader's own geterror() has it.
            error = Trimmed(OIIO::geterror());
            return false;
        }
        const OIIO::ImageSpec& layout = in->spec();
        const int channels = layout.nchannels;
        if (channels < 1) {
            error = "the image is empty";
            return false;
        }
        if (!CheckImageSize(layout.width, layout.height, error)) return false;
        // Whatever is not stored as 8-bit unsigned, half and float included, is taken as 16 bits;
        // the library converts it while reading, so a float 1.0 arrives as 65535.
        const bool eightBit = layout.format == OIIO::TypeDesc::UINT8;
        // Both size checks come before Resize, so a refused file costs no pixel memory. ProbeImage
        // relies on this to stop at the header.
        if (check && !check(layout.width, layout.height, eightBit ? 8 : 16, error)) return false;
        image.Resize(layout.width, layout.height, eightBit ? 8 : 16);
        // Each factor is widened before multiplying: 2^28 pixels of 16 channels make 2^32 values,
        // more than a 32-bit int holds.
        const std::size_t values =
            std::size_t(layout.width) * std::size_t(layout.height) * std::size_t(channels);
        bool ok;
        if (eightBit) {
            std::vector<uint8_t> buf(values);
            // The two leading zeros pick the first subimage at its full-size level; other pages or
            // levels in the file are not read.
            ok = in->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8, buf.data());
            if (ok) ToRgba(buf, channels, layout.alpha_channel, 255, image);
        } else {
            std::vector<uint16_t> buf(values);
            ok = in->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT16, buf.data());
            if (ok) ToRgba(buf, channels, layout.alpha_channel, 65535, image);
        }
        if (!ok) {
            error = Trimmed(in->geterror());
            return false;
        }
        // Formats that store premultiplied colour (OpenEXR, most TIFF with
        // alpha) come back as stored; only files with straight colour say so.
        const bool hasAlpha = layout.alpha_channel >= 0 || channels == 2 || channels >= 4;
        // The condition follows the alpha rule in ToRgba, so an image whose alpha was filled in as
        // opaque is not divided.
        if (hasAlpha && !layout.get_int_attribute("oiio:UnassociatedAlpha", 0))
            Unpremultiply(image);
        return true;
    }

    bool CanWrite(const std::string& extension, std::string& error) override {
        // Only the extension matters: create() picks a writer by it, and the made-up name
        // "output." is never opened here.
        if (!extension.empty() && OIIO::ImageOutput::create("output." + extension)) return true;
        (void)OIIO::geterror();  // clear the library's message; ours is clearer
        error =
            extension.empty()
                ? "the file name has no extension to choose a format by (.png, .tif, .exr, ...)"
                : "no image format is known for \"." + extension + "\" (use .png, .tif, .exr, ...)";
        return false;
    }

    bool Write(const std::string& writablePath, const std::string& extension, const Image& image,
               std::vector<unsigned char>& encoded, std::string& error) override {
        auto out = OIIO::ImageOutput::create("output." + extension);
        if (!out) return CanWrite(extension, error);
        // In memory where the writer can: some writers end the process on a
        // failed write (libjpeg's default error handler calls exit()).
        encoded.clear();
        OIIO::Filesystem::IOVecOutput memory(encoded);
        // The proxy has to be set before open(). If the writer lacks support or declines it,
        // output goes to `writablePath` instead.
        const bool inMemory = out->supports("ioproxy") && out->set_ioproxy(&memory);
        const OIIO::TypeDesc type =
            image.bits == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
        OIIO::ImageSpec layout(image.width, image.height, 4, type);
        layout.alpha_channel = 3;
        // Our pixels are straight: the writer must not unpremultiply them.
        layout.attribute("oiio:UnassociatedAlpha", 1);
        bool ok = out->open(inMemory ? "output." + extension : writablePath, layout);
        if (ok) {
            if (image.bits == 8) {
                // Image keeps 16-bit values at either depth, so an 8-bit image is narrowed to real
                // bytes first.
                std::vector<uint8_t> bytes(image.rgba.begin(), image.rgba.end());
                ok = out->write_image(type, bytes.data());
            } else {
                ok = out->write_image(type, image.rgba.data());
            }
        }
        // Writers may still put out data while closing, so a failed close counts as a failed
        // write.
        if (ok) ok = out->close();
        if (!ok) error = Trimmed(out->geterror());
        // An empty `encoded` tells the caller that the file was written directly and no bytes are
        // left to write.
        if (!inMemory) encoded.clear();
        return ok;
    }
};

}  // namespace

}  // namespace quellith::host

// C linkage keeps the name unmangled, so that dlsym finds it under kImageFormatsEntry.
extern "C" __attribute__((visibility("default"))) quellith::host::ImageFormats*
QuellithImageFormats(int version) {
    static quellith::host::OiioFormats formats;
    // A host built for another interface version gets null instead of an object whose virtual
    // methods may not match. The object is static, so the caller must not delete it.
    return version == quellith::host::kImageFormatsVersion ? &formats : nullptr;
}
