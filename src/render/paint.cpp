// Sizing, rendering, timing and the display of one frame, without any window.
#include "render/paint.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <omp.h>

#include "overlay/hud.h"
#include "render/kernels.h"
#include "render/colour.h"
#include "render/kernels_fast.h"
#include "render/worker_pool.h"
#include "view/formula.h"

double wallSeconds() { return omp_get_wtime(); }

double colourCycleCounts(const CycleColouring& c, const int32_t* n, const double* r2, int32_t left, int32_t top,
                         int32_t w, int32_t h, FrameBuffer& fb, bool zeroTail, RenderKernel kernel) {
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    const double period = c.period == kAutoColourPeriod ? autoColourPeriod(n, r2, count, c.maxIter) : c.period;
    const ColourParams how{c.hue, c.banding, c.ring, c.segments};
    parallelRows(0, h, [&](int32_t y, int32_t) -> uint64_t {
        uint8_t* row = frameRow(fb, top + y);
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
        if (kernel == RenderKernel::Fast)
            colourCyclesFast(n + at, r2 + at, w, c.maxIter, how, period, row + 3 * static_cast<size_t>(left));
        else
            for (int32_t x = 0; x < w; ++x)
                putPixel(row + 3 * static_cast<size_t>(left + x),
                         cycleColor(n[at + x], r2[at + x], c.maxIter, how, period));
        if (zeroTail) {
            size_t used = 3 * static_cast<size_t>(fb.width);
            std::memset(row + used, 0, static_cast<size_t>(fb.stride) - used);
        }
        return 0;
    });
    return period;
}

bool needsDerivative(const ViewRecord& v) {
    return formulaOf(v.mode).slopes && (v.colouring == Colouring::Distance || v.slopes != 0);
}

bool coloursFromCounts(const ViewRecord& v) {
    const Formula& f = formulaOf(v.mode);
    if (v.colouring == Colouring::Roots && f.shading == Colouring::Roots) return false;
    return !f.slopes || (v.colouring != Colouring::Distance && v.slopes == 0);
}

double colourCounts(const CycleColouring& c, bool cycle, const int32_t* n, const double* r2, int32_t left, int32_t top,
                    int32_t w, int32_t h, FrameBuffer& fb, RenderKernel kernel) {
    if (cycle) return colourCycleCounts(c, n, r2, left, top, w, h, fb, true, kernel);
    const ColourParams how{c.hue, c.banding, c.ring, c.segments};
    parallelRows(0, h, [&](int32_t y, int32_t) -> uint64_t {
        uint8_t* row = frameRow(fb, top + y);
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
        if (kernel == RenderKernel::Fast && !how.ring)
            colourEscapesFast(n + at, r2 + at, w, c.maxIter, how.hue, how.banding, row + 3 * static_cast<size_t>(left));
        else
            for (int32_t x = 0; x < w; ++x)
                putPixel(row + 3 * static_cast<size_t>(left + x), escapeColor(n[at + x], r2[at + x], c.maxIter, how));
        const size_t used = 3 * static_cast<size_t>(fb.width);
        std::memset(row + used, 0, static_cast<size_t>(fb.stride) - used);
        return 0;
    });
    return 0;
}

double colourShadedCounts(const CycleColouring& c, bool cycle, const DerivativeShading& s, const int32_t* n,
                          const double* r2, const double* zd, int32_t left, int32_t top, int32_t w, int32_t h,
                          FrameBuffer& fb, RenderKernel kernel) {
    const double period = colourCounts(c, cycle, n, r2, left, top, w, h, fb, kernel);
    parallelRows(0, h, [&](int32_t y, int32_t) -> uint64_t {
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
        (kernel == RenderKernel::Fast ? shadeColoursFast : shadeColours)(s, n + at, zd + kDerivativeValues * at, w,
                                                                         c.maxIter,
                                                                         frameRow(fb, top + y) + 3 * static_cast<size_t>(left));
        return 0;
    });
    return period;
}

namespace {

// A count and a |z|^2 buffer of some entries.
struct CountBuffers {
    std::unique_ptr<int32_t[]> n;
    std::unique_ptr<double[]> r2;
    size_t entries = 0;

    // False, with nothing kept, when they cannot be had.
    bool reserve(size_t want) {
        if (want <= entries) return true;
        n.reset();
        r2.reset();
        entries = 0;
        n.reset(new (std::nothrow) int32_t[want]);
        r2.reset(new (std::nothrow) double[want]);
        if (!n || !r2) {
            n.reset();
            r2.reset();
            return false;
        }
        entries = want;
        return true;
    }
};

// The last cycling frame's buffers, kept for the next: fresh ones fault in a page every 4 KiB
// and give it back afterwards, a third of an auto frame's time at 1920x1080. A second frame
// rendered at the same time takes its own. Never destroyed, so that a render thread still
// running at exit does not lose them.
std::mutex& keptCountsLock() {
    static std::mutex& lock = *new std::mutex;
    return lock;
}
CountBuffers& keptCounts() {
    static CountBuffers& kept = *new CountBuffers;
    return kept;
}

// All counts of the rectangle, then the period, then the colours. The count buffers are the
// largest allocation of such a frame (12 bytes a pixel, four times the frame's): when they (or
// the auto period's samples) cannot be had, nothing is drawn and countsFailed says so.
uint64_t renderCycle(RenderKernel kernel, const ViewRecord& view, const PixelMapping& m, const PaintRect& c,
                     FrameBuffer& fb, double* periodUsed, bool* countsFailed) {
    const int32_t w = c.right - c.left, h = c.bottom - c.top;
    // Padded for the fast colouring, which reads a little past the last row.
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t padded = count + static_cast<size_t>(kFastColourPad);
    std::unique_lock<std::mutex> lock(keptCountsLock(), std::try_to_lock);
    CountBuffers own;
    CountBuffers& buffers = lock.owns_lock() ? keptCounts() : own;
    if (!buffers.reserve(padded)) {
        if (countsFailed) *countsFailed = true;
        return 0;
    }
    int32_t* n = buffers.n.get();
    double* r2 = buffers.r2.get();
    std::fill(n + count, n + padded, 0);
    std::fill(r2 + count, r2 + padded, 0.0);
    uint64_t steps = 0;
    double period = 0;
    try {
        steps = kernel == RenderKernel::Fast ? countsFast(view.mode, view.params, m, c, n, r2)
                                             : plainCounts(view.mode, view.params, m, c, n, r2);
        // The seed kernels' tail rule: Julia and Mandelbrot clear each row's tail, Newton leaves it.
        const ColourParams cp = colourParamsOf(view);
        const CycleColouring how{view.params.maxIter, cp.hue, cp.banding, view.colourPeriod, cp.ring, cp.segments};
        period = colourCycleCounts(how, n, r2, c.left, c.top, w, h, fb, formulaOf(view.mode).clearsRowTail, kernel);
    } catch (const std::bad_alloc&) {
        // The rows' scratch or the period's samples: taken before any pixel is written.
        if (countsFailed) *countsFailed = true;
        return 0;
    }
    if (periodUsed) *periodUsed = period;
    return steps;
}

// The distance colouring and slope shading carry the derivative. The fast kernel counts, colours
// and shades each row at once, in one pass of its lanes. An auto cycling period needs all counts
// first: the counts, |z|^2 and derivative values of the rectangle (44 bytes a pixel), the period
// from them, then the colouring's own colours, then the shades over those. Without memory for
// them nothing is drawn and countsFailed says so.
uint64_t renderWithDerivative(RenderKernel kernel, const ViewRecord& view, const PixelMapping& m, const PaintRect& c,
                              FrameBuffer& fb, double* periodUsed, bool* countsFailed) {
    const bool cycle = view.colouring == Colouring::Cycle;
    const bool autoPeriod = cycle && view.colourPeriod == kAutoColourPeriod;
    double period = cycle ? view.colourPeriod : 0;
    const ColourParams colour = colourParamsOf(view);
    const DerivativeShading shading = derivativeShadingOf(view, m.pixelScale);
    if (!autoPeriod) {
        if (periodUsed) *periodUsed = period;
        if (kernel == RenderKernel::Fast) {
            try {
                return renderShadedFast(view.mode, view.params, m, c, fb, colour, shading, period);
            } catch (const std::bad_alloc&) {
                // The rows' scratch: taken before any pixel is written.
                if (countsFailed) *countsFailed = true;
                return 0;
            }
        }
        return renderShaded(view.mode, view.params, m, c, fb, colour, shading, period);
    }
    const int32_t w = c.right - c.left, h = c.bottom - c.top;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    uint64_t steps = 0;
    try {
        std::vector<int32_t> n(count + static_cast<size_t>(kFastColourPad));
        std::vector<double> r2(n.size());
        std::vector<double> zd(kDerivativeValues * count);
        steps = kernel == RenderKernel::Fast
                    ? derivativeCountsFast(view.mode, view.params, m, c, n.data(), r2.data(), zd.data())
                    : plainDerivativeCounts(view.mode, view.params, m, c, n.data(), r2.data(), zd.data());
        const CycleColouring how{view.params.maxIter, colour.hue, colour.banding, view.colourPeriod, colour.ring,
                                 colour.segments};
        period = colourShadedCounts(how, cycle, shading, n.data(), r2.data(), zd.data(), c.left, c.top, w, h, fb, kernel);
    } catch (const std::bad_alloc&) {
        if (countsFailed) *countsFailed = true;
        return 0;
    }
    if (periodUsed) *periodUsed = period;
    return steps;
}

}  // namespace

uint64_t renderRect(RenderKernel kernel, const ViewRecord& view, const PixelMapping& m, const PaintRect& r,
                    FrameBuffer& fb, double* periodUsed, bool* countsFailed) {
    if (periodUsed) *periodUsed = 0;
    if (countsFailed) *countsFailed = false;
    if (!fb.pixels) return 0;
    PaintRect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, fb.width), std::min(r.bottom, fb.height)};
    if (c.left >= c.right || c.top >= c.bottom) return 0;
    // Newton's roots come from its final z, which only the plain kernel keeps: both kernels
    // draw them there (a Newton frame is cheap). Another mode takes the seed colouring.
    if (view.colouring == Colouring::Roots && view.mode == Newton) return renderNewtonRoots(view.params, m, c, fb);
    if (needsDerivative(view))
        return renderWithDerivative(kernel, view, m, c, fb, periodUsed, countsFailed);
    if (view.colouring == Colouring::Cycle) {
        // A fixed period needs no counts first: the lanes colour each row as the seed colouring does.
        if (kernel == RenderKernel::Fast && view.colourPeriod != kAutoColourPeriod && fastKernelHasLanes()) {
            if (periodUsed) *periodUsed = view.colourPeriod;
            return renderFast(view.mode, view.params, m, c, fb, colourParamsOf(view), view.colourPeriod);
        }
        return renderCycle(kernel, view, m, c, fb, periodUsed, countsFailed);
    }
    if (kernel == RenderKernel::Fast) return renderFast(view.mode, view.params, m, c, fb, colourParamsOf(view));
    return renderPlain(view.mode, view.params, m, c, fb, colourParamsOf(view));
}

bool paintFrameContent(FrameBuffer& fb, const ViewRecord& view, const PaintRect& rect, int32_t hudVisible, double t0,
                       double& lastRenderSeconds, const PaintOptions& options) {
    if (!sizeFrameBuffer(fb, view.width, view.height)) return false;
    PixelMapping m = computePixelMapping(view.width, view.height, view.params.zoom);
    double period = 0;
    bool countsFailed = false;
    uint64_t steps = renderRect(options.kernel, view, m, rect, fb, &period, &countsFailed);
    if (options.countsFailed) *options.countsFailed = countsFailed;
    if (countsFailed) return true;
    lastRenderSeconds = wallSeconds() - t0;
    if (options.steps) *options.steps = steps;
    if (options.colourPeriod) *options.colourPeriod = period;
    if (hudVisible) {
        drawHud(fb, view, options.hudSeconds ? *options.hudSeconds : lastRenderSeconds, period, options.hudNote);
    }
    return true;
}
