// Band and sample-grid mappings over the existing kernels, and the box filter of the samples.
#include "render/band.h"

#include <cstring>

PixelMapping sampleMapping(int32_t w, int32_t h, double zoom, int32_t aa, int32_t firstRow) {
    PixelMapping m;
    // (aa (w + 1) - 1) / 2 is aa w / 2 plus the offset that centres the samples in the pixel;
    // all terms are multiples of 0.5 far below 2^52, so every operation is exact.
    m.halfWidth = (static_cast<double>(aa) * (w + 1) - 1) * 0.5;
    m.halfHeight = (static_cast<double>(aa) * (h + 1) - 1) * 0.5 - firstRow;
    m.pixelScale = 1.0 / (static_cast<double>(w) * aa * zoom);
    return m;
}

uint64_t renderSampleRows(RenderKernel kernel, FractalMode mode, const FractalParams& p, int32_t w, int32_t h,
                          int32_t aa, int32_t firstRow, FrameBuffer& band, int32_t banding) {
    PixelMapping m = sampleMapping(w, h, p.zoom, aa, firstRow);
    return renderKernel(kernel, mode, p, m, PaintRect{0, 0, band.width, band.height}, band, banding);
}

void averageSamples(const FrameBuffer& samples, int32_t aa, FrameBuffer& dst, int32_t dstRow) {
    const int32_t rows = samples.height / aa;
    const uint32_t n = static_cast<uint32_t>(aa * aa);
#pragma omp parallel for schedule(static)
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* out = frameRow(dst, dstRow + r);
        for (int32_t x = 0; x < dst.width; ++x) {
            uint32_t sum[3] = {n / 2, n / 2, n / 2};
            for (int32_t k = 0; k < aa; ++k) {
                const uint8_t* s = frameRow(samples, r * aa + k) + 3 * static_cast<size_t>(x) * aa;
                for (int32_t j = 0; j < aa; ++j, s += 3) {
                    sum[0] += s[0];
                    sum[1] += s[1];
                    sum[2] += s[2];
                }
            }
            for (int c = 0; c < 3; ++c) out[3 * x + c] = static_cast<uint8_t>(sum[c] / n);
        }
        size_t used = 3 * static_cast<size_t>(dst.width);
        std::memset(out + used, 0, static_cast<size_t>(dst.stride) - used);
    }
}
