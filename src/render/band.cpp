// Band and sub-pixel mappings over the existing kernels, and the box filter of the samples.
#include "render/band.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "render/colour.h"
#include "render/kernels.h"
#include "render/kernels_fast.h"
#include "render/worker_pool.h"

// Shifts the view's mapping to sub-sample (j, k) of each pixel and to a band starting at firstRow.
// The offsets are centred: with aa 2 they are -1/4 and +1/4 of a pixel, with aa 3 they are -1/3, 0
// and +1/3, and with aa 1 there is no shift. Taking firstRow off halfHeight makes row 0 of the
// band stand for that row of the view.
PixelMapping sampleMapping(const ViewRecord& view, int32_t aa, int32_t j, int32_t k, int32_t firstRow) {
    PixelMapping m = computePixelMapping(view.width, view.height, view.params.zoom);
    const double twice = 2.0 * aa;
    m.halfWidth = m.halfWidth - (2 * j + 1 - aa) / twice;
    m.halfHeight = (m.halfHeight - (2 * k + 1 - aa) / twice) - firstRow;
    return m;
}

// All or nothing: when one plane cannot be sized, those already made are released and aa goes back
// to 0.
bool allocateSampleBand(SampleBand& s, int32_t w, int32_t rows, int32_t aa) {
    s.aa = aa;
    for (int32_t i = 0; i < aa * aa; ++i) {
        if (!sizeFrameBuffer(s.planes[i], w, rows)) {
            freeSampleBand(s);
            return false;
        }
    }
    return true;
}

// Goes through every plane rather than the first aa * aa, so it also suits a band that was only
// partly allocated.
void freeSampleBand(SampleBand& s) {
    for (FrameBuffer& fb : s.planes) freeFrameBuffer(fb);
    s.aa = 0;
}

namespace {

// The counts of one piece of rows of the dense pass.
constexpr int64_t kPassBytes = int64_t{16} << 20;
// 8 MiB plus one 16 MiB piece must stay within the declared budget; a larger kPassBytes that
// breaks this stops the build.
static_assert(int64_t{8} * (1 << 20) + kPassBytes <= kAutoPeriodPassBytes);

}  // namespace

// Samples every step-th pixel of the whole view in row order, at sub-sample (0, 0), which is also
// the first plane renderViewRows draws. A large step counts just the sampled pixels; a smaller one
// counts whole pieces of rows and picks from them. Running out of memory gives 0.
double viewAutoColourPeriod(RenderKernel kernel, const ViewRecord& view, int32_t aa, size_t sparseFrom) {
    const int32_t w = view.width, h = view.height;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t step = autoPeriodStep(count);
    const int32_t maxIter = view.params.maxIter;
    try {
        // Rounded up to one slot for each sampled index: 10 pixels at step 4 use indices 0, 4 and
        // 8.
        std::vector<double> nu((count + step - 1) / step, std::numeric_limits<double>::quiet_NaN());
        if (step >= sparseFrom) {
            // One at a time by the plain kernels, which count as the fast ones do.
            const PixelMapping m = sampleMapping(view, aa, 0, 0, 0);
            // Each index belongs to a single row, so the parallel rows write to different slots of
            // nu and need no lock.
            parallelRows(0, h, [&](int32_t y, int32_t) -> uint64_t {
                const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w);
                for (size_t i = firstSampleFrom(row, step); i < row + static_cast<size_t>(w); i += step) {
                    double r2 = 0;
                    int32_t n = plainCount(view.mode, view.params, m, static_cast<int32_t>(i - row), y, r2);
                    nu[i / step] = autoPeriodSample(n, r2, maxIter);
                }
                return 0;
            });
        } else {
            // A pixel takes 12 bytes, 4 for its count and 8 for r2. A width of 1920 thus gives 728
            // rows a piece, with at least one row however wide the view.
            const int32_t rows = static_cast<int32_t>(std::clamp<int64_t>(kPassBytes / (12 * int64_t{w}), 1, h));
            std::vector<int32_t> n(static_cast<size_t>(w) * static_cast<size_t>(rows));
            std::vector<double> r2(n.size());
            for (int32_t y0 = 0; y0 < h; y0 += rows) {
                const int32_t k = std::min(rows, h - y0);
                const PixelMapping m = sampleMapping(view, aa, 0, 0, y0);
                const PaintRect part{0, 0, w, k};
                if (kernel == RenderKernel::Fast) countsFast(view.mode, view.params, m, part, n.data(), r2.data());
                else plainCounts(view.mode, view.params, m, part, n.data(), r2.data());
                // Sample indices run over the whole view while n and r2 start afresh with each
                // piece, hence the subtraction of first below.
                const size_t first = static_cast<size_t>(y0) * static_cast<size_t>(w);
                const size_t end = first + static_cast<size_t>(k) * static_cast<size_t>(w);
                for (size_t i = firstSampleFrom(first, step); i < end; i += step)
                    nu[i / step] = autoPeriodSample(n[i - first], r2[i - first], maxIter);
            }
        }
        return autoPeriodOfSamples(nu);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Draws the view's rows from firstRow on into dst from dstRow on and returns the kernel's steps.
// With aa above 1, samples must already hold aa * aa planes of the view's width and at least this
// many rows.
uint64_t renderViewRows(RenderKernel kernel, const ViewRecord& view, int32_t aa, int32_t firstRow, int32_t rows,
                        FrameBuffer& dst, int32_t dstRow, SampleBand& samples, double* periodUsed,
                        bool* countsFailed) {
    if (countsFailed) *countsFailed = false;
    const PaintRect all{0, 0, view.width, rows};
    ViewRecord v = view;
    // An auto period is the whole frame's: found first unless these rows are the whole frame,
    // whose first sample finds it itself.
    const bool cycle = view.colouring == Colouring::Cycle;
    if (cycle && view.colourPeriod == kAutoColourPeriod && (firstRow != 0 || rows != view.height)) {
        v.colourPeriod = viewAutoColourPeriod(kernel, view, aa);
        if (v.colourPeriod == kAutoColourPeriod) {
            if (countsFailed) *countsFailed = true;
            return 0;
        }
    }
    if (aa == 1) {
        // A copy of the descriptor, not of the pixels: it points into dst's memory and must not be
        // freed.
        FrameBuffer part = dst;
        part.pixels = frameRow(dst, dstRow);
        part.height = rows;
        return renderRect(kernel, v, sampleMapping(view, 1, 0, 0, firstRow), all, part, periodUsed, countsFailed);
    }
    uint64_t steps = 0;
    // An auto period comes from the first plane and holds for the others, so samples agree.
    double period = 0;
    for (int32_t k = 0; k < aa; ++k)
        for (int32_t j = 0; j < aa; ++j) {
            FrameBuffer& plane = samples.planes[k * aa + j];
            bool failed = false;
            steps += renderRect(kernel, v, sampleMapping(view, aa, j, k, firstRow), all, plane, &period, &failed);
            // Averaging comes after all planes, so a failure here leaves dst untouched. The steps
            // spent so far are still returned.
            if (failed) {
                if (countsFailed) *countsFailed = true;
                return steps;
            }
            if (cycle) v.colourPeriod = period;
        }
    if (periodUsed) *periodUsed = period;
    averagePlanes(samples.planes, aa * aa, rows, dst, dstRow);
    return steps;
}

// Averages n planes byte by byte into dst.
void averagePlanes(const FrameBuffer* planes, int32_t n, int32_t rows, FrameBuffer& dst, int32_t dstRow) {
    const size_t used = 3 * static_cast<size_t>(dst.width);
    const uint32_t count = static_cast<uint32_t>(n);
    // A plain pass over finished samples: not the frame's rows, so no gate stops or counts it.
    ScopedRowGate detached(nullptr);
    parallelRows(0, rows, [&](int32_t r, int32_t) -> uint64_t {
        uint8_t* out = frameRow(dst, dstRow + r);
        for (size_t i = 0; i < used; ++i) {
            // Starting at half the divisor rounds to nearest: samples 10, 10, 11 and 11 sum to 42,
            // and 44 / 4 gives 11. Samples all at 255 still give 255.
            uint32_t sum = count / 2;
            for (int32_t s = 0; s < n; ++s) sum += frameRow(planes[s], r)[i];
            out[i] = static_cast<uint8_t>(sum / count);
        }
        // Clears the padding after the 3 bytes per pixel, so a row's bytes are defined right up to
        // its stride.
        std::memset(out + used, 0, static_cast<size_t>(dst.stride) - used);
        return 0;
    });
}
