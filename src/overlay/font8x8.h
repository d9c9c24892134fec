// The built-in 8x8 bitmap font.
#pragma once
#include <cstdint>

// 256 glyphs of 8 bytes, row 0 at the top, bit 7 the leftmost pixel.
extern const uint8_t kFont8x8[256 * 8];
