// Lines, text, the scaled text's strict clip and the heads-up display.
#include <string>

#include <gtest/gtest.h>

#include "overlay/draw.h"
#include "overlay/font8x8.h"
#include "overlay/hud.h"
#include "test_frames.h"

namespace {

constexpr uint32_t kInk = 0x123456;  // distinct channels catch a red/blue swap

int countInk(const FrameBuffer& fb, uint32_t colour = kInk) {
    int n = 0;
    for (int y = 0; y < fb.height; ++y)
        for (int x = 0; x < fb.width; ++x) n += pixelAt(fb, x, y) == colour;
    return n;
}

// Every byte that is not a pixel (tails) must keep its fill.
void expectTailsUntouched(const FrameBuffer& fb, uint8_t fill) {
    for (int y = 0; y < fb.height; ++y)
        for (int i = 3 * fb.width; i < fb.stride; ++i) EXPECT_EQ(frameRow(fb, y)[i], fill) << "row " << y;
}

}  // namespace

TEST(DrawLine, PointsCornersAndClipping) {
    TestFrame f(7, 5, 0);
    FrameBuffer& fb = f.fb;
    drawLine(fb.pixels, 3, 2, 3, 2, kInk, 7, 5, fb.stride);
    EXPECT_EQ(countInk(fb), 1);
    EXPECT_EQ(pixelAt(fb, 3, 2), kInk);
    EXPECT_EQ(frameRow(fb, 2)[9], 0x56);  // blue is the first byte

    TestFrame d(7, 5, 0);
    drawLine(d.fb.pixels, 0, 0, 6, 4, kInk, 7, 5, d.fb.stride);
    EXPECT_EQ(pixelAt(d.fb, 0, 0), kInk);
    EXPECT_EQ(pixelAt(d.fb, 6, 4), kInk);
    EXPECT_EQ(countInk(d.fb), 7);
    expectTailsUntouched(d.fb, 0);

    // From far outside to far outside: only inside points, nothing wraps to the far edge.
    TestFrame c(7, 5, 0);
    drawLine(c.fb.pixels, -10, 2, 20, 2, kInk, 7, 5, c.fb.stride);
    EXPECT_EQ(countInk(c.fb), 7);
    TestFrame n(7, 5, 0);
    drawLine(n.fb.pixels, -1, -1, -1, 10, kInk, 7, 5, n.fb.stride);
    drawLine(n.fb.pixels, 7, 0, 7, 4, kInk, 7, 5, n.fb.stride);
    EXPECT_EQ(countInk(n.fb), 0);
    expectTailsUntouched(n.fb, 0);
}

TEST(DrawText, GlyphBitsAndClipping) {
    TestFrame f(16, 8, 0);
    drawText(f.fb.pixels, kFont8x8, "!", 0, 0, kInk, 16, 8, f.fb.stride);
    // '!' is 30 30 30 30 30 00 30 00: columns 2 and 3 of rows 0-4 and 6.
    EXPECT_EQ(countInk(f.fb), 12);
    EXPECT_EQ(pixelAt(f.fb, 2, 0), kInk);
    EXPECT_EQ(pixelAt(f.fb, 3, 6), kInk);
    EXPECT_NE(pixelAt(f.fb, 2, 5), kInk);

    // Pen left of and above the buffer: the visible part is drawn, pixel by pixel.
    TestFrame c(16, 8, 0);
    drawText(c.fb.pixels, kFont8x8, "!!!", -18, -2, kInk, 16, 8, c.fb.stride);
    // Third character at x = -2: its columns 2, 3 land on 0, 1; rows 2-4 and 6 minus 2.
    EXPECT_EQ(pixelAt(c.fb, 0, 0), kInk);
    EXPECT_EQ(pixelAt(c.fb, 1, 4), kInk);
    EXPECT_EQ(countInk(c.fb), 2 * 4);
    // Right edge: the last column is written by drawText.
    TestFrame r(16, 8, 0);
    drawText(r.fb.pixels, kFont8x8, "_", 8, 0, kInk, 16, 8, r.fb.stride);
    EXPECT_EQ(pixelAt(r.fb, 15, 7), kInk);

    TestFrame e(16, 8, 0);
    drawText(e.fb.pixels, kFont8x8, "", 0, 0, kInk, 16, 8, e.fb.stride);
    drawText(e.fb.pixels, kFont8x8, "   ", 0, 0, kInk, 16, 8, e.fb.stride);
    EXPECT_EQ(countInk(e.fb), 0);
}

TEST(DrawTextScaled, StrictClipAndBlocks) {
    // At 1x1 a text reaching the last column and row leaves them unwritten; drawText does not.
    TestFrame a(16, 8, 0), b(16, 8, 0);
    drawTextScaled(a.fb.pixels, kFont8x8, "_", 8, 0, kInk, 16, 8, a.fb.stride, 1, 1);
    drawText(b.fb.pixels, kFont8x8, "*", 8, 0, kInk, 16, 8, b.fb.stride);
    EXPECT_EQ(countInk(a.fb), 0);  // '_' lives only in row 7, the last row
    TestFrame s(16, 8, 0);
    drawTextScaled(s.fb.pixels, kFont8x8, "*", 8, 0, kInk, 16, 8, s.fb.stride, 1, 1);
    for (int y = 0; y < 8; ++y) EXPECT_NE(pixelAt(s.fb, 15, y), kInk);
    EXPECT_EQ(pixelAt(b.fb, 15, 3), kInk);  // '*' row 3 is FF

    // 2x3 blocks, 16-pixel pitch.
    TestFrame big(40, 30, 0);
    drawTextScaled(big.fb.pixels, kFont8x8, "!!", 0, 0, kInk, 40, 30, big.fb.stride, 2, 3);
    EXPECT_EQ(countInk(big.fb), 2 * 12 * 6);
    EXPECT_EQ(pixelAt(big.fb, 4, 0), kInk);   // column 2 of '!' -> x 4..5
    EXPECT_EQ(pixelAt(big.fb, 7, 2), kInk);   // column 3 -> x 6..7, rows 0..2
    EXPECT_EQ(pixelAt(big.fb, 20, 0), kInk);  // second character at 16
    expectTailsUntouched(big.fb, 0);

    // Scales below 1 draw nothing.
    TestFrame z(40, 30, 0);
    drawTextScaled(z.fb.pixels, kFont8x8, "!!", 0, 0, kInk, 40, 30, z.fb.stride, 0, 3);
    drawTextScaled(z.fb.pixels, kFont8x8, "!!", 20, 0, kInk, 40, 30, z.fb.stride, -2, 1);
    drawTextScaled(z.fb.pixels, kFont8x8, "!!", 0, 0, kInk, 40, 30, z.fb.stride, 1, 0);
    EXPECT_EQ(countInk(z.fb), 0);
}

TEST(Hud, JuliaStatusLineIsRightAligned) {
    char line[256];
    size_t len = formatStatusLine(line, ViewRecord{Julia, kJuliaStart, 0, 1920, 1080}, 0.0123);
    EXPECT_EQ(len, 163u);
    EXPECT_STREQ(line,
                 "Julia Set   512   zoom: 0.220000000000000   c = -0.800000000000000 0.159120000000000   "
                 "x:0.000000000000000 y:0.000000000000000   310   t = 0.012300 s   1920 x 1080");

    TestFrame f(1920, 1080, 0x40);
    drawHud(f.fb, ViewRecord{}, 0.0123);
    // 'J' row 0 is 1E: its first set column is 3, so the white text starts at 600 + 3.
    EXPECT_EQ(pixelAt(f.fb, 603, 1056), 0xFFFFFFu);
    EXPECT_EQ(pixelAt(f.fb, 602, 1056), 0x404040u);
    EXPECT_EQ(pixelAt(f.fb, 604, 1057), 0x000000u);  // the shadow, one right and one down
    // Crosshair through (960, 540).
    EXPECT_EQ(pixelAt(f.fb, 960, 5), 0xAAAAAAu);
    EXPECT_EQ(pixelAt(f.fb, 5, 540), 0xAAAAAAu);
    // Title at (16, 16): 'O' row 0 is 7C, first column 1.
    EXPECT_EQ(pixelAt(f.fb, 17, 16), 0xFFFFFFu);
}

TEST(Hud, OtherFormatsAndExtremes) {
    char line[256];
    FractalParams p = kNewtonStart;
    p.maxIter = -3;
    formatStatusLine(line, ViewRecord{Newton, p, 0, 800, 600}, 1.5);
    EXPECT_STREQ(line, "Newton   -3   zoom: 0.000000020000000   x:0.000000000000000 y:0.000000000000000   246   "
                       "t = 1.500000 s   800 x 600");
    formatStatusLine(line, ViewRecord{Mandelbrot, kMandelbrotStart, 0, 1, 1}, 0);
    EXPECT_EQ(std::string(line).rfind("Mandelbrot Set   256   zoom: 0.165000000000000   x:-0.500000000000000", 0), 0u);
    p = kJuliaStart;
    p.zoom = 1e-17;
    formatStatusLine(line, ViewRecord{Julia, p, 0, 1, 1}, 0);
    EXPECT_NE(std::string(line).find("zoom: 0.000000000000000 "), std::string::npos);
    p.zoom = 1e200;
    EXPECT_EQ(formatStatusLine(line, ViewRecord{Julia, p, 0, 1, 1}, 0), 255u);

    // Odd width: the vertical line at 959; a tiny window clips everything safely.
    TestFrame odd(1919, 40, 0);
    drawHud(odd.fb, ViewRecord{}, 0);
    EXPECT_EQ(pixelAt(odd.fb, 959, 0), 0xAAAAAAu);
    TestFrame tiny(3, 2, 0x11);
    drawHud(tiny.fb, ViewRecord{}, 0);
    expectTailsUntouched(tiny.fb, 0x11);
}
