// The pixel pass: each pixel's delta from the reference, rebased onto the orbit's start whenever
// the pixel comes closer to 0 than to the reference, with runs of steps skipped by the tables.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "render/colour.h"
#include "render/deep/deep_internal.h"
#include "render/paint.h"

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
        std::frexp(std::max(std::fabs(m.re), std::fabs(m.im)), &k);
        m.re = std::ldexp(m.re, -k);
        m.im = std::ldexp(m.im, -k);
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
struct Interior {
    double minR2 = INFINITY;
    int64_t period = 0;
    int64_t nextReturn = INT64_MAX;
    Cplx last{INFINITY, 0};

    bool aligned = true;  // the window began at a return

    // How far a skip may go from n: not past the end of a long window. Skips over short ones
    // would be cut too often; such a window is dropped instead, and the next begins at a return.
    int64_t room(int32_t n, int32_t maxIter) const {
        return (period >= kShortPeriod && nextReturn < maxIter ? nextReturn : maxIter) - n;
    }
    static constexpr int64_t kShortPeriod = 64;

    // After a step to count n with |z|^2 = r2; d is the window's derivative.
    bool check(Deriv& d, int32_t n, double r2) {
        d.normalise();
        if (r2 < minR2) {
            minR2 = r2;
            period = n;
            nextReturn = int64_t(n) + n;
            d = Deriv{};
            last = {INFINITY, 0};
            aligned = true;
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
            return false;
        }
        Cplx l{scaleBy(d.m.re, d.e), scaleBy(d.m.im, d.e)};
        d = Deriv{};
        double dr = l.re - last.re, di = l.im - last.im;
        double q = 1 - std::sqrt(last.re * last.re + last.im * last.im);
        last = l;
        if (!(q > 0)) return false;
        double bound = q * q / 8;
        return dr * dr + di * di <= bound * bound;
    }
};

// What a pixel iterates against: the orbit it starts on and the one it rebases onto.
template <class E>
struct Track {
    const Cplx* z;
    int64_t last;
    const BlaTable<E>* table;
    const Orbit* orbit = nullptr;  // for its points near 0, on the extended path
};

template <class E>
struct Tracks {
    Track<E> start, rebase;
};

inline bool cancelled(const DeepControl& c) { return c.cancel && c.cancel->load(std::memory_order_relaxed); }

// A second-order skip costs several single steps: skips of 2 are not taken, and the search starts
// at 4 (on the 1e50 bench view 4 was fastest, against 2, 8 and 16). The tables drop level 1.
constexpr int kMinSkipLevel = 2;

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

inline int64_t findSkipD(const BlaTable<BlaD>& t, int64_t m, int64_t room, double dzn, const BlaD*& out) {
    return findSkip(t, kMinSkipLevel, m, room, [dzn](const BlaD& e) { return dzn < e.r; }, out);
}

inline int64_t findSkipX(const BlaTable<BlaX>& t, int64_t m, int64_t room, Fe dzn, const BlaX*& out) {
    return findSkip(t, 1, m, room, [dzn](const BlaX& e) { return feLess(dzn, e.r); }, out);
}

// The same search for double deltas against extended entries.
inline int64_t findSkipXd(const BlaTable<BlaX>& t, int64_t m, int64_t room, double dzn, const BlaX*& out) {
    return findSkip(t, 1, m, room, [dzn](const BlaX& e) { return dzn < e.rd; }, out);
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
};

enum class Stop { Escaped, Limit, Inside, Cancelled, Deeper };

enum class Step { Go, Escaped, Inside, Limit, Deeper };

// An extended frame's double delta below this goes back to the extended loop: near a deep
// minibrot the delta shrinks toward each pass close to 0, to far below the double range.
constexpr double kBackToExtended = 0x1p-950;
// Steps from a reference point this close to 0 are taken in the extended loop: the double terms
// 2 Z dz and dz^2 would fall below the range there.
constexpr double kSmallZ = 0x1p-60;

// Whether Z is not far above the delta 2^e (w within 2^+-64 of 1): dz^2 then counts.
inline bool nearZero(Cplx Z, int64_t e) {
    double zn = std::fabs(Z.re) + std::fabs(Z.im);
    if (zn == 0) return true;
    int k = 0;
    std::frexp(zn, &k);
    return k < e + 128;
}

// One step or one skip of the double-delta loop, from a state whose z and r2 are current and not
// escaped; t is the orbit the pixel is on.
template <class E, bool Bla>
inline Step advance(State& s, Track<E>& t, const Tracks<E>& tr, int32_t maxIter) {
    {
        if (s.n >= maxIter) return Step::Limit;
        if constexpr (std::is_same_v<E, BlaX>) {
            Cplx Z = t.z[s.m];
            if (std::fabs(Z.re) + std::fabs(Z.im) < kSmallZ) return Step::Deeper;
        }
        if constexpr (Bla) {
            if (s.m > 0 && t.table) {
                double dzn = std::fabs(s.dz.re) + std::fabs(s.dz.im);
                const E* e = nullptr;
                int64_t len = 0;
                if constexpr (std::is_same_v<E, BlaD>) {
                    double dcn = std::fabs(s.dc.re) + std::fabs(s.dc.im);
                    len = findSkipD(*t.table, s.m, s.in.room(s.n, maxIter), dzn > dcn ? dzn : dcn, e);
                    if (len) {
                        // The derivative by dz of the step: A + 2 C dz + D dc.
                        Cplx c2 = cmul(e->c, s.dz), ddc = cmul(e->d, s.dc);
                        Cplx slope{e->a.re + 2 * c2.re + ddc.re, e->a.im + 2 * c2.im + ddc.im};
                        s.d.scale(slope, 0);
                        Cplx lin = cmul(e->a, s.dz), b = cmul(e->b, s.dc);
                        Cplx sq = cmul(c2, s.dz), mix = cmul(ddc, s.dz), cc = cmul(cmul(e->e, s.dc), s.dc);
                        s.dz = {lin.re + b.re + sq.re + mix.re + cc.re, lin.im + b.im + sq.im + mix.im + cc.im};
                    }
                } else {
                    len = findSkipXd(*t.table, s.m, s.in.room(s.n, maxIter), dzn, e);
                    if (len) {
                        Cplx a = ceToDouble(e->a), b = ceToDouble(e->b);
                        s.d.scale({e->a.re, e->a.im}, e->a.e);
                        Cplx ad = cmul(a, s.dz), bd = cmul(b, s.dc);
                        s.dz = {ad.re + bd.re, ad.im + bd.im};
                    }
                }
                if (len) {
                    s.m += len;
                    s.n += static_cast<int32_t>(len);
                    Cplx Z = t.z[s.m];
                    s.z = {Z.re + s.dz.re, Z.im + s.dz.im};
                    s.r2 = s.z.re * s.z.re + s.z.im * s.z.im;
                    if (s.r2 >= 4) return Step::Escaped;
                    if constexpr (std::is_same_v<E, BlaX>) {
                        if (std::fabs(s.dz.re) + std::fabs(s.dz.im) < kBackToExtended) return Step::Deeper;
                    }
                    if (s.m == t.last || s.r2 < s.dz.re * s.dz.re + s.dz.im * s.dz.im) {
                        s.dz = s.z;
                        s.m = 0;
                        s.onRebase = true;
                        t = tr.rebase;
                    }
                    return s.in.check(s.d, s.n, s.r2) ? Step::Inside : Step::Go;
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
        Z = t.z[s.m];
        s.z = {Z.re + nr, Z.im + ni};
        s.r2 = s.z.re * s.z.re + s.z.im * s.z.im;
        if (s.r2 >= 4) return Step::Escaped;
        if constexpr (std::is_same_v<E, BlaX>) {
            if (std::fabs(nr) + std::fabs(ni) < kBackToExtended) return Step::Deeper;
        }
        if (s.m == t.last || s.r2 < nr * nr + ni * ni) {
            s.dz = s.z;
            s.m = 0;
            s.onRebase = true;
            t = tr.rebase;
        }
        return s.in.check(s.d, s.n, s.r2) ? Step::Inside : Step::Go;
    }
}

inline Stop stopOf(Step s) {
    return s == Step::Escaped  ? Stop::Escaped
           : s == Step::Inside ? Stop::Inside
           : s == Step::Deeper ? Stop::Deeper
                               : Stop::Limit;
}

template <class E, bool Bla>
Stop runDouble(State& s, const Tracks<E>& tr, int32_t maxIter, const DeepControl& c) {
    Track<E> t = s.onRebase ? tr.rebase : tr.start;
    for (int32_t countdown = 4096;; ) {
        Step r = advance<E, Bla>(s, t, tr, maxIter);
        if (r != Step::Go) return stopOf(r);
        if (--countdown == 0) {
            countdown = 4096;
            if (cancelled(c)) return Stop::Cancelled;
        }
    }
}

// The extended loop for deltas below the double range: dz = w 2^e with rescaled doubles w, the
// steps skipped in extended numbers. Hands over to the double loop once dz is in range.
template <bool Bla>
Stop runExtended(State& s, Cplx w, int64_t e, Ce dc, const Tracks<BlaX>& tr, int32_t maxIter, const DeepControl& c) {
    Track<BlaX> t = s.onRebase ? tr.rebase : tr.start;
    double sq = 0;  // 2^e as a double (0 below the range)
    Cplx dcS{0, 0};  // dc / 2^e
    auto rescaled = [&]() {
        sq = scaleBy(1.0, e);
        dcS = {scaleBy(dc.re, dc.e - e), scaleBy(dc.im, dc.e - e)};
    };
    auto normalise = [&]() {
        Ce n = ceMake(w.re, w.im, e);
        if (n.e == kZeroExp) return;
        w = {n.re, n.im};
        e = n.e;
        rescaled();
    };
    normalise();
    rescaled();
    int32_t countdown = 4096;
    // Rebasing onto the start while the delta is this small happens only where the orbit itself
    // comes that close to 0; the sum is then formed in extended numbers.
    auto exactZ = [&](Cplx Z) { return t.orbit ? t.orbit->exact(s.m) : ceMake(Z.re, Z.im); };
    auto rebase = [&](Cplx Z) {
        Ce sum = ceAdd(exactZ(Z), Ce{w.re, w.im, e});
        s.m = 0;
        s.onRebase = true;
        t = tr.rebase;
        if (sum.e == kZeroExp) {
            w = {0, 0};
        } else {
            w = {sum.re, sum.im};
            e = sum.e;
        }
        rescaled();
    };
    while (s.n < maxIter) {
        Cplx Z = t.z[s.m];
        if (e > kDoubleDeltaFloor && std::fabs(Z.re) + std::fabs(Z.im) >= kSmallZ) {
            s.dz = {scaleBy(w.re, e), scaleBy(w.im, e)};
            s.dc = ceToDouble(dc);
            Stop st = runDouble<BlaX, Bla>(s, tr, maxIter, c);
            if (st != Stop::Deeper) return st;
            t = s.onRebase ? tr.rebase : tr.start;
            w = s.dz;
            e = 0;
            normalise();
            continue;
        }
        if constexpr (Bla) {
            if (s.m > 0 && t.table) {
                const BlaX* b = nullptr;
                int64_t len = findSkipX(*t.table, s.m, s.in.room(s.n, maxIter), feMake(std::fabs(w.re) + std::fabs(w.im), e), b);
                if (len) {
                    Ce ndz = ceAdd(ceMul(b->a, Ce{w.re, w.im, e}), ceMul(b->b, dc));
                    s.d.scale({b->a.re, b->a.im}, b->a.e);
                    s.m += len;
                    s.n += static_cast<int32_t>(len);
                    if (ndz.e == kZeroExp) {
                        w = {0, 0};
                    } else {
                        w = {ndz.re, ndz.im};
                        e = ndz.e;
                    }
                    rescaled();
                    Z = t.z[s.m];
                    s.z = {Z.re + w.re * sq, Z.im + w.im * sq};
                    s.r2 = s.z.re * s.z.re + s.z.im * s.z.im;
                    if (s.r2 >= 4) return Stop::Escaped;
                    if (s.m == t.last || std::fabs(Z.re) + std::fabs(Z.im) < 0x1p-800) rebase(Z);
                    if (s.in.check(s.d, s.n, s.r2)) return Stop::Inside;
                    continue;
                }
            }
        }
        Z = t.z[s.m];
        if (nearZero(Z, e)) {
            // Z is as small as the delta (the orbit's start after a rebase, or a pass close to
            // 0): dz^2 is no longer negligible and z is below the double range, so the step and
            // the derivative's factor are taken in extended numbers.
            Ce dz{w.re, w.im, e};
            Ce zx = exactZ(Z);
            Ce z = ceAdd(zx, dz);
            if (z.e != kZeroExp) s.d.scale({2 * z.re, 2 * z.im}, z.e);
            else s.d.m = {0, 0};
            Ce ndz = ceAdd(ceMul(ceAdd(Ce{zx.re, zx.im, zx.e == kZeroExp ? kZeroExp : zx.e + 1}, dz), dz), dc);
            if (ndz.e == kZeroExp) {
                w = {0, 0};
            } else {
                w = {ndz.re, ndz.im};
                e = ndz.e;
            }
            rescaled();
        } else {
            Cplx dm = s.d.m;
            s.d.m = {2 * (s.z.re * dm.re - s.z.im * dm.im), 2 * (s.z.re * dm.im + s.z.im * dm.re)};
            // w' = (2 Z + 2^e w) w + dc / 2^e
            double tr_ = 2 * Z.re + sq * w.re, ti = 2 * Z.im + sq * w.im;
            w = {tr_ * w.re - ti * w.im + dcS.re, tr_ * w.im + ti * w.re + dcS.im};
        }
        ++s.m;
        ++s.n;
        double big = std::fabs(w.re) + std::fabs(w.im);
        if (big > 0x1p64 || big < 0x1p-64) normalise();
        Z = t.z[s.m];
        s.z = {Z.re + w.re * sq, Z.im + w.im * sq};
        s.r2 = s.z.re * s.z.re + s.z.im * s.z.im;
        if (s.r2 >= 4) return Stop::Escaped;
        if (s.m == t.last || std::fabs(Z.re) + std::fabs(Z.im) < 0x1p-800) rebase(Z);
        if (s.in.check(s.d, s.n, s.r2)) return Stop::Inside;
        if (--countdown == 0) {
            countdown = 4096;
            if (cancelled(c)) return Stop::Cancelled;
        }
    }
    return Stop::Limit;
}

PixelResult finish(const State& s, Stop stop, int32_t maxIter) {
    uint64_t steps = static_cast<uint64_t>(std::max(s.n, 0));
    if (stop == Stop::Inside) return {maxIter, s.r2, steps};
    return {s.n, s.r2, steps};
}

Tracks<BlaD> doubleTracks(const DeepReference& ref, const Tables* tb) {
    Tracks<BlaD> tr;
    tr.start = {ref.centre.z.data(), ref.centre.last(), tb ? &tb->centreD : nullptr};
    tr.rebase = ref.mode == Mandelbrot ? tr.start : Track<BlaD>{ref.zero.z.data(), ref.zero.last(), tb ? &tb->zeroD : nullptr};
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
    }
    Cplx Z = ref.centre.z[static_cast<size_t>(s.m)];
    s.z = {Z.re + s.dz.re, Z.im + s.dz.im};
    s.r2 = s.z.re * s.z.re + s.z.im * s.z.im;
    if (s.r2 >= 4 || s.n >= maxIter) {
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

template <bool Bla>
PixelResult pixelDouble(const DeepReference& ref, const Tables* tb, const FrameScale& fs, double ox, double oy,
                        int32_t maxIter, const DeepControl& c) {
    State s;
    PixelResult done;
    if (!startDouble(ref, fs, ox, oy, maxIter, s, done)) return done;
    Tracks<BlaD> tr = doubleTracks(ref, tb);
    return finish(s, runDouble<BlaD, Bla>(s, tr, maxIter, c), maxIter);
}

// A row of double-delta pixels with skipping, several pixels in flight: their steps are
// independent, so the processor overlaps one pixel's chain of dependent operations with the
// others'. A finished pixel's lane takes the next pixel of the row.
template <class Out>
uint64_t rowInFlight(const DeepReference& ref, const Tables* tb, const FrameScale& fs, const DeepRequest& r,
                     const PaintRect& rect, int32_t y, const DeepControl& c, Out& out) {
    constexpr int kLanes = 4;
    Tracks<BlaD> tr = doubleTracks(ref, tb);
    double hw = r.width * 0.5, hh = r.height * 0.5;
    State st[kLanes];
    Track<BlaD> tk[kLanes];
    int32_t px[kLanes];
    bool live[kLanes];
    int32_t next = rect.left;
    uint64_t steps = 0;
    auto take = [&](int i) {
        while (next < rect.right) {
            int32_t x = next++;
            PixelResult done;
            if (startDouble(ref, fs, x - hw, y - hh, r.maxIter, st[i], done)) {
                tk[i] = st[i].onRebase ? tr.rebase : tr.start;
                px[i] = x;
                return true;
            }
            steps += done.steps;
            out(x, y, done);
        }
        return false;
    };
    int alive = 0;
    for (int i = 0; i < kLanes; ++i) alive += live[i] = take(i);
    int32_t countdown = 1024;
    while (alive > 0) {
        for (int i = 0; i < kLanes; ++i) {
            if (!live[i]) continue;
            Step s = advance<BlaD, true>(st[i], tk[i], tr, r.maxIter);
            if (s == Step::Go) continue;
            PixelResult p = finish(st[i], stopOf(s), r.maxIter);
            steps += p.steps;
            out(px[i], y, p);
            if (!(live[i] = take(i))) --alive;
        }
        if (--countdown == 0) {
            countdown = 1024;
            if (cancelled(c)) break;
        }
    }
    return steps;
}

template <bool Bla>
PixelResult pixelExtended(const DeepReference& ref, const Tables* tb, const FrameScale& fs, double ox, double oy,
                          int32_t maxIter, const DeepControl& c) {
    const BlaTable<BlaX>* tc = tb ? &tb->centreX : nullptr;
    const BlaTable<BlaX>* tz = tb ? &tb->zeroX : nullptr;
    Ce off = ceMake(ox * fs.pixel.m, oy * fs.pixel.m, fs.pixel.e);
    State s;
    Tracks<BlaX> tr;
    tr.start = {ref.centre.z.data(), ref.centre.last(), tc, &ref.centre};
    Ce dc{0, 0, kZeroExp};
    if (ref.mode == Mandelbrot) {
        tr.rebase = tr.start;
        dc = off;
        if (maxIter <= 0) return {0, 0, 0};
        s.m = 1;
        s.n = 1;
    } else {
        tr.rebase = {ref.zero.z.data(), ref.zero.last(), tz, &ref.zero};
    }
    // The delta is far below any Z here, so z is Z to double precision.
    Cplx Z = ref.centre.z[static_cast<size_t>(s.m)];
    s.z = Z;
    s.r2 = Z.re * Z.re + Z.im * Z.im;
    if (s.r2 >= 4 || s.n >= maxIter) return {s.n, s.r2, static_cast<uint64_t>(s.n)};
    Cplx w{off.re, off.im};
    int64_t e = off.e == kZeroExp ? fs.pixel.e : off.e;
    if (s.m == tr.start.last) {
        // The centre's orbit ends at once: continue from the rebase orbit's start with dz = z.
        s.m = 0;
        s.onRebase = true;
        return finish(s, runExtended<Bla>(s, s.z, 0, dc, tr, maxIter, c), maxIter);
    }
    Stop stop = runExtended<Bla>(s, w, e, dc, tr, maxIter, c);
    return finish(s, stop, maxIter);
}

// Whether tables built for key serve this frame. Second-order double tables hold for any frame
// with double deltas; the first-order extended ones for frames whose offsets are at most their
// dc bound, and not far below it (a much larger bound only shortens the skips).
bool tablesServe(const TableKey& k, FractalMode mode, const FrameScale& fs) {
    if (k.extended != fs.extended) return false;
    if (!k.extended || mode != Mandelbrot) return true;
    Fe twice{fs.dcMax.m, fs.dcMax.e + 1};
    return !feLess(k.dcMax, fs.dcMax) && !feLess(twice, k.dcMax);
}

// Calls out(x, y, result) for every pixel of the rectangle, rows over the threads.
template <class Out>
uint64_t forEachPixel(const DeepRequest& r, const DeepReference* ref, const PaintRect& rect, const DeepControl& c,
                      Out out) {
    FrameScale fs = frameScale(r);
    const Tables* tb = nullptr;
    std::shared_ptr<const Tables> held;
    if (!c.oracle && c.useBla && ref) {
        const TableKey& k = ref->tables.key;
        if (k.built && tablesServe(k, r.mode, fs)) {
            tb = &ref->tables;
        } else {
            // A frame the reference's own tables do not fit (a shallower frame past 1e270, or
            // tables of the other kind): the last ones built for such a frame are kept, since a
            // frame rendered in bands asks again for every band.
            std::lock_guard<std::mutex> lock(ref->extraLock);
            if (!ref->extra || !tablesServe(ref->extra->key, r.mode, fs)) {
                auto t = std::make_shared<Tables>();
                buildTables(*ref, fs, *t);
                ref->extra = t;
            }
            held = ref->extra;
            tb = held.get();
        }
    }
    double hw = r.width * 0.5, hh = r.height * 0.5;
    uint64_t steps = 0;
    long bits = ref ? ref->bits : deepPrecisionBits(r.coords.zoom, r.width);
#pragma omp parallel reduction(+ : steps)
    {
        void* scratch = c.oracle ? oracleScratch(bits) : nullptr;
#pragma omp for schedule(dynamic, 1)
        for (int32_t y = rect.top; y < rect.bottom; ++y) {
            if (cancelled(c)) continue;
            if (!c.oracle && !fs.extended && c.useBla) {
                steps += rowInFlight(*ref, tb, fs, r, rect, y, c, out);
                if (c.rowsDone) c.rowsDone->fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            for (int32_t x = rect.left; x < rect.right; ++x) {
                PixelResult p;
                if (c.oracle) {
                    p = oraclePixel(r, fs, x, y, bits, scratch);
                } else if (fs.extended) {
                    p = c.useBla ? pixelExtended<true>(*ref, tb, fs, x - hw, y - hh, r.maxIter, c)
                                 : pixelExtended<false>(*ref, nullptr, fs, x - hw, y - hh, r.maxIter, c);
                } else {
                    p = c.useBla ? pixelDouble<true>(*ref, tb, fs, x - hw, y - hh, r.maxIter, c)
                                 : pixelDouble<false>(*ref, nullptr, fs, x - hw, y - hh, r.maxIter, c);
                }
                steps += p.steps;
                out(x, y, p);
            }
            if (c.rowsDone) c.rowsDone->fetch_add(1, std::memory_order_relaxed);
        }
        if (scratch) oracleScratchFree(scratch);
    }
    return steps;
}

}  // namespace

}  // namespace deep

using namespace deep;

uint64_t renderDeep(const DeepRequest& r, const DeepReference& ref, const PaintRect& rect, FrameBuffer& fb,
                    const DeepControl& c) {
    if (c.periodUsed) *c.periodUsed = 0;
    if (!fb.pixels) return 0;
    PaintRect cl{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, fb.width),
                 std::min(rect.bottom, fb.height)};
    if (cl.left >= cl.right || cl.top >= cl.bottom) return 0;
    if (r.colouring == Colouring::Cycle) {
        std::vector<int32_t> n;
        std::vector<double> r2;
        uint64_t steps = deepEscapeCounts(r, ref, cl, n, &r2, c);
        double period = colourCycleCounts(CycleColouring{r.maxIter, r.hue, r.banding, r.colourPeriod}, n.data(),
                                          r2.data(), cl.left, cl.top, cl.right - cl.left, cl.bottom - cl.top, fb, true);
        if (c.periodUsed) *c.periodUsed = period;
        return steps;
    }
    uint64_t steps = forEachPixel(r, &ref, cl, c, [&](int32_t x, int32_t y, const PixelResult& p) {
        uint8_t* row = frameRow(fb, y);
        putPixel(row + 3 * static_cast<size_t>(x), escapeColor(p.n, p.r2, r.maxIter, r.hue, r.banding));
        if (x == cl.right - 1) {
            size_t used = 3 * static_cast<size_t>(fb.width);
            std::memset(row + used, 0, static_cast<size_t>(fb.stride) - used);
        }
    });
    return steps;
}

uint64_t deepEscapeCounts(const DeepRequest& r, const DeepReference& ref, const PaintRect& rect,
                          std::vector<int32_t>& counts, std::vector<double>* r2, const DeepControl& c) {
    int32_t w = std::max(rect.right - rect.left, 0), h = std::max(rect.bottom - rect.top, 0);
    counts.assign(static_cast<size_t>(w) * h, 0);
    if (r2) r2->assign(counts.size(), 0.0);
    if (counts.empty()) return 0;
    return forEachPixel(r, &ref, rect, c, [&](int32_t x, int32_t y, const PixelResult& p) {
        size_t i = static_cast<size_t>(y - rect.top) * w + (x - rect.left);
        counts[i] = p.n;
        if (r2) (*r2)[i] = p.r2;
    });
}
