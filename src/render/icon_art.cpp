#include "render/icon_art.h"

#include "view/view.h"
#include "render/paint.h"

namespace {

// The starting Julia view, a little closer so the set fills the disc.
constexpr FractalParams kIconView{0.3, 0.0, 0.0, -0.8, 0.15912, 310.0, 512};

// Inside the disc that touches the icon's edges (pixel centres, so the disc is symmetric).
bool insideDisc(int32_t x, int32_t y, int32_t size) {
    double dx = x + 0.5 - size / 2.0, dy = y + 0.5 - size / 2.0;
    return dx * dx + dy * dy <= (size / 2.0) * (size / 2.0);
}

}  // namespace

std::vector<uint32_t> iconArgb(int32_t size) {
    FrameBuffer fb;
    double seconds = 0;
    if (size < 1) return {};
    PaintRect all{0, 0, size, size};
    PaintOptions plain;
    plain.kernel = RenderKernel::Plain;
    if (!paintFrameContent(fb, ViewRecord{Julia, kIconView, 0, size, size}, all, 0, wallSeconds(), seconds, plain))
        return {};
    std::vector<uint32_t> argb(static_cast<size_t>(size) * size, 0);
    for (int32_t y = 0; y < size; ++y) {
        const uint8_t* row = frameRow(fb, y);  // blue, green, red
        for (int32_t x = 0; x < size; ++x) {
            if (!insideDisc(x, y, size)) continue;
            const uint8_t* px = row + 3 * x;
            argb[static_cast<size_t>(y) * size + x] =
                0xFF000000u | (uint32_t(px[2]) << 16) | (uint32_t(px[1]) << 8) | px[0];
        }
    }
    freeFrameBuffer(fb);
    return argb;
}
