// The off-screen 24-bit frame buffer, the paint rectangle and the pixel mapping.
#pragma once
#include <cstddef>
#include <cstdint>

#include "view/view.h"

// Rows top to bottom, 3 bytes a pixel (blue, green, red), rows padded to 4 bytes.
struct FrameBuffer {
    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
};

// Client pixels, right and bottom exclusive.
struct PaintRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct PixelMapping {
    double halfWidth;
    double halfHeight;
    double pixelScale;
};

// 3 x width raised to the next multiple of 4.
constexpr int32_t frameStride(int32_t width) { return (3 * (width + 1)) & ~3; }

// Whether a frame of this size can be addressed: stride x height fits a 32-bit signed value.
bool frameSizeFits(int32_t width, int32_t height);

// Keeps the block when the size matches; otherwise frees it first, then allocates
// and zeroes a new one. False when the allocation failed (the old block is gone then).
bool sizeFrameBuffer(FrameBuffer& fb, int32_t width, int32_t height);

// Frees the block and sets pixels to null; the sizes keep their values.
void freeFrameBuffer(FrameBuffer& fb);

PixelMapping computePixelMapping(int32_t width, int32_t height, double zoom);

inline uint8_t* frameRow(const FrameBuffer& fb, int32_t y) {
    return fb.pixels + static_cast<size_t>(y) * static_cast<size_t>(fb.stride);
}

inline void putPixel(uint8_t* p, uint32_t colour) {
    p[0] = static_cast<uint8_t>(colour);
    p[1] = static_cast<uint8_t>(colour >> 8);
    p[2] = static_cast<uint8_t>(colour >> 16);
}
