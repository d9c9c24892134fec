// The pixel pass: each pixel's delta from the reference, rebased onto the orbit's start whenever
// the pixel comes closer to 0 than to the reference, with runs of steps skipped by the tables.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "render/colour.h"
#include "render/deep/deep_lanes.h"
#include "render/deep/deep_steps.h"
#include "render/deep/newton_deep.h"
#include "render/paint.h"
#include "render/worker_pool.h"

namespace deep {

namespace {


template <bool Bla>
PixelResult pixelDouble(const DeepReference& ref, const Tables* tb, const FrameScale& fs, double ox, double oy,
                        int32_t maxIter, const DeepControl& c) {
    State s;
    PixelResult done;
    if (!startDouble(ref, fs, ox, oy, maxIter, s, done)) return done;
    Tracks<BlaDouble> tr = doubleTracks(ref, tb);
    return finish(s, runDouble<BlaDouble, Bla>(s, tr, maxIter, c), maxIter);
}

// A row of double-delta pixels with skipping, several pixels in flight: their steps are
// independent, so the processor overlaps one pixel's chain of dependent operations with the
// others'. A finished pixel's lane takes the next pixel of the row.
template <class Out>
uint64_t rowInFlight(const DeepReference& ref, const Tables* tb, const FrameScale& fs, const DeepRequest& r,
                     const PaintRect& rect, int32_t y, const DeepControl& c, Out& out) {
    constexpr int kLanes = 4;
    Tracks<BlaDouble> tr = doubleTracks(ref, tb);
    double hw = r.width * 0.5, hh = r.height * 0.5;
    State st[kLanes];
    Track<BlaDouble> tk[kLanes];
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
    // A round steps each live lane once: kLanes steps a round, so about as often as the single
    // pixels' loops.
    constexpr int32_t kCancelCheckRounds = 1024;
    int32_t countdown = kCancelCheckRounds;
    while (alive > 0) {
        for (int i = 0; i < kLanes; ++i) {
            if (!live[i]) continue;
            Step s = advance<BlaDouble, true>(st[i], tk[i], tr, r.maxIter);
            if (s == Step::Go) continue;
            PixelResult p = finish(st[i], stopOf(s), r.maxIter);
            steps += p.steps;
            out(px[i], y, p);
            if (!(live[i] = take(i))) --alive;
        }
        if (--countdown == 0) {
            countdown = kCancelCheckRounds;
            if (cancelled(c)) break;
        }
    }
    return steps;
}

template <bool Bla>
PixelResult pixelExtended(const DeepReference& ref, const Tables* tb, const FrameScale& fs, double ox, double oy,
                          int32_t maxIter, const DeepControl& c) {
    const DeepTracks tr = deepTracks(ref, tb);
    State s;
    Stop from = startExtended<Bla>(ref, fs, ox, oy, maxIter, tr, c, s);
    return finish(s, runDeep<Bla>(s, from, tr, maxIter, c), maxIter);
}

// Rows of a call's pixels as a frame of their own: point (X, Y) is the frame's pixel
// (a + kX, b + kY), at an offset k times the pixel from the same centre (exact for k a power of
// two), the halves of the size shifted to match; rows Y = first, first + step, ... (`rows` of
// them), columns [left, right). The frame itself is k = 1, a = b = 0.
struct PixelPart {
    DeepRequest request;
    FrameScale scale;
    int32_t k, a, b;
    int32_t left, right, first, step, rows;
};

// Calls out(x, y, result) for every pixel of the rectangle, rows over the worker pool; with
// every > 0, only for those whose row-major index in the rectangle is a multiple of it, each
// iterated by itself. With lattices (the rectangle is then the frame), for the points of those
// alone, all in one loop; the tables are still chosen for r, so every point gets the very result
// the frame gives its pixel. Newton has no lattices.
void tally(DeepCounts& t, const PixelResult& p) {
    const StepCounts& k = p.counts;
    const uint64_t counted = uint64_t(k.skipped) + k.singles + k.extendedSteps;
    t.pixels.fetch_add(1, std::memory_order_relaxed);
    t.skips.fetch_add(k.skips, std::memory_order_relaxed);
    t.skipped.fetch_add(k.skipped, std::memory_order_relaxed);
    t.singles.fetch_add(k.singles, std::memory_order_relaxed);
    t.laneSteps.fetch_add(p.steps > counted ? p.steps - counted : 0, std::memory_order_relaxed);
    t.rebases.fetch_add(k.rebases, std::memory_order_relaxed);
    t.laneExits.fetch_add(k.laneExits, std::memory_order_relaxed);
    t.extendedSteps.fetch_add(k.extendedSteps, std::memory_order_relaxed);
    t.extendedSkips.fetch_add(k.extendedSkips, std::memory_order_relaxed);
}

template <class Sink>
uint64_t forEachPixel(const DeepRequest& r, const DeepReference* ref, const PaintRect& rect, const DeepControl& c,
                      Sink sink, size_t every = 0, const std::vector<DeepLattice>* lattices = nullptr) {
    auto out = [&](int32_t x, int32_t y, const PixelResult& p) {
        if (c.counts) tally(*c.counts, p);
        sink(x, y, p);
    };
    using Out = decltype(out);
    if (r.mode == Newton)
        return newtonPixels(r, *ref, rect, c,
                            [](void* ctx, int32_t x, int32_t y, const PixelResult& p) { (*static_cast<Out*>(ctx))(x, y, p); },
                            &out, every);
    FrameScale fs = frameScale(r);
    std::shared_ptr<const Tables> held;
    const Tables* tb = !c.oracle && c.useBla && ref ? frameTables(*ref, r.mode, fs, held) : nullptr;
    long bits = ref ? ref->bits : deepPrecisionBits(r.coords.zoom, r.width);
    const bool rows = !c.oracle && !fs.extended && c.useBla;
    LaneRowFn lanes = !c.oracle && c.useBla && tb && !tb->centreLanes.empty() ? laneRowFunction(fs.extended) : nullptr;
    std::vector<PixelPart> parts;
    if (!lattices) {
        parts.push_back(PixelPart{r, fs, 1, 0, 0, rect.left, rect.right, rect.top, 1, std::max(rect.bottom - rect.top, 0)});
    } else {
        for (const DeepLattice& l : *lattices) {
            PixelPart p{r, fs, l.k, l.a, l.b, 0, (r.width - l.a + l.k - 1) / l.k, l.first, l.step, 0};
            p.request.width = (r.width - 2 * l.a) / l.k;
            p.request.height = (r.height - 2 * l.b) / l.k;
            p.scale.pixel.e += std::countr_zero(static_cast<uint32_t>(l.k));
            const int32_t points = (r.height - l.b + l.k - 1) / l.k;
            p.rows = l.first < points ? (points - l.first + l.step - 1) / l.step : 0;
            parts.push_back(p);
        }
    }
    // Point (X, Y) of a part to out's pixel.
    struct Mapped {
        Out* out;
        int32_t k, a, b;
        void operator()(int32_t x, int32_t y, const PixelResult& p) const { (*out)(a + k * x, b + k * y, p); }
    };
    // One MPFR scratch a pool slot, made on the slot's first row.
    std::vector<void*> scratch(c.oracle ? static_cast<size_t>(poolSlots()) : 0, nullptr);
    // Points [left, right) of row y of part q.
    auto span = [&](const PixelPart& q, int32_t y, int32_t slot, int32_t left, int32_t right) -> uint64_t {
        uint64_t done = 0;
        Mapped to{&out, q.k, q.a, q.b};
        const DeepRequest& pr = q.request;
        const FrameScale& ps = q.scale;
        if (lanes) {
            LaneRow job{ref, tb, &ps, &pr, PaintRect{left, y, right, y + 1}, &c,
                        [](void* ctx, int32_t x, int32_t y, const PixelResult& p) { (*static_cast<Mapped*>(ctx))(x, y, p); },
                        &to};
            done = lanes(job, y);
        } else if (rows) {
            done = rowInFlight(*ref, tb, ps, pr, PaintRect{left, y, right, y + 1}, y, c, to);
        } else {
            const double hw = pr.width * 0.5, hh = pr.height * 0.5;
            for (int32_t x = left; x < right; ++x) {
                PixelResult p;
                if (c.oracle) {
                    if (!scratch[slot]) scratch[slot] = oracleScratch(bits);
                    p = oraclePixel(pr, ps, x, y, scratch[slot]);
                } else if (ps.extended) {
                    p = c.useBla ? pixelExtended<true>(*ref, tb, ps, x - hw, y - hh, r.maxIter, c)
                                 : pixelExtended<false>(*ref, nullptr, ps, x - hw, y - hh, r.maxIter, c);
                } else {
                    p = c.useBla ? pixelDouble<true>(*ref, tb, ps, x - hw, y - hh, r.maxIter, c)
                                 : pixelDouble<false>(*ref, nullptr, ps, x - hw, y - hh, r.maxIter, c);
                }
                done += p.steps;
                to(x, y, p);
            }
        }
        return done;
    };
    int32_t total = 0;
    for (const PixelPart& q : parts) total += q.rows;
    const size_t width = static_cast<size_t>(std::max(rect.right - rect.left, 0));
    uint64_t steps = parallelRows(0, total, [&](int32_t i, int32_t slot) -> uint64_t {
        if (cancelled(c)) return 0;
        size_t j = 0;
        while (i >= parts[j].rows) i -= parts[j++].rows;
        const PixelPart& q = parts[j];
        const int32_t y = q.first + q.step * i;
        uint64_t done = 0;
        if (every == 0) {
            done = span(q, y, slot, q.left, q.right);
        } else {
            const size_t row = static_cast<size_t>(y - rect.top) * width;
            for (size_t n = firstSampleFrom(row, every); n < row + width; n += every) {
                const int32_t x = rect.left + static_cast<int32_t>(n - row);
                done += span(q, y, slot, x, x + 1);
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

const Tables* frameTables(const DeepReference& ref, FractalMode mode, const FrameScale& fs,
                          std::shared_ptr<const Tables>& held) {
    const TableKey& k = ref.tables.key;
    if (k.built && tablesServe(k, mode, fs)) return &ref.tables;
    // A frame the reference's own tables do not fit (a shallower frame past 1e270, or tables of
    // the other kind): the last ones built for such a frame are kept, since a frame rendered in
    // bands asks again for every band.
    std::lock_guard<std::mutex> lock(ref.extraLock);
    if (!ref.extra || !tablesServe(ref.extra->key, mode, fs)) {
        // The old ones go first: a sequence holds one set beside the reference's own.
        ref.extra.reset();
        auto t = std::make_shared<Tables>();
        buildTables(ref, fs, *t);
        ref.extra = t;
    }
    held = ref.extra;
    return held.get();
}

}  // namespace deep

using namespace deep;

uint64_t renderDeep(const DeepRequest& r, const DeepReference& ref, const PaintRect& rect, FrameBuffer& fb,
                    const DeepControl& c) {
    if (c.periodUsed) *c.periodUsed = 0;
    if (!fb.pixels) return 0;
    PaintRect cl{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, fb.width),
                 std::min(rect.bottom, fb.height)};
    if (cl.left >= cl.right || cl.top >= cl.bottom) return 0;
    if (deepNeedsDerivative(r)) return renderDeepShaded(r, ref, cl, fb, c);
    if (r.colouring == Colouring::Cycle) {
        std::vector<int32_t> n;
        std::vector<double> r2;
        uint64_t steps = deepEscapeCounts(r, ref, cl, n, &r2, c);
        const ColourParams cp = colourParamsOf(r);
        double period = colourCycleCounts(CycleColouring{r.maxIter, r.hue, r.banding, r.colourPeriod, cp.ring, cp.segments}, n.data(),
                                          r2.data(), cl.left, cl.top, cl.right - cl.left, cl.bottom - cl.top, fb,
                                          r.mode != Newton);
        if (c.periodUsed) *c.periodUsed = period;
        return steps;
    }
    const ColourParams colour = colourParamsOf(r);
    uint64_t steps = forEachPixel(r, &ref, cl, c, [&](int32_t x, int32_t y, const PixelResult& p) {
        uint8_t* row = frameRow(fb, y);
        putPixel(row + 3 * static_cast<size_t>(x), deepPixelColour(r, colour, p.n, p.r2, p.root));
        // Newton writes no tail bytes, as on the double path.
        if (x == cl.right - 1 && r.mode != Newton) {
            size_t used = 3 * static_cast<size_t>(fb.width);
            std::memset(row + used, 0, static_cast<size_t>(fb.stride) - used);
        }
    });
    return steps;
}

uint64_t deepEscapeCounts(const DeepRequest& r, const DeepReference& ref, const PaintRect& rect,
                          std::vector<int32_t>& counts, std::vector<double>* r2, const DeepControl& c,
                          std::vector<uint8_t>* roots) {
    int32_t w = std::max(rect.right - rect.left, 0), h = std::max(rect.bottom - rect.top, 0);
    counts.assign(static_cast<size_t>(w) * h, 0);
    if (r2) r2->assign(counts.size(), 0.0);
    if (roots) roots->assign(counts.size(), 0);
    if (counts.empty()) return 0;
    return forEachPixel(r, &ref, rect, c, [&](int32_t x, int32_t y, const PixelResult& p) {
        size_t i = static_cast<size_t>(y - rect.top) * w + (x - rect.left);
        counts[i] = p.n;
        if (r2) (*r2)[i] = p.r2;
        if (roots) (*roots)[i] = static_cast<uint8_t>(p.root);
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

bool deepLatticeCounts(const DeepRequest& r, const DeepReference& ref, const std::vector<DeepLattice>& parts,
                       int32_t* counts, double* r2, const DeepControl& c) {
    if (!deepLatticesServe(r)) return false;
    for (const DeepLattice& l : parts)
        if (l.k < 1 || l.k > 64 || !std::has_single_bit(static_cast<uint32_t>(l.k)) || l.a < 0 || l.b < 0 ||
            l.a >= r.width || l.b >= r.height || (r.width - 2 * l.a) % l.k != 0 || (r.height - 2 * l.b) % l.k != 0 ||
            l.first < 0 || l.step < 1)
            return false;
    const size_t w = static_cast<size_t>(r.width);
    forEachPixel(
        r, &ref, PaintRect{0, 0, r.width, r.height}, c,
        [&](int32_t x, int32_t y, const PixelResult& p) {
            const size_t i = static_cast<size_t>(y) * w + static_cast<size_t>(x);
            counts[i] = p.n;
            if (r2) r2[i] = p.r2;
        },
        0, &parts);
    return true;
}
