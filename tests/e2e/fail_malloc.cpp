// Test shim loaded with LD_PRELOAD: malloc fails for blocks of ORBELIN_FAIL_MALLOC_AT bytes or more,
// so the tests can watch the programs meet a failed allocation (the explorer's frame buffer, the
// renderer's counts) that the memory check let through.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(size_t size);

extern "C" void* malloc(size_t size) {
    // Read once; getenv itself allocates nothing.
    static const size_t limit = [] {
        const char* v = std::getenv("ORBELIN_FAIL_MALLOC_AT");
        return v ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : 0;
    }();
    if (limit != 0 && size >= limit) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
