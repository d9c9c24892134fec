// Rendering a view in horizontal bands and with several samples a pixel, through the same kernels.
#pragma once
#include <cstddef>
#include <cstdint>

#include "view/view.h"
#include "render/frame_buffer.h"
#include "render/paint.h"

constexpr int32_t kMaxSamplesPerSide = 8;

// The mapping of sample (j, k) of every pixel of the view, for a buffer whose row 0 is
// row firstRow of the view: the whole frame's mapping with its halves moved so that pixel
// (x, y) stands for (x + d_j, y + d_k), d_i = (2i + 1 - aa) / (2 aa). The scale stays that of
// the whole frame, so the only sample of aa 1, and the middle one of an odd aa, is the
// pixel's own point bit for bit; a band's half height differs from the frame's by a whole
// number, which keeps every row's coordinate what the whole frame gives it.
PixelMapping sampleMapping(const ViewRecord& view, int32_t aa, int32_t j, int32_t k, int32_t firstRow);

// One w x rows buffer for each of the aa x aa samples of a pixel.
struct SampleBand {
    FrameBuffer planes[kMaxSamplesPerSide * kMaxSamplesPerSide];
    int32_t aa = 0;
};

// False (and nothing kept) when the planes cannot be allocated.
bool allocateSampleBand(SampleBand& s, int32_t w, int32_t rows, int32_t aa);
void freeSampleBand(SampleBand& s);

// From this sampling step on, viewAutoColourPeriod iterates the sampled pixels alone, one at a
// time by the plain kernels; at step 4 that costs about what whole rows in the lanes do
// (bench/RESULTS.md, period-bench).
constexpr size_t kViewPeriodSparseStep = 4;

// The auto colour period of the whole view: the one renderRect finds over the whole frame's
// counts of sample (0, 0) of aa x aa (for aa 1, of the pixels), whatever the bands. Only the
// pixels it samples are kept, a few MiB of rows at a time or, from a sampling step of
// sparseFrom on, those alone iterated. 0 when its memory cannot be had.
double viewAutoColourPeriod(RenderKernel kernel, const ViewRecord& view, int32_t aa,
                            size_t sparseFrom = kViewPeriodSparseStep);
// The most it (or the deep engine's deepAutoColourPeriod) holds: a million samples and a piece's counts.
constexpr int64_t kAutoPeriodPassBytes = int64_t{24} << 20;

// Renders rows [firstRow, firstRow + rows) of the view into dst from row dstRow on (dst.width
// must be the view's width): straight into dst when aa is 1, else through the sample planes
// (allocated for at least `rows` rows) and averaged. Returns the iteration steps; periodUsed as
// renderRect's (an auto period: viewAutoColourPeriod's, used for all samples), and so is
// countsFailed (the rows are then left unfinished).
uint64_t renderViewRows(RenderKernel kernel, const ViewRecord& view, int32_t aa, int32_t firstRow, int32_t rows,
                        FrameBuffer& dst, int32_t dstRow, SampleBand& samples, double* periodUsed = nullptr,
                        bool* countsFailed = nullptr);

// Averages the first n planes pixel by pixel (rounded to nearest) into rows dstRow.. of dst,
// `rows` rows; the tail bytes of those rows become 0.
void averagePlanes(const FrameBuffer* planes, int32_t n, int32_t rows, FrameBuffer& dst, int32_t dstRow);
