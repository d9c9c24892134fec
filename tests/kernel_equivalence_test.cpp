// The fast kernels against the plain ones: whole frames byte for byte, on every lane path,
// with one thread and with many, over the standard views and a table of edge views.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "../bench/views.h"
#include "render/colour.h"
#include "render/colour_table.h"
#include "render/kernels_fast.h"
#include "render/kernels_fast_seam.h"
#include "test_frames.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every lane path this processor can run, and the scalar one (the plain kernel behind the fast
// entry) when asked.
std::vector<FastKernelPath> runnablePaths(bool withScalar = true) {
    std::vector<FastKernelPath> paths;
    for (FastKernelPath p : {FastKernelPath::Avx2, FastKernelPath::Sse2, FastKernelPath::Scalar}) {
        if (p == FastKernelPath::Scalar && !withScalar) continue;
        setFastKernelPath(p);
        if (activeFastKernelPath() == p) paths.push_back(p);
    }
    setFastKernelPath(FastKernelPath::Auto);
    return paths;
}

// Restores the automatic path and the thread count however a test ends.
struct PathGuard {
    int threads = omp_get_max_threads();
    ~PathGuard() {
        setFastKernelPath(FastKernelPath::Auto);
        omp_set_num_threads(threads);
    }
};

struct Case {
    std::string name;
    FractalMode mode;
    int32_t width, height;
    FractalParams p;
    int32_t banding;
    PaintRect rect;  // may reach past the frame: the kernels clip it
    double shiftX = 0, shiftY = 0;  // moves the frame's middle, as bands and samples do
    // The colourings that carry the derivative (Julia and Mandelbrot).
    Colouring colouring = Colouring::Seed;
    double slopes = 0, slopeAngle = 45;
};

// Renders the case with the plain kernel once, then with every path at 1 and at many threads,
// and compares whole frames (tails and pixels outside the rectangle included) and step counts.
void expectSameFrames(const Case& c, bool withScalar = true) {
    PathGuard guard;
    const int many = std::max(4, guard.threads);
    PixelMapping m = computePixelMapping(c.width, c.height, c.p.zoom);
    m.halfWidth -= c.shiftX;
    m.halfHeight -= c.shiftY;
    ViewRecord view{c.mode, c.p, c.banding, c.width, c.height};
    view.colouring = c.colouring;
    view.slopes = c.slopes;
    view.slopeAngle = c.slopeAngle;
    TestFrame plain(c.width, c.height);
    omp_set_num_threads(many);
    uint64_t plainSteps = renderRect(RenderKernel::Plain, view, m, c.rect, plain.fb);
    std::vector<uint8_t> want = frameBytes(plain.fb);
    for (FastKernelPath path : runnablePaths(withScalar)) {
        setFastKernelPath(path);
        for (int threads : {1, many}) {
            omp_set_num_threads(threads);
            TestFrame fast(c.width, c.height);
            uint64_t steps = renderRect(RenderKernel::Fast, view, m, c.rect, fast.fb);
            std::vector<uint8_t> got = frameBytes(fast.fb);
            std::string where = c.name + " on " + fastKernelPathName(path) + " with " + std::to_string(threads) +
                                " threads";
            EXPECT_EQ(steps, plainSteps) << where;
            if (got == want) continue;
            size_t i = 0;
            while (got[i] == want[i]) ++i;
            size_t y = i / static_cast<size_t>(fast.fb.stride);
            size_t x = (i % static_cast<size_t>(fast.fb.stride)) / 3;
            ADD_FAILURE() << where << ": first difference at byte " << i << " (pixel " << x << ", " << y
                          << "): " << int(got[i]) << " instead of " << int(want[i]);
        }
    }
}

std::vector<BenchView> standardViews() {
    std::string error;
    std::vector<BenchView> views = loadBenchViews(ORBELIN_VIEWS_FILE, error);
    EXPECT_FALSE(views.empty()) << error;
    return views;
}

// The view shrunk by a factor: the same picture (the scale follows the width), fewer pixels.
Case shrunk(const BenchView& v, int32_t factor) {
    int32_t w = std::max(1, v.width / factor), h = std::max(1, v.height / factor);
    return Case{v.name + " / " + std::to_string(factor), v.mode, w, h, v.params, v.banding, {0, 0, w, h}};
}

FractalParams with(FractalParams p, double zoom, double cx, double cy, int32_t maxIter) {
    p.zoom = zoom;
    p.centerX = cx;
    p.centerY = cy;
    p.maxIter = maxIter;
    return p;
}

FractalParams withC(FractalParams p, double cRe, double cIm) {
    p.cRe = cRe;
    p.cIm = cIm;
    return p;
}

FractalParams withHue(FractalParams p, double hue) {
    p.hue = hue;
    return p;
}

}  // namespace

TEST(FastKernelPaths, ForcedPathIsTheOneThatRuns) {
    PathGuard guard;
    setFastKernelPath(FastKernelPath::Sse2);
    EXPECT_EQ(activeFastKernelPath(), FastKernelPath::Sse2);
    setFastKernelPath(FastKernelPath::Scalar);
    EXPECT_EQ(activeFastKernelPath(), FastKernelPath::Scalar);
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        setFastKernelPath(FastKernelPath::Auto);
        EXPECT_EQ(activeFastKernelPath(), FastKernelPath::Avx2);
    }
}

TEST(FastKernelFrames, StandardViewsShrunk) {
    for (const BenchView& v : standardViews()) expectSameFrames(shrunk(v, v.width > 1920 ? 8 : 4), false);
}

TEST(FastKernelFrames, LightStandardViewsFullSize) {
    for (const BenchView& v : standardViews()) {
        if (v.name == "mandel-default" || v.name == "julia-default" || v.name == "newton-default")
            expectSameFrames(shrunk(v, 1), false);
    }
}

namespace {

std::vector<Case> edgeViews() {
    const FractalParams J = kJuliaStart, M = kMandelbrotStart, N = kNewtonStart;
    return {
        {"julia 1x1", Julia, 1, 1, J, 0, {0, 0, 1, 1}},
        {"mandel 1x1", Mandelbrot, 1, 1, M, 1, {0, 0, 1, 1}},
        {"newton 1x1", Newton, 1, 1, N, 0, {0, 0, 1, 1}},
        {"julia odd", Julia, 37, 23, J, 0, {0, 0, 37, 23}},
        {"mandel odd", Mandelbrot, 33, 19, M, 0, {0, 0, 33, 19}},
        {"newton odd", Newton, 35, 21, N, 1, {0, 0, 35, 21}},
        {"julia partial rect", Julia, 61, 40, J, 0, {3, 17, 58, 39}},
        {"mandel partial rect", Mandelbrot, 61, 40, M, 1, {1, 0, 2, 40}},
        {"newton lower half", Newton, 62, 40, N, 0, {0, 20, 62, 40}},
        {"rect past the frame", Mandelbrot, 29, 13, M, 0, {-5, -3, 100, 100}},
        {"empty rect", Julia, 29, 13, J, 0, {10, 5, 10, 9}},
        {"julia maxIter 0", Julia, 41, 23, with(J, 0.22, 0, 0, 0), 0, {0, 0, 41, 23}},
        {"mandel maxIter 0", Mandelbrot, 41, 23, with(M, 0.165, -0.5, 0, 0), 1, {0, 0, 41, 23}},
        {"newton maxIter 0", Newton, 41, 23, with(N, 2e-8, 0, 0, 0), 0, {0, 0, 41, 23}},
        {"julia maxIter 1", Julia, 41, 23, with(J, 0.22, 0, 0, 1), 0, {0, 0, 41, 23}},
        {"mandel maxIter 1", Mandelbrot, 41, 23, with(M, 0.165, -0.5, 0, 1), 0, {0, 0, 41, 23}},
        {"newton maxIter 1", Newton, 41, 23, with(N, 2e-8, 0, 0, 1), 0, {0, 0, 41, 23}},
        {"julia maxIter -3", Julia, 41, 23, with(J, 0.22, 0, 0, -3), 0, {0, 0, 41, 23}},
        {"mandel maxIter -3", Mandelbrot, 41, 23, with(M, 0.165, -0.5, 0, -3), 0, {0, 0, 41, 23}},
        {"newton maxIter -3", Newton, 41, 23, with(N, 2e-8, 0, 0, -3), 1, {0, 0, 41, 23}},
        // Limits around the length of a deferred block.
        {"mandel maxIter 7", Mandelbrot, 64, 36, with(M, 0.165, -0.5, 0, 7), 0, {0, 0, 64, 36}},
        {"mandel maxIter 8", Mandelbrot, 64, 36, with(M, 0.165, -0.5, 0, 8), 0, {0, 0, 64, 36}},
        {"julia maxIter 9", Julia, 64, 36, with(J, 0.22, 0, 0, 9), 0, {0, 0, 64, 36}},
        {"julia maxIter 17", Julia, 64, 36, with(J, 0.22, 0, 0, 17), 1, {0, 0, 64, 36}},
        // Width 4, zoom 1/8: a pixel every 2 units, so points at exactly +-2 and +-2i.
        {"julia on the escape circle", Julia, 4, 4, with(J, 0.125, 0, 0, 50), 0, {0, 0, 4, 4}},
        {"mandel on the escape circle", Mandelbrot, 4, 4, with(M, 0.125, 0, 0, 50), 0, {0, 0, 4, 4}},
        {"mandel c = -2 orbit stays at |z| = 2", Mandelbrot, 8, 8, with(M, 1.0 / 16, 0, 0, 100), 0, {0, 0, 8, 8}},
        {"julia c = -2 (no deferred tests)", Julia, 48, 30, with(withC(J, -2, 0), 0.25, 0, 0, 200), 0, {0, 0, 48, 30}},
        // |c| > 2 on the real axis (even height: a row at im = 0): an orbit that has just escaped
        // can fall back inside the circle, so the escape must be caught at its exact step.
        {"julia c = -2.1 on the real axis", Julia, 64, 26, with(withC(J, -2.1, 0), 0.25, 0, 0, 200), 0,
         {0, 0, 64, 26}},
        {"julia |c| near the deferral limit", Julia, 48, 30, with(withC(J, -1.97, 0.05), 0.25, 0, 0, 300), 0,
         {0, 0, 48, 30}},
        {"mandel rim near |c| = 2", Mandelbrot, 64, 40, with(M, 2, -1.97, 0, 400), 0, {0, 0, 64, 40}},
        // The fused step is taken only where |ci| >= 2^-900 or a Mandelbrot row is on the axis: the
        // middle row (an even height) sits at the smallest such ci or just below it.
        {"mandel row at im = 2^-900", Mandelbrot, 48, 28, with(M, 0.4, -0.75, 0x1p-900, 600), 0, {0, 0, 48, 28}},
        {"mandel row at im = 2^-901", Mandelbrot, 48, 28, with(M, 0.4, -0.75, 0x1p-901, 600), 0, {0, 0, 48, 28}},
        {"julia cIm = 2^-900", Julia, 48, 28, with(withC(J, -1.2, 0x1p-900), 0.3, 0.1, 0.05, 600), 0, {0, 0, 48, 28}},
        {"julia cIm = -2^-901", Julia, 48, 28, with(withC(J, -1.2, -0x1p-901), 0.3, 0.1, 0.05, 2100), 0, {0, 0, 48, 28}},
        // Exact cycles: c = -1 (period 2) and c = 0 (fixed point), and a deep zoom where they are rare.
        {"mandel exact cycles", Mandelbrot, 9, 9, with(M, 0.125, -0.5, 0, 5000), 0, {0, 0, 9, 9}},
        {"mandel deep zoom", Mandelbrot, 48, 27, with(M, 1e13, -0.743643887037151, 0.13182590420533, 3000), 0,
         {0, 0, 48, 27}},
        // High limits take the long deferred blocks.
        {"mandel long blocks", Mandelbrot, 64, 36, with(M, 0.165, -0.5, 0, 2048), 1, {0, 0, 64, 36}},
        {"julia long blocks", Julia, 64, 36, with(J, 0.22, 0, 0, 3000), 0, {0, 0, 64, 36}},
        {"julia dendrite c = i", Julia, 48, 27, with(withC(J, 0, 1), 0.3, 0, 0, 2000), 0, {0, 0, 48, 27}},
        // Newton far out: the arithmetic overflows to infinity and NaN.
        {"newton overflow", Newton, 48, 27, with(N, 1e-300, 0, 0, 54), 0, {0, 0, 48, 27}},
        {"newton huge centre", Newton, 48, 27, with(N, 1e-3, 1e154, -1e154, 54), 0, {0, 0, 48, 27}},
        {"newton centre 0 even size", Newton, 40, 20, with(N, 0.5, 0, 0, 54), 1, {0, 0, 40, 20}},
        {"newton fine", Newton, 64, 36, with(N, 0.4, 0.1, 0, 200), 0, {0, 0, 64, 36}},
        // Lanes reaching the limit at different steps of the row, among lanes that settle.
        {"newton wide, limit 7", Newton, 67, 37, with(N, 0.01, 0.3, 0.2, 7), 0, {0, 0, 67, 37}},
        {"newton wide, limit 23", Newton, 67, 37, with(N, 0.002, -0.1, 0.3, 23), 0, {0, 0, 67, 37}},
        {"julia far out", Julia, 48, 27, with(J, 1e-300, 0, 0, 60), 0, {0, 0, 48, 27}},
        {"mandel far out", Mandelbrot, 48, 27, with(M, 1e-300, 0, 0, 60), 1, {0, 0, 48, 27}},
        {"julia NaN centre", Julia, 16, 9, with(J, 0.22, kNaN, 0, 40), 0, {0, 0, 16, 9}},
        {"mandel NaN centre", Mandelbrot, 16, 9, with(M, 0.165, kNaN, 0, 40), 0, {0, 0, 16, 9}},
        {"newton infinite centre", Newton, 16, 9, with(N, 0.5, kInf, 0, 40), 0, {0, 0, 16, 9}},
        {"julia NaN constant", Julia, 16, 9, withC(J, kNaN, 0), 0, {0, 0, 16, 9}},
        // Hue 0 and 360 are one turn apart; negative and huge hues wrap too.
        {"julia hue 0", Julia, 64, 36, withHue(J, 0), 0, {0, 0, 64, 36}},
        {"julia hue 360 banded", Julia, 64, 36, withHue(J, 360), 1, {0, 0, 64, 36}},
        {"mandel hue 360", Mandelbrot, 64, 36, withHue(M, 360), 0, {0, 0, 64, 36}},
        {"mandel hue -725 banded", Mandelbrot, 64, 36, withHue(M, -725), 1, {0, 0, 64, 36}},
        {"newton hue 0 banded", Newton, 64, 36, withHue(N, 0), 1, {0, 0, 64, 36}},
        {"newton hue 1e17", Newton, 64, 36, withHue(N, 1e17), 0, {0, 0, 64, 36}},
        {"julia NaN hue", Julia, 32, 18, withHue(J, kNaN), 0, {0, 0, 32, 18}},
        // Centred views repeat mirrored pixels: rectangles and middles that cover the mirror
        // images only in part, or not at all.
        {"julia mirror, rect off the middle", Julia, 61, 40, with(J, 0.3, -0.0, 0, 300), 0, {5, 2, 40, 31}},
        {"julia mirror, rect of one side", Julia, 60, 40, with(J, 0.3, 0, 0, 300), 1, {0, 0, 25, 40}},
        {"julia mirror, middle between pixels", Julia, 60, 40, with(J, 0.3, 0, 0, 300), 0, {0, 0, 60, 40}, 0.5, 0.5},
        {"julia mirror, middle moved", Julia, 60, 41, with(J, 0.3, 0, 0, 300), 0, {0, 0, 60, 41}, 7, -9},
        {"julia real c, mirrored rows", Julia, 48, 31, with(withC(J, -1.2, 0), 0.3, 0.1, 0, 400), 0, {0, 0, 48, 31}},
        {"mandel mirrored rows, moved", Mandelbrot, 48, 30, with(M, 0.3, -0.5, -0.0, 300), 0, {3, 1, 44, 30}, 0, 6},
        {"mandel mirrored rows, odd", Mandelbrot, 47, 31, with(M, 0.3, -0.5, 0, 300), 1, {0, 0, 47, 31}},
        {"newton mirrored rows, moved", Newton, 48, 30, with(N, 0.5, 0.2, 0, 54), 0, {0, 0, 48, 30}, 0, -11},
    };
}

// The same view in the distance colouring, with slope shading, and with both (Julia and
// Mandelbrot only), turn about.
std::vector<Case> withDerivative(const std::vector<Case>& cases) {
    std::vector<Case> out;
    int turn = 0;
    for (Case c : cases) {
        if (c.mode == Newton) continue;
        const int k = turn++ % 3;
        c.colouring = k == 1 ? Colouring::Seed : Colouring::Distance;
        c.slopes = k == 0 ? 0 : 0.6;
        c.slopeAngle = 45 + 70 * turn;
        c.name += k == 0 ? ", distance" : k == 1 ? ", slopes" : ", distance and slopes";
        out.push_back(c);
    }
    return out;
}

}  // namespace

TEST(FastKernelFrames, EdgeViews) {
    for (const Case& c : edgeViews()) expectSameFrames(c);
}

// One pass of the lanes carries dz: every escaped pixel's z and dz must come out as the plain
// steps give them, at its escape step within a block, in mirror images and at the row's edges.
TEST(FastKernelFrames, DerivativeColouringsOnEdgeAndStandardViews) {
    for (const Case& c : withDerivative(edgeViews())) expectSameFrames(c);
    std::vector<Case> standard;
    for (const BenchView& v : standardViews()) standard.push_back(shrunk(v, v.width > 1920 ? 16 : 8));
    for (const Case& c : withDerivative(standard)) expectSameFrames(c, false);
}


// The fast colouring on its own, over many counts and values, dense near the places where the
// colour changes: every byte must be what escapeColor gives.
TEST(FastColouring, MatchesEscapeColorAndCycleColorForRandomAndEdgeInputs) {
    PathGuard guard;
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> unit(0, 1);
    const int32_t kCount = 20000;
    // The cycling colouring's lanes read past the count, as they do in a frame's count buffer.
    std::vector<int32_t> n(kCount + kFastColourPad);
    std::vector<double> r2(kCount + kFastColourPad);
    std::vector<uint8_t> got(3 * kCount);
    struct Setting {
        int32_t maxIter;
        double hue;
        int32_t banding;
        double period;  // 0: the seed colouring
    };
    for (Setting s : {Setting{256, 324, 0, 0}, Setting{512, 310, 1, 0}, Setting{54, 246, 0, 0}, Setting{1, 0, 0, 0},
                      Setting{2, 360, 1, 0}, Setting{8192, 310, 0, 0}, Setting{-7, 90, 0, 0}, Setting{0, 0, 1, 0},
                      Setting{2147483647, 12.5, 1, 0},
                      // A turn in a few counts, many turns a count, one turn for the whole range,
                      // the largest and the smallest period a view may hold, a negative hue.
                      Setting{256, 324, 0, 64}, Setting{512, 310, 1, 7}, Setting{8192, 310, 0, 1e-3},
                      Setting{100000, 0, 0, 2.5e4}, Setting{54, -725, 1, 33.5}, Setting{1, 0, 0, 3},
                      Setting{0, 0, 1, 5}, Setting{2147483647, 12.5, 1, 1}, Setting{4096, 90, 0, 1e15},
                      Setting{4096, 90, 0, std::numeric_limits<double>::denorm_min()}}) {
        auto want = [&](int32_t n, double r2) {
            return s.period > 0 ? cycleColor(n, r2, s.maxIter, s.hue, s.banding, s.period)
                                : escapeColor(n, r2, s.maxIter, s.hue, s.banding);
        };
        for (int32_t i = 0; i < kCount; ++i) {
            int32_t limit = s.maxIter > 0 ? s.maxIter : 5;
            n[i] = static_cast<int32_t>(rng() % static_cast<uint64_t>(std::min(limit, 100000) + 1));
            if (s.maxIter == 2147483647 && i % 2) n[i] = s.maxIter - 1 - static_cast<int32_t>(rng() % 3);
            switch (i % 8) {
            case 0: r2[i] = 4 + 60 * unit(rng); break;
            case 1: r2[i] = 1 + std::ldexp(unit(rng), -static_cast<int>(rng() % 54)); break;
            case 2: r2[i] = std::ldexp(1 + unit(rng), static_cast<int>(rng() % 2000) - 1000); break;
            case 3: r2[i] = std::nextafter(4.0, 5.0 * static_cast<double>(rng() % 2)); break;
            case 4: r2[i] = i % 16 == 4 ? 0.0 : (i % 32 == 12 ? kInf : kNaN); break;
            case 5: r2[i] = std::numeric_limits<double>::denorm_min() * static_cast<double>(rng() % 1000); break;
            default: r2[i] = 4 * unit(rng) * unit(rng) + 0.5; break;
            }
        }
        // Pairs of neighbouring doubles on either side of a colour change, found by bisection.
        for (int32_t i = 0; i + 1 < kCount / 4; i += 2) {
            // Every fourth pair just above 1, where the colour changes fastest.
            double lo = i % 8 == 0 ? 1 + std::ldexp(1 + unit(rng), -static_cast<int>(rng() % 50) - 2) : 1 + 40 * unit(rng);
            double hi = i % 8 == 0 ? lo + (lo - 1) : lo + unit(rng);
            uint32_t cLo = want(n[i], lo);
            if (cLo == want(n[i], hi)) continue;
            while (std::nextafter(lo, hi) < hi) {
                double mid = lo + (hi - lo) / 2;
                if (mid <= lo || mid >= hi) mid = std::nextafter(lo, hi);
                (want(n[i], mid) == cLo ? lo : hi) = mid;
            }
            r2[i] = lo;
            r2[i + 1] = hi;
            n[i + 1] = n[i];
        }
        for (FastKernelPath path : runnablePaths()) {
            setFastKernelPath(path);
            if (s.period > 0)
                colourCyclesFast(n.data(), r2.data(), kCount, s.maxIter, s.hue, s.banding, s.period, got.data());
            else
                colourEscapesFast(n.data(), r2.data(), kCount, s.maxIter, s.hue, s.banding, got.data());
            int bad = 0;
            for (int32_t i = 0; i < kCount && bad < 5; ++i) {
                uint32_t w = want(n[i], r2[i]);
                uint32_t have = got[3 * i] | got[3 * i + 1] << 8 | got[3 * i + 2] << 16;
                if (have != w) {
                    ++bad;
                    ADD_FAILURE() << fastKernelPathName(path) << ": n " << n[i] << " r2 " << r2[i] << " maxIter "
                                  << s.maxIter << " hue " << s.hue << " banding " << s.banding << " period "
                                  << s.period << ": " << std::hex << have << " instead of " << w;
                }
            }
        }
    }
}

// The colour table against escapeColor: at and beside every guard end of many counts' rows, at
// random points, and at colour changes found by bisection, which must all lie inside a guard.
// Every path's loop and the plain one must give escapeColor's bytes.
TEST(FastColouring, TableMatchesEscapeColorAtEveryStepAndRefusesWhatItCannotTake) {
    PathGuard guard;
    struct Setting {
        int32_t maxIter;
        double hue;
        int32_t banding;
        double r2Rest;
    };
    // Limits too low (more than 260 steps a count), too high, hues out of range, no range.
    for (Setting s : {Setting{8, 324, 0, 36}, Setting{65537, 0, 0, 36}, Setting{4096, 725, 0, 36},
                      Setting{4096, kNaN, 0, 36}, Setting{4096, 0, 0, 3.9}, Setting{0, 0, 1, 36}})
        EXPECT_EQ(fast::EscapeColourTable::build(s.maxIter, s.hue, s.banding, s.r2Rest), nullptr)
            << s.maxIter << " " << s.hue << " " << s.r2Rest;
    std::mt19937_64 rng(777);
    std::uniform_real_distribution<double> unit(0, 1);
    for (Setting s : {Setting{4096, 0, 0, 36}, Setting{8192, 310, 0, 36}, Setting{1024, 200, 1, 36},
                      Setting{65536, 359.5, 0, 36}, Setting{4096, -700, 0, 40}, Setting{3000, 720, 1, 30.25},
                      Setting{20, 90, 1, 36}, Setting{2048, 45, 0, 36}, Setting{1100, 0, 0, 36}, Setting{256, 324, 0, 36},
                      Setting{512, 310, 0, 30.7}, Setting{150, 33, 0, 36}}) {
        const auto table = fast::EscapeColourTable::build(s.maxIter, s.hue, s.banding, s.r2Rest);
        ASSERT_NE(table, nullptr) << s.maxIter << " " << s.hue;
        std::vector<int32_t> n;
        std::vector<double> r2;
        auto add = [&](int32_t count, double v) {
            n.push_back(count);
            r2.push_back(v);
        };
        // A count's guards: the row's, then its list's.
        auto guardsOf = [&](int32_t count) {
            const auto& row = table->rows()[count];
            std::vector<std::pair<double, double>> guards;
            for (int j = 0; j < 4; ++j) guards.push_back({row.lo[j], row.hi[j + 1]});
            if (row.more) {
                const auto& list = table->longs()[row.more - 1];
                for (uint32_t k = 0; k < list.size; ++k)
                    guards.push_back({table->longLo()[list.at + k], table->longHi()[list.at + k + 1]});
            }
            return guards;
        };
        auto inGuard = [&](int32_t count, double v) {
            for (auto [lo, hi] : guardsOf(count))
                if (v >= lo && v <= hi) return true;
            return v < 4;
        };
        for (int k = 0; k < 3000; ++k) {
            int32_t count = k < 4 ? k : (k < 8 ? s.maxIter - (k - 3) : static_cast<int32_t>(rng() % s.maxIter));
            for (auto [lo, hi] : guardsOf(count))
                for (double v : {lo, hi, 4.0}) {
                    if (!std::isfinite(v)) continue;
                    double below = v, above = v;
                    for (int u = 0; u < 3; ++u) {
                        below = std::nextafter(below, 0.0);
                        above = std::nextafter(above, kInf);
                        add(count, below);
                        add(count, above);
                    }
                    add(count, v);
                }
            add(count, 4 + 60 * unit(rng));
            add(count, count <= 1 ? std::ldexp(1 + unit(rng), 2 + static_cast<int>(rng() % 16)) : 4 + 32 * unit(rng));
            // A colour change between two random points, narrowed to neighbouring doubles.
            double lo = 4 + 32 * unit(rng) * unit(rng), hi = lo + unit(rng);
            uint32_t cLo = escapeColor(count, lo, s.maxIter, s.hue, s.banding);
            if (cLo != escapeColor(count, hi, s.maxIter, s.hue, s.banding)) {
                while (std::nextafter(lo, hi) < hi) {
                    double mid = lo + (hi - lo) / 2;
                    if (mid <= lo || mid >= hi) mid = std::nextafter(lo, hi);
                    (escapeColor(count, mid, s.maxIter, s.hue, s.banding) == cLo ? lo : hi) = mid;
                }
                EXPECT_TRUE(inGuard(count, lo) || inGuard(count, hi))
                    << "a colour change outside every guard: n " << count << " r2 " << lo << " maxIter " << s.maxIter;
                add(count, lo);
                add(count, hi);
            }
        }
        for (double v : {kNaN, kInf, 0.0, 3.999, 4.0, 1e300})
            for (int32_t count : {0, 1, 2, s.maxIter - 1, s.maxIter}) add(count, v);
        const int32_t total = static_cast<int32_t>(n.size());
        std::vector<uint8_t> got(3 * static_cast<size_t>(total));
        auto check = [&](const char* what) {
            int bad = 0;
            for (int32_t i = 0; i < total && bad < 5; ++i) {
                uint32_t w = escapeColor(n[i], r2[i], s.maxIter, s.hue, s.banding);
                uint32_t have = got[3 * i] | got[3 * i + 1] << 8 | got[3 * i + 2] << 16;
                if (have != w) {
                    ++bad;
                    ADD_FAILURE() << what << ": n " << n[i] << " r2 " << r2[i] << " maxIter " << s.maxIter << " hue "
                                  << s.hue << " banding " << s.banding << ": " << std::hex << have << " instead of " << w;
                }
            }
        };
        table->colour(n.data(), r2.data(), total, got.data());
        check("plain loop");
        for (FastKernelPath path : runnablePaths(false)) {
            setFastKernelPath(path);
            std::fill(got.begin(), got.end(), 0xAB);
            ASSERT_TRUE(colourEscapesByTable(n.data(), r2.data(), total, s.maxIter, s.hue, s.banding, s.r2Rest, got.data()));
            check(fastKernelPathName(path));
        }
    }
}
