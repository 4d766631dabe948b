/*
 * Checks the decoders for data: URLs: the whole URL, the strict Base64 step and the prefix test.
 * Expected bytes are written out by hand or produced by a small encoder in the test, so the
 * decoder is not checked against itself.
 */
#include "data_url.h"

#include <gtest/gtest.h>

namespace nubrel {
namespace {

// The bytes are compared only when ok is true; after a failure the content of the output is left
// open.
struct DataCase {
    std::string url;
    bool ok;
    std::string bytes;
};

// "QUI=" is 010000 010100 001000, of which the first 16 bits are 0x41 0x42, or "AB". Base64 is
// strict: full groups of four, padding only at the end, no white space. In the percent form, hex
// digits may have either case and "+" stays a plus sign.
TEST(BytesFromDataUrl, Base64AndPercentForms) {
    const std::vector<DataCase> cases = {
        {"data:image/png;base64,QUJD", true, "ABC"},
        {"data:image/png;BASE64,QUJD", true, "ABC"},
        {"data:image/png;BaSe64,QUI=", true, "AB"},
        {"data:;base64,QQ==", true, "A"},
        {"data:text/plain;charset=utf-8;base64,QUJD", true, "ABC"},
        {"data:image/png;base64,QUJD,QUJD", false, ""},  // the second comma is not Base64
        {"data:image/png;base64,QUJ", false, ""},
        {"data:image/png;base64,QUJD\n", false, ""},
        {"data:image/png;base64,QU JD", false, ""},
        {"data:image/png;base64,Q===", false, ""},
        {"data:image/png;base64,====", false, ""},
        {"data:image/png;base64,QU=D", false, ""},
        {"data:image/png;base64,=QUJ", false, ""},
        {"data:image/png;base64,QUJD-_==", false, ""},  // URL-safe alphabet is not Base64 here
        {"data:image/png;base64,", true, ""},
        {"data:,hello", true, "hello"},
        {"data:image/svg+xml,%3Csvg%20x%3d'1'%2F%3E", true, "<svg x='1'/>"},
        {"data:image/svg+xml;utf8,a+b", true, "a+b"},
        {"data:,caf%C3%A9", true, "caf\xc3\xa9"},
        {"data:,caf%C3", false, ""},  // decodes to invalid UTF-8
        {"data:,%zz", false, ""},
        {"data:,%4", false, ""},
        {"data:,50%", false, ""},
        {"data:,%%41", false, ""},
        {"data:image/png;base64", false, ""},
    };
    for (const DataCase& c : cases) {
        // Starts out filled, so a decoder that appended to the output instead of replacing it
        // would fail, even for an empty payload.
        Bytes bytes{'s', 'e', 'n', 't', 'r', 'y'};
        const bool ok = BytesFromDataUrl(c.url, &bytes);
        EXPECT_EQ(ok, c.ok) << c.url;
        if (ok) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.url;
        }
    }
}

// The round trip covers all 256 byte values, including zero and those above 127.
TEST(DecodeBase64Strict, RoundTripsEveryByteValue) {
    // Hand-worked: "/+8=" is 111111 111110 111100 -> 0xFF 0xEF.
    Bytes bytes;
    ASSERT_TRUE(DecodeBase64Strict("/+8=", &bytes));
    EXPECT_EQ(bytes, (Bytes{0xFF, 0xEF}));
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    std::string encoded;
    // 256 bytes are 85 full groups and one byte left over. That last byte, 0xFF, becomes "/w==",
    // so two-character padding is covered as well.
    for (std::size_t i = 0; i < all.size(); i += 3) {
        // The cast to unsigned char stops bytes above 127 from being sign-extended into the higher
        // bits.
        unsigned int bits = static_cast<unsigned char>(all[i]) << 16;
        if (i + 1 < all.size()) bits |= static_cast<unsigned char>(all[i + 1]) << 8;
        if (i + 2 < all.size()) bits |= static_cast<unsigned char>(all[i + 2]);
        encoded += alphabet[(bits >> 18) & 63];
        encoded += alphabet[(bits >> 12) & 63];
        encoded += i + 1 < all.size() ? alphabet[(bits >> 6) & 63] : '=';
        encoded += i + 2 < all.size() ? alphabet[bits & 63] : '=';
    }
    ASSERT_TRUE(DecodeBase64Strict(encoded, &bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), all);
}

// The prefix must be lower case, at the very start and complete with its colon. Nothing has to
// follow it, so "data:" passes here although it has no comma to start a payload.
TEST(IsDataUrl, LowerCasePrefixOnly) {
    EXPECT_TRUE(IsDataUrl("data:,x"));
    EXPECT_TRUE(IsDataUrl("data:"));
    EXPECT_FALSE(IsDataUrl("Data:,x"));
    EXPECT_FALSE(IsDataUrl(" data:,x"));
    EXPECT_FALSE(IsDataUrl("data"));
}

}  // namespace
}  // namespace nubrel
