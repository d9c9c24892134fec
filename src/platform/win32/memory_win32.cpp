// The memory figures of system_memory.h on Windows.
#include "render/system_memory.h"

#include <windows.h>

SystemMemory systemMemory() {
    SystemMemory m;
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return m;
    // Free physical memory, and what is left of this process's address space.
    m.free = static_cast<int64_t>(status.ullAvailPhys);
    m.limit = static_cast<int64_t>(status.ullAvailVirtual);
    return m;
}
