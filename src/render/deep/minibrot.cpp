// The minibrot search: one MPFR orbit with an extended-exponent ball for the period, Newton's
// method on z_p(c) = 0 with the derivative and the step at a quarter of the precision, and the
// size estimate in extended exponents.
#include "render/deep/minibrot.h"

#include <mpfr.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "render/deep/deep_internal.h"
#include "view/big_float_mpfr.h"
#include "view/deep_view.h"

namespace {

using deep::ExtComplex;
using deep::ExtReal;

// Bits beyond what a view needs, for the rounding of thousands of steps in a row.
constexpr long kGuardBits = 32;
constexpr int kMaxNewtonSteps = 64;
// The nucleus is settled when Newton's step is below this share of the target view's pixel.
constexpr double kSettledShare = 0x1p-16;
// The minibrot fills about half the width: the main set spans 2.25 (from -2 to 0.25).
constexpr double kWidthPerSize = 4.5;
// The search's MPFR iterations between looks at the cancel flag: at the view's precision a
// thousand take about a millisecond, and the atomic load is free beside them.
constexpr int kCancelCheckEvery = 1024;
// An orbit with no new low for this many times the last one's iteration count, and some, has
// settled on a cycle.
constexpr int64_t kSettledLows = 16;
constexpr int64_t kSettledIterations = 4096;
constexpr double kBoundedGrowth = 0x1p32;
// A step within 2^24 ulps of the centre has reached what the precision resolves.
constexpr long kFloorRoom = 24;

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// z as an extended complex number: doubles where they hold it, the exponent apart below that.
ExtComplex toCe(mpfr_srcptr x, mpfr_srcptr y) {
    double a = mpfr_get_d(x, MPFR_RNDN), b = mpfr_get_d(y, MPFR_RNDN);
    double big = std::max(std::fabs(a), std::fabs(b));
    if (big >= 0x1p-900 && big <= 0x1p900) return deep::extComplexMake(a, b);
    if (mpfr_zero_p(x) && mpfr_zero_p(y)) return ExtComplex{0, 0, deep::kZeroExp};
    long ex = 0, ey = 0;
    double mx = mpfr_get_d_2exp(&ex, x, MPFR_RNDN), my = mpfr_get_d_2exp(&ey, y, MPFR_RNDN);
    if (mpfr_zero_p(x)) ex = ey;
    if (mpfr_zero_p(y)) ey = ex;
    long e = std::max(ex, ey);
    return deep::extComplexMake(deep::scaleBy(mx, ex - e), deep::scaleBy(my, ey - e), e);
}

const ExtComplex kOne{0.5, 0, 1};

// 2 z d + 1: one step of the derivative.
ExtComplex derivativeStep(ExtComplex z, ExtComplex d) {
    ExtComplex t = deep::extComplexMul(z, d);
    t.e += 1;
    return deep::extComplexAdd(t, kOne);
}

ExtComplex extComplexInverse(ExtComplex a) {
    double n = a.re * a.re + a.im * a.im;
    return deep::extComplexMake(a.re / n, -a.im / n, -a.e);
}

// The step z = z^2 + c as two products, (x + y)(x - y) and x y.
struct Orbit {
    mpfr_t x, y, s, d;
    explicit Orbit(long bits) { mpfr_inits2(bits, x, y, s, d, static_cast<mpfr_ptr>(nullptr)); }
    ~Orbit() { mpfr_clears(x, y, s, d, static_cast<mpfr_ptr>(nullptr)); }
    Orbit(const Orbit&) = delete;
    Orbit& operator=(const Orbit&) = delete;
    void start() {
        mpfr_set_zero(x, 1);
        mpfr_set_zero(y, 1);
    }
    void step(mpfr_srcptr cx, mpfr_srcptr cy) {
        mpfr_add(s, x, y, MPFR_RNDN);
        mpfr_sub(d, x, y, MPFR_RNDN);
        mpfr_mul(y, x, y, MPFR_RNDN);
        mpfr_mul_2ui(y, y, 1, MPFR_RNDN);
        mpfr_add(y, y, cy, MPFR_RNDN);
        mpfr_mul(x, s, d, MPFR_RNDN);
        mpfr_add(x, x, cx, MPFR_RNDN);
    }
};

BigFloat fromFe(ExtReal v, long bits = 64) {
    BigFloat out(0.0, bits);
    if (v.m == 0) return out;
    mpfr_set_d(out.get(), v.m, MPFR_RNDN);
    mpfr_mul_2si(out.get(), out.get(), v.e, MPFR_RNDN);
    return out;
}

// ExtReal of a positive number.
ExtReal extRealOf(mpfr_srcptr v) {
    long e = 0;
    double m = mpfr_get_d_2exp(&e, v, MPFR_RNDN);
    return deep::extRealMake(m, e);
}
ExtReal extRealOf(const BigFloat& v) { return extRealOf(v.get()); }

long viewBits(const MinibrotSearch& s) {
    long bits = workingBits(s.width, s.zoom, s.x.toDouble(), s.y.toDouble());
    return std::max({bits, s.x.bits(), s.y.bits()}) + kGuardBits;
}

// The lowest n at which the ball of radius r0 about c, carried along the orbit to first order,
// holds 0: |z_n| < |dz_n/dc| r0. Inside a hyperbolic component off its nucleus the ball may never
// get there while the orbit settles on its attracting cycle: once no new low of |z_n| (by half)
// came for a long while and dz/dc stayed bounded (on a repelling cycle, as at a Misiurewicz
// point, it grows without end), the n of the last low is the period (its atom domain's). 0 when the orbit escapes
// first or the limit is reached; -1 when cancelled.
int64_t ballPeriod(mpfr_srcptr cx, mpfr_srcptr cy, long bits, ExtReal r0, int64_t maxPeriod,
                   const std::atomic<bool>* cancel) {
    Orbit o(bits);
    o.start();
    ExtComplex z{0, 0, deep::kZeroExp}, dz{0, 0, deep::kZeroExp};
    const ExtReal two = deep::extRealMake(2.0);
    ExtReal low{0, deep::kZeroExp}, bound{0, deep::kZeroExp};
    int64_t lowAt = 0, grewAt = 0;
    for (int64_t n = 1; n <= maxPeriod; ++n) {
        dz = derivativeStep(z, dz);
        o.step(cx, cy);
        z = toCe(o.x, o.y);
        ExtReal az = deep::extComplexAbs(z), adz = deep::extComplexAbs(dz);
        if (deep::extRealLess(az, deep::extRealMul(adz, r0))) return n;
        if (deep::extRealLess(two, az)) return 0;
        if (lowAt == 0 || deep::extRealLess(az, deep::extRealMul(low, deep::extRealMake(0.5)))) {
            low = az;
            lowAt = n;
        }
        if (grewAt == 0 || deep::extRealLess(bound, adz)) {
            bound = deep::extRealMul(adz, deep::extRealMake(kBoundedGrowth));
            grewAt = n;
        }
        if (n >= kSettledLows * std::max(lowAt, grewAt) + kSettledIterations) return lowAt;
        if (n % kCancelCheckEvery == 0 && cancelled(cancel)) return -1;
    }
    return 0;
}

// The derivative's precision: a step gains about as many bits as it holds, so a quarter of the
// centre's keeps Newton's method at a few steps while costing a fraction of the orbit.
long derivativeBits(long bits, bool textbook) { return textbook ? bits : std::max<long>(96, bits / 4); }

// dz = 2 z dz + 1 in MPFR at the derivative's precision.
struct Derivative {
    mpfr_t x, y, zx, zy, t, u;
    explicit Derivative(long bits) { mpfr_inits2(bits, x, y, zx, zy, t, u, static_cast<mpfr_ptr>(nullptr)); }
    ~Derivative() { mpfr_clears(x, y, zx, zy, t, u, static_cast<mpfr_ptr>(nullptr)); }
    Derivative(const Derivative&) = delete;
    Derivative& operator=(const Derivative&) = delete;
    void step(mpfr_srcptr zr, mpfr_srcptr zi) {
        mpfr_set(zx, zr, MPFR_RNDN);
        mpfr_set(zy, zi, MPFR_RNDN);
        mpfr_mul(t, zx, x, MPFR_RNDN);
        mpfr_mul(u, zy, y, MPFR_RNDN);
        mpfr_sub(t, t, u, MPFR_RNDN);
        mpfr_mul(u, zx, y, MPFR_RNDN);
        mpfr_mul(y, zy, x, MPFR_RNDN);
        mpfr_add(y, y, u, MPFR_RNDN);
        mpfr_mul_2ui(y, y, 1, MPFR_RNDN);
        mpfr_mul_2ui(x, t, 1, MPFR_RNDN);
        mpfr_add_ui(x, x, 1, MPFR_RNDN);
    }
    ExtReal magnitude() {
        mpfr_hypot(t, x, y, MPFR_RNDN);
        return extRealOf(t);
    }
};

// One Newton step c -= z_p / z_p' for period p, applied to c, with lambda and beta of the size
// estimate along the way. `divisor` gets the smallest proper divisor k of p whose z_k / z_k' is
// below tol (c is then that period's nucleus too, and c is left as it was), else 0.
struct NewtonStep {
    ExtReal moved{0, deep::kZeroExp};
    ExtReal size{0, deep::kZeroExp};
    bool escaped = false;
    bool cancelled = false;
    int64_t divisor = 0;
};

NewtonStep newtonStep(mpfr_ptr cx, mpfr_ptr cy, long bits, bool textbook, int64_t p, ExtReal tol,
                      const std::atomic<bool>* cancel) {
    NewtonStep out;
    Orbit o(bits);
    o.start();
    Derivative d(derivativeBits(bits, textbook));
    mpfr_set_zero(d.x, 1);
    mpfr_set_zero(d.y, 1);
    ExtComplex z{0, 0, deep::kZeroExp};
    ExtComplex lambda = kOne, beta = kOne;
    const ExtReal escape = deep::extRealMake(0x1p32);
    for (int64_t i = 1; i <= p; ++i) {
        d.step(o.x, o.y);
        o.step(cx, cy);
        if (i == p) break;
        z = toCe(o.x, o.y);
        lambda = deep::extComplexMul(z, lambda);
        lambda.e += 1;
        beta = deep::extComplexAdd(beta, extComplexInverse(lambda));
        ExtReal az = deep::extComplexAbs(z);
        if (deep::extRealLess(escape, az) || !std::isfinite(z.re) || !std::isfinite(z.im)) {
            out.escaped = true;
            return out;
        }
        if (!out.divisor && p % i == 0 && tol.m != 0 && deep::extRealLess(az, deep::extRealMul(d.magnitude(), tol))) {
            out.divisor = i;
            return out;
        }
        if (i % kCancelCheckEvery == 0 && cancelled(cancel)) {
            out.cancelled = true;
            return out;
        }
    }
    if ((mpfr_zero_p(d.x) && mpfr_zero_p(d.y)) || !mpfr_number_p(o.x) || !mpfr_number_p(o.y) ||
        !mpfr_number_p(d.x) || !mpfr_number_p(d.y)) {
        out.escaped = true;
        return out;
    }
    // delta = z conj(dz) / |dz|^2 at the derivative's precision, then c -= delta.
    mpfr_set(d.zx, o.x, MPFR_RNDN);
    mpfr_set(d.zy, o.y, MPFR_RNDN);
    mpfr_sqr(d.u, d.x, MPFR_RNDN);
    mpfr_sqr(d.t, d.y, MPFR_RNDN);
    mpfr_add(d.u, d.u, d.t, MPFR_RNDN);  // |dz|^2
    mpfr_mul(o.s, d.zx, d.x, MPFR_RNDN);
    mpfr_mul(d.t, d.zy, d.y, MPFR_RNDN);
    mpfr_add(o.s, o.s, d.t, MPFR_RNDN);
    mpfr_div(o.s, o.s, d.u, MPFR_RNDN);  // re
    mpfr_mul(o.d, d.zy, d.x, MPFR_RNDN);
    mpfr_mul(d.t, d.zx, d.y, MPFR_RNDN);
    mpfr_sub(o.d, o.d, d.t, MPFR_RNDN);
    mpfr_div(o.d, o.d, d.u, MPFR_RNDN);  // im
    mpfr_sub(cx, cx, o.s, MPFR_RNDN);
    mpfr_sub(cy, cy, o.d, MPFR_RNDN);
    mpfr_hypot(o.s, o.s, o.d, MPFR_RNDN);
    out.moved = mpfr_zero_p(o.s) ? ExtReal{0, deep::kZeroExp} : extRealOf(o.s);
    ExtComplex bl2 = deep::extComplexMul(beta, deep::extComplexMul(lambda, lambda));
    if (bl2.re != 0 || bl2.im != 0) out.size = deep::extComplexAbs(extComplexInverse(bl2));
    return out;
}

MinibrotResult failed(MinibrotEnd end, std::string why) {
    MinibrotResult r;
    r.end = end;
    r.why = std::move(why);
    return r;
}

}  // namespace

MinibrotSearch minibrotSearchAt(const ViewRecord& view, const BigFloat& x, const BigFloat& y) {
    MinibrotSearch s;
    s.x = x;
    s.y = y;
    s.zoom = view.deep ? view.deep->zoom : fromDouble(view.params.zoom, kMinWorkingBits);
    s.width = view.width;
    return s;
}

MinibrotResult findMinibrot(const MinibrotSearch& s, const std::atomic<bool>* cancel) {
    if (s.width < 1 || !(mpfr_sgn(s.zoom.get()) > 0)) return failed(MinibrotEnd::NoPeriod, "no view to search in");
    long bits = viewBits(s);
    const int64_t maxPeriod = s.maxPeriod > 0 ? s.maxPeriod : kMinibrotMaxPeriod;
    BigFloat cx = s.x.withBits(bits), cy = s.y.withBits(bits);
    // The disc searched and the farthest a nucleus may land: shares of the view's width.
    const ExtReal viewWidth = deep::extRealDiv(deep::extRealMake(1.0), extRealOf(s.zoom));
    const ExtReal r0 = deep::extRealMul(viewWidth, deep::extRealMake(kMinibrotSearchRadius));
    int64_t p = ballPeriod(cx.get(), cy.get(), bits, r0, maxPeriod, cancel);
    if (p < 0) return failed(MinibrotEnd::Cancelled, "minibrot search stopped");
    if (p == 0) return failed(MinibrotEnd::NoPeriod, "no minibrot found near the point");

    ExtReal tol{0, deep::kZeroExp};  // none until the size is known
    for (int step = 1; step <= kMaxNewtonSteps; ++step) {
        NewtonStep n = newtonStep(cx.get(), cy.get(), bits, s.textbookNewton, p, tol, cancel);
        if (n.cancelled) return failed(MinibrotEnd::Cancelled, "minibrot search stopped");
        if (n.escaped) return failed(MinibrotEnd::NoConvergence, "the minibrot search did not converge");
        if (n.divisor) {
            // Settled on the nucleus of a divisor of p: that is its period.
            p = n.divisor;
            continue;
        }
        const ExtReal moved = n.moved;
        // Near the rounding of this precision a step cannot shrink any more.
        const double far = std::max({1.0, std::fabs(cx.toDouble()), std::fabs(cy.toDouble())});
        const bool atFloor = deep::extRealLess(moved, deep::extRealMake(far, kFloorRoom - bits));
        // The size means something once the step is inside the minibrot, or as close as the
        // precision gets (a minibrot smaller than its last bit is what needs more bits).
        if (n.size.m == 0 || !(deep::extRealLess(moved, n.size) || atFloor)) continue;
        BigFloat size = fromFe(n.size);
        BigFloat zoom = fromFe(deep::extRealDiv(deep::extRealMake(1.0), deep::extRealMul(n.size, deep::extRealMake(kWidthPerSize))));
        if (!checkZoom(zoom).empty())
            return failed(MinibrotEnd::TooDeep, "the minibrot of period " + std::to_string(p) +
                                                    " is deeper than the deepest zoom, 1e100000");
        long need = workingBits(s.width, zoom, cx.toDouble(), cy.toDouble()) + kGuardBits;
        tol = deep::extRealMul(deep::extRealMul(n.size, deep::extRealMake(kWidthPerSize / s.width)), deep::extRealMake(kSettledShare));
        if (atFloor && need <= bits && !deep::extRealLess(moved, tol)) need = bits + kGuardBits;
        if (need > bits) {
            // More digits for the deeper view: the next steps refine at the new precision.
            bits = need;
            cx = cx.withBits(bits);
            cy = cy.withBits(bits);
            continue;
        }
        if (!deep::extRealLess(moved, tol)) continue;
        // Settled: the nucleus must be near where the search began.
        BigFloat dx(0.0, bits), dy(0.0, bits);
        mpfr_sub(dx.get(), cx.get(), s.x.get(), MPFR_RNDN);
        mpfr_sub(dy.get(), cy.get(), s.y.get(), MPFR_RNDN);
        mpfr_hypot(dx.get(), dx.get(), dy.get(), MPFR_RNDN);
        if (deep::extRealLess(viewWidth, extRealOf(dx)) && !mpfr_zero_p(dx.get()))
            return failed(MinibrotEnd::NoConvergence, "the minibrot search landed outside the view");
        MinibrotResult r;
        r.end = MinibrotEnd::Found;
        r.period = p;
        r.nucleusX = std::move(cx);
        r.nucleusY = std::move(cy);
        r.size = std::move(size);
        r.newtonSteps = step;
        return r;
    }
    return failed(MinibrotEnd::NoConvergence, "the minibrot search did not converge");
}

BigFloat minibrotZoom(const MinibrotResult& m) {
    BigFloat z(0.0, 64);
    mpfr_mul_d(z.get(), m.size.get(), kWidthPerSize, MPFR_RNDN);
    mpfr_ui_div(z.get(), 1, z.get(), MPFR_RNDN);
    return z;
}

namespace {

// Four significant digits: the estimate holds no more (it shifts in the eighth from one start
// point to another), and the view's text stays short.
BigFloat shortZoom(const BigFloat& z) {
    mpfr_exp_t e = 0;
    char* digits = mpfr_get_str(nullptr, &e, 10, 4, z.get(), MPFR_RNDN);
    if (!digits) return z;
    std::string text = std::string("0.") + digits + "e" + std::to_string(static_cast<long>(e));
    mpfr_free_str(digits);
    BigFloat out(0.0, z.bits());
    return BigFloat::parse(text, z.bits(), out) ? out : z;
}

}  // namespace

std::string minibrotView(const ViewRecord& from, const MinibrotResult& m, bool halfway, ViewRecord& out) {
    BigFloat zoom = minibrotZoom(m);
    if (halfway) {
        BigFloat z0 = from.deep ? from.deep->zoom.withBits(64) : BigFloat(from.params.zoom, 64);
        mpfr_mul(zoom.get(), zoom.get(), z0.get(), MPFR_RNDN);
        mpfr_sqrt(zoom.get(), zoom.get(), MPFR_RNDN);
    }
    zoom = shortZoom(zoom);
    if (std::string why = checkZoom(zoom); !why.empty()) return why;
    ViewRecord v = from;
    v.mode = Mandelbrot;
    const double nx = m.nucleusX.toDouble(), ny = m.nucleusY.toDouble();
    long bits = workingBits(v.width, zoom, nx, ny);
    DeepCoords d = from.deep ? deepWithBits(*from.deep, bits) : deepFromParams(from.params, bits);
    d.zoom = zoom;
    d.centerX = m.nucleusX.withBits(bits);
    d.centerY = m.nucleusY.withBits(bits);
    FractalParams p = v.params;
    roundDeepInto(d, p);
    // The constant is no part of a Mandelbrot picture: it stays as the view had it.
    p.cRe = v.params.cRe;
    p.cIm = v.params.cIm;
    p.maxIter = static_cast<int32_t>(
        std::clamp<int64_t>(m.period * kMinibrotLimitPerPeriod, p.maxIter, std::numeric_limits<int32_t>::max()));
    v.params = p;
    if (doublesResolve(v.width, p) && mpfr_cmp_d(zoom.get(), DBL_MAX) <= 0 && (!from.deep || exactInDoubles(*from.deep)))
        v.deep.reset();
    else
        v.deep = std::move(d);
    out = std::move(v);
    return {};
}
