#include <windows.h>

#include "core/memory_budget.h"

namespace quellith::host {

// Returns the smaller of free physical memory and free address space, or UINT64_MAX when the query
// fails.
uint64_t AvailableMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
    const uint64_t phys = status.ullAvailPhys, virt = status.ullAvailVirtual;
    return phys < virt ? phys : virt;
}

}  // namespace quellith::host
