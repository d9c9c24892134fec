// A scratch working directory for one test: made empty on entry, removed on exit.
#pragma once
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

struct ScratchDir {
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::path dir;
    explicit ScratchDir(const std::string& name) {
        dir = std::filesystem::temp_directory_path() / ("orbelin-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    ~ScratchDir() {
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
};

// The whole content of a file, as bytes.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A node of the kernel's full device (it opens, and every write fails with ENOSPC) made at p,
// inside the scratch directory so that no test writes to a device of the system. False where
// the system has no such device or this process may not make nodes.
inline bool makeFullDevice(const std::filesystem::path& p) {
    return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
}
