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
// Julia or Mandelbrot: renderShaded's counts, |z|^2 and derivative values (derivativeSteps:
// kDerivativeValues a pixel, row by row like n and r2; a pixel inside may keep any) of the
// rectangle, for shadeColours. Returns the steps.
uint64_t plainDerivativeCounts(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                               int32_t* n, double* r2, double* zd);

// The plain kernels' step counts and final |z|^2 of the rectangle's pixels, row by row into n
// and r2 (width x height of the rectangle each), instead of colours. Returns the steps.
uint64_t plainCounts(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r, int32_t* n,
                     double* r2);
// One pixel of plainCounts: its step count, and its final |z|^2 into r2.
int32_t plainCount(FractalMode mode, const FractalParams& p, const PixelMapping& m, int32_t x, int32_t y, double& r2);
