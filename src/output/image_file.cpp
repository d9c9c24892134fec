// PNG and PPM encoding, and the temporary-file-then-rename write.
#include "output/image_file.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "output/os_files.h"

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

namespace fs = std::filesystem;

// The temporary being written, in a fixed buffer that a signal handler may read.
char gTemporary[4096];
volatile std::sig_atomic_t gTemporaryOpen = 0;

void noteTemporary(const std::string& tmp) {
    gTemporaryOpen = 0;
    if (tmp.size() >= sizeof gTemporary) return;
    std::memcpy(gTemporary, tmp.c_str(), tmp.size() + 1);
    gTemporaryOpen = 1;
}

bool failed(const std::string& path, int err, std::string& error) {
    error = "cannot write " + path + ": " + std::strerror(err ? err : EIO);
    return false;
}

// Where a write through path lands: each symbolic link replaced by its target, the last of
// which need not exist yet (a dangling link makes its target, as fopen would).
bool followLinks(fs::path& p) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec))) return true;
        fs::path link = fs::read_symlink(p, ec);
        if (ec) return false;
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    return false;
}

// A new file in the folder of target with a short random name, so a final name near the
// file system's limit still leaves room. Null with errno set on failure.
std::FILE* createTemporaryIn(const fs::path& folder, std::string& tmp) {
    std::mt19937_64 rng(std::random_device{}() ^
                        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::FILE* f = nullptr;
    for (int attempt = 0; attempt < 8 && !f; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".orbelin-%08llx.tmp", static_cast<unsigned long long>(rng() & 0xFFFFFFFFu));
        tmp = (folder / name).string();
        errno = 0;
        // "x": never reuse an existing file as the temporary.
        f = std::fopen(tmp.c_str(), "wbx");
        // Windows' msvcrt.dll predates C11's "x" and rejects the mode with EINVAL; the random
        // name alone then keeps the temporary apart.
        if (!f && errno == EINVAL) f = std::fopen(tmp.c_str(), "wb");
        if (!f && errno != EEXIST && errno != EINVAL) break;
    }
    if (f) noteTemporary(tmp);
    return f;
}

bool openStraight(OutputFile& out, std::string& error) {
    errno = 0;
    out.file = std::fopen(out.path.c_str(), "wb");
    if (!out.file) return failed(out.path, errno, error);
    return true;
}

// Flushes and closes the temporary; on failure removes it.
bool closeTemporary(OutputFile& out, std::string& error) {
    errno = 0;
    bool ok = std::fflush(out.file) == 0 && !std::ferror(out.file);
    int err = errno;
    if (std::fclose(out.file) != 0 && ok) {
        ok = false;
        err = errno;
    }
    out.file = nullptr;
    if (!ok) {
        if (!out.tmp.empty()) std::remove(out.tmp.c_str());
        gTemporaryOpen = 0;
        return failed(out.path, err, error);
    }
    return true;
}

bool writeAll(OutputFile& out, const std::vector<uint8_t>& bytes, std::string& error) {
    errno = 0;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out.file) != bytes.size()) {
        int err = errno;
        abandonOutput(out);
        return failed(out.path, err, error);
    }
    return true;
}

}  // namespace

const char* openTemporaryName() { return gTemporaryOpen ? gTemporary : nullptr; }

bool openOutput(OutputFile& out, const std::string& path, std::string& error) {
    out = OutputFile{};
    out.path = path;
    out.target = path;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    const bool exists = fs::exists(st);
    if (exists && fs::is_directory(st)) return failed(path, EISDIR, error);
    if (exists && !fs::is_regular_file(st)) return openStraight(out, error);
    fs::path target = path;
    if (!followLinks(target)) return failed(path, ELOOP, error);
    // A link the chain cannot retrace (a /proc/self/fd entry of a deleted file): written straight.
    if (exists && !fs::equivalent(path, target, ec)) return openStraight(out, error);
    out.target = target.string();
    fs::path folder = target.parent_path();
    out.file = createTemporaryIn(folder.empty() ? fs::path(".") : folder, out.tmp);
    if (!out.file) return failed(path, errno, error);
    if (exists) {
        // The replacement keeps what the user set on the old file; owner first, as a change of
        // owner may clear mode bits.
        copyOwner(out.target, out.tmp);
        fs::permissions(out.tmp, st.permissions(), fs::perm_options::replace, ec);
    }
    return true;
}

bool checkOutput(const std::string& path, std::string& error) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (fs::exists(st) && !fs::is_directory(st) && !fs::is_regular_file(st)) return true;
    OutputFile out;
    if (!openOutput(out, path, error)) return false;
    abandonOutput(out);
    return true;
}

bool reserveOutput(OutputFile& out, const std::string& path, std::string& error) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (fs::exists(st) && !fs::is_directory(st) && !fs::is_regular_file(st)) {
        error = "cannot write " + path + ": not a regular file";
        return false;
    }
    if (!openOutput(out, path, error)) return false;
    if (std::fclose(out.file) != 0) {
        int err = errno;
        out.file = nullptr;
        abandonOutput(out);
        return failed(path, err, error);
    }
    out.file = nullptr;
    return true;
}

bool commitOutput(OutputFile& out, std::string& error) {
    // A reserved output was written by another, which closed it.
    if (out.file && !closeTemporary(out, error)) return false;
    if (out.tmp.empty()) return true;
    std::error_code ec;
    fs::rename(out.tmp, out.target, ec);
    if (ec) std::remove(out.tmp.c_str());
    gTemporaryOpen = 0;
    if (ec) {
        error = "cannot write " + out.path + ": " + ec.message();
        return false;
    }
    return true;
}

void abandonOutput(OutputFile& out) {
    if (out.file) std::fclose(out.file);
    out.file = nullptr;
    if (!out.tmp.empty()) std::remove(out.tmp.c_str());
    gTemporaryOpen = 0;
}

bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    OutputFile out;
    return openOutput(out, path, error) && writeAll(out, bytes, error) && commitOutput(out, error);
}

std::string writeFileUnderFreeName(const std::string& stem, const std::string& ext,
                                   const std::vector<uint8_t>& bytes, std::string& error) {
    OutputFile out;
    out.path = stem + ext;
    fs::path folder = fs::path(stem).parent_path();
    out.file = createTemporaryIn(folder.empty() ? fs::path(".") : folder, out.tmp);
    if (!out.file) {
        failed(out.path, errno, error);
        return {};
    }
    if (!writeAll(out, bytes, error) || !closeTemporary(out, error)) return {};
    int err = EEXIST;
    for (int k = 1; k < 100000 && err == EEXIST; ++k) {
        std::string name = k == 1 ? out.path : stem + "_" + std::to_string(k) + ext;
        err = renameNoReplace(out.tmp, name);
        if (err == 0) {
            gTemporaryOpen = 0;
            return name;
        }
    }
    std::remove(out.tmp.c_str());
    gTemporaryOpen = 0;
    failed(out.path, err, error);
    return {};
}
