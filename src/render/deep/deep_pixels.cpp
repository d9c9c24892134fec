// The pixel pass: each pixel's delta from the reference, rebased onto the orbit's start whenever
// the pixel comes closer to 0 than to the reference, with runs of steps skipped by the tables.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "render/colour.h"
#include "render/deep/deep_lanes.h"
#include "render/deep/deep_steps.h"
#include "render/paint.h"
#include "render/worker_pool.h"

namespace deep {

namespace {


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
    // The delta becomes v (0 keeps the old exponent, so the scale stays finite).
    auto setDelta = [&](Ce v) {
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
    int32_t countdown = 4096;
    // Rebasing onto the start while the delta is this small happens only where the orbit itself
    // comes that close to 0; the sum is then formed in extended numbers.
    auto exactZ = [&](Cplx Z) { return t.orbit ? t.orbit->exact(s.m) : ceMake(Z.re, Z.im); };
    auto rebase = [&](Cplx Z) {
        Ce sum = ceAdd(exactZ(Z), Ce{w.re, w.im, e});
        s.m = 0;
        s.onRebase = true;
        t = tr.rebase;
        setDelta(sum);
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
                    setDelta(ndz);
                    Z = t.z[s.m];
                    s.z = {Z.re + w.re * sq, Z.im + w.im * sq};
                    s.r2 = s.z.re * s.z.re + s.z.im * s.z.im;
                    if (s.r2 >= kRimLow && escapedAt(s, t.orbit, w, e)) return Stop::Escaped;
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
            setDelta(ndz);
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
        if (s.r2 >= kRimLow && escapedAt(s, t.orbit, w, e)) return Stop::Escaped;
        if (s.m == t.last || std::fabs(Z.re) + std::fabs(Z.im) < 0x1p-800) rebase(Z);
        if (s.in.check(s.d, s.n, s.r2)) return Stop::Inside;
        if (--countdown == 0) {
            countdown = 4096;
            if (cancelled(c)) return Stop::Cancelled;
        }
    }
    return Stop::Limit;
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
    Cplx w{off.re, off.im};
    int64_t e = off.e == kZeroExp ? fs.pixel.e : off.e;
    if ((s.r2 >= kRimLow && escapedAt(s, &ref.centre, w, e)) || s.n >= maxIter)
        return {s.n, s.r2, static_cast<uint64_t>(s.n)};
    if (s.m == tr.start.last) {
        // The centre's orbit ends at once: continue from the rebase orbit's start with dz = z.
        s.m = 0;
        s.onRebase = true;
        return finish(s, runExtended<Bla>(s, s.z, 0, dc, tr, maxIter, c), maxIter);
    }
    Stop stop = runExtended<Bla>(s, w, e, dc, tr, maxIter, c);
    return finish(s, stop, maxIter);
}

// Calls out(x, y, result) for every pixel of the rectangle, rows over the worker pool; with
// every > 0, only for those whose row-major index in the rectangle is a multiple of it, each
// iterated by itself.
template <class Out>
uint64_t forEachPixel(const DeepRequest& r, const DeepReference* ref, const PaintRect& rect, const DeepControl& c,
                      Out out, size_t every = 0) {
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
                // The old ones go first: a sequence holds one set beside the reference's own.
                ref->extra.reset();
                auto t = std::make_shared<Tables>();
                buildTables(*ref, fs, *t);
                ref->extra = t;
            }
            held = ref->extra;
            tb = held.get();
        }
    }
    double hw = r.width * 0.5, hh = r.height * 0.5;
    long bits = ref ? ref->bits : deepPrecisionBits(r.coords.zoom, r.width);
    const bool rows = !c.oracle && !fs.extended && c.useBla;
    LaneRowFn lanes = rows && tb && !tb->centreL.empty() ? laneRowFunction() : nullptr;
    LaneRow job{ref, tb, &fs, &r, rect, &c,
                [](void* ctx, int32_t x, int32_t y, const PixelResult& p) { (*static_cast<Out*>(ctx))(x, y, p); }, &out};
    // One MPFR scratch a pool slot, made on the slot's first row.
    std::vector<void*> scratch(c.oracle ? static_cast<size_t>(poolSlots()) : 0, nullptr);
    // Pixels [left, right) of row y.
    auto span = [&](int32_t y, int32_t slot, int32_t left, int32_t right) -> uint64_t {
        uint64_t done = 0;
        if (lanes) {
            LaneRow part = job;
            part.rect.left = left;
            part.rect.right = right;
            done = lanes(part, y);
        } else if (rows) {
            done = rowInFlight(*ref, tb, fs, r, PaintRect{left, rect.top, right, rect.bottom}, y, c, out);
        } else {
            for (int32_t x = left; x < right; ++x) {
                PixelResult p;
                if (c.oracle) {
                    if (!scratch[slot]) scratch[slot] = oracleScratch(bits);
                    p = oraclePixel(r, fs, x, y, bits, scratch[slot]);
                } else if (fs.extended) {
                    p = c.useBla ? pixelExtended<true>(*ref, tb, fs, x - hw, y - hh, r.maxIter, c)
                                 : pixelExtended<false>(*ref, nullptr, fs, x - hw, y - hh, r.maxIter, c);
                } else {
                    p = c.useBla ? pixelDouble<true>(*ref, tb, fs, x - hw, y - hh, r.maxIter, c)
                                 : pixelDouble<false>(*ref, nullptr, fs, x - hw, y - hh, r.maxIter, c);
                }
                done += p.steps;
                out(x, y, p);
            }
        }
        return done;
    };
    const size_t width = static_cast<size_t>(rect.right - rect.left);
    uint64_t steps = parallelRows(rect.top, rect.bottom, [&](int32_t y, int32_t slot) -> uint64_t {
        if (cancelled(c)) return 0;
        uint64_t done = 0;
        if (every == 0) {
            done = span(y, slot, rect.left, rect.right);
        } else {
            const size_t row = static_cast<size_t>(y - rect.top) * width;
            for (size_t i = firstSampleFrom(row, every); i < row + width; i += every) {
                const int32_t x = rect.left + static_cast<int32_t>(i - row);
                done += span(y, slot, x, x + 1);
            }
        }
        if (c.rowsDone) c.rowsDone->fetch_add(1, std::memory_order_relaxed);
        return done;
    });
    for (void* s : scratch)
        if (s) oracleScratchFree(s);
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
        const ColourParams cp = colourParamsOf(r);
        double period = colourCycleCounts(CycleColouring{r.maxIter, r.hue, r.banding, r.colourPeriod, cp.ring, cp.segments}, n.data(),
                                          r2.data(), cl.left, cl.top, cl.right - cl.left, cl.bottom - cl.top, fb, true);
        if (c.periodUsed) *c.periodUsed = period;
        return steps;
    }
    const ColourParams colour = colourParamsOf(r);
    uint64_t steps = forEachPixel(r, &ref, cl, c, [&](int32_t x, int32_t y, const PixelResult& p) {
        uint8_t* row = frameRow(fb, y);
        putPixel(row + 3 * static_cast<size_t>(x), escapeColor(p.n, p.r2, r.maxIter, colour));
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

double deepAutoColourPeriod(const DeepRequest& r, const DeepReference& ref, const PaintRect& rect,
                            const DeepControl& c, size_t sparseFrom) {
    const int32_t w = std::max(rect.right - rect.left, 0), h = std::max(rect.bottom - rect.top, 0);
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t step = autoPeriodStep(count);
    std::vector<double> nu((count + step - 1) / step, std::numeric_limits<double>::quiet_NaN());
    auto keep = [&](int32_t x, int32_t y, const PixelResult& p) {
        const size_t i = static_cast<size_t>(y - rect.top) * static_cast<size_t>(w) + static_cast<size_t>(x - rect.left);
        if (i % step == 0) nu[i / step] = autoPeriodSample(p.n, p.r2, r.maxIter);
    };
    if (count > 0) forEachPixel(r, &ref, rect, c, keep, step >= sparseFrom ? step : 0);
    return autoPeriodOfSamples(nu);
}
