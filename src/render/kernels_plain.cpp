// The plain kernels: one pixel at a time, the iteration steps as plain operations in order.
#include <cmath>
#include <cstring>

#include "render/colour.h"
#include "render/deep/newton_step.h"
#include "render/kernels.h"
#include "render/pixel_steps.h"
#include "render/worker_pool.h"

namespace {

// Row loop shared by the kernels; pixel(x, y, out) writes one pixel and returns its steps.
template <class PixelFn>
uint64_t forEachRow(const PaintRect& r, FrameBuffer& fb, bool zeroTail, PixelFn pixel) {
    // Rows may run at the same time, so a row adds its steps in its own local and returns the sum.
    // The pixel function must therefore write nothing but the three bytes it is given.
    return parallelRows(r.top, r.bottom, [&](int32_t y, int32_t) -> uint64_t {
        uint64_t steps = 0;
        uint8_t* row = frameRow(fb, y);
        // x is a frame column, not an offset into the rectangle: x = 10 writes at byte 30 of the
        // row. Nothing is clipped here, so the rectangle must already lie inside the frame.
        for (int32_t x = r.left; x < r.right; ++x) steps += pixel(x, y, row + 3 * static_cast<size_t>(x));
        if (zeroTail) {
            // The tail starts after the full frame width, even when the rectangle ends earlier. A
            // width of 5 with a stride of 16 uses 15 bytes and clears one. The stride must be at
            // least 3 * width, or the unsigned subtraction below wraps.
            size_t used = 3 * static_cast<size_t>(fb.width);
            std::memset(row + used, 0, static_cast<size_t>(fb.stride) - used);
        }
        return steps;
    });
}

// Newton's steps from pixel (x, y) until the method settles; r2 = |z|^2 where it stopped, and z
// itself into zOut when asked.
int32_t newtonSteps(const FractalParams& p, const PixelMapping& m, int32_t x, int32_t y, double& r2,
                    double* zOut = nullptr) {
    double zx = pixelRe(p, m, x);
    double zy = pixelIm(p, m, y);
    int32_t n = 0;
    newton::Temps<double> w;
    while (n < p.maxIter) {
        double dx, dy;
        // Zero or NaN D: no step can be taken.
        if (!newton::step(zx, zy, dx, dy, w)) break;
        // Settled (or NaN); the settling step is not counted.
        if (!(std::sqrt(dx * dx + dy * dy) >= 0.01)) break;
        // Only steps at least 0.01 long get here: (0.03, 0.04) has length 0.05 and counts, (0.003,
        // 0.004) has 0.005 and ends the loop. A pixel that settles at once returns 0, and n ==
        // maxIter means it did not settle within the limit.
        ++n;
    }
    // Set after the loop so that every way out fills r2, also when maxIter is 0 and z is still the
    // pixel's own point.
    r2 = zx * zx + zy * zy;
    if (zOut) zOut[0] = zx, zOut[1] = zy;
    return n;
}

}  // namespace

namespace {

uint64_t juliaPlain(const FractalParams& p, const PixelMapping& m, const PaintRect& r, FrameBuffer& fb,
                    const ColourParams& c) {
    return forEachRow(r, fb, true, [&](int32_t x, int32_t y, uint8_t* out) -> uint64_t {
        double r2;
        int32_t n = juliaSteps(pixelRe(p, m, x), pixelIm(p, m, y), p.cRe, p.cIm, p.maxIter, r2);
        putPixel(out, escapeColor(n, r2, p.maxIter, c));
        return static_cast<uint64_t>(n);
    });
}

uint64_t mandelbrotPlain(const FractalParams& p, const PixelMapping& m, const PaintRect& r, FrameBuffer& fb,
                         const ColourParams& c) {
    return forEachRow(r, fb, true, [&](int32_t x, int32_t y, uint8_t* out) -> uint64_t {
        double r2;
        int32_t n = mandelbrotSteps(pixelRe(p, m, x), pixelIm(p, m, y), p.maxIter, r2);
        putPixel(out, escapeColor(n, r2, p.maxIter, c));
        return static_cast<uint64_t>(n);
    });
}

uint64_t newtonPlain(const FractalParams& p, const PixelMapping& m, const PaintRect& r, FrameBuffer& fb,
                     const ColourParams& c) {
    // Unlike Julia and Mandelbrot, Newton leaves the bytes after the row's pixels as they were.
    return forEachRow(r, fb, false, [&](int32_t x, int32_t y, uint8_t* out) -> uint64_t {
        double r2;
        int32_t n = newtonSteps(p, m, x, y, r2);
        if (n == p.maxIter) {
            putPixel(out, 0);
        } else {
            putPixel(out, escapeColor(n, r2, p.maxIter, c));
        }
        return static_cast<uint64_t>(n);
    });
}

}  // namespace

// Colours by where z ended, with the count as a second input. A pixel that used all its steps also
// goes through rootColor, whereas newtonPlain paints it 0 itself.
uint64_t renderNewtonRoots(const FractalParams& p, const PixelMapping& m, const PaintRect& r, FrameBuffer& fb) {
    return forEachRow(r, fb, false, [&](int32_t x, int32_t y, uint8_t* out) -> uint64_t {
        double r2, z[2];
        const int32_t n = newtonSteps(p, m, x, y, r2, z);
        putPixel(out, rootColor(newtonRoot(z[0], z[1]), n, p.maxIter));
        return static_cast<uint64_t>(n);
    });
}

namespace {

// One pixel of renderShaded: its colour, and its steps into n.
uint32_t shadedPixel(FractalMode mode, const FractalParams& p, const PixelMapping& m, int32_t x, int32_t y,
                     const ColourParams& c, const DerivativeShading& s, double period, int32_t& steps) {
    double r2, zd[kDerivativeValues];
    const int32_t n = derivativeSteps(mode != Mandelbrot, pixelRe(p, m, x), pixelIm(p, m, y), p.cRe, p.cIm, p.maxIter,
                                      r2, zd);
    // Stored before the early return below, so pixels that use all maxIter steps still count
    // towards the total.
    steps = n;
    if (n == p.maxIter) return 0;
    // A period of 0 selects the escape colours; callers pass that when the colouring does not
    // cycle. The slope or distance shade then goes over whichever base was chosen.
    const uint32_t base = period > 0 ? cycleColor(n, r2, p.maxIter, c, period) : escapeColor(n, r2, p.maxIter, c);
    return shadeColor(base, derivativeShade(s, zd[0], zd[1], zd[2], zd[3]));
}

}  // namespace

uint64_t renderShaded(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                      FrameBuffer& fb, const ColourParams& c, const DerivativeShading& s, double period) {
    return forEachRow(r, fb, true, [&](int32_t x, int32_t y, uint8_t* out) -> uint64_t {
        // Left unset because shadedPixel fills it on both of its return paths; it must be read
        // only after that call.
        int32_t n;
        putPixel(out, shadedPixel(mode, p, m, x, y, c, s, period, n));
        return static_cast<uint64_t>(n);
    });
}

uint64_t plainDerivativeCounts(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                               int32_t* n, double* r2, double* zd) {
    const size_t w = static_cast<size_t>(r.right - r.left);
    return parallelRows(r.top, r.bottom, [&](int32_t y, int32_t) -> uint64_t {
        uint64_t steps = 0;
        // The arrays are packed by rectangle, not by frame. With left 10, right 14 and top 20,
        // pixel (12, 21) has w = 4, row = 4 and i = 6, and its derivative values start at 6 *
        // kDerivativeValues. Rows fill separate ranges, so they need no lock.
        const size_t row = static_cast<size_t>(y - r.top) * w;
        for (int32_t x = r.left; x < r.right; ++x) {
            const size_t i = row + static_cast<size_t>(x - r.left);
            n[i] = derivativeSteps(mode != Mandelbrot, pixelRe(p, m, x), pixelIm(p, m, y), p.cRe, p.cIm, p.maxIter, r2[i],
                                   zd + kDerivativeValues * i);
            steps += static_cast<uint64_t>(n[i]);
        }
        return steps;
    });
}

uint64_t renderJulia(const FractalParams& p, const PixelMapping& m, const PaintRect& r, FrameBuffer& fb,
                     int32_t banding) {
    // Ring and segments are not given here and keep the defaults of ColourParams.
    return juliaPlain(p, m, r, fb, ColourParams{p.hue, banding});
}

uint64_t renderMandelbrot(const FractalParams& p, const PixelMapping& m, const PaintRect& r, FrameBuffer& fb,
                          int32_t banding) {
    return mandelbrotPlain(p, m, r, fb, ColourParams{p.hue, banding});
}

uint64_t renderNewton(const FractalParams& p, const PixelMapping& m, const PaintRect& r, FrameBuffer& fb,
                      int32_t banding) {
    return newtonPlain(p, m, r, fb, ColourParams{p.hue, banding});
}

uint64_t renderPlain(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                     FrameBuffer& fb, int32_t banding) {
    // The ColourParams argument picks the other overload, so this does not call itself.
    return renderPlain(mode, p, m, r, fb, ColourParams{p.hue, banding});
}

uint64_t renderPlain(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                     FrameBuffer& fb, const ColourParams& c) {
    switch (mode) {
    case Mandelbrot: return mandelbrotPlain(p, m, r, fb, c);
    case Newton: return newtonPlain(p, m, r, fb, c);
    // Any mode other than Mandelbrot and Newton is drawn as Julia; plainCount falls back the same
    // way, which keeps counts and colours in step.
    default: return juliaPlain(p, m, r, fb, c);
    }
}

int32_t plainCount(FractalMode mode, const FractalParams& p, const PixelMapping& m, int32_t x, int32_t y, double& r2) {
    if (mode == Mandelbrot) return mandelbrotSteps(pixelRe(p, m, x), pixelIm(p, m, y), p.maxIter, r2);
    if (mode == Newton) return newtonSteps(p, m, x, y, r2);
    return juliaSteps(pixelRe(p, m, x), pixelIm(p, m, y), p.cRe, p.cIm, p.maxIter, r2);
}

// Counts without colouring, for callers that need the whole rectangle's counts before choosing a
// colour. n and r2 must hold at least width times height entries of the rectangle; padding beyond
// that is not touched.
uint64_t plainCounts(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r, int32_t* n,
                     double* r2) {
    const size_t w = static_cast<size_t>(r.right - r.left);
    return parallelRows(r.top, r.bottom, [&](int32_t y, int32_t) -> uint64_t {
        uint64_t steps = 0;
        const size_t row = static_cast<size_t>(y - r.top) * w;
        for (int32_t x = r.left; x < r.right; ++x) {
            const size_t i = row + static_cast<size_t>(x - r.left);
            // r2[i] is passed by reference, so plainCount writes |z|^2 straight into the caller's
            // array.
            n[i] = plainCount(mode, p, m, x, y, r2[i]);
            steps += static_cast<uint64_t>(n[i]);
        }
        return steps;
    });
}
