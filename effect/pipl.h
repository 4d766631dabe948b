// The registration property list (PiPL): built from the registration table,
// rendered as resource-compiler source for Windows and macOS, and parsed back
// from resource bytes (the stand-in host reads it from the built library).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quellith::pipl {

enum class Endian { kLittle, kBig };

struct Property {
    std::string vendor;  // four characters, e.g. "8BIM"
    std::string key;     // four characters, e.g. "eVER"
    uint32_t id = 0;
    std::vector<uint8_t> data;  // the recorded length's worth of bytes
};

// The 13 properties in their stored order. codeKey is "8664" for the 64-bit
// Windows library, "mi64" for the 64-bit Intel macOS library.
std::vector<Property> RegistrationProperties(const char* codeKey);

// Serialises a list: 16-bit 1, 32-bit list version 0, 32-bit count, then each
// property with its data padded to a multiple of four.
std::vector<uint8_t> BuildPipl(const std::vector<Property>& props, Endian endian);

// Parses what BuildPipl writes; false with a reason on malformed bytes.
bool ParsePipl(const uint8_t* bytes, size_t size, Endian endian, std::vector<Property>& out,
               std::string& error);

// Resource-compiler sources that hold the property list as resource 16000.
std::string WindowsResourceSource(const std::vector<uint8_t>& bytes);  // windres, little-endian
std::string MacResourceSource(const std::vector<uint8_t>& bytes);      // Rez, big-endian

// Property data read back as the values they hold (ParsePipl leaves numbers
// in little-endian order whatever the list's own order).
uint32_t DataAsU32(const Property& p);
uint16_t DataAsU16(const Property& p, size_t offset);
std::string DataAsPascalString(const Property& p);
std::string DataAsCString(const Property& p);

}  // namespace quellith::pipl
