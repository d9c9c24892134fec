// The table of fractal kinds: what the program knows of each formula beyond its step. A new
// formula is a row here, its steps in render/ and, if it goes deep, its orbit in render/deep/
// (docs/architecture.md lists the steps).
#pragma once
#include <cstdint>
#include <string>

#include "view/view.h"

// When a frame centred on the real axis is its own mirror image about that axis: the conjugate
// start point has the conjugate orbit (real coefficients), always or only with a real constant.
enum class RowMirror : int32_t { Never, Always, WithRealConstant };

struct Formula {
    const char* name;   // as the view text, the log and the command line spell it: "julia"
    const char* title;  // the display's status line: "Julia Set"
    FractalParams start;
    // Home's centre: (homeCenterX, 0).
    double homeCenterX;
    // The constant c of the view enters every step (it is shown and the right Ctrl arrows move
    // it); otherwise c is the pixel or absent.
    bool usesConstant;
    // The counts are escape counts with |z|^2 past the bailout 4, which the colour table and
    // the keyframes keep; Newton's are steps to a root.
    bool escapes;
    // The seed kernels clear the padding bytes after each row.
    bool clearsRowTail;
    // The paths it has: the SIMD lanes of the fast kernels, and the deep engine past the doubles.
    bool fastKernels;
    bool deep;
    // D's colouring (Distance or Roots); slope shading with the distance colouring's derivative.
    Colouring shading;
    bool slopes;
    // Symmetries the fast kernels copy instead of iterating, with the centre on the axis:
    // rows mirror about the real axis; point: z and -z have the same orbit from the first step
    // (z^2 + c), so with the centre at 0 the frame is symmetric about its middle.
    RowMirror rowMirror;
    bool pointMirror;
    // R: outside |z| = R every orbit grows, so a frame wholly outside escapes at once (0: no
    // escape). And the largest |c| of an orbit still going after its first step (a pixel of the
    // Mandelbrot set with |c| > 2 stops there): what the |z|^2 after the bailout stays under,
    // 4 + it.
    double (*escapeRadius)(const FractalParams& p);
    double (*largestConstant)(const FractalParams& p);
    // How far from 0 a frame may lie and still need the deep engine: a frame wholly farther the
    // doubles draw alike (every orbit escapes at once, or every double step overflows).
    double (*deepReach)(const FractalParams& p);
};

// The row of a mode; Julia's for anything out of range.
const Formula& formulaOf(FractalMode mode);

// The mode a name spells; false for any other text.
bool modeOfName(const std::string& name, FractalMode& mode);
