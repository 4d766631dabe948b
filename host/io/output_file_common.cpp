// The portable half of OutputFile: the table of temporaries removed on a
// signal, the temporary's name and the open-and-retry loop. The system calls
// live in output_file_posix.cpp and output_file_win.cpp.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "io/destination.h"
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

// ".HOST.PID" as temporaries carry it: the computer's name with anything but
// letters, digits and '-' turned into '_' (so that it holds no dot and reads
// back unambiguously), at most 64 bytes.
const std::string& WriterTag() {
    static const std::string tag = [] {
        std::string host = HostName().substr(0, 64);
        for (char& c : host) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '-';
            if (!plain) c = '_';
        }
        if (host.empty()) host = "host";
        return "." + host + "." + std::to_string(ProcessId());
    }();
    return tag;
}

// The destination's name inside the temporary's, cut before a whole
// character so that the temporary's name stays within the 255-byte limit of
// POSIX file systems and the 255-unit limit of Windows ones (a UTF-8 name
// never has more UTF-16 units than bytes) and stays valid UTF-8. At most 200
// bytes; less for a long computer name. The cut room for a process id of 10
// digits, whatever this one's, so that every writer on this computer cuts a
// name at the same byte.
std::string NameInTemporary(const std::string& name) {
    const std::size_t host = WriterTag().rfind('.') - 1;
    const std::size_t rest = 1 + (1 + host) + (1 + 10) + (1 + 16) + 4;
    const std::size_t maxBytes = std::min<std::size_t>(200, 255 - rest);
    if (name.size() <= maxBytes) return name;
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

// The destination's name (as cut) and the writer's process id of a
// temporary that a writer on this computer made; false for any other name.
bool ReadTemporaryName(const std::string& entry, std::string& name, unsigned long& pid) {
    // ".NAME" + ".HOST" + ".PID" + ".RANDOM" + ".tmp"
    const std::string tag = WriterTag();
    const std::string host = tag.substr(0, tag.rfind('.'));
    if (entry.size() < 1 + 1 + host.size() + 2 + 17 + 4 || entry[0] != '.' ||
        entry.compare(entry.size() - 4, 4, ".tmp") != 0)
        return false;
    const std::string core = entry.substr(1, entry.size() - 5);  // NAME.HOST.PID.RANDOM
    const std::size_t random = core.size() - 16;
    if (core[random - 1] != '.' ||
        core.find_first_not_of("0123456789abcdef", random) != std::string::npos)
        return false;
    const std::size_t dot = core.rfind('.', random - 2);
    if (dot == std::string::npos || dot + 1 == random - 1 || random - 1 - (dot + 1) > 10 ||
        core.find_first_not_of("0123456789", dot + 1) < random - 1)
        return false;
    pid = std::strtoul(core.c_str() + dot + 1, nullptr, 10);
    if (dot < host.size() + 1 || core.compare(dot - host.size(), host.size(), host) != 0)
        return false;
    name = core.substr(0, dot - host.size());
    return !name.empty();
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

void DeadTemporaries::RemoveFor(const std::string& path) {
    const std::string folder = FolderOf(path);
    const std::string key = folder + output_file::NameInTemporary(path.substr(folder.size()));
    std::vector<std::string> found;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (listed_.insert(folder).second) {
            for (const std::string& entry : output_file::ListFolder(folder)) {
                std::string name;
                unsigned long pid = 0;
                if (output_file::ReadTemporaryName(entry, name, pid) &&
                    !output_file::ProcessMayBeAlive(pid))
                    dead_[folder + name].push_back(folder + entry);
            }
        }
        const auto at = dead_.find(key);
        if (at == dead_.end()) return;
        found = std::move(at->second);
        dead_.erase(at);
    }
    for (const std::string& temp : found)
        output_file::RemoveNative(output_file::NativePath(temp).c_str());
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
    // A device or FIFO is never replaced by a file (as root, /dev/null would be).
    if (IdentifyPath(path).kind == PathIdentity::Kind::kOther) {
        error = "not a regular file";
        return false;
    }
    static std::once_flag once;
    std::call_once(once, output_file::InstallCleanup);
    const std::string folder = FolderOf(path);
    const std::string name = output_file::NameInTemporary(path.substr(folder.size()));
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temp =
            folder + "." + name + output_file::WriterTag() + "." + RandomHex16() + ".tmp";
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
