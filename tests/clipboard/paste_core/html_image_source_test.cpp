/*
 * Pins down the text scanning that finds an image in pasted HTML: the quoted source of an img tag,
 * inline SVG markup, entity decoding, the test for HTML type names and UTF-8 validation. The
 * functions are pure, so each test is a table of input and exact result, with nullopt for no
 * match. The source comes back with its entities still encoded, so decoding is a separate, later
 * step.
 */
#include "html_image_source.h"

#include <gtest/gtest.h>

#include "text_rules.h"

namespace nubrel {
namespace {

using Maybe = std::optional<std::string>;

// The first img tag with a quoted, non-empty src wins. A tag without one is passed over and the
// search goes on, as in the "next.png" rows. If a tag has two src attributes the first counts, and
// the tag itself need not be closed.
TEST(ImageSourceFromHtml, FirstMatchQuotedSource) {
    const std::vector<std::pair<std::string, Maybe>> cases = {
        {"<img src=\"a.png\">", "a.png"},
        {"<IMG SRC='b.png'>", "b.png"},
        {"<iMg alt=\"x\" SrC=\"c.png\" width=3>", "c.png"},
        {"<img\n  class=\"x\"\n  src=\"multi.png\">", "multi.png"},
        {"<img src=\"first.png\"><img src=\"second.png\">", "first.png"},
        // The src attribute itself, never text inside another attribute's value.
        {"<img data-src=\"lazy.png\" src=\"real.png\">", "real.png"},
        {"<img src=\"x\" data-src=\"lazy.png\">", "x"},
        {"<img src=\"shown.png\" onerror=\"this.src='fallback.png'\">", "shown.png"},
        {"<img onerror=\"this.src='fallback.png'\" src=\"shown.png\">", "shown.png"},
        {"<img title=\"src='t.png'\" src=\"shown.png\">", "shown.png"},
        {"<img alt=src='no.png' src=\"yes.png\">", "yes.png"},
        {"<img alt=\"a > b\" src=\"after.png\">", "after.png"},
        {"<img src=\"first.png\" SRC=\"second.png\">", "first.png"},
        {"<img src = \"spaced.png\">", "spaced.png"},
        {"<img/src=\"slash.png\">", "slash.png"},
        {"<img data-src=\"lazy.png\"><img src=\"next.png\">", "next.png"},
        {"<img data-src=\"lazy.png\">", std::nullopt},
        {"<img src=plain.png><img src=\"next.png\">", "next.png"},
        {"<img src=\"cut.png\" alt=\"text ends", "cut.png"},
        // Only the opening quote ends the value.
        {"<img src=\"a'b\">", "a'b"},
        {"<img src=\"it's.png\">", "it's.png"},
        {"<img src='say \"hi\".png'>", "say \"hi\".png"},
        {"<img src=\"data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg'/>\">",
         "data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg'/>"},
        {"<img src=\"a.png'>", std::nullopt},
        {"<img src='a.png\">", std::nullopt},
        {"<img src=\"x\" data-src='lazy.png'>", "x"},
        {"<img src=\"\"><img src=\"next.png\">", "next.png"},
        {"<img src=\"\">", std::nullopt},
        {"<img src=plain.png>", std::nullopt},
        {"<imgsrc=\"a.png\">", std::nullopt},
        {"<img>src=\"a.png\"", std::nullopt},
        {"<image src=\"a.png\">", std::nullopt},
        {"<imgx src=\"a.png\">", "a.png"},  // no word boundary after "img"
        {"<img src=\"caf\xc3\xa9.png\">", "caf\xc3\xa9.png"},
        {"<img src=\"&amp;lt;\">", "&amp;lt;"},
        {"", std::nullopt},
    };
    for (const auto& [html, expected] : cases)
        EXPECT_EQ(ImageSourceFromHtml(html), expected) << html;
}

// A matcher that recursed per character could overflow the stack here, and one that rescanned from
// every tag would take quadratic time.
TEST(ImageSourceFromHtml, MultiMegabyteTextNeedsNoDeepStack) {
    // One long tag, and many tags that never close: each character is read
    // a bounded number of times.
    std::string html = "<img " + std::string(6 << 20, 'a') + " src=\"far.png\">";
    // The tag holds one attribute name of 6291456 characters before the src.
    EXPECT_EQ(ImageSourceFromHtml(html), "far.png");
    std::string manyTags;
    // 200000 pieces of 26 characters make 5.2 million characters without a single ">", so the
    // first tag never ends.
    for (int i = 0; i < 200000; ++i) manyTags += "<img alt='no source here' ";
    EXPECT_EQ(ImageSourceFromHtml(manyTags), std::nullopt);
    // The same text with a src at the far end must still be found, so the scan may not give up
    // early on a tag that stays open.
    EXPECT_EQ(ImageSourceFromHtml(manyTags + "src='end.png'"), "end.png");
}

// Nesting is not counted: the span ends at the first closing tag, even an inner one. That closing
// tag is looked for from the start of the text, so in "</svg><svg></svg>" it lies before the
// opening and there is no result. Letter case is ignored, and "<svg" matches as a bare prefix,
// hence "<svgfoo>".
TEST(InlineSvgMarkup, SpansFirstOpeningToFirstClosing) {
    const std::vector<std::pair<std::string, Maybe>> cases = {
        {"<p><svg width=1></svg></p>", "<svg width=1></svg>"},
        {"<SVG><g/></Svg>tail</svg>", "<SVG><g/></Svg>"},
        {"a<svg><svg></svg></svg>", "<svg><svg></svg>"},
        {"</svg><svg></svg>", std::nullopt},
        {"<svg>", std::nullopt},
        {"</svg>", std::nullopt},
        {"<svg/>", std::nullopt},
        {"<svgfoo></svg>", "<svgfoo></svg>"},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(InlineSvgMarkup(html), expected) << html;
}

// "&amp;" is replaced first, so "&amp;lt;" turns into "&lt;" and then "<". Each entity gets one
// pass, so "&amp;amp;" stops at "&amp;". Names match in exact case, and the hexadecimal form
// "&#x27;" stays as it is.
TEST(DecodeHtmlEntities, FixedOrderEachEverywhere) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"&amp;lt;", "<"},
        {"a?x=1&amp;y=2&amp;z=3", "a?x=1&y=2&z=3"},
        {"&quot;&#39;&lt;&gt;", "\"'<>"},
        {"&amp;amp;", "&amp;"},
        {"&amp;#39;", "'"},
        {"&AMP;&Lt;&#x27;", "&AMP;&Lt;&#x27;"},
        {"&lt;amp;", "<amp;"},
        {"&&amp;&", "&&&"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(DecodeHtmlEntities(text), expected) << text;
}

// "html" in any letter case and at any position is enough, but it must be contiguous. An empty
// type name is not HTML.
TEST(IsHtmlType, ListedTypesAndAnyNameWithHtml) {
    for (const char* type : {"public.html", "Apple HTML pasteboard type", "text/html", "text/HTML",
                             "XHTML", "htmlx"}) {
        EXPECT_TRUE(IsHtmlType(type)) << type;
    }
    for (const char* type : {"public.htm", "text/plain", "", "h t m l"})
        EXPECT_FALSE(IsHtmlType(type)) << type;
}

// Both sides of the limits are covered. The bytes C0 AF would decode to 0x2F, which has a one-byte
// form, and ED A0 80 would be U+D800, a surrogate.
TEST(IsValidUtf8, StrictForms) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"plain", true},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xc3", false},              // truncated
        {"\x80", false},              // stray continuation
        {"\xe9t\xe9", false},         // Latin-1
        {"\xff", false},
    };
    // PrintToString escapes the bytes, so that invalid UTF-8 stays readable in the failure
    // message.
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(IsValidUtf8(text), valid) << testing::PrintToString(text);
}

}  // namespace
}  // namespace nubrel
