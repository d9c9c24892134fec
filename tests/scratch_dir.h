// A scratch working directory for one test: made empty on entry, removed on exit.
#pragma once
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
