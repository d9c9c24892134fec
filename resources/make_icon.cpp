// orbelin-make-icon: renders the program icon through the core and writes it as a .ico file.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "render/paint.h"

namespace {

constexpr int32_t kIconSize = 64;
// The starting Julia view, a little closer so the set fills the disc.
constexpr FractalParams kIconView{0.3, 0.0, 0.0, -0.8, 0.15912, 310.0, 512};

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Inside the disc that touches the icon's edges (pixel centres, so the disc is symmetric).
bool insideDisc(int32_t x, int32_t y) {
    double dx = x + 0.5 - kIconSize / 2.0, dy = y + 0.5 - kIconSize / 2.0;
    return dx * dx + dy * dy <= (kIconSize / 2.0) * (kIconSize / 2.0);
}

// One icon directory entry and one DIB image: BGRA rows bottom-up, then the 1-bit AND mask.
std::vector<uint8_t> encodeIco(const FrameBuffer& fb) {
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
        const uint8_t* row = frameRow(fb, y);
        for (int32_t x = 0; x < kIconSize; ++x) {
            bool in = insideDisc(x, y);
            out.push_back(in ? row[3 * x] : 0);
            out.push_back(in ? row[3 * x + 1] : 0);
            out.push_back(in ? row[3 * x + 2] : 0);
            out.push_back(in ? 255 : 0);
        }
    }
    for (int32_t y = kIconSize - 1; y >= 0; --y) {
        std::vector<uint8_t> bits(maskStride, 0);
        for (int32_t x = 0; x < kIconSize; ++x) {
            if (!insideDisc(x, y)) bits[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        out.insert(out.end(), bits.begin(), bits.end());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orbelin-make-icon FILE.ico\n");
        return 2;
    }
    FrameBuffer fb;
    double seconds = 0;
    PaintRect all{0, 0, kIconSize, kIconSize};
    PaintOptions plain;
    plain.kernel = RenderKernel::Plain;
    if (!paintFrameContent(fb, kIconSize, kIconSize, all, kIconView, Julia, 0, 0, wallSeconds(), seconds, plain)) {
        std::fprintf(stderr, "orbelin-make-icon: cannot allocate the frame\n");
        return 1;
    }
    std::vector<uint8_t> ico = encodeIco(fb);
    freeFrameBuffer(fb);
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::fprintf(stderr, "orbelin-make-icon: cannot write %s\n", argv[1]);
        return 1;
    }
    bool ok = std::fwrite(ico.data(), 1, ico.size(), f) == ico.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 1;
}
