// libFuzzer target: outside bytes as the HTML text of a pasteboard, through
// the whole web-content path (qualification, inline SVG, the <img> source,
// entities, data: URL decoding), and the same bytes straight into the data:
// URL decoders. Checks the invariants each step promises.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data_url.h"
#include "html_image_source.h"
#include "memory_platform.h"
#include "paste_command.h"
#include "text_rules.h"

namespace {

// Larger inputs only repeat what smaller ones reach, more slowly.
constexpr std::size_t kMaxInput = 1 << 20;

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckHtmlSteps(const std::string& html) {
    if (const auto svg = nubrel::InlineSvgMarkup(html)) {
        Require(nubrel::FindIgnoringCase(*svg, "<svg") == 0);
        Require(svg->size() >= 6 &&
                nubrel::FindIgnoringCase(svg->substr(svg->size() - 6), "</svg>") == 0);
        Require(html.find(*svg) != std::string::npos);
    }
    if (!nubrel::IsValidUtf8(html)) return;
    const auto source = nubrel::ImageSourceFromHtml(html);
    if (!source) return;
    // Quoted by one kind of quote on both sides, which it never holds itself.
    Require(!source->empty());
    bool quoted = false;
    for (const char quote : {'"', '\''}) {
        if (source->find(quote) != std::string::npos) continue;
        quoted = quoted || html.find(quote + *source + quote) != std::string::npos;
    }
    Require(quoted);
    const std::string decoded = nubrel::DecodeHtmlEntities(*source);
    Require(decoded.size() <= source->size());
    nubrel::Bytes bytes;
    if (nubrel::IsDataUrl(decoded)) nubrel::BytesFromDataUrl(decoded, &bytes);
}

void CheckDecoders(const std::string& text) {
    nubrel::Bytes bytes;
    if (nubrel::DecodeBase64Strict(text, &bytes)) {
        Require(text.size() % 4 == 0 && bytes.size() <= text.size() / 4 * 3);
    }
    if (nubrel::DecodePercentEscapes(text, &bytes)) {
        Require(bytes.size() <= text.size());
        Require(nubrel::IsValidUtf8(std::string(bytes.begin(), bytes.end())));
    }
    nubrel::BytesFromDataUrl(text, &bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckHtmlSteps(text);
    CheckDecoders(text);

    // The command's own walk over a pasteboard that holds this HTML text, with
    // a decoder that reads every image source as an SVG of odd size.
    nubrel::MemoryPlatform platform;
    platform.items.push_back({{{"text/html", nubrel::Bytes(text.begin(), text.end())}}});
    if (const auto source = nubrel::ImageSourceFromHtml(text)) {
        nubrel::Bytes bytes;
        const std::string decoded = nubrel::DecodeHtmlEntities(*source);
        if (nubrel::IsDataUrl(decoded) && nubrel::BytesFromDataUrl(decoded, &bytes)) {
            platform.decodableImages[bytes] = {
                "fuzz", nubrel::RepresentationKind::kOther, {0.5, 2.5}};
        }
    }
    nubrel::PngDataFromPasteboard(platform);
    return 0;
}
