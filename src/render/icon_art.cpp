#include "render/icon_art.h"

#include "view/view.h"
#include "render/paint.h"

namespace {

// The starting Julia view, a little closer so the set fills the disc.
constexpr FractalParams kIconView{0.3, 0.0, 0.0, -0.8, 0.15912, 310.0, 512};

// Inside the disc that touches the icon's edges (pixel centres, so the disc is symmetric).
bool insideDisc(int32_t x, int32_t y) {
    double dx = x + 0.5 - kIconSize / 2.0, dy = y + 0.5 - kIconSize / 2.0;
    return dx * dx + dy * dy <= (kIconSize / 2.0) * (kIconSize / 2.0);
}

}  // namespace

std::vector<uint32_t> iconArgb() {
    FrameBuffer fb;
    double seconds = 0;
    PaintRect all{0, 0, kIconSize, kIconSize};
    PaintOptions plain;
    plain.kernel = RenderKernel::Plain;
    if (!paintFrameContent(fb, kIconSize, kIconSize, all, kIconView, Julia, 0, 0, wallSeconds(), seconds, plain))
        return {};
    std::vector<uint32_t> argb(static_cast<size_t>(kIconSize) * kIconSize, 0);
    for (int32_t y = 0; y < kIconSize; ++y) {
        const uint8_t* row = frameRow(fb, y);  // blue, green, red
        for (int32_t x = 0; x < kIconSize; ++x) {
            if (!insideDisc(x, y)) continue;
            const uint8_t* px = row + 3 * x;
            argb[static_cast<size_t>(y) * kIconSize + x] =
                0xFF000000u | (uint32_t(px[2]) << 16) | (uint32_t(px[1]) << 8) | px[0];
        }
    }
    freeFrameBuffer(fb);
    return argb;
}
