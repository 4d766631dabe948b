// The portable half of OutputFile: the table of temporaries removed on a
// signal, the temporary's name and the open-and-retry loop. The system calls
// live in output_file_posix.cpp and output_file_win.cpp.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "io/output_file.h"
#include "io/output_file_internal.h"

namespace quellith::host {

namespace output_file {
namespace {

// Temporary files that exist right now, for the cleanup handlers. Slots hold
// malloc'd copies of native paths; the handlers only read them.
constexpr int kSlots = 2048;
std::atomic<NativeChar*> gTemporaries[kSlots];

int Register(const std::string& path) {
    const NativeString native = NativePath(path);
    const std::size_t bytes = (native.size() + 1) * sizeof(NativeChar);
    auto* copy = static_cast<NativeChar*>(std::malloc(bytes));
    if (!copy) return -1;
    std::memcpy(copy, native.c_str(), bytes);
    for (int i = 0; i < kSlots; ++i) {
        NativeChar* expected = nullptr;
        if (gTemporaries[i].compare_exchange_strong(expected, copy)) return i;
    }
    std::free(copy);
    return -1;
}

void Unregister(int slot) {
    if (slot >= 0) std::free(gTemporaries[slot].exchange(nullptr));
}

// The destination's name inside the temporary's: at most 200 bytes, cut
// before a whole character. The temporary's name (22 bytes longer) then stays
// within the 255-byte limit of POSIX file systems and the 255-unit limit of
// Windows ones (a UTF-8 name never has more UTF-16 units than bytes), and it
// stays valid UTF-8.
std::string NameInTemporary(const std::string& name) {
    constexpr std::size_t kMaxBytes = 200;
    if (name.size() <= kMaxBytes) return name;
    std::size_t cut = kMaxBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

}  // namespace

void RemoveTemporaries() {
    for (auto& slot : gTemporaries) {
        if (NativeChar* p = slot.load()) RemoveNative(p);
    }
}

}  // namespace output_file

std::string RandomHex16() {
    unsigned char bytes[8] = {};
    output_file::RandomBytes(bytes, sizeof bytes);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
    CloseAndRemoveTemporary();
    ForgetTemporary();
}

void OutputFile::ForgetTemporary() {
    temp_.clear();
    output_file::Unregister(slot_);
    slot_ = -1;
}

bool OutputFile::Open(const std::string& path, std::string& error) {
    Discard();
    path_ = path;
    static std::once_flag once;
    std::call_once(once, output_file::InstallCleanup);
    const std::string folder = FolderOf(path);
    const std::string name = output_file::NameInTemporary(path.substr(folder.size()));
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temp = folder + "." + name + "." + RandomHex16() + ".tmp";
        // Registered before it exists, so a signal can never leave it behind.
        slot_ = output_file::Register(temp);
        const Created created = CreateTemporary(temp, error);
        if (created == Created::kYes) {
            temp_ = temp;
            return true;
        }
        output_file::Unregister(slot_);
        slot_ = -1;
        if (created == Created::kFailed) return false;
    }
    error = "cannot create a temporary file in the folder";
    return false;
}

}  // namespace quellith::host
