// The explorer on deep views: moves at the record's precision, the deep status line, F2's
// saved-views.txt and the start from a file.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include <sys/resource.h>

#include "app/deep_nav.h"
#include "app/help_text.h"
#include "app/start_view.h"
#include "handler_fixture.h"
#include "output/view_chunk.h"
#include "output/view_list.h"
#include "render/auto_limit.h"
#include "render/deep/deep_render.h"
#include "render/paint.h"
#include "overlay/hud.h"
#include "scratch_dir.h"
#include "test_frames.h"
#include "view/deep_view.h"

namespace {

const std::string kDeep =
    "mode=mandelbrot zoom=1e500 centerX=-1.75 centerY=0.0001 cRe=0 cIm=0 hue=324 maxIter=256 banding=0 "
    "width=1920 height=1080";

ViewRecord parsed(const std::string& text) {
    ViewRecord v;
    EXPECT_EQ(parseViewText(text, v), "");
    return v;
}

// (a - b) x width x zoom: a distance in pixels of the record.
double pixelsBetween(const BigFloat& a, const BigFloat& b, const DeepCoords& d, int32_t width) {
    BigFloat t(0.0, a.bits());
    t.setDifference(a, b);
    t.mul(width);
    t.mul(d.zoom);
    return t.toDouble();
}

class DeepUiTest : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        startAtView(parsed(kDeep));
    }
    DeepCoords& deep() { return *activeDeep(); }
};

}  // namespace

TEST_F(DeepUiTest, WheelNotchesAreExactlyTenthsAtAnyDepth) {
    ASSERT_TRUE(activeDeep());
    onMouseWheel(120);
    EXPECT_EQ(deep().zoom.toString(), "1.1e+500");
    onMouseWheel(240);
    EXPECT_EQ(deep().zoom.toString(), "1.331e+500");
    onMouseWheel(-360);
    EXPECT_EQ(deep().zoom.toString(), "1e+500");
    EXPECT_EQ(active().zoom, DBL_MAX);  // the doubles hold the rounded record
    EXPECT_EQ(fake.count("repaint"), 3);
    // The deepest zoom stops the wheel, as the end of the doubles does on their path.
    startAtView(parsed("mode=julia zoom=1e100000 centerX=0 centerY=0 cRe=-0.8 cIm=0.15912 hue=310 maxIter=512 "
                       "banding=0 width=1920 height=1080"));
    onMouseWheel(120);
    EXPECT_EQ(deep().zoom.toString(), "1e+100000");
}

TEST_F(DeepUiTest, ArrowsSpaceAndDragMoveWholePixels) {
    const DeepCoords start = deep();
    struct Case {
        int32_t key;
        double dx, dy;
    } cases[] = {{kVkRight, 1, 0}, {kVkLeft, -1, 0}, {kVkUp, 0, -1}, {kVkDown, 0, 1}};
    for (const Case& c : cases) {
        DeepCoords before = deep();
        onKeyDown(c.key);
        EXPECT_DOUBLE_EQ(pixelsBetween(deep().centerX, before.centerX, deep(), 1920), c.dx);
        EXPECT_DOUBLE_EQ(pixelsBetween(deep().centerY, before.centerY, deep(), 1920), c.dy);
    }
    // Space: the point under the pointer becomes the centre, 37 and 5 pixels off.
    fake.cursor = {960 + 37, 540 - 5};
    DeepCoords before = deep();
    onKeyDown(kVkSpace);
    EXPECT_DOUBLE_EQ(pixelsBetween(deep().centerX, before.centerX, deep(), 1920), 37);
    EXPECT_DOUBLE_EQ(pixelsBetween(deep().centerY, before.centerY, deep(), 1920), -5);
    // A drag from (100, 100) to (103, 98) pulls the picture with it.
    before = deep();
    onLeftButtonDown(100, 100);
    onMouseMove(103, 98, kMkLButton);
    onLeftButtonUp(103, 98);
    EXPECT_DOUBLE_EQ(pixelsBetween(deep().centerX, before.centerX, deep(), 1920), -3);
    EXPECT_DOUBLE_EQ(pixelsBetween(deep().centerY, before.centerY, deep(), 1920), 2);
    // The centre the doubles hold moved too little to show; the record kept every step.
    EXPECT_EQ(active().centerX, -1.75);
    EXPECT_NE(deep().centerX, start.centerX);
    // Home puts the centre back exactly; R drops the deep record for the starting one.
    onKeyDown(kVkHome);
    EXPECT_EQ(deep().centerX.toString(), "-5e-1");
    EXPECT_EQ(deep().centerY.toString(), "0");
    EXPECT_EQ(deep().zoom.toString(), "1e+500");
    onKeyDown(kVkKeyR);
    EXPECT_FALSE(activeDeep());
    EXPECT_EQ(active().zoom, kMandelbrotStart.zoom);
}

TEST_F(DeepUiTest, RightClickKeepsThePointUnderThePointer) {
    const int32_t x = 960 + 300, y = 540 - 200;
    auto pointUnder = [&](const DeepCoords& d, bool vertical) {
        BigFloat s = deepPixelScale(d, 1920);
        BigFloat p(0.0, d.centerX.bits());
        p.setProduct(s, vertical ? y - 540 : x - 960);
        p.add(vertical ? d.centerY : d.centerX);
        return p;
    };
    for (bool shift : {false, true}) {
        fake.shift = shift;
        DeepCoords before = deep();
        onRightButtonDown(x, y);
        EXPECT_EQ(deep().zoom.toString(), shift ? "1e+500" : "2e+500");
        for (bool vertical : {false, true})
            EXPECT_NEAR(pixelsBetween(pointUnder(deep(), vertical), pointUnder(before, vertical), deep(), 1920), 0, 1e-9);
    }
}

TEST_F(HandlerTest, TheDoublesHandOverToTheDeepRecordWhereTheyStopResolving) {
    // Mandelbrot at 1e10: the notches stay on the doubles' formula while they resolve a pixel.
    onKeyDown(kVkTab);
    active().zoom = 1e10;
    active().centerX = -0.75;
    double zoom = active().zoom;
    int notches = 0;
    while (!activeDeep() && notches < 100) {
        ASSERT_TRUE(doublesResolve(1920, active()));
        EXPECT_EQ(active().zoom, zoom);
        zoom = zoom * std::pow(1.1, 120 * 0.008333333333333333);
        onMouseWheel(120);
        ++notches;
    }
    ASSERT_TRUE(activeDeep());
    EXPECT_FALSE(doublesResolve(1920, active()));
    // The pixel steps are whole pixels from there on; back out, the doubles take over again.
    DeepCoords before = *activeDeep();
    onKeyDown(kVkRight);
    EXPECT_DOUBLE_EQ(pixelsBetween(activeDeep()->centerX, before.centerX, *activeDeep(), 1920), 1);
    onKeyDown(kVkLeft);
    for (int i = 0; i < 3 && activeDeep(); ++i) onMouseWheel(-120);
    EXPECT_FALSE(activeDeep());
}

// Newton hands over where the others do, and its window shows the deep engine's frame (also the
// truth of the MPFR oracle here) where the doubles would show flat blocks.
TEST_F(HandlerTest, ANewtonViewZoomedPastTheDoublesIsDrawnDeep) {
    constexpr int32_t w = 64, h = 36;
    fake.client = {w, h};
    fake.paintRect = {0, 0, w, h};
    fake.cursor = {w / 2, h / 2};
    onKeyDown(kVkTab);
    onKeyDown(kVkTab);
    ASSERT_EQ(appState.mode, Newton);
    // Beside a point of the Newton Julia set.
    active() = FractalParams{1e11, -0.53797061843723135, -0.17339737122695521, 0, 0, 246, 400};
    int notches = 0;
    while ((!activeDeep() || activeDeep()->zoom.toDouble() < 1e16) && notches < 200) {
        onMouseWheel(120);
        ++notches;
    }
    ASSERT_TRUE(activeDeep());
    const ViewRecord v = activeView(w, h);
    ASSERT_TRUE(v.deep);
    EXPECT_GT(v.deep->zoom.toDouble(), 1e16);
    renderFrame();

    const DeepRequest r = deepRequestFor(v);
    std::string error;
    auto ref = buildDeepReference(r, {}, error);
    ASSERT_TRUE(ref) << error;
    FrameBuffer engine, oracle, doubles;
    ASSERT_TRUE(sizeFrameBuffer(engine, w, h) && sizeFrameBuffer(oracle, w, h));
    renderDeep(r, *ref, PaintRect{0, 0, w, h}, engine);
    DeepControl exact;
    exact.oracle = true;
    renderDeep(r, *ref, PaintRect{0, 0, w, h}, oracle, exact);
    ViewRecord flat = v;
    flat.deep.reset();
    double seconds = 0;
    ASSERT_TRUE(paintFrameContent(doubles, flat, PaintRect{0, 0, w, h}, 0, 0, seconds));
    int same = 0;
    std::set<uint32_t> shown, blocks;
    for (int32_t y = 0; y < h; ++y) {
        EXPECT_EQ(std::memcmp(frameRow(appState.frameBuffer, y), frameRow(engine, y), 3 * w), 0) << "row " << y;
        for (int32_t x = 0; x < w; ++x) {
            same += pixelAt(engine, x, y) == pixelAt(oracle, x, y);
            shown.insert(pixelAt(appState.frameBuffer, x, y));
            blocks.insert(pixelAt(doubles, x, y));
        }
    }
    EXPECT_GE(same, 0.99 * w * h);
    EXPECT_GT(shown.size(), 4 * blocks.size()) << shown.size() << " colours deep, " << blocks.size() << " on the doubles";
    char line[256];
    formatStatusLine(line, v, 0.5);
    EXPECT_EQ(std::string(line).rfind("Newton   400   zoom: 1.", 0), 0u) << line;
    EXPECT_NE(std::string(line).find("   deep"), std::string::npos) << line;
    // D: the roots colouring, deep as well, and the view (its saved text too) says so.
    onKeyDown(kVkKeyD);
    const ViewRecord roots = activeView(w, h);
    ASSERT_TRUE(roots.deep);
    EXPECT_EQ(roots.colouring, Colouring::Roots);
    EXPECT_NE(formatViewText(roots).find("colouring=roots"), std::string::npos);
    renderFrame();
    renderDeep(deepRequestFor(roots), *ref, PaintRect{0, 0, w, h}, engine);
    int seedAlike = 0;
    for (int32_t y = 0; y < h; ++y) {
        EXPECT_EQ(std::memcmp(frameRow(appState.frameBuffer, y), frameRow(engine, y), 3 * w), 0) << "roots row " << y;
        for (int32_t x = 0; x < w; ++x) seedAlike += pixelAt(engine, x, y) == pixelAt(oracle, x, y);
    }
    EXPECT_LT(seedAlike, w * h / 2);
    for (FrameBuffer* f : {&engine, &oracle, &doubles}) freeFrameBuffer(*f);
}

TEST(DeepHud, TheStatusLineShowsTheExponentAndTheDigitsThatFit) {
    ViewRecord v = parsed(
        "mode=mandelbrot zoom=1.2345678e500 centerX=-1.7499999999999999999999999999999999999999999999999999123 "
        "centerY=0.25 cRe=0 cIm=0 hue=324 maxIter=256 banding=0 width=800 height=600");
    char line[256];
    formatStatusLine(line, v, 0.5);
    EXPECT_STREQ(line, "Mandelbrot Set   256   zoom: 1.234568e+500   x:-1.750000000000000 y:0.250000000000000   "
                       "324   t = 0.500000 s   800 x 600   deep");
    // A wide window shows more digits, up to what the precision holds; the doubles' line stays.
    v.width = 1920;
    size_t n = formatStatusLine(line, v, 0.5);
    EXPECT_LE(n, 255u);
    EXPECT_NE(std::string(line).find("x:-1.74999999999999999999999999999999999999"), std::string::npos);
    formatStatusLine(line, ViewRecord{Mandelbrot, kMandelbrotStart, 0, 800, 600}, 0.5);
    EXPECT_EQ(std::string(line).find("deep"), std::string::npos);
    // Julia's line has its constant between the zoom and the centre.
    v = parsed("mode=julia zoom=1.5e400 centerX=0.1 centerY=-0.2 cRe=-0.8 cIm=0.15912 hue=310 maxIter=512 banding=0 "
               "width=800 height=600");
    formatStatusLine(line, v, 0.5);
    EXPECT_STREQ(line, "Julia Set   512   zoom: 1.500000e+400   c = -0.800000000000000 0.159120000000000   "
                       "x:0.100000000000000 y:-0.200000000000000   310   t = 0.500000 s   800 x 600   deep");
}

TEST_F(DeepUiTest, F2AppendsTheFullViewToSavedViewsAndThePngHoldsTheSame) {
    ScratchDir scratch("deep-f2");
    fake.client = {40, 30};
    fake.paintRect = {0, 0, 40, 30};
    renderFrame();
    onKeyDown(kVkRight);
    onKeyDown(kVkF2);
    onKeyDown(kVkF2);
    // The window still shows the view before the move: the presses wait for its paint.
    EXPECT_FALSE(std::filesystem::exists("saved-views.txt"));
    renderFrame();
    const std::string text = formatViewText(activeView(40, 30));
    EXPECT_NE(text.find("precision="), std::string::npos);
    EXPECT_EQ(slurp("saved-views.txt"), text + "\n" + text + "\n");
    // The log line is the doubles' line, as ever.
    EXPECT_NE(slurp("saved.txt").find(" 1 \r\n"), std::string::npos);
    for (const auto& e : std::filesystem::directory_iterator("screenshots")) {
        std::FILE* f = std::fopen(e.path().c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string chunk;
        EXPECT_EQ(readPngText(f, kViewChunkKeyword, chunk), "");
        std::fclose(f);
        EXPECT_EQ(chunk, text);
    }
    // The line reads back to the record the window holds, and starts the explorer there.
    onDestroy();
    resetAppState();
    ViewRecord back;
    ASSERT_EQ(loadViewArgument("saved-views.txt:2", back), "");
    startAtView(back);
    EXPECT_EQ(formatViewText(activeView(40, 30)), text);
}

TEST_F(HandlerTest, JTakesThePointUnderThePointerAsTheJuliaConstantAndComesBack) {
    fake.client = {40, 30};
    // Newton: nothing.
    appState.mode = Newton;
    appState.activeParams = &paramsOf(Newton);
    onKeyDown(kVkKeyJ);
    EXPECT_EQ(appState.mode, Newton);
    EXPECT_EQ(fake.count("repaint"), 0);
    // On the doubles: Space's point; the Julia record's other members stay.
    appState.mode = Mandelbrot;
    appState.activeParams = &paramsOf(Mandelbrot);
    paramsOf(Julia).zoom = 7;
    paramsOf(Julia).centerX = 0.3;
    paramsOf(Julia).maxIter = 999;
    const FractalParams m = paramsOf(Mandelbrot);
    fake.cursor = {30, 5};
    onKeyDown(kVkKeyJ);
    EXPECT_EQ(appState.mode, Julia);
    const double s = pixelScale(40, m.zoom);
    EXPECT_EQ(active().cRe, m.centerX + (30 - 20.0) * s);
    EXPECT_EQ(active().cIm, m.centerY + (5 - 15.0) * s);
    const FractalParams start = startParams(Julia);
    EXPECT_EQ(active().zoom, start.zoom);
    EXPECT_EQ(active().centerX, start.centerX);
    EXPECT_EQ(active().maxIter, 999);
    EXPECT_FALSE(activeDeep());
    onKeyDown(kVkKeyJ);
    EXPECT_EQ(appState.mode, Mandelbrot);
    EXPECT_EQ(active().zoom, m.zoom);
    EXPECT_EQ(active().centerX, m.centerX);
    EXPECT_EQ(fake.count("repaint"), 2);
    // From a deep Mandelbrot view: c keeps every digit of the point.
    startAtView(parsed("mode=mandelbrot zoom=1e40 centerX=-1.7548776662466927600495088963585286918946 "
                       "centerY=0.0000000000000000000000000000000000000000012 cRe=0 cIm=0 hue=0 maxIter=500 banding=0 "
                       "width=40 height=30"));
    ASSERT_TRUE(activeDeep());
    const DeepCoords before = *activeDeep();
    DeepCoords point = before;
    fake.cursor = {21, 14};
    deepRecentre(point, 21, 14, 40, 30);
    onKeyDown(kVkKeyJ);
    EXPECT_EQ(appState.mode, Julia);
    ASSERT_TRUE(activeDeep());
    EXPECT_EQ(activeDeep()->cRe.toString(), point.centerX.toString());
    EXPECT_EQ(activeDeep()->cIm.toString(), point.centerY.toString());
    EXPECT_EQ(activeDeep()->zoom.toDouble(), start.zoom);
    onKeyDown(kVkKeyJ);
    EXPECT_EQ(appState.mode, Mandelbrot);
    EXPECT_EQ(activeDeep()->centerX.toString(), before.centerX.toString());
    EXPECT_EQ(activeDeep()->zoom.toString(), before.zoom.toString());
}

TEST_F(HandlerTest, AStartViewKeepsItsColouringAndPeriod) {
    const char* cases[] = {
        "mode=mandelbrot zoom=1 centerX=-0.5 centerY=0 cRe=0 cIm=0 hue=0 maxIter=256 banding=0 width=40 height=30 "
        "colouring=cycle colourPeriod=356",
        "mode=julia zoom=1e30 centerX=0.1 centerY=0 cRe=-0.8 cIm=0.15912 hue=310 maxIter=512 banding=1 width=40 "
        "height=30 colouring=cycle colourPeriod=12.5",
    };
    for (const char* text : cases) {
        ViewRecord v = parsed(text);
        ASSERT_EQ(v.colouring, Colouring::Cycle) << text;
        startAtView(v);
        EXPECT_EQ(appState.colouring, Colouring::Cycle) << text;
        EXPECT_EQ(appState.colourPeriod, v.colourPeriod) << text;
        EXPECT_EQ(formatViewText(activeView(40, 30)), formatViewText(v)) << text;
    }
}

TEST_F(HandlerTest, AFileThatHoldsNoViewEndsTheStartWithAReason) {
    ScratchDir scratch("start-view");
    std::ofstream("views.txt") << kDeep << "\n\n" << "mode=newton zoom=1 centerX=0 centerY=0 cRe=0 cIm=0 hue=1 "
                                                        "maxIter=9 banding=1 width=4 height=4\r\n";
    std::ofstream("junk.txt") << "mode=julia zoom=\n";
    std::ofstream("empty.txt");
    const char nul[] = "mode=jul\0ia zoom=1 centerX=0 centerY=0 cRe=0 cIm=0 hue=1 maxIter=9 banding=1 width=4 height=4";
    std::ofstream("nul.txt") << std::string(nul, sizeof nul - 1);
    std::ofstream("fake.png") << "\x89PNG\r\n\x1a\n" << "not really";
    std::filesystem::create_directory("folder");
    struct Case {
        const char* arg;
        const char* error;  // empty: it starts
    } cases[] = {
        {"missing.png", "cannot read missing.png: no such file"},
        {"folder", "cannot read folder: not a regular file"},
        {"empty.txt", "empty.txt: empty, not a view"},
        {"junk.txt", "junk.txt: not a view: zoom is not a finite number: ''"},
        {"nul.txt", "nul.txt: not a view: unknown mode 'jul\\x00ia'"},
        {"views.txt:0", "views.txt: views are numbered from 1 and stay below 1e9, not '0'"},
        {"views.txt:9", "views.txt: no view 9 (it holds 2)"},
        {"fake.png:1", "fake.png: a PNG holds one view, there is no view 1"},
        {"views.txt:1", ""},
        // The blank line between is no view: view 2 is the Newton line, also the last.
        {"views.txt:2", ""},
        {"views.txt", ""},
    };
    for (const Case& c : cases) {
        resetAppState();
        const char* argv[] = {"orbelin", c.arg};
        std::string failure;
        int code = explorerCommandLine(2, argv, &failure);
        EXPECT_EQ(failure, c.error) << c.arg;
        EXPECT_EQ(code, *c.error ? 2 : -1) << c.arg;
        if (*c.error) {
            EXPECT_EQ(appState.mode, Julia) << c.arg;
        }
    }
    // The last line: Newton with its banding; the other records are their starting ones.
    EXPECT_EQ(appState.mode, Newton);
    EXPECT_EQ(appState.banding, 1);
    EXPECT_EQ(active().maxIter, 9);
    EXPECT_EQ(appState.mandelbrotParams.zoom, kMandelbrotStart.zoom);
    // A PNG without the view: what the chunk reader says.
    std::string failure;
    const char* argv[] = {"orbelin", "fake.png"};
    EXPECT_EQ(explorerCommandLine(2, argv, &failure), 2);
    EXPECT_EQ(failure.rfind("fake.png: ", 0), 0u);
}

TEST_F(DeepUiTest, AReferenceTooBigIsSaidOnceAndTheProgramGoesOn) {
    fake.client = {40, 30};
    fake.paintRect = {0, 0, 40, 30};
    active().maxIter = INT32_MAX;
    renderFrame();
    int boxes = 0;
    for (const std::string& c : fake.calls) boxes += c.rfind("box:This view cannot be drawn: ", 0) == 0;
    EXPECT_EQ(boxes, 1);
    // The same view again: no second box; a drawable one renders as ever.
    renderFrame();
    boxes = 0;
    for (const std::string& c : fake.calls) boxes += c.rfind("box:This view cannot be drawn: ", 0) == 0;
    EXPECT_EQ(boxes, 1);
    active().maxIter = 256;
    fake.clear();
    renderFrame();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"begin", "present", "end"}));
}

namespace {

// A /proc/self/status figure in bytes ("VmData:", "VmSize:").
int64_t statusBytes(const std::string& name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, name.size(), name) == 0) return std::stoll(line.substr(name.size())) * 1024;
    return -1;
}

}  // namespace

// ulimit -d and ulimit -v: a reference past what they leave is refused before the orbit starts,
// in words (a failure after the work would say "not enough memory"), and the program goes on.
TEST_F(HandlerTest, AReferencePastTheProcessLimitsIsRefusedBeforeAnyWork) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' shadow memory leaves no room for an address-space limit";
#endif
    struct Case {
        int resource;
        const char* used;
    };
    for (Case c : {Case{RLIMIT_DATA, "VmData:"}, Case{RLIMIT_AS, "VmSize:"}}) {
        SCOPED_TRACE(c.used);
        onDestroy();
        resetAppState();
        fake = FakePlatform{};
        startAtView(parsed(kDeep));
        fake.client = {40, 30};
        fake.paintRect = {0, 0, 40, 30};
        // About 1.7 GB of orbit and tables at 1e500, far past 64 MiB.
        active().maxIter = 20000000;
        rlimit old{};
        ASSERT_EQ(getrlimit(c.resource, &old), 0);
        const int64_t used = statusBytes(c.used);
        ASSERT_GT(used, 0);
        rlimit tight = old;
        tight.rlim_cur = static_cast<rlim_t>(used + (int64_t{64} << 20));
        if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < tight.rlim_cur) tight.rlim_cur = old.rlim_cur;
        ASSERT_EQ(setrlimit(c.resource, &tight), 0);
        renderFrame();
        ASSERT_EQ(setrlimit(c.resource, &old), 0);
        std::vector<std::string> boxes;
        for (const std::string& call : fake.calls)
            if (call.rfind("box:", 0) == 0) boxes.push_back(call);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind("box:This view cannot be drawn: the reference orbit for iteration limit 20000000 needs "
                                 "about ",
                                 0),
                  0u)
            << boxes[0];
        EXPECT_NE(boxes[0].find("MiB of memory available; lower the limit."), std::string::npos) << boxes[0];
        active().maxIter = 256;
        fake.clear();
        renderFrame();
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"begin", "present", "end"}));
    }
}

TEST_F(DeepUiTest, F2OnAViewThatCannotBeDrawnSavesNothingAndSaysSo) {
    ScratchDir scratch("deep-refused-f2");
    fake.client = {40, 30};
    fake.paintRect = {0, 0, 40, 30};
    renderFrame();
    struct Case {
        const char* what;
        bool pressFirst;  // F2 before the paint that finds the view refused
        const char* box;
    } cases[] = {
        {"F2 after the refusal", false, "box:This view cannot be drawn: F2 saved nothing."},
        {"F2 waiting when the refusal comes", true, "\nF2 saved nothing."},
    };
    for (const Case& c : cases) {
        active().maxIter = c.pressFirst ? INT32_MAX - 1 : INT32_MAX;
        fake.clear();
        if (c.pressFirst) onKeyDown(kVkF2);
        renderFrame();
        if (!c.pressFirst) onKeyDown(kVkF2);
        std::string last;
        for (const std::string& call : fake.calls)
            if (call.rfind("box:", 0) == 0) last = call;
        EXPECT_EQ(last.size() >= std::strlen(c.box) ? last.substr(last.size() - std::strlen(c.box)) : last, c.box)
            << c.what;
        EXPECT_EQ(fake.count("read"), 0) << c.what;
        EXPECT_FALSE(std::filesystem::exists("saved.txt")) << c.what;
        EXPECT_FALSE(std::filesystem::exists("screenshots")) << c.what;
    }
}

TEST_F(HandlerTest, RightCtrlArrowsStepADeepJuliaConstantByTheDecimal) {
    // A deep Julia view; c after one step, as the record's shortest decimals.
    const std::string start =
        "mode=julia zoom=1e400 centerX=0.1 centerY=-0.2 cRe=-0.74364388703715870475219150611477 cIm=0.15612 "
        "hue=310 maxIter=500 banding=0 width=1920 height=1080";
    struct Case {
        int32_t key;
        const char* cRe;
        const char* cIm;
    } cases[] = {
        {kVkRight, "-7.4354388703715870475219150611477e-1", "1.5612e-1"},
        {kVkLeft, "-7.4374388703715870475219150611477e-1", "1.5612e-1"},
        {kVkUp, "-7.4364388703715870475219150611477e-1", "1.5622e-1"},
        {kVkDown, "-7.4364388703715870475219150611477e-1", "1.5602e-1"},
    };
    for (const Case& c : cases) {
        resetAppState();
        startAtView(parsed(start));
        ASSERT_TRUE(activeDeep().has_value());
        fake.rightCtrl = true;
        onKeyDown(c.key);
        EXPECT_EQ(activeDeep()->cRe.toString(), c.cRe) << c.key;
        EXPECT_EQ(activeDeep()->cIm.toString(), c.cIm) << c.key;
    }
    // Thirty steps right and thirty back: where it started, digit for digit.
    resetAppState();
    startAtView(parsed(start));
    fake.rightCtrl = true;
    for (int i = 0; i < 30; ++i) onKeyDown(kVkRight);
    for (int i = 0; i < 30; ++i) onKeyDown(kVkLeft);
    EXPECT_EQ(activeDeep()->cRe.toString(), "-7.4364388703715870475219150611477e-1");
}

TEST_F(HandlerTest, AMakesTheLimitFollowEachFramesSampleAsTheRendererChoosesIt) {
    const char* text = "mode=mandelbrot zoom=1e10 centerX=-0.743643887037158704752191506114774 "
                       "centerY=0.131825904205311970493132056385139 cRe=0 cIm=0 hue=324 maxIter=256 banding=0 "
                       "width=160 height=90";
    startAtView(parsed(text));
    fake.client = {160, 90};
    fake.paintRect = {0, 0, 160, 90};
    appState.hudVisible = 1;
    renderFrame();
    EXPECT_EQ(active().maxIter, 256);
    onKeyDown(kVkKeyA);
    // Each frame's sample moves the limit and asks for the next frame, until the track ends.
    for (int frames = 0; frames < 40 && fake.count("repaint") > 0; ++frames) {
        fake.clear();
        renderFrame();
    }
    EXPECT_EQ(fake.count("repaint"), 0);
    std::string error;
    const int32_t chosen = chooseAutoLimit(parsed(text), false, nullptr, error);
    EXPECT_GT(chosen, 256);
    EXPECT_EQ(active().maxIter, chosen);
    // Off again: the limit stays where it went; a move and a frame change nothing more.
    onKeyDown(kVkKeyA);
    fake.clear();
    renderFrame();
    EXPECT_EQ(active().maxIter, chosen);
}

TEST_F(HandlerTest, BracketsSetTheFactorOfARightClick) {
    fake.cursor = {960, 540};
    struct Step {
        int32_t key;
        int32_t factor;
    };
    const Step steps[] = {{kVkOem6, 4}, {kVkOem6, 8}, {kVkOem4, 4}, {kVkOem4, 2}, {kVkOem4, 2}};
    for (const Step& s : steps) {
        onKeyDown(s.key);
        EXPECT_EQ(appState.clickZoom, s.factor);
    }
    for (int i = 0; i < 10; ++i) onKeyDown(kVkOem6);
    EXPECT_EQ(appState.clickZoom, kClickZoomMax);
    onKeyDown(kVkOem4);
    onKeyDown(kVkOem4);
    onKeyDown(kVkOem4);
    onKeyDown(kVkOem4);
    onKeyDown(kVkOem4);  // 8
    const double zoom = active().zoom;
    onRightButtonDown(960, 540);
    EXPECT_EQ(active().zoom, zoom * 8);
    fake.shift = true;
    onRightButtonDown(960, 540);
    EXPECT_EQ(active().zoom, zoom);
}

TEST_F(DeepUiTest, DAndSShadeADeepViewAndItsSavedText) {
    // The deep engine carries the derivative: the view (its saved text too) takes both at once.
    onKeyDown(kVkKeyD);
    onKeyDown(kVkKeyS);
    EXPECT_EQ(appState.colouring, Colouring::Distance);
    const ViewRecord v = activeView(1920, 1080);
    EXPECT_TRUE(v.deep.has_value());
    EXPECT_EQ(v.colouring, Colouring::Distance);
    EXPECT_EQ(v.slopes, kKeySlopes);
    EXPECT_NE(formatViewText(v).find("colouring=distance"), std::string::npos);
    EXPECT_NE(formatViewText(v).find("slopes="), std::string::npos);
    // Back on the doubles they stay.
    onKeyDown(kVkKeyR);
    EXPECT_EQ(activeView(1920, 1080).colouring, Colouring::Distance);
    EXPECT_EQ(activeView(1920, 1080).slopes, kKeySlopes);
}
