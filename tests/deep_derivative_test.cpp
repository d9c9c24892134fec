// The deep engine's derivative against the MPFR oracle carrying it: frames in the distance
// colouring and the slope shading, at depths where the deltas are doubles (1e20, 1e50) and below
// them (1e300), agree with the oracle's on nearly every pixel; where doubles still resolve the
// view, with the double path's frames too.
#include <mpfr.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/colour.h"
#include "render/deep/deep_render.h"
#include "render/paint.h"
#include "test_frames.h"
#include "view/big_float_mpfr.h"

namespace {

struct ShadedView {
    const char* name;
    FractalMode mode;
    const char* x;  // the centre, plus the offsets below at full precision
    const char* y;
    const char* dx;
    const char* dy;
    const char* zoom;
    int32_t maxIter;
    const char* cRe = "0";
    const char* cIm = "0";
};

// Beside the Misiurewicz point i (0 -> i -> -1+i -> -i ...) the picture repeats at every depth,
// filaments and all; the Julia set of c = i holds -i. The 1e300 views' pixels are below the
// double range and start on the extended steps.
const ShadedView kViews[] = {
    {"misiurewicz-1e20", Mandelbrot, "0", "1", "3e-21", "2e-21", "1e20", 1500},
    // The antenna tip c = -2: orbits near |z| = 2 for hundreds of steps, long skips.
    {"antenna-tip-1e300", Mandelbrot, "-2", "0", "1e-300", "0", "1e300", 3000},
    {"misiurewicz-1e50", Mandelbrot, "0", "1", "3e-51", "2e-51", "1e50", 1500},
    {"misiurewicz-1e300", Mandelbrot, "0", "1", "3e-301", "2e-301", "1e300", 1500},
    {"julia-1e50", Julia, "0", "-1", "2e-51", "3e-51", "1e50", 1500, "0", "1"},
    {"julia-1e300", Julia, "0", "-1", "2e-301", "3e-301", "1e300", 1500, "0", "1"},
};

DeepRequest requestOf(const ShadedView& v, int32_t size) {
    DeepRequest r;
    r.mode = v.mode;
    EXPECT_TRUE(BigFloat::parse(v.zoom, 64, r.coords.zoom));
    const long bits = deepPrecisionBits(r.coords.zoom, size);
    BigFloat d;
    EXPECT_TRUE(BigFloat::parse(v.x, bits, r.coords.centerX));
    EXPECT_TRUE(BigFloat::parse(v.dx, bits, d));
    mpfr_add(r.coords.centerX.get(), r.coords.centerX.get(), d.get(), MPFR_RNDN);
    EXPECT_TRUE(BigFloat::parse(v.y, bits, r.coords.centerY));
    EXPECT_TRUE(BigFloat::parse(v.dy, bits, d));
    mpfr_add(r.coords.centerY.get(), r.coords.centerY.get(), d.get(), MPFR_RNDN);
    EXPECT_TRUE(BigFloat::parse(v.cRe, bits, r.coords.cRe));
    EXPECT_TRUE(BigFloat::parse(v.cIm, bits, r.coords.cIm));
    r.maxIter = v.maxIter;
    r.hue = 30;
    r.width = r.height = size;
    return r;
}

std::vector<uint8_t> frameOf(const DeepRequest& r, const DeepReference& ref, bool oracle) {
    TestFrame f(r.width, r.height);
    DeepControl c;
    c.oracle = oracle;
    renderDeep(r, ref, PaintRect{0, 0, r.width, r.height}, f.fb, c);
    return frameBytes(f.fb);
}

// The share of pixels whose colours are the same.
double samePixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t w, int32_t h) {
    const size_t stride = static_cast<size_t>(frameStride(w));
    size_t same = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * stride + 3 * static_cast<size_t>(x);
            same += a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2];
        }
    return static_cast<double>(same) / (static_cast<double>(w) * h);
}

}  // namespace

TEST(DeepDerivative, ShadedFramesAgreeWithTheOracleCarryingTheDerivative) {
    constexpr int32_t kSize = 40;
    struct Shading {
        const char* what;
        Colouring colouring;
        double slopes, angle;
    };
    const Shading shadings[] = {
        {"distance", Colouring::Distance, 0, 45},
        {"slopes", Colouring::Seed, 0.8, 120},
        {"cycling, distance and slopes", Colouring::Cycle, 0.5, 300},
    };
    for (const ShadedView& v : kViews) {
        DeepRequest r = requestOf(v, kSize);
        std::string error;
        auto ref = buildDeepReference(r, DeepControl{}, error);
        ASSERT_TRUE(ref) << v.name << ": " << error;
        const std::vector<uint8_t> seed = frameOf(r, *ref, false);
        for (const Shading& s : shadings) {
            r.colouring = s.colouring;
            r.colourPeriod = 40;
            r.slopes = s.slopes;
            r.slopeAngle = s.angle;
            const std::string what = std::string(v.name) + ", " + s.what;
            const std::vector<uint8_t> engine = frameOf(r, *ref, false);
            const double same = samePixels(engine, frameOf(r, *ref, true), kSize, kSize);
            std::printf("%-40s same as the oracle %.2f%%\n", what.c_str(), 100 * same);
            EXPECT_GE(same, 0.99) << what;
            // The shading shows.
            if (s.colouring != Colouring::Cycle) {
                EXPECT_LT(samePixels(engine, seed, kSize, kSize), 0.95) << what;
            }
        }
        r.colouring = Colouring::Seed;
        r.slopes = 0;
    }
}

// Where a double still resolves the pixels, the deep engine's shaded frames are the double
// path's but for a few pixels: the derivative there is the double kernels' own, in pixels.
TEST(DeepDerivative, ShadedFramesAgreeWithTheDoublePathWhereDoublesResolve) {
    struct Case {
        FractalMode mode;
        FractalParams p;
    };
    const Case cases[] = {
        {Mandelbrot, FractalParams{1e4, -0.743643887037158, 0.131825904205312, 0, 0, 0, 400}},
        {Julia, FractalParams{1e3, 0.3, 0.5, -0.8, 0.15912, 0, 600}},
    };
    for (const Case& c : cases) {
        ViewRecord v{c.mode, c.p, 0, 96, 61};
        v.colouring = Colouring::Distance;
        v.slopes = 0.6;
        v.slopeAngle = 30;
        TestFrame doubles(v.width, v.height);
        renderRect(RenderKernel::Plain, v, computePixelMapping(v.width, v.height, c.p.zoom),
                   PaintRect{0, 0, v.width, v.height}, doubles.fb);
        const DeepRequest r = deepRequestFor(v);
        std::string error;
        auto ref = buildDeepReference(r, DeepControl{}, error);
        ASSERT_TRUE(ref) << error;
        const double same = samePixels(frameOf(r, *ref, false), frameBytes(doubles.fb), v.width, v.height);
        std::printf("%s 1e%.0f: same as the double path %.2f%%\n", c.mode == Julia ? "julia" : "mandelbrot",
                    std::log10(c.p.zoom), 100 * same);
        EXPECT_GE(same, 0.99);
    }
}
