// Sizing, rendering, timing and the display of one frame, without any window.
#include "render/paint.h"

#include <algorithm>

#include <omp.h>

#include "overlay/hud.h"
#include "render/kernels.h"
#include "render/kernels_fast.h"

double wallSeconds() { return omp_get_wtime(); }

uint64_t renderKernel(RenderKernel kernel, FractalMode mode, const FractalParams& p, const PixelMapping& m,
                      const PaintRect& r, FrameBuffer& fb, int32_t banding) {
    if (!fb.pixels) return 0;
    PaintRect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, fb.width), std::min(r.bottom, fb.height)};
    if (c.left >= c.right || c.top >= c.bottom) return 0;
    if (kernel == RenderKernel::Fast) return renderFast(mode, p, m, c, fb, banding);
    return renderPlain(mode, p, m, c, fb, banding);
}

bool paintFrameContent(FrameBuffer& fb, int32_t width, int32_t height, const PaintRect& rect,
                       const FractalParams& p, FractalMode mode, int32_t banding, int32_t hudVisible, double t0,
                       double& lastRenderSeconds, const PaintOptions& options) {
    if (!sizeFrameBuffer(fb, width, height)) return false;
    PixelMapping m = computePixelMapping(width, height, p.zoom);
    uint64_t steps = renderKernel(options.kernel, mode, p, m, rect, fb, banding);
    lastRenderSeconds = wallSeconds() - t0;
    if (options.steps) *options.steps = steps;
    if (hudVisible) {
        drawHud(fb, p, mode, options.hudSeconds ? *options.hudSeconds : lastRenderSeconds);
    }
    return true;
}
