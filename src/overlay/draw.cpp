// drawLine, drawText and drawTextScaled.
#include "overlay/draw.h"

#include <cstddef>
#include <cstdlib>

namespace {

// Draws lines and 8x8 glyphs into a caller's buffer of three bytes per pixel. The drawing
// functions compute positions in 64 bits, test them against width and height, and only then call
// plot, which checks nothing itself. Colours are stored low byte first, so 0xRRGGBB lands as blue,
// green, red.
inline void plot(uint8_t* pixels, int64_t x, int64_t y, uint32_t colour, int32_t stride) {
    uint8_t* p = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride) + 3 * static_cast<size_t>(x);
    p[0] = static_cast<uint8_t>(colour);
    p[1] = static_cast<uint8_t>(colour >> 8);
    p[2] = static_cast<uint8_t>(colour >> 16);
}

}  // namespace

void drawLine(uint8_t* pixels, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour, int32_t width,
              int32_t height, int32_t stride) {
    // Pixels outside the buffer are still visited, so the cost follows the line's full length, not
    // its visible part.
    walkLine(x0, y0, x1, y1, [&](int64_t x, int64_t y) {
        if (x >= 0 && x < width && y >= 0 && y < height) plot(pixels, x, y, colour, stride);
    });
}

void drawText(uint8_t* pixels, const uint8_t* font, const char* text, int32_t x, int32_t y, uint32_t colour,
              int32_t width, int32_t height, int32_t stride) {
    int64_t pen = x;
    // Read as unsigned, so bytes from 0x80 up select glyphs 128 to 255 instead of giving a
    // negative offset.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c, pen += 8) {
        if (*c == ' ') continue;
        const uint8_t* glyph = font + 8 * static_cast<size_t>(*c);
        for (int j = 0; j < 8; ++j) {
            int64_t py = static_cast<int64_t>(y) + j;
            if (py < 0 || py >= height) continue;
            for (int k = 0; k < 8; ++k) {
                int64_t px = pen + k;
                // Bit 7 is the leftmost pixel: a row of 0x81 lights pen and pen + 7.
                if ((glyph[j] >> (7 - k)) & 1 && px >= 0 && px < width) plot(pixels, px, py, colour, stride);
            }
        }
    }
}

void drawTextScaled(uint8_t* pixels, const uint8_t* font, const char* text, int32_t x, int32_t y, uint32_t colour,
                    int32_t width, int32_t height, int32_t stride, int32_t sx, int32_t sy) {
    int64_t pen = x;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c;
         ++c, pen += 8 * static_cast<int64_t>(sx)) {
        if (*c == ' ' || sx < 1 || sy < 1) continue;
        const uint8_t* glyph = font + 8 * static_cast<size_t>(*c);
        for (int j = 0; j < 8; ++j) {
            if (glyph[j] == 0) continue;
            int64_t py = static_cast<int64_t>(y) + static_cast<int64_t>(j) * sy;
            for (int k = 0; k < 8; ++k) {
                if (!((glyph[j] >> (7 - k)) & 1)) continue;
                // With width 100 and sx 2, a block at 97 is drawn, while one at 98 is skipped
                // because its end equals the width. Even at scale 1, the last column and row
                // therefore stay untouched, unlike in drawText.
                int64_t px = pen + static_cast<int64_t>(k) * sx;
                // The block's exclusive end must lie strictly inside: it is drawn whole or not at all.
                if (px < 0 || px + sx >= width || py < 0 || py + sy >= height) continue;
                for (int64_t by = py; by < py + sy; ++by)
                    for (int64_t bx = px; bx < px + sx; ++bx) plot(pixels, bx, by, colour, stride);
            }
        }
    }
}
