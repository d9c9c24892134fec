// The table of fractal kinds, their starting records and names.
#include "view/view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "view/formula.h"

namespace {

// Past R, with R^2 - |c| = R and R at least the bailout 2, every orbit of z^2 + c grows.
double juliaEscapeRadius(const FractalParams& p) { return std::max(2.0, 0.5 + std::sqrt(0.25 + std::hypot(p.cRe, p.cIm))); }
double juliaLargestConstant(const FractalParams& p) { return std::sqrt(p.cRe * p.cRe + p.cIm * p.cIm); }
// Mandelbrot: the bailout 2 bounds both (its c is the pixel, and one with |c| > 2 stops at the
// first step). Newton: nothing escapes.
double two(const FractalParams&) { return 2.0; }
double none(const FractalParams&) { return 0.0; }
// A little room for the rounding of the frame's edge past the escape radius.
double juliaDeepReach(const FractalParams& p) { return juliaEscapeRadius(p) * (1 + 1e-6); }
double mandelbrotDeepReach(const FractalParams&) { return 2.0 * (1 + 1e-6); }
// Past |z| = 1e77, |3z^2|^2 overflows and the double path's first step ends each pixel by its
// rule for values that are not numbers; a frame wholly that far out is the doubles'.
double newtonDeepReach(const FractalParams&) { return std::nextafter(1e77, 0.0); }

// In the order of FractalMode, which is the Tab order.
constexpr Formula kFormulas[kModeCount] = {
    {.name = "julia",
     .title = "Julia Set",
     .start = kJuliaStart,
     .homeCenterX = 0.0,
     .usesConstant = true,
     .escapes = true,
     .clearsRowTail = true,
     .fastKernels = true,
     .deep = true,
     .shading = Colouring::Distance,
     .slopes = true,
     .rowMirror = RowMirror::WithRealConstant,
     .pointMirror = true,
     .escapeRadius = juliaEscapeRadius,
     .largestConstant = juliaLargestConstant,
     .deepReach = juliaDeepReach},
    {.name = "mandelbrot",
     .title = "Mandelbrot Set",
     .start = kMandelbrotStart,
     .homeCenterX = -0.5,
     .usesConstant = false,
     .escapes = true,
     .clearsRowTail = true,
     .fastKernels = true,
     .deep = true,
     .shading = Colouring::Distance,
     .slopes = true,
     .rowMirror = RowMirror::Always,
     .pointMirror = false,
     .escapeRadius = two,
     .largestConstant = two,
     .deepReach = mandelbrotDeepReach},
    {.name = "newton",
     .title = "Newton",
     .start = kNewtonStart,
     .homeCenterX = -0.5,
     .usesConstant = false,
     .escapes = false,
     .clearsRowTail = false,
     .fastKernels = true,
     .deep = true,
     .shading = Colouring::Roots,
     .slopes = false,
     .rowMirror = RowMirror::Always,
     .pointMirror = false,
     .escapeRadius = none,
     .largestConstant = none,
     .deepReach = newtonDeepReach},
};

}  // namespace

const Formula& formulaOf(FractalMode mode) { return mode > Julia && mode < kModeCount ? kFormulas[mode] : kFormulas[Julia]; }

bool modeOfName(const std::string& name, FractalMode& mode) {
    for (int32_t i = 0; i < kModeCount; ++i)
        if (name == kFormulas[i].name) {
            mode = static_cast<FractalMode>(i);
            return true;
        }
    return false;
}

const FractalParams& startParams(FractalMode mode) { return formulaOf(mode).start; }

const char* modeName(FractalMode mode) { return formulaOf(mode).name; }

namespace {
constexpr const char* kColouringNames[] = {"seed", "cycle", "roots", "distance"};
}

const char* colouringName(Colouring c) { return kColouringNames[static_cast<int32_t>(c)]; }

bool colouringOfName(const std::string& name, Colouring& c) {
    for (int32_t i = 0; i < 4; ++i)
        if (name == kColouringNames[i]) {
            c = static_cast<Colouring>(i);
            return true;
        }
    return false;
}

bool colouringFitsMode(Colouring c, FractalMode mode) {
    if (c == Colouring::Roots || c == Colouring::Distance) return formulaOf(mode).shading == c;
    return true;
}

// The bounds are open and lie one past the integer range because conversion drops the fraction:
// -2147483648.5 becomes -2147483648, which fits. NaN fails both comparisons.
bool hueInRange(double hue) { return hue > -2147483649.0 && hue < 2147483648.0; }

std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string quotedField(const std::string& text) {
    constexpr size_t kShown = 40;
    std::string out = "'";
    out += printable(text.substr(0, kShown));
    if (text.size() <= kShown) return out += '\'';
    out += "...' (";
    out += std::to_string(text.size());
    out += " characters)";
    return out;
}

bool slopesValid(double strength) { return strength >= 0 && strength <= 1; }
bool slopeAngleValid(double degrees) { return degrees >= -360 && degrees <= 360; }

bool colourPeriodValid(double period) {
    return period == kAutoColourPeriod || (period > 0 && period <= kMaxColourPeriod);
}
