// The high-precision part of a view: what a view deeper than a double resolves is made of.
#pragma once
#include "view/big_float.h"

// The centre and Julia constant at the working precision, the zoom with an extended exponent
// (a BigFloat of modest precision: MPFR's exponent range reaches far past 1e100000). The
// doubles of the view's FractalParams are these values rounded to nearest.
struct DeepCoords {
    BigFloat zoom;
    BigFloat centerX;
    BigFloat centerY;
    BigFloat cRe;
    BigFloat cIm;

    bool operator==(const DeepCoords&) const = default;
};
