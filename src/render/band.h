// Rendering a view in horizontal bands and with several samples a pixel, exactly as a whole frame.
#pragma once
#include <cstdint>

#include "app/fractal_params.h"
#include "render/frame_buffer.h"
#include "render/paint.h"

constexpr int32_t kMaxSamplesPerSide = 8;

// The mapping of a w x h view sampled aa x aa times a pixel, sample (j, k) of pixel (x, y) at
// (x + (j + 0.5) / aa - 0.5, y + (k + 0.5) / aa - 0.5), for a buffer whose row 0 is sample
// row firstRow. With aa 1 and firstRow 0 it is computePixelMapping(w, h, zoom) exactly; every
// firstRow shifts the half height by a whole number, which keeps each sample's coordinate
// bit for bit what the whole frame gives it.
PixelMapping sampleMapping(int32_t w, int32_t h, double zoom, int32_t aa, int32_t firstRow);

// Renders sample rows [firstRow, firstRow + band.height) of the view into the whole band,
// whose width must be w x aa. Returns the iteration steps.
uint64_t renderSampleRows(RenderKernel kernel, FractalMode mode, const FractalParams& p, int32_t w, int32_t h,
                          int32_t aa, int32_t firstRow, FrameBuffer& band, int32_t banding);

// Averages each aa x aa block of samples into one pixel (rounded to nearest), writing the
// samples.height / aa rows from row dstRow of dst on; dst.width x aa must equal samples.width.
void averageSamples(const FrameBuffer& samples, int32_t aa, FrameBuffer& dst, int32_t dstRow);
