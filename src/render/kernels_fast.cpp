// The fast kernels' entry: the choice of lane set and row function, the row loop with its mirror
// images, and the scalar fallback. The lane code itself is in kernels_fast_lanes-inl.h.
#include "render/kernels_fast.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "render/colour.h"
#include "render/kernels.h"
#include "render/kernels_fast_common.h"
#include "render/kernels_fast_seam.h"
#include "render/pixel_steps.h"
#include "render/worker_pool.h"
#include "view/formula.h"

namespace fast {
namespace {

FastKernelPath gRequested = FastKernelPath::Auto;

// With no step allowed every pixel keeps its start: n = 0 and the start |z|^2.
uint64_t startRow(const FastJob& job, int32_t y, int32_t* nOut, double* r2Out, FractalMode mode) {
    double im = pixelIm(job.p, job.m, y);
    for (int32_t x = job.r.left; x < job.r.right; ++x) {
        double re = pixelRe(job.p, job.m, x);
        nOut[x - job.r.left] = 0;
        r2Out[x - job.r.left] = mode == Mandelbrot ? 0.0 : re * re + im * im;
    }
    return 0;
}

// The Julia or Mandelbrot row function of a set of them (a LaneSet or its derivative ones).
template <class Fns>
auto pickEscapeFn(const Fns& fns, FractalMode mode, const FractalParams& p) {
    // Longer blocks test less often but waste more steps after an escape: they pay where orbits
    // are long, which a high limit suggests; sooner in Mandelbrot rows, whose stopped lanes wait
    // to be refilled together.
    if (mode == Mandelbrot) return p.maxIter >= 1024 ? fns.mandelbrotLong : fns.mandelbrot;
    if (p.cRe * p.cRe + p.cIm * p.cIm < kSafeC2) return p.maxIter >= 2048 ? fns.juliaDeferredLong : fns.juliaDeferred;
    return fns.juliaEveryStep;
}

IterateFn pickRowFn(const LaneSet& lanes, FractalMode mode, const FractalParams& p) {
    return mode == Newton ? lanes.newton : pickEscapeFn(lanes, mode, p);
}

// Mirror images. z and -z have the same square, so a Julia start point and its negative have
// the same orbit from the first step on; a conjugate c (Mandelbrot, or Julia with a real c) or a
// conjugate start point (Newton: z^3 - 1 has real coefficients) gives the conjugate orbit, with
// every product, sum and quotient rounded to its mirror image (round to nearest is symmetric).
// A zero's sign may come out differently on the way, but no operation here turns that into a
// different non-zero value or test result, and |z|^2 squares it away: both pixels get the same
// step count and |z|^2 from the plain loop, hence the same colour. The mapping is odd about the
// frame's middle when the centre is 0, so pixel x mirrors to twoX - x and row y to twoY - y.
struct Mirror {
    bool point = false;  // (x, y) shows what (twoX - x, twoY - y) shows
    bool rows = false;   // (x, y) shows what (x, twoY - y) shows
    int32_t twoX = 0, twoY = 0;
};

bool twiceWhole(double half, int32_t& twice) {
    double t = 2 * half;
    if (!(std::fabs(t) < 1e9) || t != std::nearbyint(t)) return false;
    twice = static_cast<int32_t>(t);
    return true;
}

Mirror mirrorOf(FractalMode mode, const FractalParams& p, const PixelMapping& m) {
    Mirror mirror;
    const Formula& f = formulaOf(mode);
    if (!(p.centerY == 0) || !twiceWhole(m.halfHeight, mirror.twoY)) return mirror;
    if (f.rowMirror == RowMirror::Always) mirror.rows = true;
    else if (f.pointMirror && p.centerX == 0 && twiceWhole(m.halfWidth, mirror.twoX)) mirror.point = true;
    else mirror.rows = f.rowMirror == RowMirror::WithRealConstant && p.cIm == 0;
    return mirror;
}

// A loaded palette's colours, one pixel at a time by the scalar colourings: the lanes' tails
// know only the built-in ring.
void ringColourRow(const FastJob& job, const int32_t* n, const double* r2, int32_t count, uint8_t* out) {
    const ColourParams c{job.p.hue, job.banding, job.ring, job.segments};
    for (int32_t i = 0; i < count; ++i)
        putPixel(out + 3 * static_cast<size_t>(i), job.period > 0 ? cycleColor(n[i], r2[i], job.p.maxIter, c, job.period)
                                                                  : escapeColor(n[i], r2[i], job.p.maxIter, c));
}

// The colouring of a frame's rows from their counts: its job (the frame's, with the colour
// parameters), the row function and the table it may use.
struct RowColouring {
    FastJob job;
    ColourFn colour;
    std::shared_ptr<const EscapeColourTable> table;
};

RowColouring rowColouringOf(const LaneSet& lanes, FractalMode mode, const FractalParams& p, const PixelMapping& m,
                            const PaintRect& r, const ColourParams& c, double cyclePeriod) {
    RowColouring rc{FastJob{p, m, r, c.banding, cyclePeriod}, nullptr, nullptr};
    FastJob& job = rc.job;
    job.p.hue = c.hue;
    job.ring = c.ring;
    job.segments = c.segments;
    rc.colour = c.ring ? ringColourRow : cyclePeriod > 0 ? lanes.cycleColour : lanes.colour;
    // The table where it takes this limit; it covers the |z|^2 an orbit can reach after more than
    // one step: from |z| < 2, |z^2 + c| < 4 + |c|.
    const Formula& formula = formulaOf(mode);
    if (!c.ring && cyclePeriod <= 0 && formula.escapes && p.maxIter >= 1) {
        const double reach = 4 + formula.largestConstant(p);
        // The table only saves time: without memory for it, the lanes colour as before.
        try {
            if (reach * reach <= 0x1p16) rc.table = EscapeColourTable::shared(p.maxIter, c.hue, c.banding, reach * reach);
        } catch (const std::bad_alloc&) {
            rc.table = nullptr;
        }
        if (rc.table) {
            job.table = rc.table.get();
            rc.colour = lanes.tableColour;
        }
    }
    return rc;
}

uint64_t renderLanes(const LaneSet& lanes, FractalMode mode, const FractalParams& p, const PixelMapping& m,
                     const PaintRect& r, FrameBuffer& fb, const ColourParams& c, double cyclePeriod) {
    const RowColouring rc = rowColouringOf(lanes, mode, p, m, r, c, cyclePeriod);
    const FastJob& job = rc.job;
    const ColourFn colour = rc.colour;
    const IterateFn iterate = pickRowFn(lanes, mode, p);
    const bool noSteps = p.maxIter <= 0;
    const bool zeroTail = formulaOf(mode).clearsRowTail;
    const int32_t count = r.right - r.left;
    const Mirror mirror = mirrorOf(mode, p, m);
    // One scratch row a pool slot, padded for the colouring, which may read a little past the row.
    const size_t scratch = static_cast<size_t>(count) + static_cast<size_t>(lanes.colourPad);
    std::vector<std::vector<int32_t>> nOfSlot(static_cast<size_t>(poolSlots()));
    std::vector<std::vector<double>> r2OfSlot(nOfSlot.size());
    return parallelRows(r.top, r.bottom, [&](int32_t y, int32_t slot) -> uint64_t {
        std::vector<int32_t>& n = nOfSlot[static_cast<size_t>(slot)];
        std::vector<double>& r2 = r2OfSlot[static_cast<size_t>(slot)];
        if (n.empty()) {
            n.assign(scratch, 0);
            r2.assign(scratch, 0.0);
        }
        uint64_t steps = 0;
        // Pixels a to b of row y, through the lanes and the colouring; n and r2 keep their values.
        auto part = [&](int32_t y, int32_t a, int32_t b) -> uint64_t {
            FastJob partJob = job;
            partJob.r.left = a;
            partJob.r.right = b;
            uint64_t s = noSteps ? startRow(partJob, y, n.data(), r2.data(), mode) : iterate(partJob, y, n.data(), r2.data());
            colour(partJob, n.data(), r2.data(), b - a, frameRow(fb, y) + 3 * static_cast<size_t>(a));
            return s;
        };
        auto clearTail = [&](int32_t y) {
            if (!zeroTail) return;
            size_t used = 3 * static_cast<size_t>(fb.width);
            std::memset(frameRow(fb, y) + used, 0, static_cast<size_t>(fb.stride) - used);
        };
        {
            const int64_t twin = mirror.point || mirror.rows ? int64_t{mirror.twoY} - y : y;
            const bool paired = twin != y && twin >= r.top && twin < r.bottom;
            // The lower row of a pair is done with the upper one.
            if (paired && twin < y) return steps;
            const uint64_t rowSteps = part(y, r.left, r.right);
            steps += rowSteps;
            clearTail(y);
            if (!paired) return steps;
            const int32_t ty = static_cast<int32_t>(twin);
            const uint8_t* src = frameRow(fb, y);
            uint8_t* dst = frameRow(fb, ty);
            if (mirror.rows) {
                std::memcpy(dst + 3 * static_cast<size_t>(r.left), src + 3 * static_cast<size_t>(r.left),
                            3 * static_cast<size_t>(count));
                steps += rowSteps;
            } else {
                // Twin pixels [lo, hi) mirror pixels of this row; the rest are computed.
                const int64_t two = mirror.twoX;
                int64_t lo = std::max<int64_t>(r.left, two - r.right + 1);
                int64_t hi = std::min<int64_t>(r.right, two - r.left + 1);
                if (lo >= hi) lo = hi = r.right;
                for (int64_t x = lo; x < hi; ++x) {
                    const int64_t from = two - x;
                    std::memcpy(dst + 3 * x, src + 3 * from, 3);
                    steps += static_cast<uint64_t>(n[static_cast<size_t>(from - r.left)]);
                }
                if (r.left < lo) steps += part(ty, r.left, static_cast<int32_t>(lo));
                if (hi < r.right) steps += part(ty, static_cast<int32_t>(hi), r.right);
            }
            clearTail(ty);
        }
        return steps;
    });
}

// The lanes of the active path for a formula that has them; null: the plain kernel draws it.
const LaneSet* lanesFor(FractalMode mode) {
    return formulaOf(mode).fastKernels ? laneSet(activeFastKernelPath()) : nullptr;
}

}  // namespace
}  // namespace fast

void setFastKernelPath(FastKernelPath path) { fast::gRequested = path; }

FastKernelPath activeFastKernelPath() {
    if (fast::gRequested == FastKernelPath::Scalar) return FastKernelPath::Scalar;
    return fast::resolveLanePath(fast::gRequested);
}

const char* fastKernelPathName(FastKernelPath path) {
    switch (path) {
    case FastKernelPath::Avx2: return "avx2";
    case FastKernelPath::Sse2: return "sse2";
    case FastKernelPath::Scalar: return "scalar";
    default: return "auto";
    }
}

void colourEscapesFast(const int32_t* n, const double* r2, int32_t count, int32_t maxIter, double hue,
                       int32_t banding, uint8_t* out) {
    if (const fast::LaneSet* lanes = fast::laneSet(activeFastKernelPath())) {
        fast::FastJob job{};
        job.p.maxIter = maxIter;
        job.p.hue = hue;
        job.banding = banding;
        std::vector<int32_t> padN(n, n + count);
        std::vector<double> padR2(r2, r2 + count);
        padN.resize(static_cast<size_t>(count) + static_cast<size_t>(lanes->colourPad), 0);
        padR2.resize(static_cast<size_t>(count) + static_cast<size_t>(lanes->colourPad), 0.0);
        lanes->colour(job, padN.data(), padR2.data(), count, out);
        return;
    }
    for (int32_t i = 0; i < count; ++i) putPixel(out + 3 * static_cast<size_t>(i), escapeColor(n[i], r2[i], maxIter, hue, banding));
}

bool colourEscapesByTable(const int32_t* n, const double* r2, int32_t count, int32_t maxIter, double hue,
                          int32_t banding, double r2Rest, uint8_t* out) {
    const std::shared_ptr<const fast::EscapeColourTable> table = fast::EscapeColourTable::build(maxIter, hue, banding, r2Rest);
    if (!table) return false;
    if (const fast::LaneSet* lanes = fast::laneSet(activeFastKernelPath())) {
        fast::FastJob job{};
        job.table = table.get();
        lanes->tableColour(job, n, r2, count, out);
    } else {
        table->colour(n, r2, count, out);
    }
    return true;
}

bool fastKernelHasLanes() { return fast::laneSet(activeFastKernelPath()) != nullptr; }

void colourCyclesFast(const int32_t* n, const double* r2, int32_t count, int32_t maxIter, const ColourParams& c,
                      double period, uint8_t* out) {
    if (c.ring) {
        for (int32_t i = 0; i < count; ++i) putPixel(out + 3 * static_cast<size_t>(i), cycleColor(n[i], r2[i], maxIter, c, period));
        return;
    }
    colourCyclesFast(n, r2, count, maxIter, c.hue, c.banding, period, out);
}

void colourCyclesFast(const int32_t* n, const double* r2, int32_t count, int32_t maxIter, double hue,
                      int32_t banding, double period, uint8_t* out) {
    if (const fast::LaneSet* lanes = fast::laneSet(activeFastKernelPath())) {
        fast::FastJob job{};
        job.p.maxIter = maxIter;
        job.p.hue = hue;
        job.banding = banding;
        job.period = period;
        lanes->cycleColour(job, n, r2, count, out);
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        putPixel(out + 3 * static_cast<size_t>(i), cycleColor(n[i], r2[i], maxIter, hue, banding, period));
}

uint64_t renderFast(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                    FrameBuffer& fb, int32_t banding, double cyclePeriod) {
    return renderFast(mode, p, m, r, fb, ColourParams{p.hue, banding}, cyclePeriod);
}

uint64_t renderFast(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                    FrameBuffer& fb, const ColourParams& c, double cyclePeriod) {
    if (const fast::LaneSet* lanes = fast::lanesFor(mode)) return fast::renderLanes(*lanes, mode, p, m, r, fb, c, cyclePeriod);
    return renderPlain(mode, p, m, r, fb, c);
}

namespace fast {
namespace {

// Mirror images' pixels: twin pixel x shows pixel two - x of row `row` when reversed, else x.
struct MirrorTwin {
    bool reversed;
    int64_t two;
    int32_t row;
};

// The counts of the rectangle row by row, in the row functions and the mirror images of
// renderLanes (a twin pixel has the very count and |z|^2 of its pixel); kDeriv (Julia and
// Mandelbrot): with the derivative values. Each row's pixels a to b go to
// sink(y, a, b, n, r2, zd, twin, slot, mirrored), from scratch rows that hold the colouring's
// padding past b - a (zd: null without kDeriv); a row may come in parts, each pixel once. twin is
// null for pixels counted; for mirror images, it tells their pixels, whose row went to the sink
// just before in the same pool slot. mirrored: which mirror image of pixels counted follows them
// (None: none follows; twin pixels: None). twinValues false: twin pixels' zd is left unwritten
// (the sink reads none).
template <bool kDeriv, class Sink>
uint64_t countRows(const LaneSet& lanes, FractalMode mode, const FractalParams& p, const PixelMapping& m,
                   const PaintRect& r, Sink sink, bool twinValues = true) {
    const FastJob job{p, m, r, 0};
    const IterateFn iterate = pickRowFn(lanes, mode, p);
    const DerivativeIterateFn iterateDerivative = formulaOf(mode).slopes ? pickEscapeFn(lanes.derivative, mode, p) : nullptr;
    const Mirror mirror = mirrorOf(mode, p, m);
    const size_t w = static_cast<size_t>(r.right - r.left);
    const size_t scratch = w + static_cast<size_t>(lanes.colourPad);
    constexpr size_t kD = kDerivativeValues;
    // Two scratch rows a pool slot: a row's own, and its twin's mirrored pixels. Allocated here,
    // not in the workers, so that a failure reaches the caller.
    const size_t slots = static_cast<size_t>(poolSlots());
    std::vector<std::vector<int32_t>> nOfSlot(2 * slots, std::vector<int32_t>(scratch));
    std::vector<std::vector<double>> r2OfSlot(nOfSlot.size(), std::vector<double>(scratch));
    std::vector<std::vector<double>> zdOfSlot(kDeriv ? nOfSlot.size() : 0, std::vector<double>(kD * scratch));
    return parallelRows(r.top, r.bottom, [&](int32_t y, int32_t slot) -> uint64_t {
        const size_t own = 2 * static_cast<size_t>(slot), other = own + 1;
        int32_t* rowN = nOfSlot[own].data();
        double* rowR2 = r2OfSlot[own].data();
        double* rowZd = kDeriv ? zdOfSlot[own].data() : nullptr;
        // Pixels a to b of row y through the row function to the sink.
        auto part = [&](int32_t y, int32_t a, int32_t b, TwinShade mirrored) -> uint64_t {
            FastJob partJob = job;
            partJob.r.left = a;
            partJob.r.right = b;
            uint64_t s = 0;
            if (p.maxIter <= 0) {
                s = startRow(partJob, y, rowN, rowR2, mode);
                // No step: z is the start (Mandelbrot: 0) and d its start.
                if constexpr (kDeriv)
                    for (int32_t x = a; x < b; ++x)
                        derivativeSteps(mode != Mandelbrot, pixelRe(p, m, x), pixelIm(p, m, y), p.cRe, p.cIm, p.maxIter,
                                        rowR2[x - a], rowZd + kD * static_cast<size_t>(x - a));
            } else if constexpr (kDeriv) {
                s = iterateDerivative(partJob, y, rowN, rowR2, rowZd);
            } else {
                s = iterate(partJob, y, rowN, rowR2);
            }
            sink(y, a, b, rowN, rowR2, rowZd, static_cast<const MirrorTwin*>(nullptr), slot, mirrored);
            return s;
        };
        const int64_t twin = mirror.point || mirror.rows ? int64_t{mirror.twoY} - y : y;
        const bool paired = twin != y && twin >= r.top && twin < r.bottom;
        // The lower row of a pair is done with the upper one.
        if (paired && twin < y) return 0;
        uint64_t steps =
            part(y, r.left, r.right, !paired ? TwinShade::None : mirror.rows ? TwinShade::Rows : TwinShade::Point);
        if (!paired) return steps;
        const int32_t ty = static_cast<int32_t>(twin);
        int32_t* twinN = nOfSlot[other].data();
        double* twinR2 = r2OfSlot[other].data();
        double* twinZd = kDeriv ? zdOfSlot[other].data() : nullptr;
        if (mirror.rows) {
            if (kDeriv && twinValues)
                for (size_t i = 0; i < w; ++i) mirrorDerivative(rowZd + kD * i, twinZd + kD * i, true, rowN[i]);
            const MirrorTwin same{false, 0, y};
            sink(ty, r.left, r.right, rowN, rowR2, twinZd, &same, slot, TwinShade::None);
            return 2 * steps;
        }
        // Twin pixels [lo, hi) mirror pixels of this row; the rest are computed.
        const int64_t two = mirror.twoX;
        int64_t lo = std::max<int64_t>(r.left, two - r.right + 1);
        int64_t hi = std::min<int64_t>(r.right, two - r.left + 1);
        if (lo >= hi) lo = hi = r.right;
        for (int64_t x = lo; x < hi; ++x) {
            const size_t from = static_cast<size_t>(two - x - r.left), to = static_cast<size_t>(x - lo);
            twinN[to] = rowN[from];
            twinR2[to] = rowR2[from];
            if (kDeriv && twinValues) mirrorDerivative(rowZd + kD * from, twinZd + kD * to, false, rowN[from]);
            steps += static_cast<uint64_t>(rowN[from]);
        }
        const MirrorTwin reversed{true, two, y};
        if (lo < hi)
            sink(ty, static_cast<int32_t>(lo), static_cast<int32_t>(hi), twinN, twinR2, twinZd, &reversed, slot,
                 TwinShade::None);
        if (r.left < lo) steps += part(ty, r.left, static_cast<int32_t>(lo), TwinShade::None);
        if (hi < r.right) steps += part(ty, static_cast<int32_t>(hi), r.right, TwinShade::None);
        return steps;
    });
}

// countRows into whole-rectangle buffers (zd: kDeriv only).
template <bool kDeriv>
uint64_t countsLanes(const LaneSet& lanes, FractalMode mode, const FractalParams& p, const PixelMapping& m,
                     const PaintRect& r, int32_t* n, double* r2, double* zd) {
    const size_t w = static_cast<size_t>(r.right - r.left);
    return countRows<kDeriv>(lanes, mode, p, m, r,
                             [&](int32_t y, int32_t a, int32_t b, const int32_t* rowN, const double* rowR2,
                                 const double* rowZd, const MirrorTwin*, int32_t, TwinShade) {
                                 const size_t at = static_cast<size_t>(y - r.top) * w + static_cast<size_t>(a - r.left);
                                 const size_t count = static_cast<size_t>(b - a);
                                 std::memcpy(n + at, rowN, count * sizeof(int32_t));
                                 std::memcpy(r2 + at, rowR2, count * sizeof(double));
                                 if constexpr (kDeriv)
                                     std::memcpy(zd + kDerivativeValues * at, rowZd,
                                                 kDerivativeValues * count * sizeof(double));
                             });
}

}  // namespace
}  // namespace fast

uint64_t countsFast(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r, int32_t* n,
                    double* r2) {
    const fast::LaneSet* lanes = fast::laneSet(activeFastKernelPath());
    if (!lanes) return plainCounts(mode, p, m, r, n, r2);
    return fast::countsLanes<false>(*lanes, mode, p, m, r, n, r2, nullptr);
}

uint64_t derivativeCountsFast(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                              int32_t* n, double* r2, double* zd) {
    const fast::LaneSet* lanes = fast::laneSet(activeFastKernelPath());
    if (!lanes) return plainDerivativeCounts(mode, p, m, r, n, r2, zd);
    return fast::countsLanes<true>(*lanes, mode, p, m, r, n, r2, zd);
}

uint64_t renderShadedFast(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                          FrameBuffer& fb, const ColourParams& c, const DerivativeShading& s, double period) {
    const fast::LaneSet* lanes = fast::laneSet(activeFastKernelPath());
    if (!lanes) return renderShaded(mode, p, m, r, fb, c, s, period);
    // Each row's counts coloured and shaded while they are at hand. A mirror image's colours
    // before the shade are its pixel's: kept unshaded for it, a row a pool slot. Its slope shade
    // is found beside its pixel's (shadePair), which shares the costly part, a row a slot too.
    const fast::RowColouring rc = fast::rowColouringOf(*lanes, mode, p, m, r, c, period);
    const size_t used = 3 * static_cast<size_t>(fb.width);
    const size_t w = static_cast<size_t>(r.right - r.left);
    const size_t slots = static_cast<size_t>(poolSlots());
    std::vector<std::vector<uint8_t>> baseOfSlot(slots, std::vector<uint8_t>(3 * w + 4));
    const bool pairs = s.slopes != 0 && lanes->shadePair;
    // The twins' shades by their pixels (w), then a reversed part's in its own order (w).
    std::vector<std::vector<double>> twinShadeOfSlot(pairs ? slots : 0, std::vector<double>(2 * w));
    return fast::countRows<true>(
        *lanes, mode, p, m, r,
        [&](int32_t y, int32_t a, int32_t b, const int32_t* n, const double* r2, const double* zd,
            const fast::MirrorTwin* twin, int32_t slot, fast::TwinShade mirrored) {
            uint8_t* base = baseOfSlot[static_cast<size_t>(slot)].data();
            uint8_t* row = frameRow(fb, y);
            uint8_t* out = row + 3 * static_cast<size_t>(a);
            const size_t count = static_cast<size_t>(b - a);
            if (twin && s.slopes == 0) {
                // The distance shade of a mirror image is its pixel's (|z| and |dz| are the same):
                // its pixel's final colour.
                const uint8_t* from = frameRow(fb, twin->row);
                if (!twin->reversed) std::memcpy(out, from + 3 * static_cast<size_t>(a), 3 * count);
                else
                    for (int64_t x = a; x < b; ++x) std::memcpy(row + 3 * x, from + 3 * (twin->two - x), 3);
                std::memset(row + used, 0, static_cast<size_t>(fb.stride) - used);
                return;
            }
            if (!twin) {
                fast::FastJob job = rc.job;
                job.r.left = a;
                job.r.right = b;
                // The colouring may write a byte past its last pixel: into the scratch's spare.
                rc.colour(job, n, r2, b - a, base + 3 * static_cast<size_t>(a - r.left));
                std::memcpy(out, base + 3 * static_cast<size_t>(a - r.left), 3 * count);
            } else if (!twin->reversed) {
                std::memcpy(out, base + 3 * static_cast<size_t>(a - r.left), 3 * count);
            } else {
                for (int64_t x = a; x < b; ++x)
                    std::memcpy(row + 3 * x, base + 3 * static_cast<size_t>(twin->two - x - r.left), 3);
            }
            double* shades = pairs ? twinShadeOfSlot[static_cast<size_t>(slot)].data() : nullptr;
            if (pairs && mirrored != fast::TwinShade::None) {
                // A whole row (a == r.left): its twins' shades by x - r.left.
                lanes->shadePair(s, n, zd, b - a, p.maxIter, out, mirrored == fast::TwinShade::Rows, shades);
            } else if (pairs && twin) {
                const double* from = shades + (a - r.left);
                if (twin->reversed) {
                    double* own = shades + w;
                    for (int64_t x = a; x < b; ++x) own[x - a] = shades[twin->two - x - r.left];
                    from = own;
                }
                lanes->applyShades(from, b - a, out);
            } else {
                lanes->shade(s, n, zd, b - a, p.maxIter, out);
            }
            std::memset(row + used, 0, static_cast<size_t>(fb.stride) - used);
        },
        // A distance frame's twins copy their pixels' final colours, a pair's take their shades.
        !(s.slopes == 0 || pairs));
}

void shadeColoursFast(const DerivativeShading& s, const int32_t* n, const double* zd, int32_t count, int32_t maxIter,
                      uint8_t* out) {
    const fast::LaneSet* lanes = fast::laneSet(activeFastKernelPath());
    (lanes ? lanes->shade : shadeColours)(s, n, zd, count, maxIter, out);
}
