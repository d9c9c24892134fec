// The double-delta steps of a pixel, shared by the scalar pass and the lane kernels: the
// pixel state, the interior test, the skip search and one step or skip at a time.
#pragma once
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "render/deep/deep_internal.h"

namespace deep {

namespace {

constexpr double kDerivBig = 0x1p512;

inline Cplx cmul(Cplx a, Cplx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// The derivative of z_n by z_k, k the start of the current window, as m x 2^e: over a whole
// period it passes through the orbit's near-zero point, far below the double range at depth.
struct Deriv {
    Cplx m{1, 0};
    int64_t e = 0;

    void normalise() {
        double d2 = m.re * m.re + m.im * m.im;
        if (d2 >= 0x1p-512 && d2 <= kDerivBig) return;
        if (d2 == 0 || !(d2 == d2)) return;
        int k = 0;
        frexpOf(std::max(std::fabs(m.re), std::fabs(m.im)), &k);
        m.re = scaleBy(m.re, -k);
        m.im = scaleBy(m.im, -k);
        e += k;
    }
    // Times a factor with its own exponent (a skip's A, or 2 z near 0 in extended numbers).
    void scale(Cplx f, int64_t fe) {
        m = cmul(m, f);
        e += fe;
        normalise();
    }
};

// Inside pixels stop once the orbit is seen to be caught by an attracting cycle. The period is
// the step of the orbit's closest pass to 0 so far (the orbit returns near 0 once a period). The
// derivative over one whole period from there is the return map's derivative at the window's
// start, l_k; near a minibrot the return map is close to w -> w^2 + c' (l = 2 w), and a disk
// about w_k on which it contracts and which it maps into itself holds an attracting fixed point:
// that is so when |l_k| < 1 and |l_k+1 - l_k| <= (1 - |l_k|)^2 / 4, taken here with a factor of
// two to spare. A derivative taken from the orbit's start is no test: near a deep minibrot it
// falls far below 1 at the first close pass, for pixels that escape many periods later.
// Away from a minibrot the return map is not quadratic-like and l_k jumps about (|l| from 0.03 to
// thousands, period 998, on the 44 000-iteration bench view): two small neighbours there are
// chance. So the test must hold at two successive returns, the second step no longer than the
// first, as the steps of an orbit settling on a fixed point are.
struct Interior {
    double minR2 = INFINITY;
    int64_t period = 0;
    int64_t nextReturn = INT64_MAX;
    Cplx last{INFINITY, 0};
    double lastStep = INFINITY;  // |l_k - l_k-1| when the test held at the return before, else inf

    bool aligned = true;  // the window began at a return

    // How far a skip may go from n: not past the end of a long window. Skips over short ones
    // would be cut too often; such a window is dropped instead, and the next begins at a return.
    int64_t room(int32_t n, int32_t maxIter) const {
        return (period >= kShortPeriod && nextReturn < maxIter ? nextReturn : maxIter) - n;
    }
    static constexpr int64_t kShortPeriod = 64;

    // A new closest pass to 0 at count n: the window starts again here (d from 1).
    void newLow(Deriv& d, int32_t n, double r2) {
        minR2 = r2;
        period = n;
        nextReturn = int64_t(n) + n;
        d = Deriv{};
        last = {INFINITY, 0};
        lastStep = INFINITY;
        aligned = true;
    }

    // After a step to count n with |z|^2 = r2; d is the window's derivative.
    bool check(Deriv& d, int32_t n, double r2) {
        d.normalise();
        if (r2 < minR2) {
            newLow(d, n, r2);
            return false;
        }
        if (n < nextReturn) return false;
        if (n > nextReturn) {
            nextReturn += ((n - nextReturn) / period + 1) * period;
            aligned = false;
            return false;
        }
        nextReturn += period;
        if (!aligned) {
            aligned = true;
            d = Deriv{};
            last = {INFINITY, 0};
            lastStep = INFINITY;
            return false;
        }
        Cplx l{scaleBy(d.m.re, d.e), scaleBy(d.m.im, d.e)};
        d = Deriv{};
        double dr = l.re - last.re, di = l.im - last.im;
        double q = 1 - std::sqrt(last.re * last.re + last.im * last.im);
        last = l;
        double bound = q * q / 8, step2 = dr * dr + di * di;
        if (!(q > 0) || !(step2 <= bound * bound)) {
            lastStep = INFINITY;
            return false;
        }
        double step = std::sqrt(step2);
        bool twice = lastStep != INFINITY && step <= lastStep;
        lastStep = step;
        return twice;
    }
};

// What a pixel iterates against: the orbit it starts on and the one it rebases onto.
template <class E>
struct Track {
    const Cplx* z;
    int64_t last;
    const BlaTable<E>* table;
    const Orbit* orbit = nullptr;  // its points near 0 (the extended path) and near the circle
};

template <class E>
struct Tracks {
    Track<E> start, rebase;
};

inline bool cancelled(const DeepControl& c) { return c.cancel && c.cancel->load(std::memory_order_relaxed); }


// The largest valid skip at index m >= 1 for which the delta fits the entry's radius: levels are
// tried upwards from firstLevel, since a longer skip's radius is never larger than a shorter
// one's from the same start.
template <class Entry, class Fits>
inline int64_t findSkip(const BlaTable<Entry>& t, int firstLevel, int64_t m, int64_t room, Fits fits,
                        const Entry*& out) {
    int64_t k0 = m - 1;
    int64_t found = 0;
    int levels = static_cast<int>(t.levels.size());
    for (int l = firstLevel; l <= levels; ++l) {
        if ((k0 & ((int64_t(1) << l) - 1)) != 0) break;
        size_t k = static_cast<size_t>(k0 >> l);
        if (k >= t.levels[l - 1].size()) break;
        int64_t len = int64_t(1) << l;
        if (len > room) break;
        const Entry& e = t.levels[l - 1][k];
        if (!fits(e)) break;
        out = &e;
        found = len;
    }
    return found;
}

inline int64_t findSkipDouble(const BlaTable<BlaDouble>& t, int64_t m, int64_t room, double dzn, const BlaDouble*& out) {
    return findSkip(t, kMinSkipLevel, m, room, [dzn](const BlaDouble& e) { return dzn < e.r; }, out);
}

inline int64_t findSkipExtended(const BlaTable<BlaExtended>& t, int64_t m, int64_t room, ExtReal dzn, const BlaExtended*& out) {
    return findSkip(t, 1, m, room, [dzn](const BlaExtended& e) { return extRealLess(dzn, e.r); }, out);
}


// A pixel's state between the two phases.
struct State {
    int64_t m = 0;
    int32_t n = 0;
    Cplx dz{0, 0};
    Cplx dc{0, 0};
    Cplx z{0, 0};
    double r2 = 0;
    Deriv d;
    Interior in;
    bool onRebase = false;  // iterating against the rebase orbit
    ExtComplex dcx{0, 0, kZeroExp};  // dc in extended numbers (extended frames)
    StepCounts counts;
};

// Deeper: the delta fell below the double range; Double: it is back in it.
enum class Stop { Escaped, Limit, Inside, Cancelled, Deeper, Double };

enum class Step { Go, Escaped, Inside, Limit, Deeper };

// An extended frame's double delta below this goes back to the extended loop: near a deep
// minibrot the delta shrinks toward each pass close to 0, to far below the double range.
constexpr double kBackToExtended = 0x1p-950;
// An extended frame's lane whose |dz|^2 falls below this takes the scalar steps, which test it
// against kBackToExtended (whose square a double cannot hold).
constexpr double kLaneFloor = 0x1p-1000;

// The extended loop rebases where Z passes below this, a cheap stand-in for |Z + dz| < |dz|:
// its deltas lie below 2^kDoubleDeltaFloor, so 2^100 above them Z is about to be outgrown.
constexpr double kRebaseNearZero = 0x1p-800;

// A pixel's loop looks at the cancel flag once per this many steps: a few microseconds of
// work, so a cancel still lands at once, and the atomic load costs nothing beside them.
constexpr int32_t kCancelCheckSteps = 4096;

// Whether Z is not far above the delta 2^e (w within 2^+-64 of 1): dz^2 then counts.
inline bool nearZero(Cplx Z, int64_t e) {
    double zn = std::fabs(Z.re) + std::fabs(Z.im);
    if (zn == 0) return true;
    int k = 0;
    frexpOf(zn, &k);
    return k < e + 128;
}

// |z|^2 < |dz|^2 with both scaled up, where r2 = |z|^2 is below kSquareFloor and |dz|^2 was not
// larger: below 2^-511 each part, so 2^600 keeps both squares normal and finite.
[[gnu::noinline]] inline bool nearerScaled(Cplx z, Cplx dz) {
    constexpr double up = 0x1p600;
    const double zr = z.re * up, zi = z.im * up, dr = dz.re * up, di = dz.im * up;
    return zr * zr + zi * zi < dr * dr + di * di;
}

// Whether z = Z + dz is nearer 0 than dz is (the pixel then rebases); r2 = |z|^2. Below
// kSquareFloor the squares lose their bits (to 0 under 2^-1075): a pixel passing that close to 0
// beside a reference nearly as close (near a minibrot's nucleus) would read 0 against 0 and go on
// unrebased, its next delta then only as good as 2^-53 of the reference's |Z|^2, far more than an
// extended frame's pixel offset. Where |z|^2 is normal this is the plain comparison, at the cost
// of one more test where that fails.
inline bool nearerThanDelta(double r2, Cplx z, Cplx dz) {
    if (r2 < dz.re * dz.re + dz.im * dz.im) return true;
    return r2 < kSquareFloor && nearerScaled(z, dz);
}

// The escape of a state whose r2 is at least kRimLow, its delta from point s.m of o being
// w 2^e: an escape decided on the exact side of the circle reports |z|^2 as 4 at least.
[[gnu::noinline]] inline bool escapedAt(State& s, const Orbit* o, Cplx w, int64_t e) {
    if (!rimEscapes(o, s.m, s.r2, w, e)) return false;
    s.r2 = std::max(s.r2, 4.0);
    return true;
}

// After a step or a skip that left dz, z and r2 current: the escape, the rebase onto the orbit's
// start (when the pixel is nearer 0 than the reference, or the reference ends) and the interior test.
// Guard: an extended frame's double phase, which hands back to the extended loop where the
// deltas or the orbit's point fall too small.
template <class E, bool Guard = false>
inline Step settle(State& s, Track<E>& t, const Tracks<E>& tr) {
    if (s.r2 >= kRimLow && escapedAt(s, t.orbit, s.dz, 0)) return Step::Escaped;
    if constexpr (Guard) {
        if (std::fabs(s.dz.re) + std::fabs(s.dz.im) < kBackToExtended) return Step::Deeper;
    }
    if (s.m == t.last || nearerThanDelta(s.r2, s.z, s.dz)) {
        s.dz = s.z;
        s.m = 0;
        s.onRebase = true;
        t = tr.rebase;
        ++s.counts.rebases;
    }
    return s.in.check(s.d, s.n, s.r2) ? Step::Inside : Step::Go;
}

// One step or one skip of the double-delta loop, from a state whose z and r2 are current and not
// escaped; t is the orbit the pixel is on.
template <class E, bool Bla, bool Guard = false>
inline Step advance(State& s, Track<E>& t, const Tracks<E>& tr, int32_t maxIter) {
    static_assert(std::is_same_v<E, BlaDouble>);
    {
        if (s.n >= maxIter) return Step::Limit;
        if constexpr (Guard) {
            Cplx Z = t.z[s.m];
            if (std::fabs(Z.re) + std::fabs(Z.im) < kSmallZ) return Step::Deeper;
        }
        if constexpr (Bla) {
            if (s.m > 0 && t.table) {
                double dzn = std::fabs(s.dz.re) + std::fabs(s.dz.im);
                const E* e = nullptr;
                int64_t len = 0;
                {
                    double dcn = std::fabs(s.dc.re) + std::fabs(s.dc.im);
                    len = findSkipDouble(*t.table, s.m, s.in.room(s.n, maxIter), dzn > dcn ? dzn : dcn, e);
                    if (len) {
                        // The derivative by dz of the step: A + 2 C dz + D dc.
                        Cplx c2 = cmul(e->c, s.dz), ddc = cmul(e->d, s.dc);
                        Cplx slope{e->a.re + 2 * c2.re + ddc.re, e->a.im + 2 * c2.im + ddc.im};
                        s.d.scale(slope, 0);
                        Cplx lin = cmul(e->a, s.dz), b = cmul(e->b, s.dc);
                        Cplx sq = cmul(c2, s.dz), mix = cmul(ddc, s.dz), cc = cmul(cmul(e->e, s.dc), s.dc);
                        s.dz = {lin.re + b.re + sq.re + mix.re + cc.re, lin.im + b.im + sq.im + mix.im + cc.im};
                    }
                }
                if (len) {
                    s.m += len;
                    s.n += static_cast<int32_t>(len);
                    ++s.counts.skips;
                    s.counts.skipped += static_cast<uint32_t>(len);
                    Cplx Z = t.z[s.m];
                    s.z = {Z.re + s.dz.re, Z.im + s.dz.im};
                    s.r2 = s.z.re * s.z.re + s.z.im * s.z.im;
                    return settle<E, Guard>(s, t, tr);
                }
            }
        }
        // dz' = 2 Z dz + dz^2 + dc = (2 Z + dz) dz + dc; the derivative takes 2 z first.
        Cplx Z = t.z[s.m];
        Cplx dm = s.d.m;
        s.d.m = {2 * (s.z.re * dm.re - s.z.im * dm.im), 2 * (s.z.re * dm.im + s.z.im * dm.re)};
        double tr_ = 2 * Z.re + s.dz.re, ti = 2 * Z.im + s.dz.im;
        double nr = tr_ * s.dz.re - ti * s.dz.im + s.dc.re;
        double ni = tr_ * s.dz.im + ti * s.dz.re + s.dc.im;
        s.dz = {nr, ni};
        ++s.m;
        ++s.n;
        ++s.counts.singles;
        Z = t.z[s.m];
        s.z = {Z.re + nr, Z.im + ni};
        s.r2 = s.z.re * s.z.re + s.z.im * s.z.im;
        return settle<E, Guard>(s, t, tr);
    }
}

inline Stop stopOf(Step s) {
    return s == Step::Escaped  ? Stop::Escaped
           : s == Step::Inside ? Stop::Inside
           : s == Step::Deeper ? Stop::Deeper
                               : Stop::Limit;
}

PixelResult finish(const State& s, Stop stop, int32_t maxIter) {
    uint64_t steps = static_cast<uint64_t>(std::max(s.n, 0));
    if (stop == Stop::Inside) return {maxIter, s.r2, steps, s.counts};
    return {s.n, s.r2, steps, s.counts};
}

Tracks<BlaDouble> doubleTracks(const DeepReference& ref, const Tables* tb) {
    Tracks<BlaDouble> tr;
    tr.start = {ref.centre.z.data(), ref.centre.last(), tb ? &tb->centreDouble : nullptr, &ref.centre};
    tr.rebase = ref.mode == Mandelbrot ? tr.start
                                       : Track<BlaDouble>{ref.zero.z.data(), ref.zero.last(), tb ? &tb->zeroDouble : nullptr, &ref.zero};
    return tr;
}

// The pixel at offset (ox, oy) pixels from the centre, up to its first step against the orbit.
// False when that already decides it (the result is in `done`).
bool startDouble(const DeepReference& ref, const FrameScale& fs, double ox, double oy, int32_t maxIter, State& s,
                 PixelResult& done) {
    Cplx off{scaleBy(ox * fs.pixel.m, fs.pixel.e), scaleBy(oy * fs.pixel.m, fs.pixel.e)};
    s = State{};
    s.dz = off;
    if (ref.mode == Mandelbrot) {
        s.dc = off;
        if (maxIter <= 0) {
            done = {0, 0, 0};
            return false;
        }
        // Z_0 = 0 and dz_0 = 0: the first step gives dz = dc.
        s.m = 1;
        s.n = 1;
        s.counts.singles = 1;
    }
    Cplx Z = ref.centre.z[static_cast<size_t>(s.m)];
    s.z = {Z.re + s.dz.re, Z.im + s.dz.im};
    s.r2 = s.z.re * s.z.re + s.z.im * s.z.im;
    if ((s.r2 >= kRimLow && escapedAt(s, &ref.centre, s.dz, 0)) || s.n >= maxIter) {
        done = {s.n, s.r2, static_cast<uint64_t>(s.n)};
        return false;
    }
    if (s.m == ref.centre.last()) {
        s.dz = s.z;
        s.m = 0;
        s.onRebase = true;
    }
    return true;
}

template <class E, bool Bla, bool Guard = false>
Stop runDouble(State& s, const Tracks<E>& tr, int32_t maxIter, const DeepControl& c) {
    Track<E> t = s.onRebase ? tr.rebase : tr.start;
    for (int32_t countdown = kCancelCheckSteps;; ) {
        Step r = advance<E, Bla, Guard>(s, t, tr, maxIter);
        if (r != Step::Go) return stopOf(r);
        if (--countdown == 0) {
            countdown = kCancelCheckSteps;
            if (cancelled(c)) return Stop::Cancelled;
        }
    }
}

// The extended loop for deltas below the double range: dz = w 2^e with rescaled doubles w, the
// steps skipped in extended numbers. Stops with Stop::Double once dz is in range, s.dz and s.dc
// set for the double steps.
// What a step carries beside the delta: the slope colourings' derivative, or nothing (NoSlope,
// whose calls vanish).
struct NoSlope {
    void skipExtended(const ExtComplex&, const ExtComplex&) {}
    void stepScaled(Cplx, int64_t) {}
    void step(Cplx) {}
};

template <bool Bla, class Carried>
Stop runExtendedWith(State& s, Carried& d, Cplx w, int64_t e, const Tracks<BlaExtended>& tr, int32_t maxIter,
                     const DeepControl& c) {
    const ExtComplex dc = s.dcx;
    Track<BlaExtended> t = s.onRebase ? tr.rebase : tr.start;
    double sq = 0;  // 2^e as a double (0 below the range)
    Cplx dcS{0, 0};  // dc / 2^e
    auto rescaled = [&]() {
        sq = scaleBy(1.0, e);
        dcS = {scaleBy(dc.re, dc.e - e), scaleBy(dc.im, dc.e - e)};
    };
    auto normalise = [&]() {
        ExtComplex n = extComplexMake(w.re, w.im, e);
        if (n.e == kZeroExp) return;
        w = {n.re, n.im};
        e = n.e;
        rescaled();
    };
    // The delta becomes v (0 keeps the old exponent, so the scale stays finite).
    auto setDelta = [&](ExtComplex v) {
        if (v.e == kZeroExp) {
            w = {0, 0};
        } else {
            w = {v.re, v.im};
            e = v.e;
        }
        rescaled();
    };
    normalise();
    rescaled();
    int32_t countdown = kCancelCheckSteps;
    // Rebasing onto the start while the delta is this small happens only where the orbit itself
    // comes that close to 0; the sum is then formed in extended numbers.
    auto exactZ = [&](Cplx Z) { return t.orbit ? t.orbit->exact(s.m) : extComplexMake(Z.re, Z.im); };
    auto rebase = [&](Cplx Z) {
        ExtComplex sum = extComplexAdd(exactZ(Z), ExtComplex{w.re, w.im, e});
        s.m = 0;
        s.onRebase = true;
        t = tr.rebase;
        ++s.counts.rebases;
        setDelta(sum);
    };
    // At reference point s.m after a step or a skip: the pixel's z, its escape, a rebase where the
    // orbit ends or passes near 0, the interior test. True, with stop set, when the pixel stops.
    Stop stop = Stop::Limit;
    auto arrived = [&]() {
        const Cplx Z = t.z[s.m];
        s.z = {Z.re + w.re * sq, Z.im + w.im * sq};
        s.r2 = s.z.re * s.z.re + s.z.im * s.z.im;
        if (s.r2 >= kRimLow && escapedAt(s, t.orbit, w, e)) {
            stop = Stop::Escaped;
            return true;
        }
        if (s.m == t.last || std::fabs(Z.re) + std::fabs(Z.im) < kRebaseNearZero) rebase(Z);
        if (s.in.check(s.d, s.n, s.r2)) {
            stop = Stop::Inside;
            return true;
        }
        return false;
    };
    while (s.n < maxIter) {
        Cplx Z = t.z[s.m];
        if (e > kDoubleDeltaFloor && std::fabs(Z.re) + std::fabs(Z.im) >= kSmallZ) {
            s.dz = {scaleBy(w.re, e), scaleBy(w.im, e)};
            s.dc = extComplexToDouble(dc);
            return Stop::Double;
        }
        if constexpr (Bla) {
            if (s.m > 0 && t.table) {
                const BlaExtended* b = nullptr;
                int64_t len = findSkipExtended(*t.table, s.m, s.in.room(s.n, maxIter), extRealMake(std::fabs(w.re) + std::fabs(w.im), e), b);
                if (len) {
                    ExtComplex ndz = extComplexAdd(extComplexMul(b->a, ExtComplex{w.re, w.im, e}), extComplexMul(b->b, dc));
                    s.d.scale({b->a.re, b->a.im}, b->a.e);
                    d.skipExtended(b->a, b->b);
                    s.m += len;
                    s.n += static_cast<int32_t>(len);
                    ++s.counts.extendedSkips;
                    s.counts.skipped += static_cast<uint32_t>(len);
                    setDelta(ndz);
                    if (arrived()) return stop;
                    continue;
                }
            }
        }
        Z = t.z[s.m];
        if (nearZero(Z, e)) {
            // Z is as small as the delta (the orbit's start after a rebase, or a pass close to
            // 0): dz^2 is no longer negligible and z is below the double range, so the step and
            // the derivative's factor are taken in extended numbers.
            ExtComplex dz{w.re, w.im, e};
            ExtComplex zx = exactZ(Z);
            ExtComplex z = extComplexAdd(zx, dz);
            if (z.e != kZeroExp) s.d.scale({2 * z.re, 2 * z.im}, z.e);
            else s.d.m = {0, 0};
            d.stepScaled({z.re, z.im}, z.e);
            ExtComplex ndz = extComplexAdd(
                extComplexMul(extComplexAdd(ExtComplex{zx.re, zx.im, zx.e == kZeroExp ? kZeroExp : zx.e + 1}, dz), dz), dc);
            setDelta(ndz);
        } else {
            d.step(s.z);
            Cplx dm = s.d.m;
            s.d.m = {2 * (s.z.re * dm.re - s.z.im * dm.im), 2 * (s.z.re * dm.im + s.z.im * dm.re)};
            // w' = (2 Z + 2^e w) w + dc / 2^e
            double tr_ = 2 * Z.re + sq * w.re, ti = 2 * Z.im + sq * w.im;
            w = {tr_ * w.re - ti * w.im + dcS.re, tr_ * w.im + ti * w.re + dcS.im};
        }
        ++s.m;
        ++s.n;
        ++s.counts.extendedSteps;
        double big = std::fabs(w.re) + std::fabs(w.im);
        if (big > 0x1p64 || big < 0x1p-64) normalise();
        if (arrived()) return stop;
        if (--countdown == 0) {
            countdown = kCancelCheckSteps;
            if (cancelled(c)) return Stop::Cancelled;
        }
    }
    return Stop::Limit;
}

template <bool Bla>
Stop runExtended(State& s, Cplx w, int64_t e, const Tracks<BlaExtended>& tr, int32_t maxIter, const DeepControl& c) {
    NoSlope none;
    return runExtendedWith<Bla>(s, none, w, e, tr, maxIter, c);
}

// An extended frame's tracks: extended tables while the deltas are below the double range, the
// double ones above it.
struct DeepTracks {
    Tracks<BlaExtended> extended;
    Tracks<BlaDouble> doubles;
};

inline DeepTracks deepTracks(const DeepReference& ref, const Tables* tb) {
    DeepTracks t;
    t.extended.start = {ref.centre.z.data(), ref.centre.last(), tb ? &tb->centreExtended : nullptr, &ref.centre};
    t.extended.rebase = ref.mode == Mandelbrot
                            ? t.extended.start
                            : Track<BlaExtended>{ref.zero.z.data(), ref.zero.last(), tb ? &tb->zeroExtended : nullptr, &ref.zero};
    t.doubles = doubleTracks(ref, tb);
    return t;
}

// The pixel of an extended frame at offset (ox, oy) pixels from the centre: Stop::Double once its
// delta first reaches the double range (s then ready for the double steps), else how it ended.
template <bool Bla>
Stop startExtended(const DeepReference& ref, const FrameScale& fs, double ox, double oy, int32_t maxIter,
                   const DeepTracks& tr, const DeepControl& c, State& s) {
    ExtComplex off = extComplexMake(ox * fs.pixel.m, oy * fs.pixel.m, fs.pixel.e);
    s = State{};
    if (ref.mode == Mandelbrot) {
        s.dcx = off;
        if (maxIter <= 0) return Stop::Limit;
        s.m = 1;
        s.n = 1;
        s.counts.extendedSteps = 1;
    }
    // The delta is far below any Z here, so z is Z to double precision.
    Cplx Z = ref.centre.z[static_cast<size_t>(s.m)];
    s.z = Z;
    s.r2 = Z.re * Z.re + Z.im * Z.im;
    Cplx w{off.re, off.im};
    int64_t e = off.e == kZeroExp ? fs.pixel.e : off.e;
    if (s.r2 >= kRimLow && escapedAt(s, &ref.centre, w, e)) return Stop::Escaped;
    if (s.n >= maxIter) return Stop::Limit;
    if (s.m == tr.extended.start.last) {
        // The centre's orbit ends at once: continue from the rebase orbit's start with dz = z.
        s.m = 0;
        s.onRebase = true;
        return runExtended<Bla>(s, s.z, 0, tr.extended, maxIter, c);
    }
    return runExtended<Bla>(s, w, e, tr.extended, maxIter, c);
}

// An extended frame's pixel from a stop of startExtended to its end, in the double steps while the
// delta is in range.
template <bool Bla>
Stop runDeep(State& s, Stop from, const DeepTracks& tr, int32_t maxIter, const DeepControl& c) {
    for (Stop st = from;;) {
        if (st == Stop::Deeper) st = runExtended<Bla>(s, s.dz, 0, tr.extended, maxIter, c);
        if (st != Stop::Double) return st;
        st = runDouble<BlaDouble, Bla, true>(s, tr.doubles, maxIter, c);
    }
}

}  // namespace

}  // namespace deep
