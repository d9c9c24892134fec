// Band and sub-pixel mappings over the existing kernels, and the box filter of the samples.
#include "render/band.h"

#include <cstring>

#include "render/worker_pool.h"

// Renders a run of a view's rows, either straight into the destination or once for each sample
// into separate planes that are then averaged. sampleMapping shifts the frame's mapping for a
// plane, renderRect fills the plane, and averagePlanes combines them once all have succeeded. With
// aa 2 the shifts are -0.25 and 0.25 of a pixel; with aa 1 there is none.
PixelMapping sampleMapping(const ViewRecord& view, int32_t aa, int32_t j, int32_t k, int32_t firstRow) {
    PixelMapping m = computePixelMapping(view.width, view.height, view.params.zoom);
    const double twice = 2.0 * aa;
    m.halfWidth = m.halfWidth - (2 * j + 1 - aa) / twice;
    m.halfHeight = (m.halfHeight - (2 * k + 1 - aa) / twice) - firstRow;
    return m;
}

// aa may not exceed kMaxSamplesPerSide, the side of the fixed plane array. After a failure the
// cleanup runs over the whole array, including planes not yet sized.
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

void freeSampleBand(SampleBand& s) {
    for (FrameBuffer& fb : s.planes) freeFrameBuffer(fb);
    s.aa = 0;
}

uint64_t renderViewRows(RenderKernel kernel, const ViewRecord& view, int32_t aa, int32_t firstRow, int32_t rows,
                        FrameBuffer& dst, int32_t dstRow, SampleBand& samples, double* periodUsed,
                        bool* countsFailed) {
    const PaintRect all{0, 0, view.width, rows};
    if (aa == 1) {
        // A borrowed window onto dst's memory starting at dstRow; it owns nothing and is not
        // freed.
        FrameBuffer part = dst;
        part.pixels = frameRow(dst, dstRow);
        part.height = rows;
        return renderRect(kernel, view, sampleMapping(view, 1, 0, 0, firstRow), all, part, periodUsed, countsFailed);
    }
    uint64_t steps = 0;
    // An auto period comes from the first plane and holds for the others, so samples agree.
    ViewRecord v = view;
    double period = 0;
    for (int32_t k = 0; k < aa; ++k)
        for (int32_t j = 0; j < aa; ++j) {
            // Planes lie row by row of the sample grid: with aa 3, k 1 and j 2 use plane 5.
            FrameBuffer& plane = samples.planes[k * aa + j];
            bool failed = false;
            steps += renderRect(kernel, v, sampleMapping(view, aa, j, k, firstRow), all, plane, &period, &failed);
            if (failed) {
                if (countsFailed) *countsFailed = true;
                // Averaging has not run yet, so dst is untouched and periodUsed is not written.
                return steps;
            }
            if (v.colouring == Colouring::Cycle) v.colourPeriod = period;
        }
    if (countsFailed) *countsFailed = false;
    if (periodUsed) *periodUsed = period;
    averagePlanes(samples.planes, aa * aa, rows, dst, dstRow);
    return steps;
}

void averagePlanes(const FrameBuffer* planes, int32_t n, int32_t rows, FrameBuffer& dst, int32_t dstRow) {
    const size_t used = 3 * static_cast<size_t>(dst.width);
    const uint32_t count = static_cast<uint32_t>(n);
    // A plain pass over finished samples: not the frame's rows, so no gate stops or counts it.
    ScopedRowGate detached(nullptr);
    parallelRows(0, rows, [&](int32_t r, int32_t) -> uint64_t {
        uint8_t* out = frameRow(dst, dstRow + r);
        for (size_t i = 0; i < used; ++i) {
            // Starting at half the divisor rounds to nearest: 10, 10, 11, 11 sum to 42, and 44 / 4
            // gives 11.
            uint32_t sum = count / 2;
            for (int32_t s = 0; s < n; ++s) sum += frameRow(planes[s], r)[i];
            out[i] = static_cast<uint8_t>(sum / count);
        }
        std::memset(out + used, 0, static_cast<size_t>(dst.stride) - used);
        return 0;
    });
}
