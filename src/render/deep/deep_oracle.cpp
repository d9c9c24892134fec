// The brute-force path: every pixel iterated in MPFR at the reference precision. Slow, and the
// truth the fast path is measured against.
#include <mpfr.h>

#include "render/deep/deep_internal.h"

#include "view/big_float_mpfr.h"

namespace deep {

namespace {

struct Scratch {
    mpfr_t x, y, x2, y2, xy, cr, ci, t;
};

}  // namespace

void* oracleScratch(long bits) {
    Scratch* s = new Scratch;
    mpfr_inits2(bits, s->x, s->y, s->x2, s->y2, s->xy, s->cr, s->ci, s->t, static_cast<mpfr_ptr>(nullptr));
    return s;
}

void oracleScratchFree(void* scratch) {
    Scratch* s = static_cast<Scratch*>(scratch);
    mpfr_clears(s->x, s->y, s->x2, s->y2, s->xy, s->cr, s->ci, s->t, static_cast<mpfr_ptr>(nullptr));
    delete s;
}

// The double kernels' steps and escape rule, in MPFR: n counts completed steps, escaped at
// |z|^2 >= 4, a Julia point tested before the first step.
PixelResult oraclePixel(const DeepRequest& r, const FrameScale& fs, int32_t x, int32_t y, long bits, void* scratch) {
    Scratch& s = *static_cast<Scratch*>(scratch);
    (void)bits;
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
    return {n, mpfr_get_d(s.t, MPFR_RNDN), static_cast<uint64_t>(n)};
}

}  // namespace deep
