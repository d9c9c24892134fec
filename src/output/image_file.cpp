// PNG and PPM encoding, and the temporary-file-then-rename write.
#include "output/image_file.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

std::vector<uint8_t> frameToRgb(const FrameBuffer& fb, int32_t w, int32_t h) {
    size_t stride = static_cast<size_t>(fb.stride);
    std::vector<uint8_t> out(stride * static_cast<size_t>(h));
    if (out.empty()) return out;
    std::memcpy(out.data(), fb.pixels, out.size());
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = out.data() + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < w; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    }
    return out;
}

std::vector<uint8_t> encodePng(const uint8_t* rgb, int32_t w, int32_t h, int32_t stride) {
    std::vector<uint8_t> out;
    auto sink = [](void* ctx, void* data, int size) {
        auto* v = static_cast<std::vector<uint8_t>*>(ctx);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        v->insert(v->end(), p, p + size);
    };
    if (!stbi_write_png_to_func(sink, &out, w, h, 3, rgb, stride)) out.clear();
    return out;
}

std::vector<uint8_t> encodePpm(const FrameBuffer& fb, int32_t w, int32_t h) {
    std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    out.reserve(out.size() + 3 * static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = frameRow(fb, y);
        for (int32_t x = 0; x < w; ++x) {
            out.push_back(row[3 * x + 2]);
            out.push_back(row[3 * x + 1]);
            out.push_back(row[3 * x]);
        }
    }
    return out;
}

namespace {

// The temporary being written, in a fixed buffer that a signal handler may read.
char gTemporary[4096];
volatile std::sig_atomic_t gTemporaryOpen = 0;

void noteTemporary(const std::string& tmp) {
    gTemporaryOpen = 0;
    if (tmp.size() >= sizeof gTemporary) return;
    std::memcpy(gTemporary, tmp.c_str(), tmp.size() + 1);
    gTemporaryOpen = 1;
}

}  // namespace

const char* openTemporaryName() { return gTemporaryOpen ? gTemporary : nullptr; }

std::FILE* createTemporaryBeside(const std::string& path, std::string& tmp, std::string& error) {
    std::mt19937_64 rng(std::random_device{}() ^
                        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::FILE* f = nullptr;
    for (int attempt = 0; attempt < 8 && !f; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp%08llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFu));
        tmp = path + suffix;
        errno = 0;
        // "x": never reuse an existing file as the temporary.
        f = std::fopen(tmp.c_str(), "wbx");
        // Windows' msvcrt.dll predates C11's "x" and rejects the mode with EINVAL; the random
        // name alone then keeps the temporary apart.
        if (!f && errno == EINVAL) f = std::fopen(tmp.c_str(), "wb");
    }
    if (!f) error = std::string("cannot write ") + path + ": " + std::strerror(errno ? errno : EACCES);
    else noteTemporary(tmp);
    return f;
}

bool publishTemporary(std::FILE* f, const std::string& tmp, const std::string& path, std::string& error) {
    errno = 0;
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    int writeErr = errno;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::remove(tmp.c_str());
        gTemporaryOpen = 0;
        error = std::string("cannot write ") + path + ": " + std::strerror(writeErr ? writeErr : EIO);
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) std::remove(tmp.c_str());
    gTemporaryOpen = 0;
    if (ec) {
        error = std::string("cannot write ") + path + ": " + ec.message();
        return false;
    }
    return true;
}

void discardTemporary(std::FILE* f, const std::string& tmp) {
    std::fclose(f);
    std::remove(tmp.c_str());
    gTemporaryOpen = 0;
}

bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    std::string tmp;
    std::FILE* f = createTemporaryBeside(path, tmp, error);
    if (!f) return false;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        int writeErr = errno;
        discardTemporary(f, tmp);
        error = std::string("cannot write ") + path + ": " + std::strerror(writeErr ? writeErr : EIO);
        return false;
    }
    return publishTemporary(f, tmp, path, error);
}
