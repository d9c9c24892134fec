// One pixel's point and its z^2 + c steps, shared by the plain kernels and the fast kernels'
// single pixels, so that both give the same bits by construction.
#pragma once
#include <cmath>
#include <cstdint>

#include "render/colour.h"
#include "render/frame_buffer.h"
#include "view/view.h"

// The point of pixel column x and of row y: one fused multiply-add each.
inline double pixelRe(const FractalParams& p, const PixelMapping& m, int32_t x) {
    return std::fma(m.pixelScale, x - m.halfWidth, p.centerX);
}
inline double pixelIm(const FractalParams& p, const PixelMapping& m, int32_t y) {
    return std::fma(m.pixelScale, y - m.halfHeight, p.centerY);
}

// z^2 + c from z = (zr, zi) after n steps, tested after every step, until |z|^2 >= 4 or the
// limit; with Derivative, d = 2 z d (+ plus) from the old z before each step as well. Returns
// the steps; the last |z|^2 goes to r2, the last z and d (with Derivative) to zr, zi, dr, di.
template <bool Derivative>
inline int32_t stepsOf(double& zr, double& zi, double cr, double ci, int32_t n, int32_t maxIter, double& r2,
                       double& dr, double& di, double plus) {
    double zr2 = zr * zr;
    double zi2 = zi * zi;
    while (n < maxIter) {
        if constexpr (Derivative) {
            const double ndr = 2 * (zr * dr - zi * di) + plus;
            di = 2 * (zr * di + zi * dr);
            dr = ndr;
        }
        double nzr = (zr2 - zi2) + cr;
        zi = (zr + zr) * zi + ci;
        zr = nzr;
        zr2 = zr * zr;
        zi2 = zi * zi;
        ++n;
        if (zr2 + zi2 >= 4) break;
    }
    r2 = zr2 + zi2;
    return n;
}

inline int32_t escapeSteps(double zr, double zi, double cr, double ci, int32_t n, int32_t maxIter, double& r2) {
    double dr = 0, di = 0;
    return stepsOf<false>(zr, zi, cr, ci, n, maxIter, r2, dr, di, 0);
}

// A Julia or Mandelbrot pixel with the derivative d carried (dz/dc for Mandelbrot, d starting
// at 0 and gaining one a step; dz/dz0 for Julia, starting at 1): the same steps, count and |z|^2
// as juliaSteps and mandelbrotSteps, the last z and d into zd (zr, zi, dr, di). A Julia start
// already out takes no step: z is the start and d is 1.
inline int32_t derivativeSteps(bool julia, double re, double im, double cRe, double cIm, int32_t maxIter, double& r2,
                               double* zd) {
    double zr = julia ? re : 0, zi = julia ? im : 0, dr = julia ? 1 : 0, di = 0;
    int32_t n = 0;
    if (julia) {
        r2 = re * re + im * im;
        if (!(r2 >= 4)) n = stepsOf<true>(zr, zi, cRe, cIm, 0, maxIter, r2, dr, di, 0);
    } else {
        n = stepsOf<true>(zr, zi, re, im, 0, maxIter, r2, dr, di, 1);
    }
    zd[0] = zr, zd[1] = zi, zd[2] = dr, zd[3] = di;
    return n;
}

// A Julia pixel: a start already out takes no step (a NaN start is not out).
inline int32_t juliaSteps(double zr, double zi, double cr, double ci, int32_t maxIter, double& r2) {
    r2 = zr * zr + zi * zi;
    if (r2 >= 4) return 0;
    return escapeSteps(zr, zi, cr, ci, 0, maxIter, r2);
}

// A Mandelbrot pixel: z starts at 0.
inline int32_t mandelbrotSteps(double cr, double ci, int32_t maxIter, double& r2) {
    return escapeSteps(0, 0, cr, ci, 0, maxIter, r2);
}
