// N and Shift+N in the explorer through the recording fake: the search runs beside the loop, its
// outcome arrives through onRenderNews, Escape stops it.
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/minibrot_job.h"
#include "app/start_view.h"
#include "handler_fixture.h"
#include "render/deep/minibrot.h"
#include "view/deep_view.h"

namespace {

// Presses N, Shift+N and Escape as a user would and looks at the view, the note and the recorded
// calls that follow. The fixture starts in Mandelbrot mode with a 960x540 client, the size the
// pixel positions in the tests assume. A key press only starts the search; settle() waits for it
// to end and then calls onRenderNews, which applies the outcome to the view and the note. For the
// expected view, located() runs the same search directly, without the job. TearDown ends the
// search and takes its news so that nothing reaches the next test.
class MinibrotUiTest : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        fake.client = {960, 540};
        appState.mode = Mandelbrot;
        appState.activeParams = &paramsOf(Mandelbrot);
    }
    void TearDown() override {
        finishMinibrotSearch();
        takeMinibrotNews();
        HandlerTest::TearDown();
    }
    // Waits for the search, then the loop takes its outcome as the backends do.
    void settle() {
        // Waits at least 20 seconds in total (20000 sleeps of 1 ms), so a search that hangs fails
        // the test instead of blocking it.
        for (int i = 0; i < 20000 && minibrotSearchRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A fatal assertion returns from this helper only: onRenderNews is skipped, but the
        // calling test goes on.
        ASSERT_FALSE(minibrotSearchRunning());
        onRenderNews();
    }
    // The renderer's search from the same plane point.
    ViewRecord located(double x, double y, bool halfway) {
        // Starts from the view active at the time of the call, so it has to run before the key's
        // outcome moves that view.
        ViewRecord from = activeView(960, 540);
        long bits = workingBits(960, fromDouble(from.params.zoom, kMinWorkingBits), x, y);
        MinibrotResult m = findMinibrot(minibrotSearchAt(from, fromDouble(x, bits), fromDouble(y, bits)));
        EXPECT_EQ(m.end, MinibrotEnd::Found);
        ViewRecord v;
        EXPECT_EQ(minibrotView(from, m, halfway, v), "");
        return v;
    }
};

// Pixel x of the period-3 nucleus on the starting Mandelbrot view, 960 wide.
constexpr int32_t kNearPeriod3 = 281;

}  // namespace

TEST_F(MinibrotUiTest, NGoesToTheMinibrotUnderThePointerAndShiftNHalfway) {
    for (bool shift : {false, true}) {
        SCOPED_TRACE(shift ? "Shift+N" : "N");
        resetAppState();
        // Called by hand because the loop needs a fresh fixture each time round: the mode and
        // client size must be set again, and the repaint recorded for N must not count against
        // Shift+N.
        SetUp();
        fake.cursor = {kNearPeriod3, 270};
        fake.shift = shift;
        const double s = pixelScale(960, kMandelbrotStart.zoom);
        // Column 281 is 199 pixels left of the centre column 480, and row 270 is the centre row,
        // hence the imaginary part 0.0.
        ViewRecord want = located(-0.5 + (kNearPeriod3 - 480) * s, 0.0, shift);
        onKeyDown(kVkKeyN);
        EXPECT_EQ(fake.count("repaint"), 0) << "the repaint comes with the outcome";
        settle();
        EXPECT_EQ(fake.count("repaint"), 1);
        EXPECT_EQ(active().centerX, -1.7548776662466927);
        EXPECT_EQ(active().centerY, 0.0);
        EXPECT_EQ(active().zoom, want.params.zoom);
        // Halfway is the geometric mean of the two zooms: sqrt(0.165 * 11.674) is about 1.388.
        EXPECT_NEAR(active().zoom, shift ? std::sqrt(0.165 * 11.674) : 11.674, 0.01);
        EXPECT_EQ(active().hue, kMandelbrotStart.hue);
        EXPECT_FALSE(activeDeep());
        EXPECT_EQ(appState.minibrotNote, "minibrot period 3");
    }
}

TEST_F(MinibrotUiTest, NDoesNothingInJuliaAndNewtonOrWithRightCtrl) {
    fake.cursor = {kNearPeriod3, 270};
    for (FractalMode mode : {Julia, Newton, Mandelbrot}) {
        appState.mode = mode;
        appState.activeParams = &paramsOf(mode);
        // Mandelbrot is the mode where N works, so there the held right Ctrl alone has to block
        // it.
        fake.rightCtrl = mode == Mandelbrot;
        const FractalParams before = active();
        onKeyDown(kVkKeyN);
        EXPECT_FALSE(minibrotSearchRunning()) << mode;
        // A search started by mistake could already be over when the check above runs. The pause
        // and onRenderNews give its outcome a chance to show up in the view or the calls.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        onRenderNews();
        EXPECT_EQ(active().zoom, before.zoom) << mode;
        EXPECT_EQ(active().centerX, before.centerX) << mode;
        EXPECT_EQ(fake.calls.size(), 0u) << mode;
    }
}

TEST_F(MinibrotUiTest, AFailedSearchLeavesTheViewAndTheStatusLineSaysWhy) {
    fake.cursor = {959, 0};  // 1.0 + 1.1i: outside the set
    onKeyDown(kVkKeyN);
    settle();
    EXPECT_EQ(active().zoom, kMandelbrotStart.zoom);
    EXPECT_EQ(active().centerX, kMandelbrotStart.centerX);
    EXPECT_EQ(appState.minibrotNote, "no minibrot found near the point");
    // A failed search asks for a repaint too, as the note can be part of the frame.
    EXPECT_EQ(fake.count("repaint"), 1);
    // The note belongs to this place: a move takes it away.
    appState.hudVisible = 1;
    fake.client = {96, 54};
    fake.paintRect = {0, 0, 96, 54};
    renderFrame();
    EXPECT_EQ(appState.keptFrame.hudNote, "no minibrot found near the point");
    onKeyDown(kVkRight);
    // The note is read from the kept frame, so the move shows there only after another render.
    renderFrame();
    EXPECT_EQ(appState.keptFrame.hudNote, "");
}

TEST_F(MinibrotUiTest, EscapeStopsASearchAndTheNextOneQuits) {
    std::ifstream in(ORBELIN_DEEP_VIEW_FILE);
    std::stringstream text;
    text << in.rdbuf();
    std::string line = text.str();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    ViewRecord v;
    ASSERT_EQ(parseViewText(line, v), "");
    startAtView(v);
    // A copy, taken before the search, to show that stopping it leaves the zoom alone.
    const BigFloat zoom = activeDeep()->zoom;
    fake.cursor = {480, 270};
    // At 1e1000 the search takes a good part of a second.
    onKeyDown(kVkKeyN);
    // Comes straight after N, without settle(), because Escape stops a search only while it runs;
    // with none running it would quit.
    onKeyDown(kVkEscape);
    EXPECT_EQ(fake.count("destroy"), 0);
    settle();
    EXPECT_EQ(appState.minibrotNote, "minibrot search stopped");
    EXPECT_EQ(activeDeep()->zoom, zoom);
    onKeyDown(kVkEscape);
    EXPECT_EQ(fake.count("destroy"), 1);
}
