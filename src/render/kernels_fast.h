// The fast kernels: many pixels at once in SIMD lanes, byte-identical to the plain kernels.
#pragma once
#include <cstdint>

#include "render/colour.h"
#include "render/kernels.h"
#include "view/view.h"
#include "render/frame_buffer.h"

enum class FastKernelPath {
    Auto,    // the best path this processor runs
    Avx2,    // 4 lanes, AVX2 and FMA
    Sse2,    // 2 lanes, the x86-64 baseline
    Scalar,  // no SIMD: the plain kernels (the only path off x86)
};

// The path the next fast render will take: the best this processor runs, or the one a test
// forced (kernels_fast_seam.h) where the processor runs it, else the next lower one.
FastKernelPath activeFastKernelPath();

const char* fastKernelPathName(FastKernelPath path);

// The colours escapeColor gives for count (n, r2) pairs, written as 3 bytes each to out, by the
// fast colouring of the active path (tests and benchmarks check it against escapeColor directly).
void colourEscapesFast(const int32_t* n, const double* r2, int32_t count, int32_t maxIter, double hue,
                       int32_t banding, uint8_t* out);

// escapeColor's colours by the colour table (colour_table.h) and the active path's loop over it,
// as fast frames colour where the table takes their parameters: |z|^2 up to r2Rest after more
// than one step. False, with nothing written, where it does not take them.
bool colourEscapesByTable(const int32_t* n, const double* r2, int32_t count, int32_t maxIter, double hue,
                          int32_t banding, double r2Rest, uint8_t* out);

// Entries past the end of count buffers that the fast colouring may read (and ignores).
constexpr int32_t kFastColourPad = 32;

// Whether the active path colours in lanes (and renderFast takes a cycling period).
bool fastKernelHasLanes();

// The colours cycleColor gives with the period, for count pairs whose buffers hold
// kFastColourPad readable entries past count; 3 bytes each to out, by the active path.
void colourCyclesFast(const int32_t* n, const double* r2, int32_t count, int32_t maxIter, double hue,
                      int32_t banding, double period, uint8_t* out);
// The same with any ring (a loaded one's colours go one at a time through cycleColor).
void colourCyclesFast(const int32_t* n, const double* r2, int32_t count, int32_t maxIter, const ColourParams& c,
                      double period, uint8_t* out);

// Same contract as renderPlain: same bytes, same tail rule, same step count.
// With cyclePeriod > 0 the colours are cycleColor's with that period (only when
// fastKernelHasLanes: the scalar path has no such colouring).
uint64_t renderFast(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                    FrameBuffer& fb, int32_t banding, double cyclePeriod = 0);
// The same with any colouring parameters (its hue is c's; a loaded ring's colours are the
// scalar colourings', one pixel at a time).
uint64_t renderFast(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                    FrameBuffer& fb, const ColourParams& c, double cyclePeriod = 0);

// Same contract as plainCounts: the same counts and |z|^2, the same steps.
uint64_t countsFast(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r, int32_t* n,
                    double* r2);
// Same contract as plainDerivativeCounts (Julia and Mandelbrot): the same counts, |z|^2 and
// derivative values of the escaped pixels, the same steps, in one pass of the lanes.
uint64_t derivativeCountsFast(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                              int32_t* n, double* r2, double* zd);
// Same contract as renderShaded (the same bytes, tail rule and steps), by derivativeCountsFast's
// rows, each coloured and shaded as it is counted (period > 0: with cycleColor's colours).
uint64_t renderShadedFast(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                          FrameBuffer& fb, const ColourParams& c, const DerivativeShading& s, double period);

// shadeColours' bytes by the active path's lanes.
void shadeColoursFast(const DerivativeShading& s, const int32_t* n, const double* zd, int32_t count, int32_t maxIter,
                      uint8_t* out);
