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
    return parallelRows(r.top, r.bottom, [&](int32_t y, int32_t) -> uint64_t {
        uint64_t steps = 0;
        uint8_t* row = frameRow(fb, y);
        for (int32_t x = r.left; x < r.right; ++x) steps += pixel(x, y, row + 3 * static_cast<size_t>(x));
        if (zeroTail) {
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
        ++n;
    }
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
    const bool mandelbrot = mode == Mandelbrot;
    {
        const double re = pixelRe(p, m, x), im = pixelIm(p, m, y);
        double r2, z[2] = {re, im}, d[2] = {1, 0};
        int32_t n = 0;
        if (mandelbrot) {
            n = escapeStepsDerivative(0, 0, re, im, 0, 0, 1, p.maxIter, r2, z, d);
        } else {
            // A start already out takes no step, as juliaSteps.
            r2 = re * re + im * im;
            if (!(r2 >= 4)) n = escapeStepsDerivative(re, im, p.cRe, p.cIm, 1, 0, 0, p.maxIter, r2, z, d);
        }
        steps = n;
        if (n == p.maxIter) return 0;
        const uint32_t base = period > 0 ? cycleColor(n, r2, p.maxIter, c, period) : escapeColor(n, r2, p.maxIter, c);
        return shadeColor(base, derivativeShade(s, z[0], z[1], d[0], d[1]));
    }
}

}  // namespace

namespace {

// renderShaded's steps for a group, in plain code: every lane steps, and keeps the step only
// while its count lasts.
void derivativeStepsPlain(DerivativeGroup& g) {
    for (int32_t k = 0; k < g.most; ++k) {
        const double step = k;
        for (int l = 0; l < 8; ++l) {
            if (!(step < g.left[l])) continue;
            const double zr = g.zr[l], zi = g.zi[l], dr = g.dr[l], di = g.di[l];
            g.dr[l] = 2 * (zr * dr - zi * di) + g.plus;
            g.di[l] = 2 * (zr * di + zi * dr);
            g.zr[l] = (zr * zr - zi * zi) + g.cr[l];
            g.zi[l] = (zr + zr) * zi + g.ci[l];
        }
    }
}

// Pixels xs[0..count) of row y, escaped with counts ns, iterated again with the derivative
// side by side: each runs exactly its count of renderShaded's steps (the plain steps escape
// there), so its z, dz and colour are shadedPixel's, while the independent chains overlap.
void shadeEscapedPixels(FractalMode mode, const FractalParams& p, const PixelMapping& m, int32_t y, const int32_t* xs,
                        const int32_t* ns, int count, const DerivativeShading& s, uint8_t* row,
                        DerivativeStepsFn steps) {
    DerivativeGroup g{};
    const bool mandelbrot = mode == Mandelbrot;
    g.plus = mandelbrot ? 1 : 0;
    const double im = pixelIm(p, m, y);
    g.most = 0;
    for (int l = 0; l < count; ++l) {
        const double re = pixelRe(p, m, xs[l]);
        g.zr[l] = mandelbrot ? 0 : re;
        g.zi[l] = mandelbrot ? 0 : im;
        g.dr[l] = mandelbrot ? 0 : 1;
        g.cr[l] = mandelbrot ? re : p.cRe;
        g.ci[l] = mandelbrot ? im : p.cIm;
        g.left[l] = ns[l];
        g.most = ns[l] > g.most ? ns[l] : g.most;
    }
    (steps ? steps : derivativeStepsPlain)(g);
    for (int l = 0; l < count; ++l) {
        uint8_t* px = row + 3 * static_cast<size_t>(xs[l]);
        const uint32_t base = static_cast<uint32_t>(px[2]) << 16 | static_cast<uint32_t>(px[1]) << 8 | px[0];
        putPixel(px, shadeColor(base, derivativeShade(s, g.zr[l], g.zi[l], g.dr[l], g.di[l])));
    }
}

}  // namespace

uint64_t renderShaded(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                      FrameBuffer& fb, const ColourParams& c, const DerivativeShading& s, double period) {
    return forEachRow(r, fb, true, [&](int32_t x, int32_t y, uint8_t* out) -> uint64_t {
        int32_t n;
        putPixel(out, shadedPixel(mode, p, m, x, y, c, s, period, n));
        return static_cast<uint64_t>(n);
    });
}

uint64_t shadeOverColours(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                          FrameBuffer& fb, const DerivativeShading& s, const int32_t* counts,
                          DerivativeStepsFn stepsFn) {
    // A pixel the counts show inside is black whatever its derivative: not iterated again.
    const size_t w = static_cast<size_t>(r.right - r.left);
    return parallelRows(r.top, r.bottom, [&](int32_t y, int32_t) -> uint64_t {
        uint8_t* row = frameRow(fb, y);
        const int32_t* rowN = counts + static_cast<size_t>(y - r.top) * w;
        constexpr int kG = 8;
        int32_t xs[kG], ns[kG];
        int g = 0;
        uint64_t steps = 0;
        for (int32_t x = r.left; x < r.right; ++x) {
            const int32_t n = rowN[x - r.left];
            steps += static_cast<uint64_t>(n);
            if (n == p.maxIter) continue;
            xs[g] = x;
            ns[g++] = n;
            if (g == kG) {
                shadeEscapedPixels(mode, p, m, y, xs, ns, g, s, row, stepsFn);
                g = 0;
            }
        }
        if (g) shadeEscapedPixels(mode, p, m, y, xs, ns, g, s, row, stepsFn);
        return steps;
    });
}

uint64_t renderJulia(const FractalParams& p, const PixelMapping& m, const PaintRect& r, FrameBuffer& fb,
                     int32_t banding) {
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
    return renderPlain(mode, p, m, r, fb, ColourParams{p.hue, banding});
}

uint64_t renderPlain(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                     FrameBuffer& fb, const ColourParams& c) {
    switch (mode) {
    case Mandelbrot: return mandelbrotPlain(p, m, r, fb, c);
    case Newton: return newtonPlain(p, m, r, fb, c);
    default: return juliaPlain(p, m, r, fb, c);
    }
}

int32_t plainCount(FractalMode mode, const FractalParams& p, const PixelMapping& m, int32_t x, int32_t y, double& r2) {
    if (mode == Mandelbrot) return mandelbrotSteps(pixelRe(p, m, x), pixelIm(p, m, y), p.maxIter, r2);
    if (mode == Newton) return newtonSteps(p, m, x, y, r2);
    return juliaSteps(pixelRe(p, m, x), pixelIm(p, m, y), p.cRe, p.cIm, p.maxIter, r2);
}

uint64_t plainCounts(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r, int32_t* n,
                     double* r2) {
    const size_t w = static_cast<size_t>(r.right - r.left);
    return parallelRows(r.top, r.bottom, [&](int32_t y, int32_t) -> uint64_t {
        uint64_t steps = 0;
        const size_t row = static_cast<size_t>(y - r.top) * w;
        for (int32_t x = r.left; x < r.right; ++x) {
            const size_t i = row + static_cast<size_t>(x - r.left);
            n[i] = plainCount(mode, p, m, x, y, r2[i]);
            steps += static_cast<uint64_t>(n[i]);
        }
        return steps;
    });
}
