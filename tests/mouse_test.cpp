// Drag, snaps, the arrow's pixels and the wheel.
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "app/drag_arrow.h"
#include "handler_fixture.h"

namespace {
std::set<std::pair<int, int>> asSet(const std::vector<PixelPoint>& v) {
    std::set<std::pair<int, int>> s;
    for (const PixelPoint& p : v) s.insert({p.x, p.y});
    return s;
}
}  // namespace

TEST_F(HandlerTest, PressAndReleaseInPlaceRepaintTwiceAndKeepTheCentre) {
    onLeftButtonDown(100, 100);
    onLeftButtonUp(100, 100);
    EXPECT_EQ(active().centerX, 0.0);
    EXPECT_EQ(active().centerY, 0.0);
    std::vector<std::string> want{"capture", "hide", "repaint", "release", "show", "repaint"};
    EXPECT_EQ(fake.calls, want);
    EXPECT_EQ(fake.pointerCount, 0);
}

TEST_F(HandlerTest, DragPansByTheVector) {
    active().zoom = 2.5;
    onLeftButtonDown(500, 300);
    onMouseMove(520, 290, kMkLButton);
    onMouseMove(540, 275, kMkLButton);
    onLeftButtonUp(540, 275);
    double s = 1.0 / (1920 * 2.5);
    EXPECT_EQ(active().centerX, 0.0 - 40 * s);
    EXPECT_EQ(active().centerY, 0.0 + 25 * s);
    // Erase before draw: the second move removes the first arrow with the same pixels.
    ASSERT_EQ(fake.inversions.size(), 4u);
    EXPECT_EQ(asSet(fake.inversions[0]), asSet(fake.inversions[1]));
    EXPECT_EQ(asSet(fake.inversions[2]), asSet(fake.inversions[3]));
    EXPECT_EQ(fake.count("repaint"), 2);  // the press and the release, no move
}

TEST_F(HandlerTest, CentreSnapOnlyForTheArrowWhileTheDisplayIsOn) {
    appState.hudVisible = 1;
    onLeftButtonDown(900, 500);
    onMouseMove(975, 530, kMkLButton);
    EXPECT_EQ(appState.drag.shownX, 960);
    EXPECT_EQ(appState.drag.shownY, 540);
    onMouseMove(977, 540, kMkLButton);  // 17 away on one axis: no snap
    EXPECT_EQ(appState.drag.shownX, 977);
    onMouseMove(975, 530, kMkLButton);
    onLeftButtonUp(975, 530);  // the release pans to its own point
    double s = 1.0 / (1920 * 0.22);
    EXPECT_EQ(active().centerX, -75 * s);
    EXPECT_EQ(active().centerY, -30 * s);
    appState.hudVisible = 0;
    onLeftButtonDown(900, 500);
    onMouseMove(975, 530, kMkLButton);
    EXPECT_EQ(appState.drag.shownX, 975);
}

TEST_F(HandlerTest, ShiftSnapsToFortyFiveDegrees) {
    struct Case {
        int dx, dy, wantX, wantY;
    } cases[] = {{10, 3, 10, 0}, {5, 12, 9, 9}, {2, -20, 0, -20}, {-30, 1, -30, 0}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        onLeftButtonDown(200, 200);
        onMouseMove(200 + c.dx, 200 + c.dy, kMkLButton | kMkShift);
        EXPECT_EQ(appState.drag.currentX - 200, c.wantX) << c.dx << "," << c.dy;
        EXPECT_EQ(appState.drag.currentY - 200, c.wantY) << c.dx << "," << c.dy;
        onLeftButtonUp(200, 200);
    }
    // Shift at the release is read then, not from the moves.
    resetAppState();
    fake.shift = true;
    onLeftButtonDown(200, 200);
    onLeftButtonUp(210, 203);
    EXPECT_EQ(active().centerX, -10.0 / (1920 * 0.22));
    EXPECT_EQ(active().centerY, 0.0);
}

TEST_F(HandlerTest, MovesWithoutADragOrButtonAndStrayReleasesDoNothing) {
    onMouseMove(10, 10, kMkLButton | kMkShift);
    onMouseMove(10, 10, kMkShift);
    onLeftButtonUp(10, 10);
    EXPECT_TRUE(fake.calls.empty());
    onLeftButtonDown(0, 0);
    fake.clear();
    onMouseMove(10, 10, kMkShift);  // button not held
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(HandlerTest, SecondPressKeepsThePointerBalanced) {
    onLeftButtonDown(10, 10);
    onLeftButtonDown(20, 20);
    onLeftButtonUp(30, 30);
    EXPECT_EQ(fake.pointerCount, 0);
    EXPECT_EQ(appState.pointerHidden, 0);
    EXPECT_EQ(active().centerX, -10.0 / (1920 * 0.22));  // from the second press
}

TEST_F(HandlerTest, ReleaseUsesTheZoomAndRecordActiveThen) {
    onLeftButtonDown(100, 100);
    onMouseWheel(120);
    EXPECT_EQ(active().zoom, 0.22 * 1.1);
    onKeyDown(kVkRight);  // overwritten by the release
    onKeyDown(kVkTab);
    onLeftButtonUp(150, 100);
    EXPECT_EQ(appState.mandelbrotParams.centerX, 0.0 - 50 * (1.0 / (1920 * 0.165)));
    EXPECT_EQ(appState.juliaParams.centerX, 1.0 / (1920 * appState.juliaParams.zoom));
}

TEST_F(HandlerTest, WheelNotches) {
    // 0.22 x 1.1^(delta / 120), worked out once: a notch, a notch back, two, a third of one and
    // three back.
    struct Case {
        int delta;
        double zoom;
    } cases[] = {{120, 0.24200000000000002},
                 {-120, 0.19999999999999998},
                 {240, 0.26620000000000005},
                 {40, 0.2271016254004008},
                 {-360, 0.16528925619834706}};
    for (const Case& c : cases) {
        resetAppState();
        fake.clear();
        onMouseWheel(c.delta);
        EXPECT_EQ(active().zoom, c.zoom) << c.delta;
        EXPECT_EQ(fake.calls, std::vector<std::string>{"repaint"});
    }
}

TEST(DragArrow, StrokesLeaveOutTheirLastPixelAndOverlapsCancel) {
    std::vector<PixelPoint> s = strokePixels(0, 0, 3, 0);
    EXPECT_EQ(asSet(s), (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_TRUE(strokePixels(5, 5, 5, 5).empty());

    // Tip equals tail: a = 0, empty shaft, heads back to the left at 30 degrees.
    // Offsets trunc(12 cos 30) = 10 and trunc(12 sin 30) = 5, since sin(pi/6) rounds just below
    // 0.5: the heads end at (40, 45) and (40, 55), and the tip pixel, in both, cancels.
    EXPECT_EQ(asSet(dragArrowPixels(50, 50, 50, 50)),
              (std::set<std::pair<int, int>>{{41, 45}, {42, 46}, {43, 46}, {44, 47}, {45, 47}, {46, 48},
                                             {47, 48}, {48, 49}, {49, 49}, {48, 51}, {49, 51}, {46, 52},
                                             {47, 52}, {44, 53}, {45, 53}, {42, 54}, {43, 54}, {41, 55}}));
    // Pointing right: the shaft stops short of the tip, which the two heads cancel.
    std::vector<PixelPoint> right = dragArrowPixels(10, 10, 20, 10);
    EXPECT_EQ(asSet(right),
              (std::set<std::pair<int, int>>{{11, 5},  {12, 6},  {13, 6},  {14, 7},  {15, 7},  {16, 8},  {17, 8},
                                             {18, 9},  {19, 9},  {10, 10}, {11, 10}, {12, 10}, {13, 10}, {14, 10},
                                             {15, 10}, {16, 10}, {17, 10}, {18, 10}, {19, 10}, {18, 11}, {19, 11},
                                             {16, 12}, {17, 12}, {14, 13}, {15, 13}, {12, 14}, {13, 14}, {11, 15}}));
    // Each pixel once, by row then column.
    EXPECT_EQ(right.size(), 28u);
    EXPECT_TRUE(std::is_sorted(right.begin(), right.end(), [](const PixelPoint& p, const PixelPoint& q) {
        return p.y != q.y ? p.y < q.y : p.x < q.x;
    }));
}

TEST_F(HandlerTest, TheMiddleButtonHeldZoomsTowardThePointerByTheTimeBetweenSteps) {
    fake.cursor = {1500, 200};
    auto plane = [&](const FractalParams& p) {
        double s = pixelScale(1920, p.zoom);
        return std::pair<double, double>{p.centerX + (1500 - 960.0) * s, p.centerY + (200 - 540.0) * s};
    };
    const std::pair<double, double> point = plane(active());
    const double zoom = active().zoom;
    onMiddleButtonDown(1500, 200);
    ASSERT_TRUE(animating());
    EXPECT_EQ(fake.count("repaint"), 0);
    const double t0 = appState.zoomHold.last;
    struct Step {
        double at, factor;
    };
    // A quarter second is 2^0.25; no time, no step; a long wait is capped at half a second.
    const Step steps[] = {{0.25, std::exp2(0.25)}, {0.25, std::exp2(0.25)}, {5.0, std::exp2(0.75)}};
    for (const Step& s : steps) {
        onAnimationTick(t0 + s.at);
        EXPECT_NEAR(active().zoom / zoom, s.factor, 1e-12) << s.at;
        EXPECT_NEAR(plane(active()).first, point.first, 1e-12);
        EXPECT_NEAR(plane(active()).second, point.second, 1e-12);
    }
    EXPECT_EQ(fake.count("repaint"), 2);
    onMiddleButtonUp();
    EXPECT_FALSE(animating());
    onAnimationTick(t0 + 9);
    EXPECT_NEAR(active().zoom / zoom, std::exp2(0.75), 1e-12);
    // With Shift at the press: away from the point.
    fake.shift = true;
    onMiddleButtonDown(1500, 200);
    onAnimationTick(appState.zoomHold.last + 0.5);
    EXPECT_NEAR(active().zoom / zoom, std::exp2(0.25), 1e-12);
    onMiddleButtonUp();
    // Not during a left-button drag.
    onLeftButtonDown(10, 10);
    onMiddleButtonDown(10, 10);
    EXPECT_FALSE(animating());
}
