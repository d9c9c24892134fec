// Frame buffer sizing, reuse and the pixel mapping; the paint steps without a window.
#include <gtest/gtest.h>

#include "overlay/hud.h"
#include "test_frames.h"

// A row is three bytes a pixel rounded up to a multiple of four: width 5 gives 15, then 16, and
// 1366 gives 4098, then 4100. Width 4 needs 12 and gets no padding.
TEST(FrameBuffer, StrideAndHalfWidth) {
    struct Case {
        int32_t width, stride;
    } cases[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {1366, 4100}, {1920, 5760}};
    for (const Case& c : cases) EXPECT_EQ(frameStride(c.width), c.stride) << c.width;
    // Odd sizes keep their half pixel, and the scale divides by the width alone, here 1 / 960.5.
    PixelMapping m = computePixelMapping(1921, 1081, 0.5);
    EXPECT_EQ(m.halfWidth, 960.5);
    EXPECT_EQ(m.halfHeight, 540.5);
    EXPECT_EQ(m.pixelScale, 1.0 / (1921 * 0.5));
}

TEST(FrameBuffer, ReusedAtTheSameSizeAndClearedAtANewOne) {
    FrameBuffer fb;
    ASSERT_TRUE(sizeFrameBuffer(fb, 7, 3));
    // Marks all 72 bytes (stride 24 by 3 rows), so a cleared or replaced block would show after
    // the second call.
    std::memset(fb.pixels, 0x5A, static_cast<size_t>(fb.stride) * fb.height);
    uint8_t* block = fb.pixels;
    ASSERT_TRUE(sizeFrameBuffer(fb, 7, 3));
    EXPECT_EQ(fb.pixels, block);
    EXPECT_EQ(fb.pixels[0], 0x5A);  // contents kept

    ASSERT_TRUE(sizeFrameBuffer(fb, 1366, 4));
    EXPECT_EQ(fb.stride, 4100);
    // Runs over the whole stride, so the two padding bytes that end a 1366 pixel row must be zero
    // too.
    for (int i = 0; i < fb.stride * fb.height; ++i) ASSERT_EQ(fb.pixels[i], 0) << i;
    freeFrameBuffer(fb);
    EXPECT_EQ(fb.pixels, nullptr);
    EXPECT_EQ(fb.width, 1366);  // sizes keep their values
}

TEST(FrameBuffer, ZeroSizeIsNoFailureAndHugeIsRefused) {
    FrameBuffer fb;
    EXPECT_TRUE(sizeFrameBuffer(fb, 0, 1080));
    EXPECT_NE(fb.pixels, nullptr);
    freeFrameBuffer(fb);
    // 100000 squared needs 30 billion bytes, far past a 32-bit size; 16384 squared needs
    // 805306368, which still fits in one.
    EXPECT_FALSE(frameSizeFits(100000, 100000));
    EXPECT_TRUE(frameSizeFits(16384, 16384));
    EXPECT_FALSE(sizeFrameBuffer(fb, 100000, 100000));
    EXPECT_EQ(fb.pixels, nullptr);
}

TEST(PaintFrame, RendersTimesAndDrawsTheDisplayOnlyWhenVisible) {
    FrameBuffer plain, withHud;
    // Starts negative so that the check for zero or more proves the call wrote a time.
    double seconds = -1;
    PaintRect all{0, 0, 64, 48};
    const ViewRecord kStart64x48{Mandelbrot, kMandelbrotStart, 0, 64, 48};
    ASSERT_TRUE(paintFrameContent(plain, kStart64x48, all, 0, wallSeconds(), seconds));
    EXPECT_GE(seconds, 0.0);
    // A fixed time, because a measured one would differ between runs and the byte comparison with
    // the hand-drawn display needs the same number in both.
    double shown = 1.25;
    PaintOptions opt;
    opt.hudSeconds = &shown;
    ASSERT_TRUE(paintFrameContent(withHud, kStart64x48, all, 1, wallSeconds(), seconds, opt));
    // The display changes the picture; drawing it by hand over the plain frame gives the same bytes.
    EXPECT_NE(frameBytes(plain), frameBytes(withHud));
    drawHud(plain, kStart64x48, shown);
    EXPECT_EQ(frameBytes(plain), frameBytes(withHud));
    freeFrameBuffer(plain);
    freeFrameBuffer(withHud);
}

TEST(PaintFrame, EmptyRectangleRendersNothingButStillTimes) {
    FrameBuffer fb;
    double seconds = -1;
    const ViewRecord start8{Julia, kJuliaStart, 0, 8, 8};
    ASSERT_TRUE(paintFrameContent(fb, start8, PaintRect{0, 0, 8, 8}, 0, wallSeconds(), seconds));
    std::vector<uint8_t> before = frameBytes(fb);
    seconds = -1;
    uint64_t steps = 99;
    PaintOptions opt;
    opt.steps = &steps;
    // Left equals right at 4, so the rectangle has height but no width. The step count must drop
    // from 99 to 0, and the earlier picture must survive because the frame size is unchanged.
    ASSERT_TRUE(paintFrameContent(fb, start8, PaintRect{4, 4, 4, 8}, 0, wallSeconds(), seconds, opt));
    EXPECT_GE(seconds, 0.0);
    EXPECT_EQ(steps, 0u);
    EXPECT_EQ(frameBytes(fb), before);
    freeFrameBuffer(fb);
}
