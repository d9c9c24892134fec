// The three fractal kernels. Each renders the rows of the paint rectangle in parallel
// (dynamic schedule, one row a chunk) and returns the number of iteration steps taken.
#pragma once
#include <cstdint>

#include "view/view.h"
#include "render/colour.h"
#include "render/frame_buffer.h"

// Julia and Mandelbrot zero each rendered row's tail bytes; Newton writes none.
uint64_t renderJulia(const FractalParams& p, const PixelMapping& m, const PaintRect& r, FrameBuffer& fb,
                     int32_t banding);
uint64_t renderMandelbrot(const FractalParams& p, const PixelMapping& m, const PaintRect& r, FrameBuffer& fb,
                          int32_t banding);
uint64_t renderNewton(const FractalParams& p, const PixelMapping& m, const PaintRect& r, FrameBuffer& fb,
                      int32_t banding);

// The reference kernel of the mode: plain scalar code, one pixel at a time.
uint64_t renderPlain(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                     FrameBuffer& fb, int32_t banding);
// The same with any colouring parameters (its hue is c's).
uint64_t renderPlain(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                     FrameBuffer& fb, const ColourParams& c);

// The Newton fractal in the roots colouring (rootColor): the plain kernel's steps, its row
// rules and step count; the colour of each pixel from the root its z settled on.
uint64_t renderNewtonRoots(const FractalParams& p, const PixelMapping& m, const PaintRect& r, FrameBuffer& fb);

// Julia or Mandelbrot with the derivative carried: escapeColor's colours (cycleColor's with
// period > 0) shaded by derivativeShade. The plain kernel's counts, row rules and step count.
uint64_t renderShaded(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                      FrameBuffer& fb, const ColourParams& c, const DerivativeShading& s, double period);
// renderShaded's shading over colours already in the rectangle (the colourings' own, from the
// counts), given the rectangle's counts in plainCounts' layout: each escaped pixel is iterated
// again, exactly its count of renderShaded's steps, with the derivative; pixels inside are left.
// Returns the steps of the counts.
// Eight escaped pixels' z, dz and constant, and the steps each has left; plus is 1 for
// Mandelbrot (dz/dc) and 0 for Julia. DerivativeStepsFn runs renderShaded's steps on them, each
// exactly its count, where a lane set has them (derivativeStepsFast), else null: plain code.
struct alignas(32) DerivativeGroup {
    double zr[8], zi[8], dr[8], di[8], cr[8], ci[8], left[8];
    double plus;
    int32_t most;  // the largest count
};
using DerivativeStepsFn = void (*)(DerivativeGroup& g);
uint64_t shadeOverColours(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                          FrameBuffer& fb, const DerivativeShading& s, const int32_t* counts,
                          DerivativeStepsFn steps = nullptr);

// The plain kernels' step counts and final |z|^2 of the rectangle's pixels, row by row into n
// and r2 (width x height of the rectangle each), instead of colours. Returns the steps.
uint64_t plainCounts(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r, int32_t* n,
                     double* r2);
// One pixel of plainCounts: its step count, and its final |z|^2 into r2.
int32_t plainCount(FractalMode mode, const FractalParams& p, const PixelMapping& m, int32_t x, int32_t y, double& r2);
