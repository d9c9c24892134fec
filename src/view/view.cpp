// Starting records and names of the fractal kinds.
#include "view/view.h"

const FractalParams& startParams(FractalMode mode) {
    switch (mode) {
    case Mandelbrot: return kMandelbrotStart;
    case Newton: return kNewtonStart;
    default: return kJuliaStart;
    }
}

const char* modeName(FractalMode mode) {
    switch (mode) {
    case Mandelbrot: return "mandelbrot";
    case Newton: return "newton";
    default: return "julia";
    }
}
