/*
 * Estimates how many bytes this process can still allocate, as the smallest of the kernel's
 * MemAvailable, the control group's limit less its use, and the soft address-space and data limits
 * less theirs. A limit that is unlimited or cannot be read leaves the estimate alone, so
 * UINT64_MAX comes back when none applies.
 */
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/memory_budget.h"

namespace quellith::host {

namespace {

// A "Name:  value kB" line of a /proc file, in bytes; false when absent.
bool ProcField(const char* file, const char* name, uint64_t& bytes) {
    std::ifstream in(file);
    std::string line;
    const std::size_t n = std::strlen(name);
    while (std::getline(in, line)) {
        if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':') {
            bytes = std::stoull(line.substr(n + 1)) * 1024;
            return true;
        }
    }
    return false;
}

bool ReadNumber(const std::string& file, uint64_t& value) {
    std::ifstream in(file);
    std::string text;
    // An unlimited group holds the word "max" here, which fails the digit test and so counts as no
    // limit.
    if (!(in >> text) || text.empty() || !(text[0] >= '0' && text[0] <= '9')) return false;
    value = std::stoull(text);
    return true;
}

uint64_t Less(uint64_t a, uint64_t b) { return a < b ? a : b; }

}  // namespace

uint64_t AvailableMemory() {
    uint64_t best = UINT64_MAX, v = 0, used = 0;
    if (ProcField("/proc/meminfo", "MemAvailable", v)) best = Less(best, v);
    // The control group (v2) this process belongs to.
    std::ifstream cgroup("/proc/self/cgroup");
    std::string line;
    while (std::getline(cgroup, line)) {
        // The v2 entry looks like "0::/a"; dropping three characters keeps the slash and gives
        // /sys/fs/cgroup/a.
        if (line.rfind("0::", 0) != 0) continue;
        const std::string dir = "/sys/fs/cgroup" + line.substr(3);
        if (ReadNumber(dir + "/memory.max", v)) {
            ReadNumber(dir + "/memory.current", used);
            best = Less(best, v > used ? v - used : 0);
        }
    }
    struct rlimit lim {};
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        used = 0;
        ProcField("/proc/self/status", "VmSize", used);
        // Use above the limit yields 0, since the unsigned subtraction would wrap to a huge
        // budget.
        best = Less(best, lim.rlim_cur > used ? lim.rlim_cur - used : 0);
    }
    if (getrlimit(RLIMIT_DATA, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        used = 0;
        ProcField("/proc/self/status", "VmData", used);
        best = Less(best, lim.rlim_cur > used ? lim.rlim_cur - used : 0);
    }
    return best;
}

}  // namespace quellith::host
