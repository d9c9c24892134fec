// Palette interpolation and the smooth escape colouring.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "render/colour.h"

TEST(PaletteColor, KnownPositions) {
    struct Case {
        double t;
        uint32_t colour;
    } cases[] = {
        {0.0, 0xFF0000},      {1.0, 0xFF0000},  {7.5, 0xFF0000},
        {0.25, 0x52DA31},     {0.5, 0xC00080},  {0.75, 0x146C23},
        {0.999999, 0xFF0001},  // a falling channel cut toward zero, not downward
        {-0.1, 0xFF0000},     {std::numeric_limits<double>::quiet_NaN(), 0xFF0000},
        {std::numeric_limits<double>::infinity(), 0xFF0000},
    };
    for (const Case& c : cases) EXPECT_EQ(paletteColor(c.t), c.colour) << "t = " << c.t;
}

TEST(PaletteColor, EntriesAreHitExactly) {
    for (int i = 0; i < 31; ++i) EXPECT_EQ(paletteColor(i / 31.0), kPalette[i]) << i;
    EXPECT_EQ(kPalette[31], kPalette[0]);
}

TEST(EscapeColor, WorkedValues) {
    struct Case {
        int32_t n;
        double r2;
        int32_t maxIter;
        double hue;
        int32_t banding;
        uint32_t colour;
    } cases[] = {
        {10, 16, 256, 0, 0, 0x970D00}, {10, 16, 256, 0, 1, 0xFF0000}, {0, 4, 512, 310, 0, 0x04137F},
        {3, 100, 54, 246, 0, 0x3B7518}, {256, 5, 256, 0, 0, 0x000000}, {256, 5, 256, 123, 1, 0x000000},
        // r2 = 0: ln gives -inf, the second ln NaN, which the palette maps to entry 0.
        {0, 0, 54, 246, 0, 0xFF0000},
        // A negative limit is no step count: the pixel is coloured, not black.
        {0, 0, -1, 324, 0, 0xFF0000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escapeColor(c.n, c.r2, c.maxIter, c.hue, c.banding), c.colour)
            << c.n << " " << c.r2 << " " << c.maxIter << " " << c.hue << " " << c.banding;
}

TEST(EscapeColor, HueOfAFullTurnIsTheSameColour) {
    for (int n = 0; n < 40; n += 3) EXPECT_EQ(escapeColor(n, 7.3, 64, 0, 0), escapeColor(n, 7.3, 64, 360, 0)) << n;
}
