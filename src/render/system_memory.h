// What the system still has for this process. One file a system implements it
// (platform/<system>/memory_<system>.cpp), picked by CMake, so both programs and the deep engine
// check the same figures before they take memory.
#pragma once
#include <cstdint>

struct SystemMemory {
    int64_t free = -1;   // the system's available memory; -1 when not known
    int64_t limit = -1;  // what the process's own limits (ulimit -v, ulimit -d) leave it; -1 for none
};

SystemMemory systemMemory();

// The smaller of the two, -1 when neither is known.
inline int64_t availableBytes(const SystemMemory& m) {
    if (m.free < 0) return m.limit;
    if (m.limit < 0) return m.free;
    return m.free < m.limit ? m.free : m.limit;
}
