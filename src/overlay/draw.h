// Lines and bitmap-font text drawn into a 24-bit frame buffer, clipped per pixel.
#pragma once
#include <cstdint>

// Bresenham walk, both end points included; points outside the buffer are skipped.
void drawLine(uint8_t* pixels, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour, int32_t width,
              int32_t height, int32_t stride);

// 8-pixel pitch; set bits drawn in the colour, clear bits leave the buffer alone.
void drawText(uint8_t* pixels, const uint8_t* font, const char* text, int32_t x, int32_t y, uint32_t colour,
              int32_t width, int32_t height, int32_t stride);

// Each font pixel becomes an sx x sy block; a block not wholly inside (strict end test) is skipped.
void drawTextScaled(uint8_t* pixels, const uint8_t* font, const char* text, int32_t x, int32_t y, uint32_t colour,
                    int32_t width, int32_t height, int32_t stride, int32_t sx, int32_t sy);
