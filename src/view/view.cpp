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

// The bounds are open and lie one past the integer range because conversion drops the fraction:
// -2147483648.5 becomes -2147483648, which fits. NaN fails both comparisons.
bool hueInRange(double hue) { return hue > -2147483649.0 && hue < 2147483648.0; }

std::string quotedField(const std::string& text) {
    constexpr size_t kShown = 40;
    std::string out = "'";
    out.append(text, 0, kShown);
    // A text of exactly 40 characters is shown whole; one of 41 is cut and followed by its length.
    if (text.size() <= kShown) return out += '\'';
    out += "...' (";
    out += std::to_string(text.size());
    out += " characters)";
    return out;
}

bool colourPeriodValid(double period) {
    return period == kAutoColourPeriod || (period > 0 && period <= kMaxColourPeriod);
}
