#include "paste_command.h"

#include <optional>

#include "data_url.h"
#include "html_image_source.h"
#include "png_conversion.h"
#include "text_rules.h"

namespace nubrel {

namespace {

Bytes PngDataFromImageBytes(Platform& platform, const Bytes& data) {
    if (data.empty()) return {};
    const std::unique_ptr<Image> image = platform.ImageFromData(data);
    return PngDataFromImage(platform, image.get());
}

// Web content: only the first qualifying HTML text is examined; whatever it
// fails on ends the search.
Bytes PngDataFromHtml(Platform& platform, Pasteboard& pasteboard) {
    const std::optional<std::string> html = HtmlTextFromPasteboard(pasteboard);
    if (!html) return {};

    if (const std::optional<std::string> svg = InlineSvgMarkup(*html)) {
        Bytes png = PngDataFromImageBytes(platform, Bytes(svg->begin(), svg->end()));
        if (!png.empty()) return png;
    }

    const std::optional<std::string> rawSource = ImageSourceFromHtml(*html);
    if (!rawSource) return {};
    const std::string source = DecodeHtmlEntities(*rawSource);
    if (source.empty()) return {};
    Bytes bytes;
    if (!BytesFromImageSource(platform, source, pasteboard.SourceAddress(), &bytes)) return {};
    return PngDataFromImageBytes(platform, bytes);
}

// "scheme:" at the start, as URLs spell it: a letter, then letters, digits,
// "+", "-" or ".". Such a source is absolute and needs no base.
bool HasUrlScheme(const std::string& source) {
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (source.empty() || !isLetter(source[0])) return false;
    for (std::size_t i = 1; i < source.size(); ++i) {
        const char c = source[i];
        if (c == ':') return true;
        if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

}  // namespace

bool BytesFromImageSource(Platform& platform, const std::string& source, const std::string& base,
                          Bytes* bytes) {
    bytes->clear();
    const bool loaded =
        IsDataUrl(source)
            ? BytesFromDataUrl(source, bytes)
            // A page address the loader cannot use (about:blank, data:, ...)
            // must not spoil an absolute source.
            : platform.LoadUrl(source, HasUrlScheme(source) ? std::string() : base, bytes);
    return loaded && !bytes->empty();
}

Bytes PngDataFromPasteboard(Platform& platform) {
    const std::unique_ptr<Pasteboard> pasteboard = platform.GeneralPasteboard();
    if (!pasteboard) return {};

    Bytes png = pasteboard->DataForType(kPngType);
    if (!png.empty()) return png;  // taken as it is: no decoding, no re-encoding

    for (const char* svgType : kSvgTypes) {
        png = PngDataFromImageBytes(platform, pasteboard->DataForType(svgType));
        if (!png.empty()) return png;
    }

    {
        const std::unique_ptr<Image> image = pasteboard->ImageFromPasteboard();
        png = PngDataFromImage(platform, image.get());
        if (!png.empty()) return png;
    }

    return PngDataFromHtml(platform, *pasteboard);
}

ExitCode PasteCommand(Platform& platform, const std::string& destination, std::ostream& out,
                      std::ostream& err) {
    const Bytes png = PngDataFromPasteboard(platform);
    if (png.empty()) {
        err << messages::kNoImage;
        return ExitCode::kNoImage;
    }
    // Checked only now: without an image the destination is never looked at.
    if (destination.empty() || !IsValidUtf8(destination)) {
        err << messages::kInvalidDestination;
        return ExitCode::kUsage;
    }
    std::string description;
    if (!platform.WriteFileAtomically(destination, png, &description)) {
        std::string message = messages::kWriteFailed;
        if (!description.empty()) message += ": " + description;
        err << message + "\n";
        return ExitCode::kFileError;
    }
    out << messages::kImageSaved;
    return ExitCode::kDone;
}

}  // namespace nubrel
