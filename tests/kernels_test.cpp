// The plain kernels: worked pixels of the starting views, escape rules, limits and the row rules.
#include <cmath>

#include <gtest/gtest.h>
#include <omp.h>

#include "render/kernels.h"
#include "test_frames.h"

namespace {

// The whole client area of a w x h frame rendered by the plain kernel of the mode.
void renderAll(TestFrame& f, FractalMode mode, const FractalParams& p, int32_t banding) {
    PixelMapping m = computePixelMapping(f.fb.width, f.fb.height, p.zoom);
    renderPlain(mode, p, m, PaintRect{0, 0, f.fb.width, f.fb.height}, f.fb, banding);
}

struct WorkedPixel {
    int32_t x, y;
    uint32_t plain, banded;
};

void checkStartView(FractalMode mode, std::initializer_list<WorkedPixel> pixels) {
    TestFrame plain(1920, 1080), banded(1920, 1080);
    renderAll(plain, mode, startParams(mode), 0);
    renderAll(banded, mode, startParams(mode), 1);
    for (const WorkedPixel& w : pixels) {
        EXPECT_EQ(pixelAt(plain.fb, w.x, w.y), w.plain) << modeName(mode) << " (" << w.x << ", " << w.y << ")";
        EXPECT_EQ(pixelAt(banded.fb, w.x, w.y), w.banded) << modeName(mode) << " banded (" << w.x << ", " << w.y << ")";
    }
}

}  // namespace

TEST(StartViews, MandelbrotWorkedPixels) {
    checkStartView(Mandelbrot, {{0, 0, 0x451571, 0x3E1373}, {960, 540, 0x000000, 0x000000}});
}

TEST(StartViews, JuliaWorkedPixels) { checkStartView(Julia, {{0, 0, 0x04157F, 0x05177F}}); }

TEST(StartViews, NewtonWorkedPixels) {
    TestFrame f(1920, 1080);
    renderAll(f, Newton, kNewtonStart, 0);
    EXPECT_EQ(pixelAt(f.fb, 0, 0), 0x1607FBu);
    EXPECT_EQ(pixelAt(f.fb, 961, 540), 0x2AD63Fu);
    EXPECT_EQ(pixelAt(f.fb, 1919, 1079), 0xFF0000u);  // settles below |z|^2 = 1
    EXPECT_EQ(pixelAt(f.fb, 0, 540), 0x000000u);      // does not settle in 54 steps
    EXPECT_EQ(pixelAt(f.fb, 960, 540), 0xFF0000u);    // starts at 0: D = 0
    TestFrame b(1920, 1080);
    renderAll(b, Newton, kNewtonStart, 1);
    EXPECT_EQ(pixelAt(b.fb, 0, 0), 0x104AFFu);
    EXPECT_EQ(pixelAt(b.fb, 961, 540), 0x62E131u);
}

// A 1x1 frame at zoom 1 shows centre - (0.5, 0.5); these views put one chosen point there.
FractalParams onePoint(double re, double im, int32_t maxIter) {
    return FractalParams{1.0, re + 0.5, im + 0.5, 0.0, 0.0, 0.0, maxIter};
}

TEST(EscapeRule, ExactlyFourCountsAsEscaped) {
    // Julia: z = 2 is on the circle before any step.
    TestFrame j(1, 1);
    renderAll(j, Julia, onePoint(2.0, 0.0, 50), 0);
    EXPECT_EQ(pixelAt(j.fb, 0, 0), escapeColor(0, 4.0, 50, 0, 0));
    // Mandelbrot: c = -2 reaches |z|^2 = 4 at the first step; counted as escaped there, not
    // orbiting at -2, 2, 2, ... to the limit.
    TestFrame m(1, 1);
    renderAll(m, Mandelbrot, onePoint(-2.0, 0.0, 50), 0);
    EXPECT_EQ(pixelAt(m.fb, 0, 0), escapeColor(1, 4.0, 50, 0, 0));
    EXPECT_NE(pixelAt(m.fb, 0, 0), 0u);
    // Escaping exactly at step maxIter is black.
    TestFrame last(1, 1);
    renderAll(last, Mandelbrot, onePoint(-2.0, 0.0, 1), 0);
    EXPECT_EQ(pixelAt(last.fb, 0, 0), 0u);
}

TEST(IterationLimit, ZeroMakesEveryPixelBlackAndNegativeColoursTheStart) {
    for (FractalMode mode : {Julia, Mandelbrot, Newton}) {
        FractalParams p = startParams(mode);
        p.maxIter = 0;
        TestFrame f(37, 23);
        renderAll(f, mode, p, 0);
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) ASSERT_EQ(pixelAt(f.fb, x, y), 0u) << modeName(mode) << " " << x << "," << y;
    }
    FractalParams p = kMandelbrotStart;
    p.maxIter = -1;
    TestFrame m(37, 23);
    renderAll(m, Mandelbrot, p, 0);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) ASSERT_EQ(pixelAt(m.fb, x, y), 0xFF0000u);
    // Julia with a negative limit: each pixel from its own start |z|^2, no step.
    FractalParams jp = kJuliaStart;
    jp.maxIter = -5;
    TestFrame j(9, 7);
    renderAll(j, Julia, jp, 0);
    PixelMapping map = computePixelMapping(9, 7, jp.zoom);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            double re = std::fma(map.pixelScale, x - map.halfWidth, jp.centerX);
            double im = std::fma(map.pixelScale, y - map.halfHeight, jp.centerY);
            EXPECT_EQ(pixelAt(j.fb, x, y), escapeColor(0, re * re + im * im, -5, jp.hue, 0));
        }
}

TEST(RowRules, TailBytesPerKernelAndPartialRectangles) {
    // Width 5: stride 16, one tail byte a row. The frame is pre-filled with 0xA5.
    for (FractalMode mode : {Julia, Mandelbrot, Newton}) {
        TestFrame f(5, 6);
        FractalParams p = startParams(mode);
        PixelMapping m = computePixelMapping(5, 6, p.zoom);
        PaintRect lower{1, 3, 4, 6};
        renderPlain(mode, p, m, lower, f.fb, 0);
        for (int y = 0; y < 6; ++y) {
            const uint8_t* row = frameRow(f.fb, y);
            bool rendered = y >= 3;
            uint8_t tail = row[15];
            if (rendered && mode != Newton) EXPECT_EQ(tail, 0) << modeName(mode) << " row " << y;
            else EXPECT_EQ(tail, 0xA5) << modeName(mode) << " row " << y;
            for (int x = 0; x < 5; ++x) {
                bool inside = rendered && x >= 1 && x < 4;
                if (!inside) {
                    EXPECT_EQ(pixelAt(f.fb, x, y), 0xA5A5A5u) << modeName(mode) << " " << x << "," << y;
                }
            }
        }
    }
}

TEST(RowRules, SameFrameForAnyThreadCount) {
    FractalParams p = kJuliaStart;
    TestFrame a(301, 157), b(301, 157);
    PixelMapping m = computePixelMapping(301, 157, p.zoom);
    PaintRect all{0, 0, 301, 157};
    int before = omp_get_max_threads();
    omp_set_num_threads(1);
    renderJulia(p, m, all, a.fb, 0);
    omp_set_num_threads(before);
    renderJulia(p, m, all, b.fb, 0);
    EXPECT_EQ(frameBytes(a.fb), frameBytes(b.fb));
}
