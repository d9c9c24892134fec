// The deep engine with the derivative carried, for the distance colouring and slope shading: the
// pixel pass one pixel at a time, each step, rebase and skip taking the derivative along. It
// reads the reference, its tables and the pixel steps' helpers as they are; its own loops are
// the seed pass's (deep_steps.h) with the derivative added, kept apart so that the seed pass's
// lanes and steps stay as fast as they are.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "render/colour.h"
#include "render/deep/deep_steps.h"
#include "render/kernels_fast.h"
#include "render/paint.h"
#include "render/worker_pool.h"

namespace deep {

namespace {

// The derivative d (dz/dc for Mandelbrot, dz/dz0 for Julia) in units of the pixel spacing s, as
// m x 2^e: it starts at s, far below the doubles past 1e300, and may pass far below again near a
// deep minibrot. plus is s / 2^e, what a Mandelbrot step adds to m (0 for Julia), kept with e.
struct Slope {
    Cplx m{0, 0};
    int64_t e = 0;
    double plus = 0;
    ExtReal s{0, kZeroExp};
    bool mandelbrot = true;

    Slope(ExtReal spacing, bool mandel) : m{spacing.m, 0}, e(spacing.e), s(spacing), mandelbrot(mandel) { replus(); }

    void replus() { plus = mandelbrot ? scaleBy(s.m, s.e - e) : 0; }
    void normalise() {
        const double big = std::max(std::fabs(m.re), std::fabs(m.im));
        if ((big >= 0x1p-256 && big <= 0x1p256) || big == 0 || !std::isfinite(big)) return;
        int k = 0;
        frexpOf(big, &k);
        m = {scaleBy(m.re, -k), scaleBy(m.im, -k)};
        e += k;
        replus();
    }
    // The new exponent of a zero or a product: a zero keeps the spacing's, so that plus stays finite.
    void rescaled(int64_t by) {
        if (m.re == 0 && m.im == 0) e = s.e;
        else e += by;
        replus();
        normalise();
    }
    // A step from z: d = 2 z d + s.
    void step(Cplx z) {
        m = {2 * (z.re * m.re - z.im * m.im) + plus, 2 * (z.re * m.im + z.im * m.re)};
        normalise();
    }
    // The same from z = w 2^we, below the doubles.
    void stepScaled(Cplx w, int64_t we) {
        if (we == kZeroExp) m = {0, 0};
        else m = cmul({2 * w.re, 2 * w.im}, m);
        rescaled(we == kZeroExp ? 0 : we);
        m.re += plus;
        normalise();
    }
    // A skip of the double tables: d = slope d + b s (b: Mandelbrot only).
    void skip(Cplx slope, Cplx b) {
        const Cplx a = cmul(slope, m);
        m = {a.re + b.re * plus, a.im + b.im * plus};
        normalise();
    }
    // A skip of the extended tables: d = A d + B s.
    void skipExtended(const ExtComplex& a, const ExtComplex& b) {
        if (a.e == kZeroExp) m = {0, 0};
        else m = cmul({a.re, a.im}, m);
        rescaled(a.e == kZeroExp ? 0 : a.e);
        if (mandelbrot && b.e != kZeroExp) {
            m.re += scaleBy(b.re * s.m, b.e + s.e - e);
            m.im += scaleBy(b.im * s.m, b.e + s.e - e);
        }
        normalise();
    }
    Cplx value() const { return {scaleBy(m.re, e), scaleBy(m.im, e)}; }
};

// advance (deep_steps.h) with the derivative.
template <bool Bla, bool Guard>
Step advanceWithSlope(State& s, Slope& d, Track<BlaDouble>& t, const Tracks<BlaDouble>& tr, int32_t maxIter) {
    if (s.n >= maxIter) return Step::Limit;
    if constexpr (Guard) {
        const Cplx Z = t.z[s.m];
        if (std::fabs(Z.re) + std::fabs(Z.im) < kSmallZ) return Step::Deeper;
    }
    if constexpr (Bla) {
        if (s.m > 0 && t.table) {
            const double dzn = std::fabs(s.dz.re) + std::fabs(s.dz.im);
            const double dcn = std::fabs(s.dc.re) + std::fabs(s.dc.im);
            const BlaDouble* e = nullptr;
            const int64_t len = findSkipDouble(*t.table, s.m, s.in.room(s.n, maxIter), dzn > dcn ? dzn : dcn, e);
            if (len) {
                // By dz: A + 2 C dz + D dc; by dc: B + D dz + 2 E dc.
                const Cplx c2 = cmul(e->c, s.dz), ddc = cmul(e->d, s.dc);
                const Cplx slope{e->a.re + 2 * c2.re + ddc.re, e->a.im + 2 * c2.im + ddc.im};
                s.d.scale(slope, 0);
                const Cplx ddz = cmul(e->d, s.dz), edc = cmul(e->e, s.dc);
                d.skip(slope, {e->b.re + ddz.re + 2 * edc.re, e->b.im + ddz.im + 2 * edc.im});
                const Cplx lin = cmul(e->a, s.dz), b = cmul(e->b, s.dc);
                const Cplx sq = cmul(c2, s.dz), mix = cmul(ddc, s.dz), cc = cmul(edc, s.dc);
                s.dz = {lin.re + b.re + sq.re + mix.re + cc.re, lin.im + b.im + sq.im + mix.im + cc.im};
                s.m += len;
                s.n += static_cast<int32_t>(len);
                const Cplx Z = t.z[s.m];
                s.z = {Z.re + s.dz.re, Z.im + s.dz.im};
                s.r2 = s.z.re * s.z.re + s.z.im * s.z.im;
                return settle<BlaDouble, Guard>(s, t, tr);
            }
        }
    }
    d.step(s.z);
    Cplx Z = t.z[s.m];
    const Cplx dm = s.d.m;
    s.d.m = {2 * (s.z.re * dm.re - s.z.im * dm.im), 2 * (s.z.re * dm.im + s.z.im * dm.re)};
    const double tre = 2 * Z.re + s.dz.re, tim = 2 * Z.im + s.dz.im;
    const double nr = tre * s.dz.re - tim * s.dz.im + s.dc.re;
    const double ni = tre * s.dz.im + tim * s.dz.re + s.dc.im;
    s.dz = {nr, ni};
    ++s.m;
    ++s.n;
    Z = t.z[s.m];
    s.z = {Z.re + nr, Z.im + ni};
    s.r2 = s.z.re * s.z.re + s.z.im * s.z.im;
    return settle<BlaDouble, Guard>(s, t, tr);
}

template <bool Bla, bool Guard>
Stop runDoubleWithSlope(State& s, Slope& d, const Tracks<BlaDouble>& tr, int32_t maxIter, const DeepControl& c) {
    Track<BlaDouble> t = s.onRebase ? tr.rebase : tr.start;
    for (int32_t countdown = kCancelCheckSteps;;) {
        const Step r = advanceWithSlope<Bla, Guard>(s, d, t, tr, maxIter);
        if (r != Step::Go) return stopOf(r);
        if (--countdown == 0) {
            countdown = kCancelCheckSteps;
            if (cancelled(c)) return Stop::Cancelled;
        }
    }
}

// startExtended (deep_steps.h) with the derivative.
template <bool Bla>
Stop startExtendedWithSlope(const DeepReference& ref, const FrameScale& fs, double ox, double oy, int32_t maxIter,
                    const DeepTracks& tr, const DeepControl& c, State& s, Slope& d) {
    const ExtComplex off = extComplexMake(ox * fs.pixel.m, oy * fs.pixel.m, fs.pixel.e);
    s = State{};
    if (ref.mode == Mandelbrot) {
        s.dcx = off;
        if (maxIter <= 0) return Stop::Limit;
        s.m = 1;
        s.n = 1;
    }
    const Cplx Z = ref.centre.z[static_cast<size_t>(s.m)];
    s.z = Z;
    s.r2 = Z.re * Z.re + Z.im * Z.im;
    const Cplx w{off.re, off.im};
    const int64_t e = off.e == kZeroExp ? fs.pixel.e : off.e;
    if (s.r2 >= kRimLow && escapedAt(s, &ref.centre, w, e)) return Stop::Escaped;
    if (s.n >= maxIter) return Stop::Limit;
    if (s.m == tr.extended.start.last) {
        s.m = 0;
        s.onRebase = true;
        return runExtendedWith<Bla>(s, d, s.z, 0, tr.extended, maxIter, c);
    }
    return runExtendedWith<Bla>(s, d, w, e, tr.extended, maxIter, c);
}

template <bool Bla>
Stop runDeepWithSlope(State& s, Slope& d, Stop from, const DeepTracks& tr, int32_t maxIter, const DeepControl& c) {
    for (Stop st = from;;) {
        if (st == Stop::Deeper) st = runExtendedWith<Bla>(s, d, s.dz, 0, tr.extended, maxIter, c);
        if (st != Stop::Double) return st;
        st = runDoubleWithSlope<Bla, true>(s, d, tr.doubles, maxIter, c);
    }
}

// One pixel at offset (ox, oy) pixels from the centre: its result, and its last z and d into zd.
// Out of line: inlined into the row loop it left the double steps' loop out of line in turn, the
// pixel's state in memory (a quarter slower on the 1e100 view).
template <bool Bla>
[[gnu::noinline]] PixelResult pixelWithDerivative(const DeepReference& ref, const Tables* tb, const FrameScale& fs, double ox, double oy,
                                int32_t maxIter, const DeepControl& c, double* zd) {
    const bool mandelbrot = ref.mode == Mandelbrot;
    // Mandelbrot's first step gives d = s (z_1 = c), a Julia start has d = s.
    Slope d(fs.pixel, mandelbrot);
    State s;
    PixelResult p;
    if (!fs.extended) {
        if (startDouble(ref, fs, ox, oy, maxIter, s, p))
            p = finish(s, runDoubleWithSlope<Bla, false>(s, d, doubleTracks(ref, tb), maxIter, c), maxIter);
    } else {
        const DeepTracks tr = deepTracks(ref, tb);
        const Stop from = startExtendedWithSlope<Bla>(ref, fs, ox, oy, maxIter, tr, c, s, d);
        p = finish(s, runDeepWithSlope<Bla>(s, d, from, tr, maxIter, c), maxIter);
    }
    // No step taken: Mandelbrot's z and d are both 0.
    if (mandelbrot && s.n == 0) d.m = {0, 0};
    const Cplx dv = d.value();
    zd[0] = s.z.re, zd[1] = s.z.im, zd[2] = dv.re, zd[3] = dv.im;
    return p;
}

}  // namespace

}  // namespace deep

using namespace deep;

uint64_t deepDerivativeCounts(const DeepRequest& r, const DeepReference& ref, const PaintRect& rect, int32_t* n,
                              double* r2, double* zd, const DeepControl& c) {
    const int32_t w = std::max(rect.right - rect.left, 0);
    if (w == 0 || rect.bottom <= rect.top) return 0;
    const FrameScale fs = frameScale(r);
    std::shared_ptr<const Tables> held;
    const Tables* tb = !c.oracle && c.useBla ? frameTables(ref, r.mode, fs, held) : nullptr;
    const double hw = r.width * 0.5, hh = r.height * 0.5;
    // One MPFR scratch a pool slot, made on the slot's first row.
    std::vector<void*> scratch(c.oracle ? static_cast<size_t>(poolSlots()) : 0, nullptr);
    const uint64_t steps = parallelRows(rect.top, rect.bottom, [&](int32_t y, int32_t slot) -> uint64_t {
        if (cancelled(c)) return 0;
        uint64_t done = 0;
        for (int32_t x = rect.left; x < rect.right; ++x) {
            const size_t i = static_cast<size_t>(y - rect.top) * static_cast<size_t>(w) + static_cast<size_t>(x - rect.left);
            double* v = zd + kDerivativeValues * i;
            PixelResult p;
            if (c.oracle) {
                if (!scratch[slot]) scratch[slot] = oracleScratch(ref.bits);
                p = oraclePixelDerivative(r, fs, x, y, scratch[slot], v);
            } else if (tb) {
                p = pixelWithDerivative<true>(ref, tb, fs, x - hw, y - hh, r.maxIter, c, v);
            } else {
                p = pixelWithDerivative<false>(ref, nullptr, fs, x - hw, y - hh, r.maxIter, c, v);
            }
            n[i] = p.n;
            r2[i] = p.r2;
            done += p.steps;
        }
        if (c.rowsDone) c.rowsDone->fetch_add(1, std::memory_order_relaxed);
        return done;
    });
    for (void* s : scratch)
        if (s) oracleScratchFree(s);
    return steps;
}

uint64_t renderDeepShaded(const DeepRequest& r, const DeepReference& ref, const PaintRect& rect, FrameBuffer& fb,
                          const DeepControl& c) {
    const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    // The counts are padded for the fast colouring, which reads a little past the last row.
    std::vector<int32_t> n(count + static_cast<size_t>(kFastColourPad));
    std::vector<double> r2(n.size());
    std::vector<double> zd(kDerivativeValues * count);
    const uint64_t steps = deepDerivativeCounts(r, ref, rect, n.data(), r2.data(), zd.data(), c);
    if (cancelled(c)) return steps;
    const ColourParams cp = colourParamsOf(r);
    const CycleColouring how{r.maxIter, cp.hue, cp.banding, r.colourPeriod, cp.ring, cp.segments};
    const double period = colourShadedCounts(how, r.colouring == Colouring::Cycle, deepShadingOf(r), n.data(), r2.data(), zd.data(),
                                             rect.left, rect.top, w, h, fb, RenderKernel::Fast);
    if (c.periodUsed) *c.periodUsed = period;
    return steps;
}
