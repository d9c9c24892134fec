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

IterateFn pickRowFn(const LaneSet& lanes, FractalMode mode, const FractalParams& p) {
    // Longer blocks test less often but waste more steps after an escape: they pay where orbits
    // are long, which a high limit suggests; sooner in Mandelbrot rows, whose stopped lanes wait
    // to be refilled together.
    if (mode == Newton) return lanes.newton;
    if (mode == Mandelbrot) return p.maxIter >= 1024 ? lanes.mandelbrotLong : lanes.mandelbrot;
    if (p.cRe * p.cRe + p.cIm * p.cIm < kSafeC2) return p.maxIter >= 2048 ? lanes.juliaDeferredLong : lanes.juliaDeferred;
    return lanes.juliaEveryStep;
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

uint64_t renderLanes(const LaneSet& lanes, FractalMode mode, const FractalParams& p, const PixelMapping& m,
                     const PaintRect& r, FrameBuffer& fb, const ColourParams& c, double cyclePeriod) {
    FastJob job{p, m, r, c.banding, cyclePeriod};
    job.p.hue = c.hue;
    job.ring = c.ring;
    job.segments = c.segments;
    const IterateFn iterate = pickRowFn(lanes, mode, p);
    ColourFn colour = c.ring ? ringColourRow : cyclePeriod > 0 ? lanes.cycleColour : lanes.colour;
    // The table where it takes this limit; it covers the |z|^2 an orbit can reach after more than
    // one step: from |z| < 2, |z^2 + c| < 4 + |c|.
    std::shared_ptr<const EscapeColourTable> table;
    const Formula& formula = formulaOf(mode);
    if (!c.ring && cyclePeriod <= 0 && formula.escapes && p.maxIter >= 1) {
        const double reach = 4 + formula.largestConstant(p);
        // The table only saves time: without memory for it, the lanes colour as before.
        try {
            if (reach * reach <= 0x1p16) table = EscapeColourTable::shared(p.maxIter, c.hue, c.banding, reach * reach);
        } catch (const std::bad_alloc&) {
            table = nullptr;
        }
        if (table) {
            job.table = table.get();
            colour = lanes.tableColour;
        }
    }
    const bool noSteps = p.maxIter <= 0;
    const bool zeroTail = formula.clearsRowTail;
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

DerivativeStepsFn derivativeStepsFast() {
    const fast::LaneSet* lanes = fast::laneSet(activeFastKernelPath());
    return lanes ? lanes->derivativeSteps : nullptr;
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

uint64_t countsFast(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r, int32_t* n,
                    double* r2) {
    const fast::LaneSet* lanes = fast::lanesFor(mode);
    if (!lanes) return plainCounts(mode, p, m, r, n, r2);
    // The row functions, each row in a padded scratch row, and the mirror images of renderLanes:
    // a twin pixel has the very count and |z|^2 of its pixel.
    const fast::FastJob job{p, m, r, 0};
    const fast::IterateFn iterate = fast::pickRowFn(*lanes, mode, p);
    const fast::Mirror mirror = fast::mirrorOf(mode, p, m);
    const size_t w = static_cast<size_t>(r.right - r.left);
    const size_t scratch = w + static_cast<size_t>(lanes->colourPad);
    // Allocated here, not in the workers, so that a failure reaches the caller.
    std::vector<std::vector<int32_t>> nOfSlot(static_cast<size_t>(poolSlots()), std::vector<int32_t>(scratch));
    std::vector<std::vector<double>> r2OfSlot(nOfSlot.size(), std::vector<double>(scratch));
    return parallelRows(r.top, r.bottom, [&](int32_t y, int32_t slot) -> uint64_t {
        int32_t* rowN = nOfSlot[static_cast<size_t>(slot)].data();
        double* rowR2 = r2OfSlot[static_cast<size_t>(slot)].data();
        // Pixels a to b of row y into the counts.
        auto part = [&](int32_t y, int32_t a, int32_t b) -> uint64_t {
            fast::FastJob partJob = job;
            partJob.r.left = a;
            partJob.r.right = b;
            uint64_t s = p.maxIter <= 0 ? fast::startRow(partJob, y, rowN, rowR2, mode) : iterate(partJob, y, rowN, rowR2);
            const size_t at = static_cast<size_t>(y - r.top) * w + static_cast<size_t>(a - r.left);
            std::memcpy(n + at, rowN, static_cast<size_t>(b - a) * sizeof(int32_t));
            std::memcpy(r2 + at, rowR2, static_cast<size_t>(b - a) * sizeof(double));
            return s;
        };
        const int64_t twin = mirror.point || mirror.rows ? int64_t{mirror.twoY} - y : y;
        const bool paired = twin != y && twin >= r.top && twin < r.bottom;
        // The lower row of a pair is done with the upper one.
        if (paired && twin < y) return 0;
        uint64_t steps = part(y, r.left, r.right);
        if (!paired) return steps;
        const int32_t ty = static_cast<int32_t>(twin);
        const size_t src = static_cast<size_t>(y - r.top) * w, dst = static_cast<size_t>(ty - r.top) * w;
        if (mirror.rows) {
            std::memcpy(n + dst, n + src, w * sizeof(int32_t));
            std::memcpy(r2 + dst, r2 + src, w * sizeof(double));
            return 2 * steps;
        }
        // Twin pixels [lo, hi) mirror pixels of this row; the rest are computed.
        const int64_t two = mirror.twoX;
        int64_t lo = std::max<int64_t>(r.left, two - r.right + 1);
        int64_t hi = std::min<int64_t>(r.right, two - r.left + 1);
        if (lo >= hi) lo = hi = r.right;
        for (int64_t x = lo; x < hi; ++x) {
            const size_t from = src + static_cast<size_t>(two - x - r.left);
            const size_t to = dst + static_cast<size_t>(x - r.left);
            n[to] = n[from];
            r2[to] = r2[from];
            steps += static_cast<uint64_t>(n[from]);
        }
        if (r.left < lo) steps += part(ty, r.left, static_cast<int32_t>(lo));
        if (hi < r.right) steps += part(ty, static_cast<int32_t>(hi), r.right);
        return steps;
    });
}
