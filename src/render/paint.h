// The part of the paint cycle that needs no window: size the buffer, map, render, time, display.
#pragma once
#include <cstdint>

#include "view/view.h"
#include "render/frame_buffer.h"

enum class RenderKernel {
    Plain,  // the scalar reference
    Fast,   // the fastest kernel this processor runs, byte-identical to Plain
};

struct PaintOptions {
    RenderKernel kernel = RenderKernel::Fast;
    // When set, the display's status line shows this time instead of the measured one.
    const double* hudSeconds = nullptr;
    // When set, receives the iteration steps of the render.
    uint64_t* steps = nullptr;
};

// The kernel of the view's mode over the rectangle, which is clipped to the buffer first; the
// mapping places the buffer's pixels in the view (the whole frame's, or a band's or sample's).
uint64_t renderRect(RenderKernel kernel, const ViewRecord& view, const PixelMapping& m, const PaintRect& r,
                    FrameBuffer& fb);

// Sizes the buffer to the view and renders the rectangle of it. t0 is the timer read before
// painting began; lastRenderSeconds is rewritten on every call. False when the frame buffer
// could not be allocated (nothing is rendered then).
bool paintFrameContent(FrameBuffer& fb, const ViewRecord& view, const PaintRect& rect, int32_t hudVisible, double t0,
                       double& lastRenderSeconds, const PaintOptions& options = {});

// Wall-clock seconds of the OpenMP runtime.
double wallSeconds();
