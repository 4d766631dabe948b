#include "pipl.h"

#include <cstdio>
#include <cstring>

#include "registration.h"

namespace quellith::pipl {
namespace {

void PutU16(std::vector<uint8_t>& out, uint16_t v, Endian e) {
    if (e == Endian::kLittle) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    } else {
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    }
}

void PutU32(std::vector<uint8_t>& out, uint32_t v, Endian e) {
    if (e == Endian::kLittle) {
        PutU16(out, uint16_t(v), e);
        PutU16(out, uint16_t(v >> 16), e);
    } else {
        PutU16(out, uint16_t(v >> 16), e);
        PutU16(out, uint16_t(v), e);
    }
}

uint32_t GetU32(const uint8_t* p, Endian e) {
    return e == Endian::kLittle
               ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
               : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

uint32_t CodeValue(const std::string& code) {
    return FourCC{{code[0], code[1], code[2], code[3], 0}}.Value();
}

std::string CodeText(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// Fixed-size values are stored in the list's own byte order.
std::vector<uint8_t> U32Data(uint32_t v) {
    std::vector<uint8_t> d;
    PutU32(d, v, Endian::kLittle);
    return d;
}

// Pascal string, padded with zeros to a multiple of four; the padding counts.
std::vector<uint8_t> PascalPadded(const char* s) {
    const size_t n = std::strlen(s);
    std::vector<uint8_t> d((n + 1 + 3) / 4 * 4, 0);
    d[0] = uint8_t(n);
    std::memcpy(d.data() + 1, s, n);
    return d;
}

}  // namespace

// Data is built little-endian here and byte-swapped for a big-endian list
// (see Swapped below) so that each property is described once.
std::vector<Property> RegistrationProperties(const char* codeKey) {
    using namespace registration;
    auto prop = [](const char* key, std::vector<uint8_t> data) {
        return Property{"8BIM", key, 0, std::move(data)};
    };
    std::vector<uint8_t> code(kEntryPointName, kEntryPointName + std::strlen(kEntryPointName) + 1);
    while (code.size() % 4) code.push_back(0);
    std::vector<uint8_t> url = PascalPadded(kSupportUrl);
    url.resize(1 + std::strlen(kSupportUrl) + 1);  // Pascal string and one zero byte
    auto twoShorts = [](A_short a, A_short b) {
        std::vector<uint8_t> d;
        PutU16(d, uint16_t(a), Endian::kLittle);
        PutU16(d, uint16_t(b), Endian::kLittle);
        return d;
    };
    std::vector<uint8_t> info;
    PutU16(info, uint16_t(kInfoFlags), Endian::kLittle);
    return {
        prop("kind", U32Data(kKind.Value())),
        prop("name", PascalPadded(kDisplayName)),
        prop("catg", PascalPadded(kCategory)),
        prop(codeKey, code),
        prop("ePVR", twoShorts(kPiplVersionMajor, kPiplVersionMinor)),
        prop("eSVR", twoShorts(A_short(kApiMajor), A_short(kApiMinor))),
        prop("eVER", U32Data(kVersion)),
        prop("eINF", info),
        prop("eGLO", U32Data(uint32_t(kOutFlags))),
        prop("eGL2", U32Data(uint32_t(kOutFlags2))),
        prop("eMNA", PascalPadded(kMatchName)),
        prop("aeFL", U32Data(uint32_t(kPiplReservedInfo))),
        prop("eURL", url),
    };
}

namespace {
// Keys whose data are numbers (swapped per 16 or 32 bits in a big-endian list).
bool IsU32Key(const std::string& k) {
    return k == "kind" || k == "eVER" || k == "eGLO" || k == "eGL2" || k == "aeFL";
}
bool IsU16Key(const std::string& k) { return k == "ePVR" || k == "eSVR" || k == "eINF"; }

std::vector<uint8_t> Swapped(const Property& p) {
    std::vector<uint8_t> d = p.data;
    if (IsU32Key(p.key))
        for (size_t i = 0; i + 4 <= d.size(); i += 4)
            std::swap(d[i], d[i + 3]), std::swap(d[i + 1], d[i + 2]);
    if (IsU16Key(p.key))
        for (size_t i = 0; i + 2 <= d.size(); i += 2) std::swap(d[i], d[i + 1]);
    return d;
}
}  // namespace

std::vector<uint8_t> BuildPipl(const std::vector<Property>& props, Endian endian) {
    std::vector<uint8_t> out;
    PutU16(out, 1, endian);
    PutU32(out, 0, endian);
    PutU32(out, uint32_t(props.size()), endian);
    for (const Property& p : props) {
        PutU32(out, CodeValue(p.vendor), endian);
        PutU32(out, CodeValue(p.key), endian);
        PutU32(out, p.id, endian);
        PutU32(out, uint32_t(p.data.size()), endian);
        std::vector<uint8_t> data = endian == Endian::kBig ? Swapped(p) : p.data;
        out.insert(out.end(), data.begin(), data.end());
        while ((out.size() - 10) % 4) out.push_back(0);
    }
    return out;
}

bool ParsePipl(const uint8_t* bytes, size_t size, Endian endian, std::vector<Property>& out,
               std::string& error) {
    out.clear();
    if (size < 10) {
        error = "property list shorter than its header";
        return false;
    }
    uint16_t first = endian == Endian::kLittle ? uint16_t(bytes[0] | bytes[1] << 8)
                                               : uint16_t(bytes[0] << 8 | bytes[1]);
    if (first != 1) {
        error = "property list does not start with 1";
        return false;
    }
    uint32_t count = GetU32(bytes + 6, endian);
    size_t pos = 10;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - pos < 16) {
            error = "property " + std::to_string(i + 1) + " header runs past the end";
            return false;
        }
        Property p;
        p.vendor = CodeText(GetU32(bytes + pos, endian));
        p.key = CodeText(GetU32(bytes + pos + 4, endian));
        p.id = GetU32(bytes + pos + 8, endian);
        uint32_t length = GetU32(bytes + pos + 12, endian);
        pos += 16;
        size_t padded = (size_t(length) + 3) / 4 * 4;
        if (size - pos < padded) {
            error = "property " + p.key + " data runs past the end";
            return false;
        }
        p.data.assign(bytes + pos, bytes + pos + length);
        if (endian == Endian::kBig) p.data = Swapped(p);
        pos += padded;
        out.push_back(std::move(p));
    }
    return true;
}

std::string WindowsResourceSource(const std::vector<uint8_t>& bytes) {
    std::string s =
        "// Generated from the registration table by quellith_pipl_gen; do not edit.\n"
        "// The effect's property list: resource type \"PIPL\", id 16000, US English.\n"
        "LANGUAGE 0x09, 0x01\n16000 PIPL\nBEGIN\n";
    char buf[16];
    for (size_t i = 0; i < bytes.size(); i += 2) {
        unsigned word = bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
        std::snprintf(buf, sizeof buf, "0x%04X", word);
        s += (i % 16 == 0 ? "    " : " ");
        s += buf;
        s += (i + 2 < bytes.size() ? "," : "");
        if (i % 16 == 14 || i + 2 >= bytes.size()) s += "\n";
    }
    s += "END\n";
    return s;
}

std::string MacResourceSource(const std::vector<uint8_t>& bytes) {
    std::string s =
        "/* Generated from the registration table by quellith_pipl_gen; do not edit. */\n"
        "/* The macOS package's property list, compiled with Rez into the bundle's resources. */\n"
        "data 'PiPL' (16000) {\n";
    char buf[8];
    for (size_t i = 0; i < bytes.size(); i += 16) {
        s += "    $\"";
        for (size_t j = i; j < bytes.size() && j < i + 16; ++j) {
            std::snprintf(buf, sizeof buf, "%02X", bytes[j]);
            s += buf;
            if ((j - i) % 2 == 1 && j + 1 < bytes.size() && j + 1 < i + 16) s += " ";
        }
        s += "\"\n";
    }
    s += "};\n";
    return s;
}

uint32_t DataAsU32(const Property& p) {
    return p.data.size() < 4 ? 0 : GetU32(p.data.data(), Endian::kLittle);
}

uint16_t DataAsU16(const Property& p, size_t offset) {
    return p.data.size() < offset + 2 ? 0 : uint16_t(p.data[offset] | p.data[offset + 1] << 8);
}

std::string DataAsPascalString(const Property& p) {
    if (p.data.empty() || p.data[0] + 1u > p.data.size()) return {};
    return std::string(p.data.begin() + 1, p.data.begin() + 1 + p.data[0]);
}

std::string DataAsCString(const Property& p) {
    std::string s(p.data.begin(), p.data.end());
    return s.substr(0, s.find('\0'));
}

}  // namespace quellith::pipl
