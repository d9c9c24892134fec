// Lines and bitmap-font text drawn into a 24-bit frame buffer, clipped per pixel.
#pragma once
#include <cstdint>
#include <cstdlib>

// Visits the Bresenham pixels from (x0, y0) to (x1, y1) in order, both ends included. The walk
// is 64-bit so that extreme end points cannot overflow the error term.
template <class Visit>
void walkLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Visit&& visit) {
    int64_t dx = std::llabs(static_cast<int64_t>(x1) - x0);
    int64_t dy = -std::llabs(static_cast<int64_t>(y1) - y0);
    int64_t stepX = x0 < x1 ? 1 : -1;
    int64_t stepY = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    int64_t x = x0, y = y0;
    for (;;) {
        visit(x, y);
        if (x == x1 && y == y1) break;
        int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += stepX;
        }
        if (e2 <= dx) {
            err += dx;
            y += stepY;
        }
    }
}

// Bresenham walk, both end points included; points outside the buffer are skipped.
void drawLine(uint8_t* pixels, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour, int32_t width,
              int32_t height, int32_t stride);

// 8-pixel pitch; set bits drawn in the colour, clear bits leave the buffer alone.
void drawText(uint8_t* pixels, const uint8_t* font, const char* text, int32_t x, int32_t y, uint32_t colour,
              int32_t width, int32_t height, int32_t stride);

// Each font pixel becomes an sx x sy block; a block not wholly inside (strict end test) is skipped.
void drawTextScaled(uint8_t* pixels, const uint8_t* font, const char* text, int32_t x, int32_t y, uint32_t colour,
                    int32_t width, int32_t height, int32_t stride, int32_t sx, int32_t sy);
