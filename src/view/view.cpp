// Starting records and names of the fractal kinds.
#include "view/view.h"

#include <cstdio>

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
    if (c == Colouring::Roots) return mode == Newton;
    if (c == Colouring::Distance) return mode != Newton;
    return true;
}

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
