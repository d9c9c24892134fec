// The deep Newton fractal: the MPFR reference, the frame's series skip, and each pixel as a
// delta from the reference, then as its own value.
#include "render/deep/newton_deep.h"

#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "render/deep/newton_step.h"
#include "view/big_float_mpfr.h"
#include "render/worker_pool.h"

namespace newton {

// An extended-exponent real for the steps (deep::ExtReal with the steps' arithmetic).
struct StepExtReal {
    deep::ExtReal v{0, deep::kZeroExp};
};
inline StepExtReal stepExtReal(double m, int64_t e = 0) { return {deep::extRealMake(m, e)}; }
inline void add(StepExtReal& o, const StepExtReal& a, const StepExtReal& b) { o.v = deep::extRealSub(a.v, deep::ExtReal{-b.v.m, b.v.e}); }
inline void sub(StepExtReal& o, const StepExtReal& a, const StepExtReal& b) { o.v = deep::extRealSub(a.v, b.v); }
inline void mul(StepExtReal& o, const StepExtReal& a, const StepExtReal& b) { o.v = deep::extRealMul(a.v, b.v); }
inline void mulK(StepExtReal& o, double k, const StepExtReal& a) { o.v = deep::extRealMake(k * a.v.m, a.v.e); }
inline void subOne(StepExtReal& o, const StepExtReal& a) { o.v = deep::extRealSub(a.v, deep::extRealMake(1)); }
inline void recip(StepExtReal& o, const StepExtReal& a) { o.v = deep::extRealDiv(deep::extRealMake(1), a.v); }
inline void div(StepExtReal& o, const StepExtReal& a, const StepExtReal& b) { o.v = deep::extRealDiv(a.v, b.v); }
inline void subFrom(StepExtReal& o, double k, const StepExtReal& a) { o.v = deep::extRealSub(deep::extRealMake(k), a.v); }
inline void neg(StepExtReal& o, const StepExtReal& a) { o.v = deep::ExtReal{-a.v.m, a.v.e}; }
inline bool noStep(const StepExtReal& a) { return !(a.v.m < 0 || a.v.m > 0); }
inline void take(StepExtReal& o, StepExtReal& from) { o = from; }

// An MPFR real for the steps: the reference and the oracle.
struct StepMpfrReal {
    mpfr_t v;
    StepMpfrReal() { mpfr_init2(v, 64); }
    ~StepMpfrReal() { mpfr_clear(v); }
    StepMpfrReal(const StepMpfrReal&) = delete;
    StepMpfrReal& operator=(const StepMpfrReal&) = delete;
};
inline void add(StepMpfrReal& o, const StepMpfrReal& a, const StepMpfrReal& b) { mpfr_add(o.v, a.v, b.v, MPFR_RNDN); }
inline void sub(StepMpfrReal& o, const StepMpfrReal& a, const StepMpfrReal& b) { mpfr_sub(o.v, a.v, b.v, MPFR_RNDN); }
inline void mul(StepMpfrReal& o, const StepMpfrReal& a, const StepMpfrReal& b) { mpfr_mul(o.v, a.v, b.v, MPFR_RNDN); }
inline void mulK(StepMpfrReal& o, double k, const StepMpfrReal& a) { mpfr_mul_d(o.v, a.v, k, MPFR_RNDN); }
inline void subOne(StepMpfrReal& o, const StepMpfrReal& a) { mpfr_sub_ui(o.v, a.v, 1, MPFR_RNDN); }
inline void recip(StepMpfrReal& o, const StepMpfrReal& a) { mpfr_ui_div(o.v, 1, a.v, MPFR_RNDN); }
inline void div(StepMpfrReal& o, const StepMpfrReal& a, const StepMpfrReal& b) { mpfr_div(o.v, a.v, b.v, MPFR_RNDN); }
inline bool noStep(const StepMpfrReal& a) { return mpfr_zero_p(a.v) || mpfr_nan_p(a.v); }
inline void take(StepMpfrReal& o, StepMpfrReal& from) { mpfr_swap(o.v, from.v); }

void setBits(Temps<StepMpfrReal>& w, long bits) {
    for (StepMpfrReal* m : {&w.x2, &w.y2, &w.re3, &w.im3, &w.d, &w.a, &w.b, &w.D, &w.r, &w.t, &w.u}) mpfr_set_prec(m->v, bits);
}

}  // namespace newton

namespace deep {

namespace {

using newton::StepMpfrReal;
using newton::StepExtReal;

inline bool stopAsked(const DeepControl& c) { return c.cancel && c.cancel->load(std::memory_order_relaxed); }

// The settling rule: a step shorter than this (or not a number) ends the method, uncounted.
constexpr double kSettled = 0.01;

// MPFR steps of the Newton reference between looks at the cancel flag; each step divides, so
// fewer than the Mandelbrot reference's. A power of two.
constexpr int64_t kReferenceCheckEvery = 1024;

struct StepExtComplex {
    StepExtReal re, im;
};
inline StepExtComplex stepExtComplex(double re, double im) { return {newton::stepExtReal(re), newton::stepExtReal(im)}; }
inline double asDouble(const StepExtReal& a) { return extRealToDouble(a.v); }
inline StepExtComplex cadd(const StepExtComplex& a, const StepExtComplex& b) {
    StepExtComplex o;
    newton::add(o.re, a.re, b.re);
    newton::add(o.im, a.im, b.im);
    return o;
}
inline StepExtComplex csub(const StepExtComplex& a, const StepExtComplex& b) {
    StepExtComplex o;
    newton::sub(o.re, a.re, b.re);
    newton::sub(o.im, a.im, b.im);
    return o;
}
inline StepExtComplex cmul(const StepExtComplex& a, const StepExtComplex& b) {
    StepExtReal t, u;
    StepExtComplex o;
    newton::mul(t, a.re, b.re);
    newton::mul(u, a.im, b.im);
    newton::sub(o.re, t, u);
    newton::mul(t, a.re, b.im);
    newton::mul(u, a.im, b.re);
    newton::add(o.im, t, u);
    return o;
}
inline StepExtComplex cscale(const StepExtComplex& a, ExtReal k) { return {{extRealMul(a.re.v, k)}, {extRealMul(a.im.v, k)}}; }
// |a|^2
inline ExtReal cnorm2(const StepExtComplex& a) {
    StepExtReal t, u, o;
    newton::mul(t, a.re, a.re);
    newton::mul(u, a.im, a.im);
    newton::add(o, t, u);
    return o.v;
}
inline StepExtComplex cinv(const StepExtComplex& a) {
    const ExtReal n = cnorm2(a);
    return {{extRealDiv(a.re.v, n)}, {extRealDiv(ExtReal{-a.im.v.m, a.im.v.e}, n)}};
}
inline ExtReal extRealSqrt(ExtReal a) {
    if (a.m == 0) return a;
    // An even exponent keeps the root's exponent whole.
    double m = a.m;
    int64_t e = a.e;
    if (e & 1) m *= 2, e -= 1;
    return extRealMake(std::sqrt(m), e / 2);
}
inline bool extRealGreater(ExtReal a, ExtReal b) { return extRealLess(b, a); }

// (2/3)^j by squaring: a few roundings whatever j.
ExtReal twoThirdsPower(int64_t j) {
    ExtReal out = extRealMake(1), base = extRealMake(newton::kTwoThirds);
    for (; j > 0; j >>= 1) {
        if (j & 1) out = extRealMul(out, base);
        base = extRealMul(base, base);
    }
    return out;
}

// The larger binary exponent of the parts: |z| < 2^that <= 2 |z|, about.
inline int64_t topExponent(const StepExtComplex& z) { return std::max(z.re.v.e, z.im.v.e); }

StepExtComplex pointZ(const NewtonOrbit& o, int64_t k) {
    const NewtonPoint& p = o.z[static_cast<size_t>(k)];
    if (newtonOrdinary(p.zr, p.zi)) return stepExtComplex(p.zr, p.zi);
    const NewtonExact* e = o.exactAt(k);
    return {{e->zr}, {e->zi}};
}
StepExtComplex pointW(const NewtonOrbit& o, int64_t k) {
    const NewtonPoint& p = o.z[static_cast<size_t>(k)];
    if (newtonOrdinary(p.zr, p.zi)) return stepExtComplex(p.wr, p.wi);
    const NewtonExact* e = o.exactAt(k);
    return {{e->wr}, {e->wi}};
}

// A frame's figures: the orbit, the limit, and the series d_K = A d0 + B d0^2 of the first K
// steps, which every pixel of the frame takes alike.
struct NewtonFrame {
    const NewtonOrbit* o = nullptr;
    int32_t maxIter = 0;
    FrameScale fs;
    int64_t K = 0;
    StepExtComplex A, B;
};

// The series is trusted while it agrees with probes on the circle through the frame's corners
// (its error is an analytic function of d0, largest on that circle) to this share.
constexpr double kSeriesTolerance = 0x1p-40;
constexpr int kProbes = 8;

// The series skip: K, A and B for the frame. A step joins the skip when the series still holds
// after it, when no pixel can settle on it (the reference's move exceeds the settling length
// by more than the deltas' moves) and when every pixel stays much nearer the reference than 0.
void seriesSkip(const NewtonOrbit& o, NewtonFrame& f) {
    const ExtReal R = f.fs.dcMax;
    StepExtComplex p[kProbes], d[kProbes];
    for (int i = 0; i < kProbes; ++i) {
        const double a = (i + 0.5) * (std::numbers::pi / 4);
        p[i] = {{extRealMake(std::cos(a) * R.m, R.e)}, {extRealMake(std::sin(a) * R.m, R.e)}};
        d[i] = p[i];
    }
    StepExtComplex A = stepExtComplex(1, 0), B = stepExtComplex(0, 0);
    newton::DeltaTemps<StepExtReal> w;
    const ExtReal tol2 = extRealMake(kSeriesTolerance * kSeriesTolerance);
    const int64_t last = std::min<int64_t>(o.steps(), f.maxIter);
    int64_t k = 0;
    for (; k < last; ++k) {
        const StepExtComplex Z = pointZ(o, k), W = pointW(o, k), Z1 = pointZ(o, k + 1);
        // N'(Z) = 2/3 (1 - Z^-3), N''(Z) / 2 = Z^-4
        const StepExtComplex inv4 = cinv(cmul(cmul(Z, Z), cmul(Z, Z)));
        StepExtComplex g1 = csub(stepExtComplex(1, 0), cmul(inv4, Z));
        g1 = cscale(g1, extRealMake(newton::kTwoThirds));
        const StepExtComplex A1 = cmul(g1, A);
        const StepExtComplex B1 = cadd(cmul(g1, B), cmul(inv4, cmul(A, A)));
        StepExtComplex d1[kProbes];
        ExtReal most{0, kZeroExp}, most1{0, kZeroExp};
        bool holds = true;
        for (int i = 0; i < kProbes && holds; ++i) {
            d1[i] = d[i];
            newton::delta(Z.re, Z.im, d1[i].re, d1[i].im, w);
            const StepExtComplex series = cadd(cmul(A1, p[i]), cmul(B1, cmul(p[i], p[i])));
            const ExtReal n1 = cnorm2(d1[i]);
            if (extRealGreater(cnorm2(csub(series, d1[i])), extRealMul(tol2, n1))) holds = false;
            if (extRealLess(most, cnorm2(d[i]))) most = cnorm2(d[i]);
            if (extRealLess(most1, n1)) most1 = n1;
        }
        if (!holds) break;
        // Twice the probes' reach, for the pixels between them.
        const ExtReal r0 = extRealMul(extRealSqrt(most), extRealMake(2)), r1 = extRealMul(extRealSqrt(most1), extRealMake(2));
        // |W + d' - d| >= |W| - |d'| - |d| must stay at the settling length or above.
        const ExtReal room = extRealSub(extRealSub(extRealSqrt(cnorm2(W)), r0), r1);
        if (!extRealGreater(room, extRealMake(2 * kSettled))) break;
        // Far nearer the reference than 0: 16 |d| < |Z| before and after.
        if (!extRealLess(extRealMul(r0, extRealMake(16)), extRealSqrt(cnorm2(Z))) ||
            !extRealLess(extRealMul(r1, extRealMake(16)), extRealSqrt(cnorm2(Z1))))
            break;
        A = A1;
        B = B1;
        for (int i = 0; i < kProbes; ++i) d[i] = d1[i];
    }
    f.K = k;
    f.A = A;
    f.B = B;
}

// The limit reached: black, through the step that would have counted past it.
constexpr PixelResult kBlack(int32_t maxIter) { return {maxIter, 0.0, static_cast<uint64_t>(std::max(maxIter, 0))}; }
// Stopped at z after n counted steps: the count, |z|^2 and the root z is nearest by the roots
// colouring's rule (the mantissas carry the parts' signs, which a double of a tiny part might
// round to a zero of either sign).
inline PixelResult stopAt(int64_t n, double zx, double zy) {
    return {static_cast<int32_t>(n), zx * zx + zy * zy, static_cast<uint64_t>(n),
            {}, static_cast<int8_t>(newtonRoot(zx, zy))};
}
inline PixelResult stopAt(int64_t n, const StepExtComplex& z) {
    return {static_cast<int32_t>(n), asDouble(StepExtReal{cnorm2(z)}), static_cast<uint64_t>(n),
            {}, static_cast<int8_t>(newtonRoot(z.re.v.m, z.im.v.m))};
}
// Stopped at the limit with n steps (a limit of 0 or below takes none, and its pixels are
// coloured from n = 0 and z0, as on the double path).
inline PixelResult atLimit(int64_t n, const StepExtComplex& z) { return stopAt(n, z); }

// Past |z| = 2^kFarExponent a step z - (z^3 - 1) / (3z^2) = 2z/3 + 1/(3z^2) is z 2/3 to within
// 2^-70 of z, far below a double's rounding: the pixel's own value takes such steps many at once.
constexpr int64_t kFarExponent = 24;
constexpr double kFar = 0x1p24;
constexpr double kLog2ThreeHalves = 0.5849625007211562;

// The pixel's own value z after n counted steps, to the end: the double path's steps where z is
// in the doubles' range, z 2/3 a step far out, extended steps near 0.
PixelResult ownRun(StepExtComplex z, int64_t n, int32_t maxIter) {
    newton::Temps<double> wd;
    newton::Temps<StepExtReal> wx;
    for (;;) {
        if (n >= maxIter) return atLimit(n, z);
        double zx = asDouble(z.re), zy = asDouble(z.im);
        // Far out, the steps are z 2/3 (below).
        auto near = [](double re, double im) { return newtonOrdinary(re, im) && std::fabs(re) + std::fabs(im) <= kFar; };
        if (near(zx, zy)) {
            while (n < maxIter) {
                double dx, dy;
                if (!newton::step(zx, zy, dx, dy, wd)) return stopAt(n, zx, zy);
                if (!(std::sqrt(dx * dx + dy * dy) >= kSettled)) return stopAt(n, zx, zy);
                ++n;
                if (!near(zx, zy)) break;
            }
            z = stepExtComplex(zx, zy);
            continue;
        }
        if (topExponent(z) > kFarExponent) {
            // Each step is z 2/3, counted: as many at once as keep |z| past 2^kFarExponent.
            const int64_t j = std::max<int64_t>(
                1, static_cast<int64_t>(static_cast<double>(topExponent(z) - kFarExponent - 1) / kLog2ThreeHalves));
            if (n + j >= maxIter) return kBlack(maxIter);
            z = cscale(z, twoThirdsPower(j));
            n += j;
            continue;
        }
        StepExtComplex dz;
        if (!newton::step(z.re, z.im, dz.re, dz.im, wx)) return stopAt(n, z);
        if (!(asDouble(StepExtReal{extRealSqrt(cnorm2(dz))}) >= kSettled)) return stopAt(n, z);
        ++n;
    }
}

// The stop on the reference's step k: the pixel's z = Z_{k+1} + d. Beside a root |z|^2 is 1 and
// a little, and the colour reads that little one through two logarithms: it is taken from the
// reference's exact |Z|^2 - 1, as 1 + ((|Z|^2 - 1) + 2 Re(conj(Z) d) + |d|^2), so that the
// sum rounds once, as the oracle's does.
PixelResult settledAt(const NewtonOrbit& o, int64_t k, const StepExtComplex& d) {
    const NewtonPoint& P = o.z[static_cast<size_t>(k + 1)];
    const int32_t n = static_cast<int32_t>(k);
    if (!newtonOrdinary(P.zr, P.zi)) return stopAt(k, cadd(pointZ(o, k + 1), d));
    const double dr = asDouble(d.re), di = asDouble(d.im);
    const double near = P.r2m1 + (2 * (P.zr * dr + P.zi * di) + (dr * dr + di * di));
    return {n, 1 + near, uint64_t(k), {}, static_cast<int8_t>(newtonRoot(P.zr + dr, P.zi + di))};
}

// From step k with delta d to the end.
PixelResult deltaRun(const NewtonFrame& f, int64_t k, StepExtComplex d) {
    const NewtonOrbit& o = *f.o;
    const int64_t L = o.steps();
    const int32_t maxIter = f.maxIter;
    newton::DeltaTemps<double> wd;
    newton::DeltaTemps<StepExtReal> wx;
    for (;;) {
        if (k >= maxIter) return atLimit(k, cadd(pointZ(o, std::min(k, L)), d));
        // The reference ended (settled, or no step from its last point): the pixel goes on alone.
        if (k >= L) return ownRun(cadd(pointZ(o, k), d), k, maxIter);
        double dr = asDouble(d.re), di = asDouble(d.im);
        if (const double m = std::fabs(dr) + std::fabs(di); m >= 0x1p-500 && m <= 0x1p200) {
            bool own = false;
            while (k < L && k < maxIter) {
                const NewtonPoint& P = o.z[static_cast<size_t>(k)];
                if (!newtonOrdinary(P.zr, P.zi)) break;
                const double zr = P.zr + dr, zi = P.zi + di;
                const double dd = dr * dr + di * di;
                if (!(dd >= 0x1p-1000)) break;
                // No nearer the reference than 0 (a quarter of the way): the own value holds
                // the pixel at least as well as the delta from here on.
                if (16 * dd >= zr * zr + zi * zi) {
                    own = true;
                    break;
                }
                const double odr = dr, odi = di;
                newton::delta(P.zr, P.zi, dr, di, wd);
                const double sx = P.wr + (dr - odr), sy = P.wi + (di - odi);
                if (!(std::sqrt(sx * sx + sy * sy) >= kSettled)) return settledAt(o, k, stepExtComplex(dr, di));
                ++k;
            }
            if (own) return ownRun(stepExtComplex(o.z[static_cast<size_t>(k)].zr + dr, o.z[static_cast<size_t>(k)].zi + di), k, maxIter);
            d = stepExtComplex(dr, di);
            if (k >= maxIter || k >= L) continue;
        }
        // One extended step: the reference point or the delta out of the doubles' range.
        const StepExtComplex Z = pointZ(o, k);
        const StepExtComplex z = cadd(Z, d);
        if (!extRealLess(extRealMul(cnorm2(d), extRealMake(16)), cnorm2(z))) return ownRun(z, k, maxIter);
        const NewtonExact* e = newtonOrdinary(o.z[static_cast<size_t>(k)].zr, o.z[static_cast<size_t>(k)].zi)
                                   ? nullptr
                                   : o.exactAt(k);
        if (e && e->hugeEnd > k) {
            // Far out both Z and z take z 2/3 a step, so d does too, to the run's end.
            const int64_t j = e->hugeEnd - k;
            if (k + j >= maxIter) return kBlack(maxIter);
            d = cscale(d, twoThirdsPower(j));
            k += j;
            continue;
        }
        const StepExtComplex W = pointW(o, k);
        StepExtComplex d1 = d;
        newton::delta(Z.re, Z.im, d1.re, d1.im, wx);
        const StepExtComplex s = cadd(W, csub(d1, d));
        if (!(asDouble(StepExtReal{extRealSqrt(cnorm2(s))}) >= kSettled)) return settledAt(o, k, d1);
        d = d1;
        ++k;
    }
}

PixelResult deltaPixel(const NewtonFrame& f, double ox, double oy) {
    const ExtReal px = f.fs.pixel;
    const StepExtComplex d0{{extRealMake(ox * px.m, px.e)}, {extRealMake(oy * px.m, px.e)}};
    const StepExtComplex d = f.K > 0 ? cadd(cmul(f.A, d0), cmul(f.B, cmul(d0, d0))) : d0;
    return deltaRun(f, f.K, d);
}

// The brute-force pixel: the double path's steps and rules in MPFR at the reference precision.
struct OracleScratch {
    StepMpfrReal x, y, dx, dy, s, t;
    newton::Temps<StepMpfrReal> w;
    explicit OracleScratch(long bits) {
        for (StepMpfrReal* m : {&x, &y, &dx, &dy, &s, &t}) mpfr_set_prec(m->v, bits);
        newton::setBits(w, bits);
    }
};

PixelResult oracleNewtonPixel(const DeepRequest& r, const FrameScale& fs, double ox, double oy, OracleScratch& s) {
    mpfr_set_d(s.x.v, ox * fs.pixel.m, MPFR_RNDN);
    mpfr_mul_2si(s.x.v, s.x.v, fs.pixel.e, MPFR_RNDN);
    mpfr_add(s.x.v, s.x.v, r.coords.centerX.get(), MPFR_RNDN);
    mpfr_set_d(s.y.v, oy * fs.pixel.m, MPFR_RNDN);
    mpfr_mul_2si(s.y.v, s.y.v, fs.pixel.e, MPFR_RNDN);
    mpfr_add(s.y.v, s.y.v, r.coords.centerY.get(), MPFR_RNDN);
    int32_t n = 0;
    while (n < r.maxIter) {
        if (!newton::step(s.x, s.y, s.dx, s.dy, s.w)) break;
        mpfr_sqr(s.s.v, s.dx.v, MPFR_RNDN);
        mpfr_sqr(s.t.v, s.dy.v, MPFR_RNDN);
        mpfr_add(s.s.v, s.s.v, s.t.v, MPFR_RNDN);
        mpfr_sqrt(s.s.v, s.s.v, MPFR_RNDN);
        if (!(mpfr_cmp_d(s.s.v, kSettled) >= 0)) break;
        ++n;
    }
    mpfr_sqr(s.s.v, s.x.v, MPFR_RNDN);
    mpfr_sqr(s.t.v, s.y.v, MPFR_RNDN);
    mpfr_add(s.s.v, s.s.v, s.t.v, MPFR_RNDN);
    // newtonRoot's rule on the exact parts (a NaN part is not at or above 0).
    auto atOrAbove0 = [](const StepMpfrReal& v) { return !mpfr_nan_p(v.v) && mpfr_sgn(v.v) >= 0; };
    const int8_t root = atOrAbove0(s.x) ? 0 : atOrAbove0(s.y) ? 1 : 2;
    return {n, mpfr_get_d(s.s.v, MPFR_RNDN), static_cast<uint64_t>(n), {}, root};
}

// |z|^2 - 1 rounded once.
double radiusLess1(const StepMpfrReal& x, const StepMpfrReal& y, StepMpfrReal& s, StepMpfrReal& t) {
    mpfr_sqr(s.v, x.v, MPFR_RNDN);
    mpfr_sqr(t.v, y.v, MPFR_RNDN);
    mpfr_add(s.v, s.v, t.v, MPFR_RNDN);
    mpfr_sub_ui(s.v, s.v, 1, MPFR_RNDN);
    return mpfr_get_d(s.v, MPFR_RNDN);
}

ExtReal extRealOf(mpfr_srcptr v) {
    if (mpfr_zero_p(v)) return ExtReal{0, kZeroExp};
    long e = 0;
    const double m = mpfr_get_d_2exp(&e, v, MPFR_RNDN);
    return extRealMake(m, e);
}

}  // namespace

const NewtonExact* NewtonOrbit::exactAt(int64_t n) const {
    auto it = std::lower_bound(exact.begin(), exact.end(), n, [](const NewtonExact& a, int64_t k) { return a.n < k; });
    return it != exact.end() && it->n == n ? &*it : nullptr;
}

// Newton's method has no attracting cycle for z^3 - 1 but the roots, so the orbit ends where it
// settles, some steps a bit of precision past the chaotic part: it is held growing, and counted
// at this many points at most (a longer one that does not fit says so when it grows).
constexpr size_t kNewtonOrbitCounted = size_t{1} << 20;

size_t newtonOrbitEstimate(const DeepRequest& r) {
    return std::min(static_cast<size_t>(std::max(r.maxIter, 0)) + 1, kNewtonOrbitCounted) * sizeof(NewtonPoint);
}

std::shared_ptr<const NewtonOrbit> buildNewtonOrbit(const DeepRequest& r, long bits, const DeepControl& c,
                                                    std::string& error) {
    try {
        auto o = std::make_shared<NewtonOrbit>();
        const int64_t limit = std::max(r.maxIter, 0);
        o->z.reserve(std::min(static_cast<size_t>(limit) + 1, size_t{4096}));
        StepMpfrReal zx, zy, dx, dy, s, t;
        for (StepMpfrReal* m : {&zx, &zy, &dx, &dy, &s, &t}) mpfr_set_prec(m->v, bits);
        newton::Temps<StepMpfrReal> w;
        newton::setBits(w, bits);
        mpfr_set(zx.v, r.coords.centerX.get(), MPFR_RNDN);
        mpfr_set(zy.v, r.coords.centerY.get(), MPFR_RNDN);
        int64_t reported = 0;
        for (int64_t k = 0;; ++k) {
            NewtonPoint p{mpfr_get_d(zx.v, MPFR_RNDN), mpfr_get_d(zy.v, MPFR_RNDN), 0, 0, radiusLess1(zx, zy, s, t)};
            const bool special = !newtonOrdinary(p.zr, p.zi);
            NewtonExact e{k, extRealOf(zx.v), extRealOf(zy.v), ExtReal{0, kZeroExp}, ExtReal{0, kZeroExp}, k};
            bool more = k < limit && newton::step(zx, zy, dx, dy, w);
            if (more) {
                p.wr = mpfr_get_d(dx.v, MPFR_RNDN);
                p.wi = mpfr_get_d(dy.v, MPFR_RNDN);
                e.wr = extRealOf(dx.v);
                e.wi = extRealOf(dy.v);
            }
            o->z.push_back(p);
            if (special) o->exact.push_back(e);
            if (!more) break;
            mpfr_sqr(s.v, dx.v, MPFR_RNDN);
            mpfr_sqr(t.v, dy.v, MPFR_RNDN);
            mpfr_add(s.v, s.v, t.v, MPFR_RNDN);
            mpfr_sqrt(s.v, s.v, MPFR_RNDN);
            if (!(mpfr_cmp_d(s.v, kSettled) >= 0)) {
                // Settled: the point it settled on ends the orbit.
                NewtonPoint q{mpfr_get_d(zx.v, MPFR_RNDN), mpfr_get_d(zy.v, MPFR_RNDN), 0, 0, radiusLess1(zx, zy, s, t)};
                o->z.push_back(q);
                if (!newtonOrdinary(q.zr, q.zi))
                    o->exact.push_back(
                        NewtonExact{k + 1, extRealOf(zx.v), extRealOf(zy.v), ExtReal{0, kZeroExp}, ExtReal{0, kZeroExp}, k + 1});
                break;
            }
            if ((k & (kReferenceCheckEvery - 1)) == kReferenceCheckEvery - 1) {
                if (stopAsked(c)) {
                    error = "cancelled";
                    return nullptr;
                }
                if (c.referenceDone) c.referenceDone->fetch_add(static_cast<uint64_t>(k + 1 - reported));
                reported = k + 1;
            }
        }
        // The runs far out: each such point knows the first index after it that is not.
        const int64_t L = o->steps();
        for (size_t i = o->exact.size(); i-- > 0;) {
            NewtonExact& e = o->exact[i];
            const NewtonPoint& p = o->z[static_cast<size_t>(e.n)];
            const bool huge = !(std::fabs(p.zr) + std::fabs(p.zi) <= kNewtonHigh);
            if (!huge) continue;
            const bool nextHuge = i + 1 < o->exact.size() && o->exact[i + 1].n == e.n + 1 && o->exact[i + 1].hugeEnd > e.n + 1;
            e.hugeEnd = std::min(L, nextHuge ? o->exact[i + 1].hugeEnd : e.n + 1);
        }
        o->z.shrink_to_fit();
        return o;
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the reference orbit; lower the iteration limit";
        return nullptr;
    }
}

int64_t newtonSeriesSkip(const DeepRequest& r, const NewtonOrbit& o) {
    NewtonFrame f;
    f.o = &o;
    f.maxIter = r.maxIter;
    f.fs = frameScale(r);
    seriesSkip(o, f);
    return f.K;
}

uint64_t newtonPixels(const DeepRequest& r, const DeepReference& ref, const PaintRect& rect, const DeepControl& c,
                      PixelSink sink, void* ctx, size_t every) {
    NewtonFrame f;
    f.o = ref.newton.get();
    f.maxIter = r.maxIter;
    f.fs = frameScale(r);
    if (!c.oracle) {
        if (!f.o) return 0;
        seriesSkip(*f.o, f);
    }
    const double hw = r.width * 0.5, hh = r.height * 0.5;
    const long bits = ref.bits > 0 ? ref.bits : requestBits(r);
    std::vector<std::unique_ptr<OracleScratch>> scratch(c.oracle ? static_cast<size_t>(poolSlots()) : 0);
    auto one = [&](int32_t x, int32_t y, int32_t slot) {
        if (!c.oracle) return deltaPixel(f, x - hw, y - hh);
        if (!scratch[slot]) scratch[slot] = std::make_unique<OracleScratch>(bits);
        return oracleNewtonPixel(r, f.fs, x - hw, y - hh, *scratch[slot]);
    };
    const size_t width = static_cast<size_t>(std::max(rect.right - rect.left, 0));
    return parallelRows(rect.top, rect.bottom, [&](int32_t y, int32_t slot) -> uint64_t {
        if (stopAsked(c)) return 0;
        uint64_t done = 0;
        const size_t row = static_cast<size_t>(y - rect.top) * width;
        const size_t step = every == 0 ? 1 : every;
        for (size_t i = firstSampleFrom(row, step); i < row + width; i += step) {
            const int32_t x = rect.left + static_cast<int32_t>(i - row);
            const PixelResult p = one(x, y, slot);
            done += p.steps;
            sink(ctx, x, y, p);
        }
        if (c.rowsDone) c.rowsDone->fetch_add(1, std::memory_order_relaxed);
        return done;
    });
}

}  // namespace deep
