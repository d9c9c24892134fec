// Starting state and the per-mode records.
#include "handler_fixture.h"

TEST_F(HandlerTest, StartsInJuliaWithEverythingOff) {
    EXPECT_EQ(appState.mode, Julia);
    // The pointer aims into the mode's own record, so edits made through it stay with that mode.
    EXPECT_EQ(appState.activeParams, &appState.juliaParams);
    EXPECT_EQ(appState.hudVisible, 0);
    EXPECT_EQ(appState.banding, 0);
    EXPECT_EQ(appState.drag.active, 0);
    EXPECT_EQ(appState.lastRenderSeconds, 0.0);
    EXPECT_EQ(appState.frameBuffer.pixels, nullptr);
    EXPECT_EQ(appState.juliaParams.cIm, 0.15912);
    EXPECT_EQ(appState.newtonParams.zoom, 2e-08);
    EXPECT_EQ(appState.mandelbrotParams.centerX, -0.5);
}

TEST_F(HandlerTest, EachModeKeepsItsOwnRecord) {
    onKeyDown(kVkPrior);  // Julia hue 311
    onKeyDown(kVkTab);
    EXPECT_EQ(appState.mode, Mandelbrot);
    EXPECT_EQ(active().hue, 324.0);
    // Lowers Mandelbrot's limit from 256 to 255; Newton's 54, checked at the end, shows that the
    // key touched the active record alone.
    onKeyDown(kVkOemMinus);
    onKeyDown(kVkTab);
    // The third Tab wraps from Newton back to Julia, whose hue must still be 311.
    onKeyDown(kVkTab);
    EXPECT_EQ(appState.mode, Julia);
    EXPECT_EQ(active().hue, 311.0);
    EXPECT_EQ(appState.mandelbrotParams.maxIter, 255);
    EXPECT_EQ(appState.newtonParams.maxIter, 54);
}
