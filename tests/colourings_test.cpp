// The colourings past the seed and cycling ones: whole frames of every kernel against plain
// reference computations written out here, over a table of views, and their view text.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/colour.h"
#include "render/kernels.h"
#include "render/kernels_fast.h"
#include "render/kernels_fast_seam.h"
#include "render/paint.h"
#include "test_frames.h"

namespace {

// Draws the view in one rectangle covering the whole frame, on a buffer of its own, so the frames
// being compared share no pixels. The returned bytes are those of the whole buffer, row padding
// included.
std::vector<uint8_t> render(RenderKernel kernel, const ViewRecord& v) {
    TestFrame f(v.width, v.height);
    PixelMapping m = computePixelMapping(v.width, v.height, v.params.zoom);
    renderRect(kernel, v, m, PaintRect{0, 0, v.width, v.height}, f.fb);
    return frameBytes(f.fb);
}

// The first pixel where two frames differ, or -1.
long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Frames of different sizes count as differing at pixel 0, so the caller sees a failure and
    // the loop below never reads past the shorter one.
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i / 3);
    return -1;
}

// Every kernel path's frame of v equals want.
void expectEveryPath(const ViewRecord& v, const std::vector<uint8_t>& want) {
    EXPECT_EQ(firstDifference(render(RenderKernel::Plain, v), want), -1) << "plain " << formatViewText(v);
    // The path is a global setting that steers the fast kernel, so the same view is drawn again
    // under each one. The checks are EXPECT, not ASSERT: a mismatch must not leave the function
    // before Auto is restored, or later tests would run on a forced path.
    for (FastKernelPath path : {FastKernelPath::Avx2, FastKernelPath::Sse2, FastKernelPath::Scalar}) {
        setFastKernelPath(path);
        EXPECT_EQ(firstDifference(render(RenderKernel::Fast, v), want), -1)
            << fastKernelPathName(path) << " " << formatViewText(v);
    }
    setFastKernelPath(FastKernelPath::Auto);
}

// Newton's method for z^3 - 1 from the pixel's point, as the kernel's steps are defined, then
// the root by the side of the last z and its family shaded by the count.
std::vector<uint8_t> referenceRoots(const ViewRecord& v) {
    TestFrame f(v.width, v.height);
    const FractalParams& p = v.params;
    PixelMapping m = computePixelMapping(v.width, v.height, p.zoom);
    // Indexed by root: 0 is the real root 1, 1 the root above the real axis (positive imaginary
    // part), 2 the one below. rootColor is held to the same order further down.
    const uint32_t family[3] = {0xF2B231, 0x2CB5A6, 0xC4468F};
    for (int32_t y = 0; y < v.height; ++y)
        for (int32_t x = 0; x < v.width; ++x) {
            // One rounding for scale times offset plus centre. The Newton frames must match byte
            // for byte, so the starting point has to agree to the last bit.
            double zx = std::fma(m.pixelScale, x - m.halfWidth, p.centerX);
            double zy = std::fma(m.pixelScale, y - m.halfHeight, p.centerY);
            int32_t n = 0;
            while (n < p.maxIter) {
                double x2 = zx * zx, y2 = zy * zy;
                // The real and imaginary parts of z^3; below, a + bi is the derivative 3z^2 and D
                // its squared length.
                double re3 = zx * x2 - 3 * zx * y2, im3 = 3 * x2 * zy - zy * y2;
                double d = x2 - y2, a = 3 * d, b = 6 * zx * zy;
                double D = b * b + 9 * (d * d);
                // True for zero and for NaN, so the division below never sees them. At z = 0 the
                // derivative vanishes: the loop ends with n unchanged, and the pixel takes root 0.
                if (!(D < 0 || D > 0)) break;
                double rD = 1 / D;
                // (z^3 - 1) / 3z^2, done by multiplying with the conjugate a - bi and dividing by
                // D.
                double nzx = zx - rD * (a * (re3 - 1) + b * im3);
                double nzy = zy - rD * (a * im3 - b * (re3 - 1));
                double s = std::sqrt((nzx - zx) * (nzx - zx) + (nzy - zy) * (nzy - zy));
                zx = nzx;
                zy = nzy;
                // z is already updated, so the root is chosen from the newest point, but this last
                // short step is not counted. Starting exactly on a root gives a step of 0 and n =
                // 0, the full colour. The negated test also stops on NaN.
                if (!(s >= 0.01)) break;
                ++n;
            }
            uint32_t c = 0;
            // A limit of 0 leaves n equal to it, so every pixel is black. With a negative limit
            // the loop never runs and n = 0 differs from it, so every pixel gets the full colour
            // of the side it starts on.
            if (n != p.maxIter) {
                const uint32_t base = family[zx >= 0 ? 0 : zy >= 0 ? 1 : 2];
                // Falls from 1 towards 0.25 as the count nears the limit: 4 steps of 5 give 1 -
                // 0.6 = 0.4, so a channel of 242 becomes 97.
                const double shade = n > 0 ? 1 - 0.75 * n / p.maxIter : 1;
                for (int shift = 16; shift >= 0; shift -= 8)
                    c |= static_cast<uint32_t>(std::lround((base >> shift & 0xFF) * shade)) << shift;
            }
            putPixel(frameRow(f.fb, y) + 3 * static_cast<size_t>(x), c);
        }
    return frameBytes(f.fb);
}

// Julia or Mandelbrot with dz carried beside z (2 z dz, plus 1 for Mandelbrot), the seed or
// cycling colour at the escape, then the distance estimate's and the light's shades.
std::vector<uint8_t> referenceShaded(const ViewRecord& v, double period) {
    TestFrame f(v.width, v.height);
    const FractalParams& p = v.params;
    PixelMapping m = computePixelMapping(v.width, v.height, p.zoom);
    const double a = v.slopeAngle * 3.14159265358979323846 / 180;
    // The angle turns anticlockwise from the right of the screen. Rows grow downwards, hence the
    // minus: 90 degrees gives (0, -1), light from the top.
    const double lx = std::cos(a), ly = -std::sin(a);
    for (int32_t y = 0; y < v.height; ++y) {
        for (int32_t x = 0; x < v.width; ++x) {
            const double re = std::fma(m.pixelScale, x - m.halfWidth, p.centerX);
            const double im = std::fma(m.pixelScale, y - m.halfHeight, p.centerY);
            const bool mandel = v.mode == Mandelbrot;
            // The derivative is taken by the pixel's point. In Mandelbrot that point is c, so z
            // and dz both start at 0; in Julia it is the first z, so dz starts at 1.
            double zr = mandel ? 0 : re, zi = mandel ? 0 : im, dr = mandel ? 0 : 1, di = 0;
            const double cr = mandel ? re : p.cRe, ci = mandel ? im : p.cIm;
            int32_t n = 0;
            // A Julia point already at |z| >= 2 keeps n = 0 and its starting z and dz.
            if (mandel || !(zr * zr + zi * zi >= 4))
                while (n < p.maxIter) {
                    // Uses the z from before this step, so the new values wait in temporaries
                    // until all four are ready. Updating z first would give the derivative of a
                    // different orbit.
                    const double ndr = 2 * (zr * dr - zi * di) + (mandel ? 1 : 0);
                    const double ndi = 2 * (zr * di + zi * dr);
                    const double nzr = (zr * zr - zi * zi) + cr;
                    const double nzi = (zr + zr) * zi + ci;
                    dr = ndr, di = ndi, zr = nzr, zi = nzi;
                    // Counted before the escape test, so a point that escapes on the very last
                    // allowed step still has n equal to the limit and is black.
                    ++n;
                    if (zr * zr + zi * zi >= 4) break;
                }
            const double r2 = zr * zr + zi * zi;
            uint32_t c = 0;
            if (n != p.maxIter) {
                const ColourParams cp{p.hue, v.banding};
                c = period > 0 ? cycleColor(n, r2, p.maxIter, cp, period) : escapeColor(n, r2, p.maxIter, cp);
                double shade = 1;
                const double dabs = std::hypot(dr, di);
                if (v.colouring == Colouring::Distance) {
                    // |z| ln|z| / |dz| is a length in the plane; dividing by the pixel scale turns
                    // it into pixels.
                    const double px = std::sqrt(r2) * std::log(std::sqrt(r2)) / dabs / m.pixelScale;
                    // Full brightness from 2 pixels out, linear below that (half a pixel gives
                    // 0.25), black at 0 or less. NaN, as from z = 0, counts as far away.
                    shade = px >= 2 || std::isnan(px) ? 1 : px > 0 ? px / 2 : 0;
                }
                if (v.slopes != 0) {
                    // z times the conjugate of dz points the same way as z / dz, since the two
                    // differ only by the positive factor |dz|^2, and needs no division.
                    const double ux = zr * dr + zi * di, uy = zi * dr - zr * di, len = std::hypot(ux, uy);
                    // The dot product with the unit light vector lies in -1 to 1, so the factor
                    // runs from 1 - slopes to 1 + slopes. A zero, infinite or NaN length has no
                    // usable direction and leaves the shade alone.
                    if (len > 0 && std::isfinite(len)) shade *= 1 + v.slopes * (ux * lx + uy * ly) / len;
                }
                uint32_t out = 0;
                for (int shift = 16; shift >= 0; shift -= 8) {
                    // Slopes can push the shade up to 2, so a channel has to be clamped: 200 at
                    // 1.5 would be 300 and is cut to 255, not carried into the next channel.
                    const long ch = std::lround((c >> shift & 0xFF) * shade);
                    out |= static_cast<uint32_t>(ch < 0 ? 0 : ch > 255 ? 255 : ch) << shift;
                }
                c = out;
            }
            putPixel(frameRow(f.fb, y) + 3 * static_cast<size_t>(x), c);
        }
        // The comparison walks the whole buffer, so the padding after the last pixel needs a fixed
        // value too.
        std::memset(frameRow(f.fb, y) + 3 * static_cast<size_t>(v.width), 0,
                    static_cast<size_t>(f.fb.stride) - 3 * static_cast<size_t>(v.width));
    }
    return frameBytes(f.fb);
}

// The pixels where two frames differ, at most one channel step apart: the reference's own
// roundings (hypot, log of the root, the angle in radians) may move a product across a half.
size_t pixelsApart(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int& widest) {
    size_t apart = 0;
    widest = 0;
    for (size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3) {
        int d = 0;
        for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(a[i + k] - b[i + k]));
        widest = std::max(widest, d);
        apart += d > 0;
    }
    return apart;
}

}  // namespace

TEST(ShadedColourings, EveryKernelGivesTheSameFrameAndItIsTheReferences) {
    FractalParams seahorse = kMandelbrotStart;
    seahorse.zoom = 3e4;
    seahorse.centerX = -0.743643887037151;
    seahorse.centerY = 0.131825904205330;
    seahorse.maxIter = 1500;
    FractalParams julia = kJuliaStart;
    julia.hue = -47;
    FractalParams few = kMandelbrotStart, negative = kJuliaStart;
    few.maxIter = 3;
    // No step is ever taken and n = 0 is not the limit, so even points that never escaped are
    // coloured, many with |z| below 1, where the logarithm is negative.
    negative.maxIter = -2;
    struct Case {
        FractalMode mode;
        FractalParams p;
        int32_t banding;
        Colouring colouring;
        double period, slopes, angle;
    };
    const Case cases[] = {
        {Mandelbrot, kMandelbrotStart, 0, Colouring::Distance, 0, 0, 45},
        {Mandelbrot, seahorse, 0, Colouring::Distance, 0, 0, 45},
        {Mandelbrot, seahorse, 1, Colouring::Distance, 0, 0.7, 137},
        {Mandelbrot, seahorse, 0, Colouring::Seed, 0, 1, 90},
        {Mandelbrot, seahorse, 0, Colouring::Cycle, 37.5, 0.5, -45},
        {Mandelbrot, seahorse, 0, Colouring::Cycle, kAutoColourPeriod, 0.5, 0},
        {Julia, kJuliaStart, 0, Colouring::Distance, 0, 0, 45},
        {Julia, julia, 1, Colouring::Seed, 0, 0.4, 180},
        {Julia, julia, 0, Colouring::Distance, 0, 1, 270},
        {Mandelbrot, few, 0, Colouring::Distance, 0, 0.3, 10},
        {Julia, negative, 0, Colouring::Distance, 0, 0.3, 10},
    };
    for (const Case& c : cases) {
        // 97 is one more than a multiple of 4 and of 8, so rows do not divide evenly into vectors.
        ViewRecord v{c.mode, c.p, c.banding, 97, 61};
        v.colouring = c.colouring;
        v.colourPeriod = c.period;
        v.slopes = c.slopes;
        v.slopeAngle = c.angle;
        TestFrame f(v.width, v.height);
        // Filled by the plain render and handed to the reference, which cannot work out an
        // automatic period itself. The reference takes a value above 0 as cycling and 0 as the
        // seed colours.
        double period = 0;
        renderRect(RenderKernel::Plain, v, computePixelMapping(v.width, v.height, v.params.zoom),
                   PaintRect{0, 0, v.width, v.height}, f.fb, &period);
        const std::vector<uint8_t> plain = frameBytes(f.fb);
        expectEveryPath(v, plain);
        int widest = 0;
        const size_t apart = pixelsApart(plain, referenceShaded(v, period), widest);
        EXPECT_LE(widest, 1) << formatViewText(v);
        // At most one pixel in a hundred: about 59 of the 97 x 61.
        EXPECT_LE(apart, plain.size() / 3 / 100) << formatViewText(v);
        // The shading shows: not the seed frame of the view.
        ViewRecord seed = v;
        // Takes away only the shading: cycling views keep their cycling colours, so a difference
        // must come from the slopes.
        seed.colouring = c.colouring == Colouring::Distance ? Colouring::Seed : c.colouring;
        seed.slopes = 0;
        if (c.p.maxIter > 3) {
            EXPECT_NE(render(RenderKernel::Plain, seed), plain) << formatViewText(v);
        }
    }
}

TEST(ShadedColourings, TheShadesOnWorkedValues) {
    DerivativeShading s;
    s.distance = true;
    s.pixelScale = 0.5;
    // |z| = 4, |dz| = 8: 4 ln 4 / 8 = 0.693 units, 1.386 pixels: shade 0.693.
    EXPECT_DOUBLE_EQ(derivativeShade(s, 4, 0, 8, 0), std::log(4.0) / 2);
    // 4 ln 4 / 1 = 5.55 units, or 11.1 pixels, well past the 2 where the shade reaches 1.
    EXPECT_EQ(derivativeShade(s, 4, 0, 1, 0), 1.0);       // far from the set
    EXPECT_EQ(derivativeShade(s, 4, 0, HUGE_VAL, 0), 0);  // a derivative past the doubles: on the set
    s.distance = false;
    s.slopes = 0.5;
    s.lightX = 0;
    s.lightY = -1;  // from the top of the screen
    EXPECT_EQ(derivativeShade(s, 0, -3, 1, 0), 1.5);  // z / dz points up the screen: lit
    EXPECT_EQ(derivativeShade(s, 0, 3, 1, 0), 0.5);
    EXPECT_EQ(derivativeShade(s, 3, 0, 1, 0), 1.0);
    EXPECT_EQ(derivativeShade(s, 3, 0, 0, 0), 1.0);  // no direction
    EXPECT_EQ(shadeColor(0x804020, 0.5), 0x402010u);
    // 128 x 2.5 = 320 is clamped to 255, while 64 and 32 become 160 and 80.
    EXPECT_EQ(shadeColor(0x804020, 2.5), 0xFFA050u);
    EXPECT_EQ(shadeColor(0x804020, -1), 0u);
    ViewRecord v{Mandelbrot, kMandelbrotStart, 0, 8, 8};
    // Quarter turns must give exactly 0 or 1 in size. The cosine of 90 degrees in radians comes
    // out near 6e-17, so the expected values are rounded.
    for (double a : {0.0, 90.0, 180.0, 270.0, -90.0, 360.0}) {
        v.slopeAngle = a;
        const DerivativeShading q = derivativeShadingOf(v, 1);
        EXPECT_EQ(q.lightX, std::round(std::cos(a * 3.14159265358979323846 / 180))) << a;
        EXPECT_EQ(q.lightY, -std::round(std::sin(a * 3.14159265358979323846 / 180))) << a;
    }
}

TEST(RootsColouring, EveryKernelMatchesThePlainReference) {
    FractalParams near = kNewtonStart;
    near.zoom = 0.3;
    FractalParams offCentre = near;
    offCentre.zoom = 40;
    offCentre.centerX = -0.5;
    offCentre.centerY = 0.2887;
    // referenceRoots reads neither hue nor banding, so this view and the banded ones also check
    // that the two leave the root colours unchanged.
    offCentre.hue = 17;
    FractalParams few = near, none = near, negative = near;
    few.maxIter = 5;
    none.maxIter = 0;
    negative.maxIter = -3;
    struct Case {
        FractalParams p;
        int32_t banding;
    };
    for (const Case& c : {Case{kNewtonStart, 0}, Case{near, 0}, Case{near, 1}, Case{offCentre, 0}, Case{few, 0},
                          Case{none, 0}, Case{negative, 1}}) {
        ViewRecord v{Newton, c.p, c.banding, 96, 54};
        v.colouring = Colouring::Roots;
        const std::vector<uint8_t> want = referenceRoots(v);
        expectEveryPath(v, want);
    }
}

TEST(RootsColouring, EachRootHasItsFamilyAndTheSeedStaysTheDefault) {
    // Near each root the method settles at once: the family's brightest colour.
    EXPECT_EQ(rootColor(newtonRoot(1, 0), 0, 54), 0xF2B231u);
    EXPECT_EQ(rootColor(newtonRoot(-0.5, 0.866), 0, 54), 0x2CB5A6u);
    EXPECT_EQ(rootColor(newtonRoot(-0.5, -0.866), 0, 54), 0xC4468Fu);
    EXPECT_EQ(rootColor(0, 54, 54), 0u);
    // Half way to the limit: 1 - 0.375 of each channel, rounded to nearest.
    EXPECT_EQ(rootColor(0, 27, 54), 0x976F1Fu);
    ViewRecord v{Newton, kNewtonStart, 0, 64, 36};
    const std::vector<uint8_t> seed = render(RenderKernel::Fast, v);
    v.colouring = Colouring::Roots;
    EXPECT_NE(render(RenderKernel::Fast, v), seed);
}

TEST(Colourings, ViewTextNamesThemAndRefusesThemOnOtherFractals) {
    ViewRecord v{Newton, kNewtonStart, 0, 64, 36};
    v.colouring = Colouring::Roots;
    const std::string text = formatViewText(v);
    // 16 is the length of the expected tail, so this also requires the colouring to come last in
    // the text.
    EXPECT_EQ(text.substr(text.size() - 16), " colouring=roots");
    ViewRecord back;
    ASSERT_EQ(parseViewText(text, back), "");
    EXPECT_EQ(back.colouring, Colouring::Roots);
    ViewRecord julia{Julia, kJuliaStart, 0, 64, 36};
    ViewRecord r;
    EXPECT_EQ(parseViewText(formatViewText(julia) + " colouring=roots", r), "colouring roots is not for the julia fractal");
    // Cuts the five letters of "roots" and keeps the key with its equals sign.
    EXPECT_EQ(parseViewText(text.substr(0, text.size() - 5) + "rooty", r), "unknown colouring 'rooty'");

    julia.colouring = Colouring::Distance;
    julia.slopes = 0.75;
    julia.slopeAngle = -30;
    const std::string shaded = formatViewText(julia);
    EXPECT_EQ(shaded.substr(shaded.find(" colouring")), " colouring=distance slopes=0.75 slopeAngle=-30");
    ASSERT_EQ(parseViewText(shaded, r), "");
    EXPECT_EQ(r.colouring, Colouring::Distance);
    EXPECT_EQ(r.slopes, 0.75);
    EXPECT_EQ(r.slopeAngle, -30);
    // With slopes at 0 neither key is written, which gives the table below a text to append to
    // without creating duplicates.
    const std::string plainText = formatViewText(ViewRecord{Julia, kJuliaStart, 0, 64, 36});
    EXPECT_EQ(plainText.find("slope"), std::string::npos);
    const std::pair<std::string, std::string> bad[] = {
        {" slopes=1.5", "slopes must be a number from 0 to 1: '1.5'"},
        {" slopes=-0.1", "slopes must be a number from 0 to 1: '-0.1'"},
        {" slopes=nan", "slopes must be a number from 0 to 1: 'nan'"},
        {" slopes=0.5 slopeAngle=400", "slopeAngle must be a number of degrees from -360 to 360: '400'"},
        {" slopeAngle=30", "slopeAngle given without slopes"},
        {" slopes=0.5 slopes=0.5", "slopes given twice"},
        {" colouring=distance", ""},
    };
    // An empty reason means the text is accepted, as in the last row; the other rows must give
    // exactly their message.
    for (const auto& [tail, why] : bad) EXPECT_EQ(parseViewText(plainText + tail, r), why) << tail;
    ViewRecord newton{Newton, kNewtonStart, 0, 64, 36};
    EXPECT_EQ(parseViewText(formatViewText(newton) + " slopes=0.5", r), "slopes are not for the newton fractal");
    EXPECT_EQ(parseViewText(formatViewText(newton) + " colouring=distance", r),
              "colouring distance is not for the newton fractal");
}
