// The brute-force path: every pixel iterated in MPFR at the reference precision. Slow, and the
// truth the fast path is measured against.
#include <mpfr.h>

#include "render/deep/deep_internal.h"

#include "view/big_float_mpfr.h"

namespace deep {

namespace {

struct Scratch {
    mpfr_t x, y, x2, y2, xy, cr, ci, t;
    mpfr_t dr, di, s, u;  // the derivative's, for oraclePixelDerivative
};

}  // namespace

void* oracleScratch(long bits) {
    Scratch* s = new Scratch;
    mpfr_inits2(bits, s->x, s->y, s->x2, s->y2, s->xy, s->cr, s->ci, s->t, s->dr, s->di, s->s, s->u,
                static_cast<mpfr_ptr>(nullptr));
    return s;
}

void oracleScratchFree(void* scratch) {
    Scratch* s = static_cast<Scratch*>(scratch);
    mpfr_clears(s->x, s->y, s->x2, s->y2, s->xy, s->cr, s->ci, s->t, s->dr, s->di, s->s, s->u,
                static_cast<mpfr_ptr>(nullptr));
    delete s;
}

// The double kernels' steps and escape rule, in MPFR: n counts completed steps, escaped at
// |z|^2 >= 4, a Julia point tested before the first step.
PixelResult oraclePixel(const DeepRequest& r, const FrameScale& fs, int32_t x, int32_t y, void* scratch) {
    return oraclePixelDerivative(r, fs, x, y, scratch, nullptr);
}

// With zd: the derivative as well, d = dz/dc (Mandelbrot) or dz/dz0 (Julia) times the pixel
// spacing, 2 z d (+ the spacing) from the old z before each step, as derivativeSteps takes it.
PixelResult oraclePixelDerivative(const DeepRequest& r, const FrameScale& fs, int32_t x, int32_t y, void* scratch,
                                  double* zd) {
    Scratch& s = *static_cast<Scratch*>(scratch);
    const bool mandelbrot = r.mode == Mandelbrot;
    if (zd) {
        mpfr_set_d(s.s, fs.pixel.m, MPFR_RNDN);
        mpfr_mul_2si(s.s, s.s, fs.pixel.e, MPFR_RNDN);
        if (mandelbrot) mpfr_set_zero(s.dr, 1);
        else mpfr_set(s.dr, s.s, MPFR_RNDN);
        mpfr_set_zero(s.di, 1);
    }
    // The point: centre + offset x pixel scale, the offset a whole or half number of pixels.
    double ox = x - r.width * 0.5, oy = y - r.height * 0.5;
    mpfr_set_d(s.t, ox * fs.pixel.m, MPFR_RNDN);
    mpfr_mul_2si(s.t, s.t, fs.pixel.e, MPFR_RNDN);
    mpfr_add(s.t, s.t, r.coords.centerX.get(), MPFR_RNDN);
    mpfr_set_d(s.xy, oy * fs.pixel.m, MPFR_RNDN);
    mpfr_mul_2si(s.xy, s.xy, fs.pixel.e, MPFR_RNDN);
    mpfr_add(s.xy, s.xy, r.coords.centerY.get(), MPFR_RNDN);
    int32_t n = 0;
    if (r.mode == Mandelbrot) {
        mpfr_set(s.cr, s.t, MPFR_RNDN);
        mpfr_set(s.ci, s.xy, MPFR_RNDN);
        mpfr_set_zero(s.x, 1);
        mpfr_set_zero(s.y, 1);
    } else {
        mpfr_set(s.x, s.t, MPFR_RNDN);
        mpfr_set(s.y, s.xy, MPFR_RNDN);
        mpfr_set(s.cr, r.coords.cRe.get(), MPFR_RNDN);
        mpfr_set(s.ci, r.coords.cIm.get(), MPFR_RNDN);
    }
    mpfr_sqr(s.x2, s.x, MPFR_RNDN);
    mpfr_sqr(s.y2, s.y, MPFR_RNDN);
    mpfr_add(s.t, s.x2, s.y2, MPFR_RNDN);
    bool escaped = r.mode == Julia && mpfr_cmp_ui(s.t, 4) >= 0;
    while (!escaped && n < r.maxIter) {
        if (zd) {
            // d = 2 z d (+ s): t = Re(z d), u = Im(z d).
            mpfr_mul(s.t, s.x, s.dr, MPFR_RNDN);
            mpfr_mul(s.u, s.y, s.di, MPFR_RNDN);
            mpfr_sub(s.t, s.t, s.u, MPFR_RNDN);
            mpfr_mul(s.u, s.x, s.di, MPFR_RNDN);
            mpfr_mul(s.di, s.y, s.dr, MPFR_RNDN);
            mpfr_add(s.di, s.di, s.u, MPFR_RNDN);
            mpfr_mul_2ui(s.di, s.di, 1, MPFR_RNDN);
            mpfr_mul_2ui(s.dr, s.t, 1, MPFR_RNDN);
            if (mandelbrot) mpfr_add(s.dr, s.dr, s.s, MPFR_RNDN);
        }
        mpfr_mul(s.xy, s.x, s.y, MPFR_RNDN);
        mpfr_sub(s.x, s.x2, s.y2, MPFR_RNDN);
        mpfr_add(s.x, s.x, s.cr, MPFR_RNDN);
        mpfr_mul_2ui(s.y, s.xy, 1, MPFR_RNDN);
        mpfr_add(s.y, s.y, s.ci, MPFR_RNDN);
        mpfr_sqr(s.x2, s.x, MPFR_RNDN);
        mpfr_sqr(s.y2, s.y, MPFR_RNDN);
        mpfr_add(s.t, s.x2, s.y2, MPFR_RNDN);
        ++n;
        if (mpfr_cmp_ui(s.t, 4) >= 0) escaped = true;
    }
    const double r2 = mpfr_get_d(s.t, MPFR_RNDN);
    if (zd) {
        zd[0] = mpfr_get_d(s.x, MPFR_RNDN);
        zd[1] = mpfr_get_d(s.y, MPFR_RNDN);
        zd[2] = mpfr_get_d(s.dr, MPFR_RNDN);
        zd[3] = mpfr_get_d(s.di, MPFR_RNDN);
    }
    return {n, r2, static_cast<uint64_t>(n)};
}

}  // namespace deep
