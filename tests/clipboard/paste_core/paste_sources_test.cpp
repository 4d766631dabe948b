// The order in which the paste command tries the pasteboard's sources, and
// which HTML text it examines.
#include <gtest/gtest.h>

#include <functional>

#include "memory_platform.h"
#include "paste_command.h"

namespace nubrel {
namespace {

// Sized at 10.5 points so that a drawing at scale 1 has to round: a half goes up, giving 11 pixels
// a side.
const FakeImage kSvgImage{"svg", RepresentationKind::kOther, {10.5, 10.5}};
const FakeImage kPdfImage{"pdf", RepresentationKind::kPdf, {100, 50}};
const FakeImage kTiffImage{"tiff", RepresentationKind::kBitmap, {72, 72}};
// The trailing true sets drawsNothing: the data decodes to an image, but rendering it gives empty
// bytes. That is a later failure than undecodable data, and the two are tested apart.
const FakeImage kBlankSvg{"blank-svg", RepresentationKind::kOther, {4, 4}, true};

// Serves only as a lookup key in decodableImages. The fake back end takes the image's size from
// the table entry, not from this markup.
const std::string kSvgBytes = "<svg width='10.5' height='10.5'/>";
const std::string kBase64Png = "iVBORw0KGgo=";  // eight bytes: the PNG signature
// Holds no zero byte, so building the string from a plain literal keeps all eight bytes. It must
// equal what kBase64Png decodes to, since tests register images under it.
const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

// One row of a table test. setUp fills a fresh platform, and expected is compared with the bytes
// the command returns, so a wrong choice of source shows up as another image's description.
struct SourceCase {
    const char* name;
    std::function<void(MemoryPlatform&)> setUp;
    std::string expected;  // PNG bytes written; empty: no image
};

// Runs the whole source search on the platform. No image comes back as empty bytes and so as an
// empty string, which is how the tables spell "nothing pasted".
std::string Pasted(MemoryPlatform& platform) { return TextOf(PngDataFromPasteboard(platform)); }

// Each call appends one more pasteboard item, and the entries keep their order as that item's type
// order. Both orders matter to the HTML search, so two calls are not the same as one call with the
// entries joined.
void AddItem(MemoryPlatform& platform, std::vector<std::pair<std::string, std::string>> entries) {
    MemoryPlatform::Item item;
    for (auto& [type, text] : entries) item.data.emplace_back(type, BytesOf(text));
    platform.items.push_back(item);
}

TEST(PasteSources, AreTriedInTheirFixedOrder) {
    const std::vector<SourceCase> cases = {
        {"png unchanged before everything",
         [](MemoryPlatform& p) {
             // The PNG entry sits between two other usable ones, so it wins by type and not by
             // position. Its bytes are not registered as decodable, and they come back untouched,
             // which shows that PNG data is not decoded and encoded again.
             AddItem(p, {{"public.svg", kSvgBytes},
                         {"public.png", "PNG-AS-IS"},
                         {"public.html", "<svg></svg>"}});
             p.decodableImages[BytesOf(kSvgBytes)] = kSvgImage;
             p.pasteboardImage = kTiffImage;
         },
         "PNG-AS-IS"},
        {"empty png data is passed over",
         [](MemoryPlatform& p) {
             // Empty data counts as absent, although the type is listed. The search moves on to
             // the SVG, whose 10.5 points become 11 pixels.
             AddItem(p, {{"public.png", ""}, {"public.svg", kSvgBytes}});
             p.decodableImages[BytesOf(kSvgBytes)] = kSvgImage;
         },
         MemoryPlatform::RenderedPng("svg", 11, 11, Background::kNone)},
        {"svg-image before svg",
         [](MemoryPlatform& p) {
             // The item lists public.svg first, yet public.svg-image is expected: the command's
             // own preference decides, not the item's order. The two images differ in name and
             // size, so the output tells which was used.
             AddItem(p, {{"public.svg", kSvgBytes}, {"public.svg-image", "other svg"}});
             p.decodableImages[BytesOf(kSvgBytes)] = kSvgImage;
             p.decodableImages[BytesOf("other svg")] = {
                 "svg-image", RepresentationKind::kOther, {2, 3}};
         },
         MemoryPlatform::RenderedPng("svg-image", 2, 3, Background::kNone)},
        {"undecodable svg falls through to the whole pasteboard",
         [](MemoryPlatform& p) {
             // These bytes have no entry in decodableImages, which is how a test states that data
             // cannot be decoded.
             AddItem(p, {{"public.svg", "not svg"}});
             p.pasteboardImage = kTiffImage;
         },
         MemoryPlatform::EncodedPng("tiff")},
        {"svg that draws nothing falls through",
         [](MemoryPlatform& p) {
             // Here decoding succeeds and drawing fails, and the search must still continue. The
             // PDF that follows is drawn at 1.5 pixels per point on white, so 100 x 50 becomes 150
             // x 75.
             AddItem(p, {{"public.svg-image", kSvgBytes}});
             p.decodableImages[BytesOf(kSvgBytes)] = kBlankSvg;
             p.pasteboardImage = kPdfImage;
         },
         MemoryPlatform::RenderedPng("pdf", 150, 75, Background::kWhite)},
        {"html after the whole pasteboard",
         [](MemoryPlatform& p) {
             // No pasteboardImage is set, so the search gets as far as the HTML. The base64 text
             // decodes to the eight signature bytes, under which the bitmap is registered.
             AddItem(p, {{"public.html",
                          "<p><img src=\"data:image/png;base64," + kBase64Png + "\"></p>"}});
             p.decodableImages[BytesOf(kPngSignature)] = kTiffImage;
         },
         MemoryPlatform::EncodedPng("tiff")},
        {"nothing usable",
         [](MemoryPlatform& p) {
             AddItem(p, {{"public.utf8-plain-text", "hello"}});
         },
         ""},
        {"no pasteboard",
         [](MemoryPlatform& p) {
             p.hasPasteboard = false;
             // A usable PNG is present on purpose, so the empty result can only come from
             // hasPasteboard being false.
             AddItem(p, {{"public.png", "PNG"}});
         },
         ""},
    };
    for (const SourceCase& c : cases) {
        // A new platform for each case keeps items, images and recorded calls from leaking into
        // the next one.
        MemoryPlatform platform;
        c.setUp(platform);
        EXPECT_EQ(Pasted(platform), c.expected) << c.name;
    }
}

TEST(PasteSources, OnlyTheFirstQualifyingHtmlTextIsExamined) {
    // The byte E9 starts a multi-byte sequence in UTF-8, but a quote follows it, so the text as a
    // whole is invalid.
    const std::string latin1 = "<img src=\"data:,caf\xe9\">";  // not UTF-8
    // Without ";base64" the part after the comma is the data itself, so this source decodes to the
    // single byte "A", the key registered in the loop below.
    const std::string imageA = "<img src=\"data:,A\">";
    const std::string imageB = "<img src=\"data:,B\">";
    const std::string noImage = "<p>no image here</p>";
    const std::vector<SourceCase> cases = {
        {"non-utf8 text and empty data do not qualify",
         [&](MemoryPlatform& p) {
             // Both entries of the first item have HTML type names but fail on content. In the
             // second item the plain text holds an image but its type name lacks "html", while
             // "XHTML-fragment" contains it in upper case, so A is expected.
             AddItem(p, {{"public.html", latin1}, {"Apple HTML pasteboard type", ""}});
             AddItem(p,
                     {{"public.utf8-plain-text", imageB}, {"org.example.XHTML-fragment", imageA}});
         },
         "PNG of A"},
        {"item order before type order of later items",
         [&](MemoryPlatform& p) {
             // All types of the first item are looked at before the second item, so text/html here
             // beats the public.html that follows.
             AddItem(p, {{"text/plain", "x"}, {"text/html", imageB}});
             AddItem(p, {{"public.html", imageA}});
         },
         "PNG of B"},
        {"a name without html does not qualify",
         [&](MemoryPlatform& p) {
             // The name must contain the full "html", in either case: "public.htm" is passed over
             // and "HTML" accepted.
             AddItem(p, {{"public.htm", imageA}, {"HTML", imageB}});
         },
         "PNG of B"},
        {"the first text without an image ends the search",
         [&](MemoryPlatform& p) {
             // This text qualifies as HTML, so it is the one examined, and finding no image in it
             // does not reopen the search for the next item.
             AddItem(p, {{"public.html", noImage}});
             AddItem(p, {{"public.html", imageA}});
         },
         ""},
        {"pasteboard data when no item qualifies",
         [&](MemoryPlatform& p) {
             // The only item has invalid text, so the search asks the pasteboard as a whole, where
             // the type is found.
             AddItem(p, {{"public.html", latin1}});
             p.pasteboardData["Apple HTML pasteboard type"] = BytesOf(imageB);
         },
         "PNG of B"},
    };
    for (const SourceCase& c : cases) {
        MemoryPlatform platform;
        platform.decodableImages[BytesOf("A")] = {"A", RepresentationKind::kBitmap, {1, 1}};
        platform.decodableImages[BytesOf("B")] = {"B", RepresentationKind::kBitmap, {1, 1}};
        // Registered so that wrongly examining the non-UTF-8 text would produce "PNG of latin1"
        // instead of passing unnoticed.
        platform.decodableImages[BytesOf("caf\xe9")] = {
            "latin1", RepresentationKind::kBitmap, {1, 1}};
        c.setUp(platform);
        EXPECT_EQ(Pasted(platform), c.expected) << c.name;
    }
}

TEST(PasteSources, InlineSvgBeforeImgAndImgWhenItDoesNotRender) {
    // The tags mix upper and lower case, so finding them must ignore case. The image is registered
    // under this exact string, so the markup has to reach the decoder unaltered.
    const std::string svg = "<SVG viewBox='0 0 4 4'><rect/></Svg>";
    const std::string img = "<img src='data:,IMG'>";
    struct Case {
        std::string html;
        bool svgRenders;
        std::string expected;
    };
    // The inline drawing wins even when the <img> comes first in the text. An <svg> that is never
    // closed yields no markup, and the <img> after it is used.
    const std::vector<Case> cases = {
        {"<div>" + svg + img + "</div>", true, "PNG of inline drawn 4x4 on nothing"},
        {img + svg, true, "PNG of inline drawn 4x4 on nothing"},
        {"<div>" + svg + img + "</div>", false, "PNG of IMG"},
        // "</svg>" before "<svg": the markup step is skipped, not searched on.
        {"</svg>" + svg + img, true, "PNG of IMG"},
        {"<svg viewBox='0 0 4 4'>" + img, true, "PNG of IMG"},
        {"<div>" + svg + "</div>", false, ""},
        // The source is the <img>'s own src attribute, not the fallback in its
        // onerror handler or a lazy loader's data-src.
        {"<img src='data:,IMG' onerror=\"this.src='data:,FALLBACK'\">", true, "PNG of IMG"},
        {"<img data-src='data:,FALLBACK' src='data:,IMG'>", true, "PNG of IMG"},
        {"<img title=\"src='data:,FALLBACK'\" src='data:,IMG'>", true, "PNG of IMG"},
    };
    for (const Case& c : cases) {
        MemoryPlatform platform;
        AddItem(platform, {{"public.html", c.html}});
        // With svgRenders false the markup still decodes, but drawing it gives nothing, which must
        // lead on to the <img>.
        platform.decodableImages[BytesOf(svg)] = {
            "inline", RepresentationKind::kOther, {4, 4}, !c.svgRenders};
        platform.decodableImages[BytesOf("IMG")] = {"IMG", RepresentationKind::kBitmap, {1, 1}};
        // Makes the fallback usable, so that reading the wrong attribute gives "PNG of FALLBACK"
        // and fails the case.
        platform.decodableImages[BytesOf("FALLBACK")] = {
            "FALLBACK", RepresentationKind::kBitmap, {1, 1}};
        EXPECT_EQ(Pasted(platform), c.expected) << c.html;
    }
}

TEST(PasteSources, ImageSourcesAreDecodedOrLoaded) {
    struct Case {
        std::string src;  // as written in the HTML
        std::string expected;
        std::vector<std::string> calls;
    };
    // Malformed data URLs give no image and no calls: a line break inside base64, a cut-off
    // percent escape, a missing comma or an empty payload. Character references are replaced in
    // one pass, so "&amp;amp;" becomes "&amp;" and not "&".
    const std::vector<Case> cases = {
        {"data:image/png;base64," + kBase64Png, "PNG of sig", {"encode sig"}},
        {"data:image/png;BASE64," + kBase64Png, "PNG of sig", {"encode sig"}},
        {"data:image/png;base64,iVBORw0K\nGgo=", "", {}},
        {"data:image/svg+xml,%3Csvg%20width%3D%2210.5%22%2F%3E",
         "PNG of svg drawn 11x11 on nothing",
         {"render svg 11x11 none"}},
        {"data:image/svg+xml,%3Csvg%2", "", {}},
        {"data:image/svg+xml;utf8", "", {}},
        {"data:image/png;base64,", "", {}},
        {"https://example.com/pic.png?w=1&amp;h=2",
         "PNG of remote",
         {"load https://example.com/pic.png?w=1&h=2", "encode remote"}},
        {"https://example.com/missing.png", "", {"load https://example.com/missing.png"}},
        {"https://example.com/empty.png", "", {"load https://example.com/empty.png"}},
        // Only the lower-case prefix marks a data: URL; anything else is loaded.
        {"DATA:,x", "", {"load DATA:,x"}},
        {"&amp;amp;", "", {"load &amp;"}},
        {"&lt;&gt;", "", {"load <>"}},
    };
    for (const Case& c : cases) {
        MemoryPlatform platform;
        AddItem(platform, {{"public.html", "<img alt=x src=\"" + c.src + "\">"}});
        platform.decodableImages[BytesOf(kPngSignature)] = {
            "sig", RepresentationKind::kBitmap, {1, 1}};
        platform.decodableImages[BytesOf("<svg width=\"10.5\"/>")] = kSvgImage;
        platform.decodableImages[BytesOf("remote bytes")] = {
            "remote", RepresentationKind::kBitmap, {1, 1}};
        platform.loadableUrls["https://example.com/pic.png?w=1&h=2"] = BytesOf("remote bytes");
        // An empty body is registered, as opposed to missing.png, which has no entry. Both end
        // without an image and without an encode call.
        platform.loadableUrls["https://example.com/empty.png"] = {};
        EXPECT_EQ(Pasted(platform), c.expected) << c.src;
        // Comparing the full call list also proves what did not happen, such as a load for a
        // broken data URL.
        EXPECT_EQ(platform.calls, c.calls) << c.src;
    }
}

TEST(PasteSources, OnlyRelativeSourcesGetTheSourceAddress) {
    struct Case {
        std::string address;
        std::string src;
        std::string call;
    };
    // A source is absolute when it starts with a scheme, in upper or lower case. A colon alone is
    // not enough: in "/a:b.png" a slash comes before it, and "1x" starts with a digit, which a
    // scheme cannot.
    const std::vector<Case> cases = {
        // Addresses no loader can resolve against leave absolute sources alone.
        {"about:blank", "https://example.com/pic.png", "load https://example.com/pic.png"},
        {"moz-nullprincipal:{0b8c5b2e-0000-4000-8000-000000000000}", "file:///tmp/pic.png",
         "load file:///tmp/pic.png"},
        {"data:text/html,<p>x</p>", "HTTP://example.com/pic.png",
         "load HTTP://example.com/pic.png"},
        {"http://site/page.html", "https://example.com/pic.png",
         "load https://example.com/pic.png"},
        // No scheme: relative, resolved by the back end against the address.
        {"http://site/page.html", "pics/a.png", "load pics/a.png at http://site/page.html"},
        {"http://site/page.html", "//cdn/a.png", "load //cdn/a.png at http://site/page.html"},
        {"http://site/page.html", "/a:b.png", "load /a:b.png at http://site/page.html"},
        {"http://site/page.html", "1x:a.png", "load 1x:a.png at http://site/page.html"},
        {"about:blank", "pics/a.png", "load pics/a.png at about:blank"},
    };
    for (const Case& c : cases) {
        MemoryPlatform platform;
        platform.sourceAddress = c.address;
        AddItem(platform, {{"public.html", "<img src=\"" + c.src + "\">"}});
        // No URL is registered, so nothing is pasted, and the recorded call is what tells the
        // cases apart.
        EXPECT_EQ(Pasted(platform), "") << c.src;
        EXPECT_EQ(platform.calls, std::vector<std::string>{c.call}) << c.src;
    }
}

TEST(PasteSources, LoadsGetTheSourceAddressButDataUrlsDoNot) {
    MemoryPlatform platform;
    platform.sourceAddress = "file:///pages/index.html";
    AddItem(platform, {{"public.html", "<img src=\"pics/a.png\">"}});
    // Keyed by the source as written in the HTML, since the address is handed over separately and
    // not joined to it.
    platform.loadableUrls["pics/a.png"] = BytesOf("remote bytes");
    platform.decodableImages[BytesOf("remote bytes")] = {
        "remote", RepresentationKind::kBitmap, {1, 1}};
    EXPECT_EQ(Pasted(platform), "PNG of remote");
    EXPECT_EQ(platform.calls, (std::vector<std::string>{
                                  "load pics/a.png at file:///pages/index.html", "encode remote"}));

    // The platform is reused with its source address still set. Old calls must go for the
    // comparison below, and old items because the first HTML text would otherwise be examined
    // again.
    platform.calls.clear();
    platform.items.clear();
    AddItem(platform, {{"public.html", "<img src=\"data:image/png;base64," + kBase64Png + "\">"}});
    platform.decodableImages[BytesOf(kPngSignature)] = {"sig", RepresentationKind::kBitmap, {1, 1}};
    EXPECT_EQ(Pasted(platform), "PNG of sig");
    EXPECT_EQ(platform.calls, std::vector<std::string>{"encode sig"});
}

}  // namespace
}  // namespace nubrel
