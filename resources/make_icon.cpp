// orbelin-make-icon: renders the program icon through the core and writes it as the Windows
// .ico file, or as a PNG of any size with transparency for the Linux desktop's icon theme.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <stb_image_write.h>

#include "render/icon_art.h"

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One icon directory entry and one DIB image: BGRA rows bottom-up, then the 1-bit AND mask
// that marks the transparent pixels.
std::vector<uint8_t> encodeIco(const std::vector<uint32_t>& argb) {
    const uint32_t maskStride = ((kIconSize + 31) / 32) * 4;
    const uint32_t imageBytes = 40 + kIconSize * kIconSize * 4 + maskStride * kIconSize;
    std::vector<uint8_t> out;
    put16(out, 0);  // reserved
    put16(out, 1);  // icon
    put16(out, 1);  // one image
    out.push_back(kIconSize);
    out.push_back(kIconSize);
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, imageBytes);
    put32(out, 6 + 16);
    put32(out, 40);
    put32(out, kIconSize);
    put32(out, 2 * kIconSize);  // colour image and mask stacked
    put16(out, 1);
    put16(out, 32);
    for (int i = 0; i < 6; ++i) put32(out, 0);
    for (int32_t y = kIconSize - 1; y >= 0; --y) {
        for (int32_t x = 0; x < kIconSize; ++x) put32(out, argb[static_cast<size_t>(y) * kIconSize + x]);
    }
    for (int32_t y = kIconSize - 1; y >= 0; --y) {
        std::vector<uint8_t> bits(maskStride, 0);
        for (int32_t x = 0; x < kIconSize; ++x) {
            if (argb[static_cast<size_t>(y) * kIconSize + x] >> 24 == 0) bits[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        out.insert(out.end(), bits.begin(), bits.end());
    }
    return out;
}

void sink(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// 8-bit RGBA rows top to bottom, the transparent corners kept.
std::vector<uint8_t> encodePngRgba(const std::vector<uint32_t>& argb, int32_t size) {
    std::vector<uint8_t> rgba;
    rgba.reserve(argb.size() * 4);
    for (uint32_t p : argb) {
        rgba.push_back(static_cast<uint8_t>(p >> 16));
        rgba.push_back(static_cast<uint8_t>(p >> 8));
        rgba.push_back(static_cast<uint8_t>(p));
        rgba.push_back(static_cast<uint8_t>(p >> 24));
    }
    std::vector<uint8_t> out;
    if (!stbi_write_png_to_func(sink, &out, size, size, 4, rgba.data(), 4 * size)) out.clear();
    return out;
}

bool writeFile(const char* path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    // A build step that fails must not leave a file that looks done.
    if (!ok) std::remove(path);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    bool png = argc == 4 && std::strcmp(argv[1], "--png") == 0;
    if (argc != 2 && !png) {
        std::fprintf(stderr, "usage: orbelin-make-icon FILE.ico | orbelin-make-icon --png SIZE FILE.png\n");
        return 2;
    }
    if (png) {
        char* end = nullptr;
        long size = std::strtol(argv[2], &end, 10);
        if (*end != '\0' || size < 16 || size > 1024) {
            std::fprintf(stderr, "orbelin-make-icon: the size must be a whole number from 16 to 1024, not %s\n", argv[2]);
            return 2;
        }
        std::vector<uint32_t> argb = iconArgb(static_cast<int32_t>(size));
        std::vector<uint8_t> bytes = argb.empty() ? std::vector<uint8_t>{} : encodePngRgba(argb, static_cast<int32_t>(size));
        if (bytes.empty() || !writeFile(argv[3], bytes)) {
            std::fprintf(stderr, "orbelin-make-icon: cannot write %s\n", argv[3]);
            return 1;
        }
        return 0;
    }
    std::vector<uint32_t> argb = iconArgb();
    if (argb.empty()) {
        std::fprintf(stderr, "orbelin-make-icon: cannot allocate the frame\n");
        return 1;
    }
    std::vector<uint8_t> ico = encodeIco(argb);
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::fprintf(stderr, "orbelin-make-icon: cannot write %s\n", argv[1]);
        return 1;
    }
    bool ok = std::fwrite(ico.data(), 1, ico.size(), f) == ico.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 1;
}
