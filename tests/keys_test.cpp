// Keyboard commands: effects on the active record and whether a repaint is asked for.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "app/palettes.h"
#include "handler_fixture.h"
#include "output/palette_file.h"
#include "render/paint.h"

// Every case starts from a fresh state, so one press shows one step. The call list must hold a
// single entry, the repaint, so a key that asked for two would fail as well.
TEST_F(HandlerTest, EveryCommandKeyChangesStateThenRepaintsLast) {
    // Plane units per pixel for a 1920 wide client at the Julia start zoom 0.22, about 0.00237.
    // The centre starts at 0, so after one arrow key the centre equals the step itself. The
    // comparison is exact: the handler has to arrive at the same double.
    const double s = 1.0 / (1920 * 0.22);
    struct Case {
        int32_t key;
        double FractalParams::*field;
        double expected;
    } cases[] = {
        {kVkLeft, &FractalParams::centerX, -s}, {kVkRight, &FractalParams::centerX, s},
        {kVkUp, &FractalParams::centerY, -s},   {kVkDown, &FractalParams::centerY, s},  // width-based step
        {kVkPrior, &FractalParams::hue, 311},   {kVkNext, &FractalParams::hue, 309},
    };
    for (const Case& c : cases) {
        // Without the reset the steps would add up from case to case, and without the clear the
        // call count would no longer be 1.
        resetAppState();
        fake.clear();
        onKeyDown(c.key);
        EXPECT_EQ(active().*c.field, c.expected) << c.key;
        ASSERT_EQ(fake.calls.size(), 1u) << c.key;
        EXPECT_EQ(fake.calls.back(), "repaint");
    }
    // The main keyboard and the keypad have different key codes for the same command; both must
    // lead from the Julia start limit 512 to 513.
    for (int32_t key : {kVkOemPlus, kVkAdd}) {
        resetAppState();
        onKeyDown(key);
        EXPECT_EQ(active().maxIter, 513);
    }
    for (int32_t key : {kVkOemMinus, kVkSubtract}) {
        resetAppState();
        onKeyDown(key);
        EXPECT_EQ(active().maxIter, 511);
    }
    resetAppState();
    onKeyDown(kVkF3);
    onKeyDown(kVkF4);
    EXPECT_EQ(appState.hudVisible, 1);
    EXPECT_EQ(appState.banding, 1);
    onKeyDown(kVkF3);
    EXPECT_EQ(appState.hudVisible, 0);
}

// 0 and 360 are kept as two separate stops though they are the same angle: going up runs 359, 360,
// 0, and going down from 0 gives 360, not 359.
TEST_F(HandlerTest, HueWrapsThroughBothEnds) {
    active().hue = 359;
    onKeyDown(kVkPrior);
    EXPECT_EQ(active().hue, 360.0);
    onKeyDown(kVkPrior);
    EXPECT_EQ(active().hue, 0.0);
    onKeyDown(kVkNext);
    EXPECT_EQ(active().hue, 360.0);
    active().hue = 1;
    onKeyDown(kVkNext);
    onKeyDown(kVkNext);
    EXPECT_EQ(active().hue, 360.0);
}

TEST_F(HandlerTest, LimitGoesBelowZeroAndSaturatesAtTheRange) {
    // Tab goes from Julia to Mandelbrot, whose start limit is 256, so 256 presses land exactly on
    // 0 and the next one on -1.
    onKeyDown(kVkTab);
    for (int i = 0; i < 256; ++i) onKeyDown(kVkSubtract);
    EXPECT_EQ(active().maxIter, 0);
    onKeyDown(kVkOemMinus);
    EXPECT_EQ(active().maxIter, -1);
    // At either end of the 32-bit range the step is dropped. Adding 1 to INT32_MAX would be signed
    // overflow, which is undefined in C++.
    active().maxIter = INT32_MAX;
    onKeyDown(kVkOemPlus);
    EXPECT_EQ(active().maxIter, INT32_MAX);
    active().maxIter = INT32_MIN;
    onKeyDown(kVkSubtract);
    EXPECT_EQ(active().maxIter, INT32_MIN);
}

TEST_F(HandlerTest, HomeResetsTheCentrePerMode) {
    active().centerX = 3;
    active().centerY = 4;
    active().zoom = 9;
    onKeyDown(kVkHome);
    EXPECT_EQ(active().centerX, 0.0);
    EXPECT_EQ(active().centerY, 0.0);
    // Home touches the centre alone; the zoom of 9 set above survives it, as does Newton's start
    // zoom further down.
    EXPECT_EQ(active().zoom, 9.0);
    onKeyDown(kVkTab);
    onKeyDown(kVkTab);  // Newton starts at (0, 0); Home moves it to -0.5 like Mandelbrot
    onKeyDown(kVkHome);
    EXPECT_EQ(active().centerX, -0.5);
    EXPECT_EQ(active().zoom, 2e-08);
}

TEST_F(HandlerTest, RightCtrlTurnsArrowsIntoTheJuliaConstantAndBlocksTheRest) {
    fake.rightCtrl = true;
    // The first press that is refused is the mode switch; had it gone through, active() would mean
    // another record in all the checks that follow.
    onKeyDown(kVkTab);  // blocked: still Julia
    EXPECT_EQ(appState.mode, Julia);
    for (int32_t key : {kVkF1, kVkF2, kVkF3, kVkF4, kVkSpace, kVkPrior, kVkNext, kVkOemPlus, kVkAdd, kVkOemMinus,
                        kVkSubtract, int32_t{'A'}})
        onKeyDown(key);
    // An empty call list shows that the blocked keys neither repaint nor open the help box, which
    // F1 does without Ctrl.
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(appState.hudVisible, 0);
    onKeyDown(kVkLeft);
    onKeyDown(kVkUp);
    // One press moves the constant by a fixed 0.0001 that does not depend on the zoom, unlike the
    // pan step. The centre stays at 0, so the arrows do not pan as well.
    EXPECT_EQ(active().cRe, -0.8 - 0.0001);
    EXPECT_EQ(active().cIm, 0.15912 + 0.0001);  // Up raises cIm
    EXPECT_EQ(active().centerX, 0.0);
    EXPECT_EQ(fake.count("repaint"), 2);
    // Home and Escape still work.
    active().centerX = 1;
    onKeyDown(kVkHome);
    EXPECT_EQ(active().centerX, 0.0);
    onKeyDown(kVkEscape);
    EXPECT_EQ(fake.calls.back(), "destroy");
    // The constant changes in every mode, also where the picture ignores it.
    fake.rightCtrl = false;
    // Tab is blocked under right Ctrl, so the key is let go for the switch to Mandelbrot and held
    // again for the arrows. Mandelbrot's constant starts at 0, hence the bare steps below.
    onKeyDown(kVkTab);
    fake.rightCtrl = true;
    onKeyDown(kVkRight);
    onKeyDown(kVkDown);
    EXPECT_EQ(appState.mandelbrotParams.cRe, 0.0001);
    EXPECT_EQ(appState.mandelbrotParams.cIm, -0.0001);
}

TEST_F(HandlerTest, SpaceCentresOnTheCursor) {
    fake.cursor = {960, 540};
    onKeyDown(kVkSpace);
    // (960, 540) is the middle of the 1920 x 1080 client area, so the offset is zero and the
    // centre stays put.
    EXPECT_EQ(active().centerX, 0.0);
    EXPECT_EQ(active().centerY, 0.0);
    fake.client = {1921, 1081};
    fake.cursor = {-40, 2000};  // outside the client area: the same formula
    onKeyDown(kVkSpace);
    // Odd sizes show that the half is not cut to whole pixels: 1921 / 2 is 960.5, so x = -40 lies
    // 1000.5 pixels left of the middle. The centre was 0 before, so the offset alone is expected.
    double s = 1.0 / (1921 * 0.22);
    EXPECT_EQ(active().centerX, (-40 - 960.5) * s);
    EXPECT_EQ(active().centerY, (2000 - 540.5) * s);
}

TEST_F(HandlerTest, KeysThatAreNoCommandsDoNothing) {
    // F6 and F7 change nothing while the seed colouring is on.
    for (int32_t key : {0x5A, 0x30, 0x39, 0x0D, 0x08, 0x10, 0x11, 0xA2, 0xA3, 0x75, 0x76, 0x77, 0x79, 0x7B})
        onKeyDown(key);
    EXPECT_EQ(appState.colourPeriod, kAutoColourPeriod);
    EXPECT_TRUE(fake.calls.empty());
    FractalParams start = kJuliaStart;
    EXPECT_EQ(active().centerX, start.centerX);
    EXPECT_EQ(active().maxIter, start.maxIter);
}

TEST_F(HandlerTest, EscapeAndF1ActWithoutRepaint) {
    onKeyDown(kVkF1);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0], "box:Help is coming soon!");
    onKeyDown(kVkEscape);
    EXPECT_EQ(fake.calls.back(), "destroy");
    EXPECT_EQ(fake.count("repaint"), 0);
}

TEST_F(HandlerTest, F5SwitchesTheColouringF6AndF7HalveAndDoubleItsPeriod) {
    onKeyDown(kVkF5);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"repaint"}));
    EXPECT_EQ(appState.colouring, Colouring::Cycle);
    EXPECT_EQ(activeView(64, 48).colouring, Colouring::Cycle);
    // Auto with no picture yet: no period to start from.
    fake.clear();
    onKeyDown(kVkF6);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(appState.colourPeriod, kAutoColourPeriod);
    // A painted frame tells the auto period; F6 starts from it.
    fake.client = {64, 48};
    fake.paintRect = {0, 0, 64, 48};
    // Painting is what fills shownColourPeriod; until then F6 had nothing to halve and left the
    // period on auto.
    renderFrame();
    const double shown = appState.shownColourPeriod;
    ASSERT_GT(shown, 0);
    fake.clear();
    onKeyDown(kVkF6);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"repaint"}));
    // Halving and doubling are exact in binary floating point, so these equalities need no
    // tolerance. With shown = 40 the steps would be 20, 40, 80.
    EXPECT_EQ(appState.colourPeriod, shown / 2);
    onKeyDown(kVkF7);
    onKeyDown(kVkF7);
    EXPECT_EQ(appState.colourPeriod, shown * 2);
    EXPECT_EQ(activeView(64, 48).colourPeriod, shown * 2);
    // Held inside the range a view takes.
    for (int i = 0; i < 80; ++i) onKeyDown(kVkF7);
    EXPECT_EQ(appState.colourPeriod, kMaxColourPeriod);
    for (int i = 0; i < 120; ++i) onKeyDown(kVkF6);
    EXPECT_EQ(appState.colourPeriod, 1.0 / 64);
    // Back to the seed colouring: the period stays for the next switch, F6 and F7 rest.
    onKeyDown(kVkF5);
    EXPECT_EQ(appState.colouring, Colouring::Seed);
    fake.clear();
    onKeyDown(kVkF7);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(appState.colourPeriod, 1.0 / 64);
}

TEST_F(HandlerTest, DAndSTurnTheDerivativeColouringsOnAndOffAndAreDrawn) {
    fake.client = {64, 48};
    fake.paintRect = {0, 0, 64, 48};
    // The frame of each key's view, as the renderer draws that view from scratch.
    auto drawnAsItsView = [&](const char* what) {
        renderFrame();
        FrameBuffer scratch;
        double seconds = 0;
        ASSERT_TRUE(paintFrameContent(scratch, activeView(64, 48), PaintRect{0, 0, 64, 48}, 0, 0, seconds));
        for (int32_t y = 0; y < 48; ++y)
            EXPECT_EQ(std::memcmp(frameRow(appState.frameBuffer, y), frameRow(scratch, y), 3 * 64), 0) << what;
        freeFrameBuffer(scratch);
    };
    onKeyDown(kVkKeyD);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"repaint"}));
    EXPECT_EQ(activeView(64, 48).colouring, Colouring::Distance);
    drawnAsItsView("distance");
    onKeyDown(kVkKeyS);
    EXPECT_EQ(activeView(64, 48).slopes, kKeySlopes);
    drawnAsItsView("distance and slopes");
    fake.shift = true;
    onKeyDown(kVkKeyS);
    EXPECT_EQ(activeView(64, 48).slopeAngle, kDefaultSlopeAngle + kKeySlopeTurn);
    EXPECT_EQ(activeView(64, 48).slopes, kKeySlopes);
    drawnAsItsView("light turned");
    for (int i = 0; i < 7; ++i) onKeyDown(kVkKeyS);
    EXPECT_EQ(activeView(64, 48).slopeAngle, kDefaultSlopeAngle);
    fake.shift = false;
    onKeyDown(kVkKeyD);
    onKeyDown(kVkKeyS);
    EXPECT_EQ(activeView(64, 48).colouring, Colouring::Seed);
    EXPECT_EQ(activeView(64, 48).slopes, 0);
    // Shift+S rests while the shading is off.
    fake.clear();
    fake.shift = true;
    onKeyDown(kVkKeyS);
    EXPECT_TRUE(fake.calls.empty());
    fake.shift = false;
    // In the Newton fractal D is its roots colouring; from there, back in Julia, D gives distance.
    onKeyDown(kVkTab);
    onKeyDown(kVkTab);
    onKeyDown(kVkKeyD);
    EXPECT_EQ(activeView(64, 48).colouring, Colouring::Roots);
    drawnAsItsView("roots");
    onKeyDown(kVkTab);
    onKeyDown(kVkKeyD);
    EXPECT_EQ(activeView(64, 48).colouring, Colouring::Distance);
    // F5 turns the cycling colouring on from either.
    onKeyDown(kVkF5);
    EXPECT_EQ(activeView(64, 48).colouring, Colouring::Cycle);
    onKeyDown(kVkKeyD);
    // With right Ctrl held they do nothing, like every letter.
    fake.clear();
    fake.rightCtrl = true;
    onKeyDown(kVkKeyD);
    onKeyDown(kVkKeyS);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(activeView(64, 48).colouring, Colouring::Distance);
}

TEST_F(HandlerTest, PStepsThroughTheShippedPalettesAndBackToTheBuiltInOne) {
    // From the build folder the shipped palettes are the source tree's: dusk, ember, glacier.
    const std::vector<std::string> files = shippedPaletteFiles();
    ASSERT_EQ(files.size(), 3u) << shippedPaletteFolder();
    fake.client = {48, 32};
    fake.paintRect = {0, 0, 48, 32};
    std::vector<std::vector<uint8_t>> frames;
    auto frame = [&]() {
        renderFrame();
        std::vector<uint8_t> bytes(appState.frameBuffer.pixels,
                                   appState.frameBuffer.pixels + static_cast<size_t>(appState.frameBuffer.stride) * 32);
        return bytes;
    };
    frames.push_back(frame());
    for (size_t k = 0; k <= files.size(); ++k) {
        fake.clear();
        onKeyDown(kVkKeyP);
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"repaint"})) << k;
        std::vector<uint32_t> want;
        if (k < files.size()) {
            ASSERT_EQ(readPaletteFile(files[k], want), "");
        }
        EXPECT_EQ(appState.palette, want) << k;
        EXPECT_EQ(activeView(48, 32).palette, want) << k;
        frames.push_back(frame());
    }
    // Each palette draws its own picture; round the ring, the first one again.
    for (size_t k = 1; k < frames.size() - 1; ++k) EXPECT_NE(frames[k], frames[0]) << k;
    EXPECT_EQ(frames.back(), frames.front());
    // A palette that is none of them (a loaded view's) steps back to the built-in one.
    appState.palette = {0x102030, 0x405060, 0x102030};
    onKeyDown(kVkKeyP);
    EXPECT_TRUE(appState.palette.empty());
}
