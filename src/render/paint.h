// The part of the paint cycle that needs no window: size the buffer, map, render, time, display.
#pragma once
#include <cstdint>

#include "view/view.h"
#include "render/colour.h"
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
    // When set, receives the colour period the cycling colouring used (0 for the seed one).
    double* colourPeriod = nullptr;
    // When set, receives whether the cycling colouring's counts could not be allocated (see renderRect).
    bool* countsFailed = nullptr;
    // When set, the display's status line ends with this note.
    const char* hudNote = nullptr;
};

// The kernel of the view's mode over the rectangle, which is clipped to the buffer first; the
// mapping places the buffer's pixels in the view (the whole frame's, or a band's or sample's).
// With the cycling colouring all counts of the rectangle come first, then the period (the view's,
// or auto from those counts), then the colours; periodUsed, when set, receives that period (0 for
// the seed colouring, which colours each row as it is iterated). The fast kernel with a fixed
// period colours each row as it is iterated too. When the counts cannot be allocated the
// rectangle is left as it was, 0 is returned and countsFailed, when set, is set (else cleared).
uint64_t renderRect(RenderKernel kernel, const ViewRecord& view, const PixelMapping& m, const PaintRect& r,
                    FrameBuffer& fb, double* periodUsed = nullptr, bool* countsFailed = nullptr);

// The colouring of the cycling mode with its view's choices; period kAutoColourPeriod for auto.
struct CycleColouring {
    int32_t maxIter;
    double hue;
    int32_t banding;
    double period;
    const uint32_t* ring = nullptr;  // a loaded palette's (ColourParams)
    int32_t segments = 31;
};

// The cycling colours of w x h counts (row by row) into rows top.. of fb from column left on, with
// the period given or, for auto, found from these counts; zeroes the tails when zeroTail is set.
// Returns the period used. Fast: in the fast kernels' lanes, which read up to kFastColourPad
// entries past the counts' end, so the buffers must hold them.
double colourCycleCounts(const CycleColouring& c, const int32_t* n, const double* r2, int32_t left, int32_t top,
                         int32_t w, int32_t h, FrameBuffer& fb, bool zeroTail,
                         RenderKernel kernel = RenderKernel::Plain);

// Whether the view's colours need the derivative (the distance colouring or slope shading, Julia
// and Mandelbrot): its counts come with derivative values (kDerivativeValues a pixel).
bool needsDerivative(const ViewRecord& v);

// Whether the view's colours come from its counts and |z|^2 alone, as renderRect draws it (the
// seed or cycling colouring, no derivative shading, not Newton's roots): a kept frame's counts
// recolour such a view without iterating.
bool coloursFromCounts(const ViewRecord& v);

// The colours of w x h counts (row by row) into rows top.. of fb from column left on: the cycling
// colouring's when cycle is set (colourCycleCounts), else escapeColor's; zeroes the rows' tails.
// Returns the period used (0 for the seed colouring). May throw std::bad_alloc (the auto
// period's samples) before any pixel is written. Fast: as colourCycleCounts, so the buffers must
// hold kFastColourPad entries past the counts.
double colourCounts(const CycleColouring& c, bool cycle, const int32_t* n, const double* r2, int32_t left, int32_t top,
                    int32_t w, int32_t h, FrameBuffer& fb, RenderKernel kernel = RenderKernel::Plain);

// colourCounts' colours shaded by the derivative (shadeColours) from the pixels' derivative
// values (kDerivativeValues a pixel, row by row like the counts), as renderRect draws a view with
// the distance colouring or slope shading. Same buffers and throws as colourCounts.
double colourShadedCounts(const CycleColouring& c, bool cycle, const DerivativeShading& s, const int32_t* n,
                          const double* r2, const double* zd, int32_t left, int32_t top, int32_t w, int32_t h,
                          FrameBuffer& fb, RenderKernel kernel = RenderKernel::Plain);

// Sizes the buffer to the view and renders the rectangle of it. t0 is the timer read before
// painting began; lastRenderSeconds is rewritten on every call. False when the frame buffer
// could not be allocated (nothing is rendered then).
bool paintFrameContent(FrameBuffer& fb, const ViewRecord& view, const PaintRect& rect, int32_t hudVisible, double t0,
                       double& lastRenderSeconds, const PaintOptions& options = {});

// Wall-clock seconds of the OpenMP runtime.
double wallSeconds();
