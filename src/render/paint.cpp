// Sizing, rendering, timing and the display of one frame, without any window.
#include "render/paint.h"

#include <algorithm>

#include <omp.h>

#include "overlay/hud.h"
#include "render/kernels.h"
#include "render/kernels_fast.h"

double wallSeconds() { return omp_get_wtime(); }

uint64_t renderRect(RenderKernel kernel, const ViewRecord& view, const PixelMapping& m, const PaintRect& r,
                    FrameBuffer& fb) {
    if (!fb.pixels) return 0;
    PaintRect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, fb.width), std::min(r.bottom, fb.height)};
    if (c.left >= c.right || c.top >= c.bottom) return 0;
    if (kernel == RenderKernel::Fast) return renderFast(view.mode, view.params, m, c, fb, view.banding);
    return renderPlain(view.mode, view.params, m, c, fb, view.banding);
}

bool paintFrameContent(FrameBuffer& fb, const ViewRecord& view, const PaintRect& rect, int32_t hudVisible, double t0,
                       double& lastRenderSeconds, const PaintOptions& options) {
    if (!sizeFrameBuffer(fb, view.width, view.height)) return false;
    PixelMapping m = computePixelMapping(view.width, view.height, view.params.zoom);
    uint64_t steps = renderRect(options.kernel, view, m, rect, fb);
    lastRenderSeconds = wallSeconds() - t0;
    if (options.steps) *options.steps = steps;
    if (hudVisible) {
        drawHud(fb, view, options.hudSeconds ? *options.hudSeconds : lastRenderSeconds);
    }
    return true;
}
