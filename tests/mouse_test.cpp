// Drag, snaps, the arrow's pixels and the wheel.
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
    struct Case {
        int delta;
        double factor;
    } cases[] = {{120, 1.1}, {-120, 1 / 1.1}, {240, std::pow(1.1, 2.0)}, {40, std::pow(1.1, 40 * 0.008333333333333333)}};
    for (const Case& c : cases) {
        resetAppState();
        fake.clear();
        onMouseWheel(c.delta);
        EXPECT_DOUBLE_EQ(active().zoom, 0.22 * c.factor) << c.delta;
        EXPECT_EQ(fake.calls, std::vector<std::string>{"repaint"});
    }
    resetAppState();
    onMouseWheel(120);
    EXPECT_EQ(active().zoom, 0.22 * 1.1);  // exactly one factor for one notch
}

TEST(DragArrow, StrokesLeaveOutTheirLastPixelAndOverlapsCancel) {
    std::vector<PixelPoint> s = strokePixels(0, 0, 3, 0);
    EXPECT_EQ(asSet(s), (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_TRUE(strokePixels(5, 5, 5, 5).empty());

    // Tip equals tail: a = 0, empty shaft, heads back to the left at 30 degrees.
    // Offsets trunc(12 cos 30) = 10 and trunc(12 sin 30) = 5, since sin(pi/6) rounds just below
    // 0.5; the tip pixel is in both head strokes and so cancels.
    std::set<std::pair<int, int>> arrow = asSet(dragArrowPixels(50, 50, 50, 50));
    std::set<std::pair<int, int>> heads;
    for (PixelPoint p : strokePixels(50, 50, 40, 45)) heads.insert({p.x, p.y});
    std::set<std::pair<int, int>> other;
    for (PixelPoint p : strokePixels(50, 50, 40, 55)) other.insert({p.x, p.y});
    std::set<std::pair<int, int>> want;
    for (auto p : heads)
        if (!other.count(p)) want.insert(p);
    for (auto p : other)
        if (!heads.count(p)) want.insert(p);
    EXPECT_EQ(arrow, want);
    EXPECT_FALSE(arrow.count({50, 50}));
    EXPECT_TRUE(arrow.count({49, 49}) || arrow.count({49, 50}));
}
