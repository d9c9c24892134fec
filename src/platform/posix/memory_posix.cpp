// The memory figures of system_memory.h on Linux and other POSIX systems.
#include "render/system_memory.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>

#include <sys/resource.h>

namespace {

// A "Name: N kB" line of a /proc file, in bytes; -1 when the file or the line is missing.
int64_t procField(const char* file, const std::string& name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, name.size(), name) == 0) return std::strtoll(line.c_str() + name.size(), nullptr, 10) * 1024;
    return -1;
}

// What a limit leaves once the process's current use of it counts; -1 for no limit.
int64_t leftUnder(int resource, const char* usedField) {
    rlimit lim{};
    if (::getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return -1;
    int64_t used = std::max<int64_t>(0, procField("/proc/self/status", usedField));
    return std::max<int64_t>(0, static_cast<int64_t>(lim.rlim_cur) - used);
}

}  // namespace

SystemMemory systemMemory() {
    SystemMemory m;
    m.free = procField("/proc/meminfo", "MemAvailable:");
    // ulimit -v bounds the address space; ulimit -d the private writable memory (Linux counts
    // every such mapping against it, the large blocks malloc maps included).
    for (int64_t left : {leftUnder(RLIMIT_AS, "VmSize:"), leftUnder(RLIMIT_DATA, "VmData:")})
        if (left >= 0) m.limit = m.limit < 0 ? left : std::min(m.limit, left);
    return m;
}
