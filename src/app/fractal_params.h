// The per-mode view record, the fractal kinds and the starting values of every run.
#pragma once
#include <cstdint>

enum FractalMode : int32_t {
    Julia = 0,
    Mandelbrot = 1,
    Newton = 2,
};

constexpr int32_t kModeCount = 3;

struct FractalParams {
    double zoom;
    double centerX;
    double centerY;
    double cRe;
    double cIm;
    double hue;
    int32_t maxIter;
};

constexpr FractalParams kJuliaStart{0.22, 0.0, 0.0, -0.8, 0.15912, 310.0, 512};
constexpr FractalParams kMandelbrotStart{0.165, -0.5, 0.0, 0.0, 0.0, 324.0, 256};
constexpr FractalParams kNewtonStart{2e-08, 0.0, 0.0, 0.0, 0.0, 246.0, 54};

// The starting record of a mode; Julia for anything out of range.
const FractalParams& startParams(FractalMode mode);

// "julia", "mandelbrot", "newton".
const char* modeName(FractalMode mode);
