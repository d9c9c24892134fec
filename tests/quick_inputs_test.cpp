// The inputs for getting around quickly: right-click zoom about the pointer, keypad * and /,
// R (reset the record), H (the help box), and the explorer's command line.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/help_text.h"
#include "handler_fixture.h"

namespace {

// The plane point under client point (x, y), as the kernels map pixels.
void planePoint(const FractalParams& p, ClientSize c, int32_t x, int32_t y, double& re, double& im) {
    double s = 1.0 / (c.width * p.zoom);
    re = p.centerX + (x - c.width / 2.0) * s;
    im = p.centerY + (y - c.height / 2.0) * s;
}

}  // namespace

TEST_F(HandlerTest, RightClickZoomsByTwoAboutThePointer) {
    struct Case {
        ClientSize client;
        int32_t x, y;
        bool shift;
        FractalMode mode;
    } cases[] = {
        {{1920, 1080}, 1500, 200, false, Julia},
        {{1920, 1080}, 960, 540, false, Mandelbrot},  // the centre: only the zoom changes
        {{1921, 1081}, 3, 1077, true, Mandelbrot},   // odd size: half-pixel centre
        {{640, 480}, -50, 700, false, Newton},        // outside the client area: the same rule
        {{640, 480}, 639, 0, true, Newton},
    };
    for (const Case& c : cases) {
        resetAppState();
        fake = FakePlatform{};
        fake.client = c.client;
        fake.shift = c.shift;
        while (appState.mode != c.mode) onKeyDown(kVkTab);
        fake.clear();
        FractalParams before = active();
        double re0, im0, re1, im1;
        planePoint(before, c.client, c.x, c.y, re0, im0);
        onRightButtonDown(c.x, c.y);
        EXPECT_EQ(active().zoom, before.zoom * (c.shift ? 0.5 : 2.0));
        planePoint(active(), c.client, c.x, c.y, re1, im1);
        // Stays put to rounding: far below a thousandth of a pixel.
        double s = 1.0 / (c.client.width * active().zoom);
        EXPECT_NEAR(re1, re0, 1e-3 * s) << c.x << "," << c.y;
        EXPECT_NEAR(im1, im0, 1e-3 * s) << c.x << "," << c.y;
        EXPECT_EQ(active().cRe, before.cRe);
        EXPECT_EQ(active().maxIter, before.maxIter);
        EXPECT_EQ(fake.calls, std::vector<std::string>{"repaint"});
    }
    // At the centre of an even client area the centre does not move at all.
    resetAppState();
    fake = FakePlatform{};
    onRightButtonDown(960, 540);
    EXPECT_EQ(active().centerX, 0.0);
    EXPECT_EQ(active().centerY, 0.0);
    // A zoom in and out at the same point comes back to the view it started from.
    resetAppState();
    onRightButtonDown(100, 900);
    fake.shift = true;
    onRightButtonDown(100, 900);
    EXPECT_EQ(active().zoom, 0.22);
    EXPECT_NEAR(active().centerX, 0.0, 1e-12);
    EXPECT_NEAR(active().centerY, 0.0, 1e-12);
}

TEST_F(HandlerTest, RightClickLeavesTheDragAndTheEndsOfTheDoublesAlone) {
    // During a left drag the release sets the centre: the click does nothing.
    onLeftButtonDown(100, 100);
    fake.clear();
    onRightButtonDown(500, 500);
    EXPECT_EQ(active().zoom, 0.22);
    EXPECT_TRUE(fake.calls.empty());
    onLeftButtonUp(100, 100);
    // A zoom that would become infinite or zero keeps the view, and nothing repaints.
    fake.clear();
    active().zoom = DBL_MAX;
    onRightButtonDown(10, 10);
    EXPECT_EQ(active().zoom, DBL_MAX);
    active().zoom = DBL_TRUE_MIN;
    fake.shift = true;
    onRightButtonDown(10, 10);
    EXPECT_EQ(active().zoom, DBL_TRUE_MIN);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(HandlerTest, KeypadTimesAndDivideDoubleAndHalveTheLimitWithinItsRange) {
    struct Case {
        int32_t key, from, to;
    } cases[] = {
        {kVkMultiply, 512, 1024},           {kVkMultiply, 1, 2},
        {kVkMultiply, 0, 0},                {kVkMultiply, -3, -6},
        {kVkMultiply, INT32_MAX / 2, INT32_MAX - 1}, {kVkMultiply, INT32_MAX / 2 + 1, INT32_MAX},
        {kVkMultiply, INT32_MAX, INT32_MAX}, {kVkMultiply, INT32_MIN / 2 - 1, INT32_MIN},
        {kVkDivide, 512, 256},              {kVkDivide, 3, 1},
        {kVkDivide, 2, 1},                  {kVkDivide, 1, 1},
        {kVkDivide, 0, 1},                  {kVkDivide, INT32_MIN, 1},
        {kVkDivide, INT32_MAX, INT32_MAX / 2},
    };
    for (const Case& c : cases) {
        resetAppState();
        fake.clear();
        active().maxIter = c.from;
        onKeyDown(c.key);
        EXPECT_EQ(active().maxIter, c.to) << c.key << " from " << c.from;
        EXPECT_EQ(fake.calls, std::vector<std::string>{"repaint"});
    }
    // With the right-hand Ctrl key held they are no commands, as + and - are not.
    resetAppState();
    fake.clear();
    fake.rightCtrl = true;
    for (int32_t key : {kVkMultiply, kVkDivide, kVkKeyR, kVkKeyH}) onKeyDown(key);
    EXPECT_EQ(active().maxIter, 512);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(HandlerTest, RResetsEveryFieldOfTheActiveRecordOnly) {
    const FractalParams changed{7.5, 1.25, -2.5, 0.3, -0.4, 12, 9};
    appState.juliaParams = changed;
    appState.mandelbrotParams = changed;
    appState.newtonParams = changed;
    appState.hudVisible = 1;
    appState.banding = 1;
    onKeyDown(kVkTab);  // Mandelbrot
    fake.clear();
    onKeyDown(kVkKeyR);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"repaint"});
    const FractalParams& m = appState.mandelbrotParams;
    FractalParams start = kMandelbrotStart;
    EXPECT_EQ(m.zoom, start.zoom);
    EXPECT_EQ(m.centerX, start.centerX);
    EXPECT_EQ(m.centerY, start.centerY);
    EXPECT_EQ(m.cRe, start.cRe);
    EXPECT_EQ(m.cIm, start.cIm);
    EXPECT_EQ(m.hue, start.hue);
    EXPECT_EQ(m.maxIter, start.maxIter);
    for (const FractalParams* other : {&appState.juliaParams, &appState.newtonParams}) {
        EXPECT_EQ(other->zoom, changed.zoom);
        EXPECT_EQ(other->centerX, changed.centerX);
        EXPECT_EQ(other->maxIter, changed.maxIter);
    }
    EXPECT_EQ(appState.mode, Mandelbrot);
    EXPECT_EQ(appState.activeParams, &appState.mandelbrotParams);
    EXPECT_EQ(appState.hudVisible, 1);
    EXPECT_EQ(appState.banding, 1);
    // Home still resets the centre only.
    appState.mandelbrotParams = changed;
    onKeyDown(kVkHome);
    EXPECT_EQ(m.zoom, changed.zoom);
    EXPECT_EQ(m.centerX, -0.5);
}

TEST_F(HandlerTest, HOpensTheKeyTableInABoxAndF1KeepsItsText) {
    onKeyDown(kVkKeyH);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0], "box:" + helpKeys());
    onKeyDown(kVkF1);
    EXPECT_EQ(fake.calls.back(), "box:Help is coming soon!");
    EXPECT_EQ(fake.count("repaint"), 0);
    // Every line fits a 640-pixel screen in the 8x8 font, with the box's margins.
    std::string keys = helpKeys();
    size_t start = 0;
    for (size_t end = keys.find('\n');; end = keys.find('\n', start)) {
        std::string line = keys.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_LE(line.size(), 56u) << line;
        EXPECT_FALSE(line.empty());
        if (end == std::string::npos) break;
        start = end + 1;
    }
}
