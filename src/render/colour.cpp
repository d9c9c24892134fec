// escapeColor, paletteColor and the palette.
#include "render/colour.h"

#include <cmath>

const uint32_t kPalette[32] = {
    0xFF0000, 0x7F0000, 0xFF4500, 0xFF8C00, 0xFFA500, 0xFFD700, 0xFFFF00, 0xADFF2F,
    0x32CD32, 0x00FF7F, 0x00FFFF, 0x1E90FF, 0x0000FF, 0x8A2BE2, 0x9400D3, 0xFF00FF,
    0x7F0000, 0x7F2200, 0x7F4600, 0x7F5200, 0x7F6B00, 0x7F7F00, 0x567F17, 0x196619,
    0x007F3F, 0x007F7F, 0x0C487F, 0x00007F, 0x451571, 0x4A0069, 0x7F007F, 0xFF0000,
};

uint32_t paletteColor(double t) {
    int segment;
    return paletteColorInSegment(t, segment);
}

uint32_t escapeColor(int32_t n, double r2, int32_t maxIter, double hue, int32_t banding) {
    if (n == maxIter) return 0x000000;
    double a = std::log(r2);
    double b = std::log(a * kHalfInvLn2);
    double e = std::fma(b, kInvLn2, -(static_cast<double>(n) + 1.0)) / maxIter;
    double t = 1.0 - std::exp(e);
    if (banding) t = std::floor(t * 16) * 0.0625;
    double s = std::fma(hue, 0.002777777777777778, t);
    double u = std::fmod(s, 1.0);
    if (u < 0) u = u + 1;
    return paletteColor(u);
}
