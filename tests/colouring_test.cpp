// The cycling colouring: whole frames of the fast kernels against the plain ones, the auto
// period on known counts, and the view text that carries the choice.
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "overlay/hud.h"
#include "render/colour.h"
#include "render/kernels.h"
#include "render/kernels_fast.h"
#include "test_frames.h"

namespace {

// Asks for each path in turn and keeps it only if it then reads back as the active one, so a path
// that is not taken up here is never tested under the wrong name. Leaves the choice at Auto, so
// callers have to set a path themselves afterwards.
std::vector<FastKernelPath> runnablePaths() {
    std::vector<FastKernelPath> paths;
    for (FastKernelPath p : {FastKernelPath::Avx2, FastKernelPath::Sse2, FastKernelPath::Scalar}) {
        setFastKernelPath(p);
        if (activeFastKernelPath() == p) paths.push_back(p);
    }
    setFastKernelPath(FastKernelPath::Auto);
    return paths;
}

// The brace list stops at the height, so colouring and period are set by hand afterwards. Passing
// kAutoColourPeriod as the period asks for one measured from the frame's own counts.
ViewRecord cycleView(FractalMode mode, FractalParams p, int32_t banding, double period, int32_t w, int32_t h) {
    ViewRecord v{mode, p, banding, w, h};
    v.colouring = Colouring::Cycle;
    v.colourPeriod = period;
    return v;
}

// Paints the whole view as a single rectangle with the pixel mapping of its own size and zoom. The
// period in use is reported through the optional pointer, and the step count is handed on only
// when the caller asks for it.
std::vector<uint8_t> render(RenderKernel kernel, const ViewRecord& v, double* period = nullptr,
                            uint64_t* steps = nullptr) {
    TestFrame f(v.width, v.height);
    PixelMapping m = computePixelMapping(v.width, v.height, v.params.zoom);
    uint64_t s = renderRect(kernel, v, m, PaintRect{0, 0, v.width, v.height}, f.fb, period);
    if (steps) *steps = s;
    return frameBytes(f.fb);
}

// Packs each three bytes into one integer, so the set counts colours whatever the channel order.
// The i + 2 bound leaves out one or two bytes at the end that make no full group.
size_t distinctColours(const std::vector<uint8_t>& bytes) {
    std::set<uint32_t> seen;
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) seen.insert(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16);
    return seen.size();
}

}  // namespace

TEST(CycleColouring, FastFramesEqualThePlainOnesByteForByte) {
    FractalParams deepish = kMandelbrotStart;
    deepish.zoom = 3e5;
    deepish.centerX = -0.743643887037151;
    deepish.centerY = 0.131825904205330;
    deepish.maxIter = 3000;
    FractalParams offAxis = kJuliaStart;
    offAxis.centerX = 0.1;
    // 360 is a full turn, so -725 is two turns and 5 more below zero: adding one turn is not
    // enough to bring it into range.
    offAxis.hue = -725;
    const ViewRecord cases[] = {
        cycleView(Julia, kJuliaStart, 0, 7, 161, 97),        // mirrored about the centre in the seed path
        cycleView(Julia, offAxis, 1, 33.5, 96, 64),           // banding, a negative hue
        cycleView(Mandelbrot, kMandelbrotStart, 0, 1, 128, 80),
        cycleView(Mandelbrot, deepish, 1, 250, 120, 90),
        cycleView(Newton, kNewtonStart, 0, 3, 100, 75),       // Newton leaves the tails alone
        cycleView(Julia, kJuliaStart, 0, 1e-3, 64, 48),       // many turns a count
        // Auto: the counts first, then the lanes colour them.
        cycleView(Julia, kJuliaStart, 0, kAutoColourPeriod, 161, 97),
        cycleView(Mandelbrot, deepish, 1, kAutoColourPeriod, 120, 90),
        cycleView(Newton, kNewtonStart, 0, kAutoColourPeriod, 100, 75),
        cycleView(Julia, offAxis, 0, kAutoColourPeriod, 7, 23),  // rows shorter than a group of lanes
    };
    for (const ViewRecord& v : cases) {
        uint64_t plainSteps = 0, fastSteps = 0;
        const std::vector<uint8_t> plain = render(RenderKernel::Plain, v, nullptr, &plainSteps);
        // Guards against an empty success: two frames of one flat colour would also be equal byte
        // for byte.
        EXPECT_GT(distinctColours(plain), 8u) << modeName(v.mode) << " P=" << v.colourPeriod;
        for (FastKernelPath path : runnablePaths()) {
            setFastKernelPath(path);
            EXPECT_EQ(render(RenderKernel::Fast, v, nullptr, &fastSteps), plain)
                << modeName(v.mode) << " P=" << v.colourPeriod << " on " << fastKernelPathName(path);
            // Equal pixels could still hide a kernel that counts its work differently, so the step
            // totals are compared as well.
            EXPECT_EQ(fastSteps, plainSteps) << modeName(v.mode) << " P=" << v.colourPeriod;
        }
        // The path choice outlives the loop, so it is put back before the next view and the next
        // test.
        setFastKernelPath(FastKernelPath::Auto);
        ViewRecord seed = v;
        seed.colouring = Colouring::Seed;
        // If the colouring field were ignored, the comparisons above would still pass; a seed
        // frame of the same view must therefore differ.
        EXPECT_NE(render(RenderKernel::Plain, seed), plain);
    }
}

TEST(CycleColouring, RingTurnsOncePerPeriodAndInsideStaysBlack) {
    // Counts one period apart land on the same place of the ring.
    for (int32_t n : {0, 3, 17, 250})
        EXPECT_EQ(cycleColor(n, 100.0, 1000, 40, 0, 8), cycleColor(n + 8, 100.0, 1000, 40, 0, 8)) << n;
    // A count equal to the limit means the pixel never escaped, and it is black whatever the
    // period.
    EXPECT_EQ(cycleColor(1000, 100.0, 1000, 40, 0, 8), 0u);
    // The same count as the seed colouring's, and its NaN rule: entry 0.
    EXPECT_EQ(cycleColor(5, std::numeric_limits<double>::quiet_NaN(), 10, 0, 0, 4), kPalette[0]);
    // By hand: sqrt(50) is about 7.071, its log2 about 2.822 and the log2 of that about 1.497, so
    // the smooth count is about 10 - 1.497 = 8.503.
    const double nu = smoothCount(9, 50.0);
    EXPECT_NEAR(nu, 9 + 1 - std::log2(std::log2(std::sqrt(50.0))), 1e-12);
    // The place on the ring is the fraction of count over period, here about 8.503 / 64 = 0.133.
    EXPECT_EQ(cycleColor(9, 50.0, 100, 0, 0, 64), paletteColor(std::fmod(nu / 64, 1.0)));
    // Banding: 16 flat steps a turn.
    std::set<uint32_t> bands;
    // 640 counts are ten turns of 64, so each of the 16 bands is met many times. The limit is far
    // above them, which keeps black from joining the set as a 17th colour.
    for (int32_t n = 0; n < 640; ++n) bands.insert(cycleColor(n, 10.0, 100000, 0, 1, 64));
    EXPECT_EQ(bands.size(), 16u);
}

TEST(CycleColouring, AutoPeriodSpansTwoTurnsOfTheMiddleCounts) {
    // |z|^2 = 256: log2 log2 |z| = 2, so the smooth count is n - 1.
    std::vector<int32_t> n;
    std::vector<double> r2;
    for (int32_t i = 0; i < 1000; ++i) n.push_back(60000 + 2 * i), r2.push_back(256.0);
    // Inside pixels and NaN counts take no part.
    for (int32_t i = 0; i < 700; ++i) n.push_back(70000), r2.push_back(5.0);
    // 61000 is below the limit, so it is the NaN alone that has to keep this sample out. If it
    // were counted, there would be 1001 samples and the ranks could move.
    n.push_back(61000), r2.push_back(std::numeric_limits<double>::quiet_NaN());
    // 5th and 95th percentile of 1000: ranks 50 and 949, counts 60099 and 61897: P = 1798 / 2.
    EXPECT_EQ(autoColourPeriod(n.data(), r2.data(), n.size(), 70000), 899.0);

    std::vector<int32_t> inside(50, 64);
    std::vector<double> any(50, 9.0);
    EXPECT_EQ(autoColourPeriod(inside.data(), any.data(), inside.size(), 64), 1.0);  // nothing escaped
    // Equal counts put both percentiles at the same value, so their difference is 0 and the lower
    // bound of 1 decides.
    std::vector<int32_t> flat(50, 7);
    EXPECT_EQ(autoColourPeriod(flat.data(), any.data(), flat.size(), 64), 1.0);  // no spread: at least 1

    // A frame's auto period is the one its counts give, and a fixed one is used as given.
    ViewRecord v = cycleView(Mandelbrot, kMandelbrotStart, 0, kAutoColourPeriod, 90, 60);
    std::vector<int32_t> cn(90 * 60);
    std::vector<double> cr2(cn.size());
    PixelMapping m = computePixelMapping(90, 60, v.params.zoom);
    plainCounts(Mandelbrot, v.params, m, PaintRect{0, 0, 90, 60}, cn.data(), cr2.data());
    // Starts at a value no period can have, so a render that fails to report one shows up.
    double used = -1;
    const std::vector<uint8_t> autoFrame = render(RenderKernel::Fast, v, &used);
    EXPECT_EQ(used, autoColourPeriod(cn.data(), cr2.data(), cn.size(), v.params.maxIter));
    // Given back as a fixed period, the measured one must paint the same frame, here through the
    // other kernel: auto only chooses the number and changes nothing else.
    v.colourPeriod = used;
    EXPECT_EQ(render(RenderKernel::Plain, v), autoFrame);
    v.colourPeriod = 12.25;
    render(RenderKernel::Plain, v, &used);
    EXPECT_EQ(used, 12.25);
    v.colouring = Colouring::Seed;
    render(RenderKernel::Fast, v, &used);
    // The seed colouring has no period and reports 0, overwriting the 12.25 left by the render
    // before.
    EXPECT_EQ(used, 0.0);
}

TEST(CycleColouring, ViewTextAddsItsKeysOnlyWhenNotTheDefaults) {
    ViewRecord seed{Mandelbrot, kMandelbrotStart, 0, 320, 200};
    const std::string seedText = formatViewText(seed);
    EXPECT_EQ(seedText.find("colour"), std::string::npos);
    struct Case {
        Colouring colouring;
        double period;
        const char* tail;
    } cases[] = {
        {Colouring::Cycle, kAutoColourPeriod, " colouring=cycle"},
        {Colouring::Cycle, 12.5, " colouring=cycle colourPeriod=12.5"},
        {Colouring::Seed, 1e15, " colourPeriod=1000000000000000"},
    };
    for (const Case& c : cases) {
        ViewRecord v = seed;
        v.colouring = c.colouring;
        v.colourPeriod = c.period;
        std::string text = formatViewText(v);
        // The new keys come after an unchanged seed text, and only those that differ from the
        // defaults. The period is kept even while the colouring is seed, and 1e15 is written out
        // in full digits.
        EXPECT_EQ(text, seedText + c.tail);
        ViewRecord back;
        ASSERT_EQ(parseViewText(text, back), "") << text;
        EXPECT_EQ(back.colouring, c.colouring);
        EXPECT_EQ(back.colourPeriod, c.period);
    }
    ViewRecord back;
    // Defaults may be spelled out, and in either order; formatting drops them again, so the text
    // returns to its short form.
    ASSERT_EQ(parseViewText(seedText + " colourPeriod=auto colouring=seed", back), "");
    EXPECT_EQ(formatViewText(back), seedText);
    const char* bad[][2] = {
        {" colouring=rainbow", "unknown colouring"},
        {" colouring=cycle colouring=cycle", "colouring given twice"},
        {" colourPeriod=0", "colourPeriod must be"},
        {" colourPeriod=-4", "colourPeriod must be"},
        {" colourPeriod=nan", "colourPeriod must be"},
        {" colourPeriod=1e16", "colourPeriod must be"},
        {" colourPeriod=12x", "colourPeriod must be"},
        {" colourPeriod=", "colourPeriod must be"},
        {" colourPeriod=3 colourPeriod=3", "colourPeriod given twice"},
    };
    // Each tail is added to a text that is valid by itself, so the refusal must come from the
    // tail. 1e16 is refused while 1e15 passed above, so the upper bound lies between them.
    for (const auto& b : bad) {
        std::string why = parseViewText(seedText + b[0], back);
        EXPECT_NE(why.find(b[1]), std::string::npos) << b[0] << " -> " << why;
    }
}

TEST(CycleColouring, StatusLineShowsTheColouringOnlyWhenItCycles) {
    ViewRecord v{Julia, kJuliaStart, 0, 640, 480};
    char seedLine[256], line[256];
    formatStatusLine(seedLine, v, 0.25);
    EXPECT_EQ(std::string(seedLine).find("cycle"), std::string::npos);
    v.colouring = Colouring::Cycle;
    // The last argument is the period measured for the frame; it is shown behind "auto" and may be
    // left out, as in the next call.
    formatStatusLine(line, v, 0.25, 431);
    EXPECT_EQ(std::string(line), std::string(seedLine) + "   cycle P=auto 431");
    formatStatusLine(line, v, 0.25);
    EXPECT_EQ(std::string(line), std::string(seedLine) + "   cycle P=auto");
    v.colourPeriod = 62.5;
    // With a fixed period the measured 431 is passed in but must not appear.
    formatStatusLine(line, v, 0.25, 431);
    EXPECT_EQ(std::string(line), std::string(seedLine) + "   cycle P=62.5");
}
