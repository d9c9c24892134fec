// Sizing of the frame buffer and the pixel mapping.
#include "render/frame_buffer.h"

#include <climits>
#include <cstdlib>
#include <cstring>

bool frameSizeFits(int32_t width, int32_t height) {
    if (width < 0 || height < 0) return false;
    // Worked in 64 bits, since 3 x (width + 1) can overflow 32 for a large width. Width 5 gives 18
    // & ~3 = 16, its 15 bytes padded to 4.
    int64_t stride = (3 * (static_cast<int64_t>(width) + 1)) & ~int64_t{3};
    return stride <= INT32_MAX && stride * height <= INT32_MAX;
}

bool sizeFrameBuffer(FrameBuffer& fb, int32_t width, int32_t height) {
    // A kept block still holds its old pixels; only a new one is zeroed.
    if (fb.pixels && fb.width == width && fb.height == height) return true;
    freeFrameBuffer(fb);
    fb.width = width;
    fb.height = height;
    // On failure the new sizes stay with null pixels, so a repeated call tries again. The check
    // precedes frameStride, which multiplies in 32 bits.
    if (!frameSizeFits(width, height)) {
        fb.stride = 0;
        return false;
    }
    fb.stride = frameStride(width);
    size_t bytes = static_cast<size_t>(fb.stride) * static_cast<size_t>(height);
    // A zero-byte buffer is a success; malloc(0) may hand back null, so take one byte.
    fb.pixels = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
    if (!fb.pixels) return false;
    std::memset(fb.pixels, 0, bytes);
    return true;
}

void freeFrameBuffer(FrameBuffer& fb) {
    std::free(fb.pixels);
    // Null makes a second call harmless and forces the next sizing to allocate.
    fb.pixels = nullptr;
}

PixelMapping computePixelMapping(int32_t width, int32_t height, double zoom) {
    PixelMapping m;
    m.halfWidth = width * 0.5;
    m.halfHeight = height * 0.5;
    m.pixelScale = pixelScale(width, zoom);
    return m;
}
