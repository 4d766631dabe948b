// The property list: its bytes as laid out for the host, the checked-in
// resource sources agreeing with the registration table, and the round trip
// through the parser that the stand-in host uses.
#include "pipl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "registration.h"

namespace {

using namespace quellith::pipl;

// Binary mode keeps line endings as they are, so the comparison with the generated sources is byte
// for byte. A file that cannot be opened gives an empty string, which the test then reports as a
// mismatch.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Pipl, LittleEndianBytesAsTheHostReadsThem) {
    const auto bytes = BuildPipl(RegistrationProperties("8664"), Endian::kLittle);
    // Header: 16-bit 1, 32-bit version 0, 32-bit count 13.
    const std::vector<uint8_t> header = {1, 0, 0, 0, 0, 0, 13, 0, 0, 0};
    // std::equal below takes its length from the expected header alone, so this check keeps it
    // from reading past the end of a short list.
    ASSERT_GE(bytes.size(), header.size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
    // First property: "8BIM" "kind" stored as little-endian numbers, id 0, length 4, eFKT.
    // clang-format off
    const std::vector<uint8_t> kind = {'M', 'I', 'B', '8', 'd', 'n', 'i', 'k', 0, 0, 0, 0,
                                       4,   0,   0,   0,   'T', 'K', 'F', 'e'};
    // clang-format on
    EXPECT_TRUE(std::equal(kind.begin(), kind.end(), bytes.begin() + 10));
    EXPECT_EQ(bytes.size() % 2, 0u);
}

TEST(Pipl, PropertiesInOrderWithTheirRecordedLengths) {
    const auto bytes = BuildPipl(RegistrationProperties("8664"), Endian::kLittle);
    std::vector<Property> props;
    std::string error;
    ASSERT_TRUE(ParsePipl(bytes.data(), bytes.size(), Endian::kLittle, props, error)) << error;
    // The lengths include padding. "Quellith" needs a length byte and 8 characters, 9 bytes
    // rounded up to 12; "EffectMain" needs 10 characters and a zero, 11 rounded up to 12;
    // "Brovane" with its length byte fills 8 exactly.
    struct Row {
        const char* key;
        uint32_t length;
        // clang-format off
    } rows[] = {{"kind", 4}, {"name", 12}, {"catg", 8},  {"8664", 12}, {"ePVR", 4},
                {"eSVR", 4}, {"eVER", 4},  {"eINF", 2},  {"eGLO", 4},  {"eGL2", 4},
                {"eMNA", 16}, {"aeFL", 4}, {"eURL", uint32_t(std::strlen(quellith::registration::kSupportUrl) + 2)}};
    // clang-format on
    ASSERT_EQ(props.size(), 13u);
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(props[i].vendor, "8BIM");
        EXPECT_EQ(props[i].key, rows[i].key);
        EXPECT_EQ(props[i].id, 0u);
        EXPECT_EQ(props[i].data.size(), rows[i].length) << rows[i].key;
    }
    // The number is the text "eFKT" with 'e' (0x65) in the highest byte, which is why the
    // little-endian bytes in the test above run T, K, F, e.
    EXPECT_EQ(DataAsU32(props[0]), 0x65464B54u);
    EXPECT_EQ(DataAsPascalString(props[1]), "Quellith");
    EXPECT_EQ(DataAsPascalString(props[2]), "Brovane");
    EXPECT_EQ(DataAsCString(props[3]), "EffectMain");
    EXPECT_EQ(DataAsU16(props[4], 0), 2);
    EXPECT_EQ(DataAsU16(props[4], 2), 0);
    EXPECT_EQ(DataAsU16(props[5], 0), 13);
    EXPECT_EQ(DataAsU16(props[5], 2), 29);
    EXPECT_EQ(DataAsU32(props[6]), 0x00080001u);
    EXPECT_EQ(DataAsU16(props[7], 0), 0);
    EXPECT_EQ(DataAsU32(props[8]), 0x02000004u);
    EXPECT_EQ(DataAsU32(props[9]), 0u);
    EXPECT_EQ(DataAsPascalString(props[10]), "BRV Quellith");
    EXPECT_EQ(DataAsU32(props[11]), 0u);
    EXPECT_EQ(DataAsPascalString(props[12]), quellith::registration::kSupportUrl);
    // The recorded length of this string is its text plus 2: one byte for the Pascal length in
    // front and this zero behind.
    EXPECT_EQ(props[12].data.back(), 0);
}

// The same property list goes in and must come back unchanged, so byte order belongs to the
// laid-out bytes and not to the data held in a Property. In big-endian order the vendor and key
// can be read as plain text.
TEST(Pipl, BigEndianListHoldsTheSameValues) {
    const auto le = RegistrationProperties("mi64");
    const auto bytes = BuildPipl(le, Endian::kBig);
    EXPECT_EQ(std::string(bytes.begin() + 10, bytes.begin() + 18), "8BIMkind");
    std::vector<Property> back;
    std::string error;
    ASSERT_TRUE(ParsePipl(bytes.data(), bytes.size(), Endian::kBig, back, error)) << error;
    ASSERT_EQ(back.size(), le.size());
    for (size_t i = 0; i < le.size(); ++i) {
        EXPECT_EQ(back[i].key, le[i].key);
        EXPECT_EQ(back[i].data, le[i].data) << le[i].key;
    }
    EXPECT_EQ(DataAsCString(back[3]), "EffectMain");
}

TEST(Pipl, MalformedListsAreRefused) {
    auto bytes = BuildPipl(RegistrationProperties("8664"), Endian::kLittle);
    std::vector<Property> props;
    std::string error;
    // The cuts leave nothing at all, one byte less than the 10-byte header, a first property
    // broken off inside its 16 fixed bytes (10 to 25), and a list lacking just its last byte.
    for (size_t cut : {size_t(0), size_t(9), size_t(20), bytes.size() - 1}) {
        EXPECT_FALSE(ParsePipl(bytes.data(), cut, Endian::kLittle, props, error)) << cut;
        EXPECT_FALSE(error.empty());
    }
    // The header takes 10 bytes, and vendor, key and id take 12 more, so the length starts at byte
    // 22. Setting its two low bytes turns 4 into 65535.
    bytes[12 + 10] = 0xFF;  // first property's length: far past the end
    bytes[13 + 10] = 0xFF;
    EXPECT_FALSE(ParsePipl(bytes.data(), bytes.size(), Endian::kLittle, props, error));
}

TEST(Pipl, CheckedInResourceSourcesMatchTheRegistrationTable) {
    const std::string dir = std::string(QUELLITH_SOURCE_DIR) + "/effect/resources/";
    EXPECT_EQ(ReadFile(dir + "QuellithPiPL.rc"),
              WindowsResourceSource(BuildPipl(RegistrationProperties("8664"), Endian::kLittle)))
        << "regenerate with: cmake --build build/linux --target regen_pipl";
    EXPECT_EQ(ReadFile(dir + "QuellithPiPL.r"),
              MacResourceSource(BuildPipl(RegistrationProperties("mi64"), Endian::kBig)))
        << "regenerate with: cmake --build build/linux --target regen_pipl";
}

}  // namespace
