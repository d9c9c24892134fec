// The cycling colouring: whole frames of the fast kernels against the plain ones, the auto
// period on known counts, and the view text that carries the choice.
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "overlay/hud.h"
#include "render/band.h"
#include "render/colour.h"
#include "render/deep/deep_render.h"
#include "render/kernels.h"
#include "render/kernels_fast.h"
#include "render/kernels_fast_seam.h"
#include "test_frames.h"
#include "view/deep_view.h"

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

// The auto period of a frame rendered in bands or samples is the whole frame's: a first pass
// that keeps only the sampled counts finds the very number the whole frame's counts give, and
// every band height then gives the whole frame's bytes.
TEST(CycleColouring, AutoPeriodIsTheWholeFramesWhateverTheBands) {
    FractalParams seahorse = kMandelbrotStart;
    seahorse.zoom = 40;
    seahorse.centerX = -0.7436;
    seahorse.centerY = 0.1318;
    seahorse.maxIter = 600;
    FractalParams wide = kMandelbrotStart;
    wide.maxIter = 60;
    struct Case {
        ViewRecord view;
        int32_t aa;
    } cases[] = {
        {cycleView(Mandelbrot, seahorse, 0, kAutoColourPeriod, 97, 61), 1},
        {cycleView(Mandelbrot, seahorse, 1, kAutoColourPeriod, 97, 61), 2},
        {cycleView(Julia, kJuliaStart, 0, kAutoColourPeriod, 80, 53), 3},
        {cycleView(Newton, kNewtonStart, 0, kAutoColourPeriod, 64, 40), 1},
        // Above a million pixels: every second one is sampled, the rows' phase alternating.
        {cycleView(Mandelbrot, wide, 0, kAutoColourPeriod, 1201, 900), 1},
    };
    for (const Case& c : cases) {
        const ViewRecord& v = c.view;
        const std::string what = std::string(modeName(v.mode)) + " " + std::to_string(v.width) + "x" +
                                 std::to_string(v.height) + " aa " + std::to_string(c.aa);
        // The whole frame's counts of the first sample, all held.
        std::vector<int32_t> n(static_cast<size_t>(v.width) * v.height);
        std::vector<double> r2(n.size());
        plainCounts(v.mode, v.params, sampleMapping(v, c.aa, 0, 0, 0), PaintRect{0, 0, v.width, v.height}, n.data(),
                    r2.data());
        const double whole = autoColourPeriod(n.data(), r2.data(), n.size(), v.params.maxIter);
        EXPECT_GT(whole, 1.0) << what;
        for (RenderKernel kernel : {RenderKernel::Fast, RenderKernel::Plain}) {
            EXPECT_EQ(viewAutoColourPeriod(kernel, v, c.aa), whole) << what;
            EXPECT_EQ(viewAutoColourPeriod(kernel, v, c.aa, 1), whole) << what << ", sampled pixels alone";
        }
        if (v.width > 200) continue;
        // The frame in one band, then in bands of other heights (one row, ragged last bands).
        TestFrame one(v.width, v.height);
        SampleBand samples;
        ASSERT_TRUE(c.aa == 1 || allocateSampleBand(samples, v.width, v.height, c.aa));
        double period = 0;
        renderViewRows(RenderKernel::Fast, v, c.aa, 0, v.height, one.fb, 0, samples, &period);
        EXPECT_EQ(period, whole) << what;
        const std::vector<uint8_t> want = frameBytes(one.fb);
        for (int32_t band : {1, 7, 16, v.height - 1}) {
            TestFrame banded(v.width, v.height);
            ViewRecord held = v;
            for (int32_t y0 = 0; y0 < v.height; y0 += band) {
                const int32_t rows = std::min(band, v.height - y0);
                bool failed = true;
                renderViewRows(RenderKernel::Fast, held, c.aa, y0, rows, banded.fb, y0, samples, &period, &failed);
                ASSERT_FALSE(failed) << what;
                EXPECT_EQ(period, whole) << what << ", bands of " << band;
                held.colourPeriod = period;
            }
            EXPECT_EQ(frameBytes(banded.fb), want) << what << ", bands of " << band;
        }
        freeSampleBand(samples);
    }
}

// The deep engine's pass finds the number its whole frame's counts give, whether it iterates
// rows or each sampled pixel alone (through the lanes, the scalar rows and the MPFR oracle).
TEST(CycleColouring, DeepAutoPeriodIsTheWholeFramesFromTheSampledPixels) {
    struct Case {
        const char *x, *y, *zoom;
        int32_t maxIter, w, h;
        bool oracle;
    } cases[] = {
        {"-0.743643887037158704752191506114774", "0.131825904205311970493132056385139", "1e20", 20000, 96, 64, false},
        // Beside the Misiurewicz point i: the same picture at every depth.
        {"0.00000000000000000000000000000000000000003", "1.00000000000000000000000000000000000000002", "1e40", 1500,
         72, 48, false},
        {"0.00000000000000000000000000000000000000003", "1.00000000000000000000000000000000000000002", "1e40", 1500,
         12, 9, true},
        // Above a million pixels: every second one is sampled.
        {"0.00000000000000000000000000000000000000003", "1.00000000000000000000000000000000000000002", "1e40", 400,
         1101, 960, false},
    };
    for (const Case& k : cases) {
        DeepRequest r;
        r.mode = Mandelbrot;
        ASSERT_TRUE(BigFloat::parse(k.zoom, 64, r.coords.zoom));
        const long bits = deepPrecisionBits(r.coords.zoom, k.w);
        ASSERT_TRUE(BigFloat::parse(k.x, bits, r.coords.centerX));
        ASSERT_TRUE(BigFloat::parse(k.y, bits, r.coords.centerY));
        r.coords.cRe = fromDouble(0, bits);
        r.coords.cIm = fromDouble(0, bits);
        r.maxIter = k.maxIter;
        r.colouring = Colouring::Cycle;
        r.width = k.w;
        r.height = k.h;
        std::string error;
        auto ref = buildDeepReference(r, {}, error);
        ASSERT_TRUE(ref) << error;
        DeepControl c;
        c.oracle = k.oracle;
        const PaintRect all{0, 0, k.w, k.h};
        std::vector<int32_t> n;
        std::vector<double> r2;
        deepEscapeCounts(r, *ref, all, n, &r2, c);
        const double whole = autoColourPeriod(n.data(), r2.data(), n.size(), r.maxIter);
        EXPECT_GT(whole, 1.0) << k.zoom;
        double period = 0;
        c.periodUsed = &period;
        TestFrame f(k.w, k.h);
        renderDeep(r, *ref, all, f.fb, c);
        EXPECT_EQ(period, whole) << k.zoom;
        c.periodUsed = nullptr;
        EXPECT_EQ(deepAutoColourPeriod(r, *ref, all, c), whole) << k.zoom;
        EXPECT_EQ(deepAutoColourPeriod(r, *ref, all, c, 1), whole) << k.zoom << ", sampled pixels alone";
    }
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
