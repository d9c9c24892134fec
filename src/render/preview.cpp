// Coarse previews: the view's own centre and a scale block times the frame's, so point (X, Y)
// of the coarse frame is pixel (block X, block Y) of the full one up to rounding.
#include "render/preview.h"

#include <cstring>

#include "render/worker_pool.h"

bool renderCoarse(RenderKernel kernel, const ViewRecord& v, int32_t block, FrameBuffer& coarse, bool* countsFailed) {
    // Rounds up so a partial block at the right or bottom edge still gets a point: width 10 with
    // block 4 gives 3 columns, at pixels 0, 4 and 8.
    const int32_t cw = (v.width + block - 1) / block;
    const int32_t ch = (v.height + block - 1) / block;
    if (!sizeFrameBuffer(coarse, cw, ch)) return false;
    PixelMapping full = computePixelMapping(v.width, v.height, v.params.zoom);
    // Dividing the half sizes by block while multiplying the scale by it cancels out: (X - half /
    // block) * scale * block is (block X - half) * scale, the full frame's offset for pixel block
    // X.
    PixelMapping m{full.halfWidth / block, full.halfHeight / block, full.pixelScale * block};
    // A failed allocation of the counts still returns true, so only countsFailed tells the caller.
    renderRect(kernel, v, m, PaintRect{0, 0, cw, ch}, coarse, nullptr, countsFailed);
    return true;
}

bool expandCoarse(const FrameBuffer& coarse, int32_t block, int32_t width, int32_t height, FrameBuffer& dst) {
    if (!sizeFrameBuffer(dst, width, height)) return false;
    const size_t used = 3 * static_cast<size_t>(width);
    parallelRows(0, height, [&](int32_t y, int32_t) -> uint64_t {
        // The coarse frame must come from the same size and block, or y / block and x / block
        // could run past it.
        const uint8_t* src = frameRow(coarse, y / block);
        uint8_t* out = frameRow(dst, y);
        for (int32_t x = 0; x < width; ++x) std::memcpy(out + 3 * static_cast<size_t>(x), src + 3 * static_cast<size_t>(x / block), 3);
        std::memset(out + used, 0, static_cast<size_t>(dst.stride) - used);
        return 0;
    });
    return true;
}

std::vector<DeepLattice> passLattices(int32_t s, int32_t first) {
    if (s == first) return {DeepLattice{s, 0, 0, 0, 1}};
    // With first 4 and s 2, the first lattice takes rows 2, 6, 10 at every second column, the
    // other rows 0, 4, 8 at columns 2, 6, 10.
    return {DeepLattice{s, 0, 0, 1, 2}, DeepLattice{2 * s, s, 0, 0, 1}};
}

void gatherPoints(const int32_t* counts, const double* r2, int32_t w, int32_t h, int32_t s, size_t pad,
                  std::vector<int32_t>& n, std::vector<double>& outR2) {
    const int32_t cw = (w + s - 1) / s, ch = (h + s - 1) / s;
    n.assign(static_cast<size_t>(cw) * static_cast<size_t>(ch) + pad, 0);
    outR2.assign(n.size(), 0.0);
    parallelRows(0, ch, [&](int32_t y, int32_t) -> uint64_t {
        for (int32_t x = 0; x < cw; ++x) {
            // The last point stays inside the frame, as (cw - 1) * s is at most w - 1.
            const size_t from = static_cast<size_t>(y) * static_cast<size_t>(s) * static_cast<size_t>(w) +
                                static_cast<size_t>(x) * static_cast<size_t>(s);
            const size_t to = static_cast<size_t>(y) * static_cast<size_t>(cw) + static_cast<size_t>(x);
            n[to] = counts[from];
            outR2[to] = r2[from];
        }
        return 0;
    });
}
