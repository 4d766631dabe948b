// The platform's dynamic loader, behind one small interface: open a library by
// path, look up an exported symbol, read a resource, find our own executable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quellith::host {

class Library {
  public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Opens the library at `path` (UTF-8). False with a reason on failure.
    bool Open(const std::string& path, std::string& error);
    // The address of an exported symbol, or null.
    void* Symbol(const char* name) const;
    // A resource's bytes by type and numeric id in the given language
    // (Windows libraries only). False with a reason when there is none.
    bool ReadResource(const wchar_t* type, int id, int language, std::vector<uint8_t>& bytes,
                      std::string& error) const;

  private:
    void* handle_ = nullptr;
};

// True when a file exists at `path` (UTF-8).
bool FileExists(const std::string& path);

// Full path of the running program (UTF-8), or "" when the platform will not say.
std::string ExecutablePath();

}  // namespace quellith::host
