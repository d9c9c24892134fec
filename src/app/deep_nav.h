// The explorer's moves on a deep record: the double handlers' formulas at the record's
// precision, so a pixel step is one pixel and a wheel notch is 1.1 at any depth.
#pragma once
#include <cstdint>

#include "view/deep_coords.h"
#include "view/view.h"

// Whether a record still needs no deep part: while the doubles resolve a pixel of this width
// (the same for every mode).
bool doublesSuffice(FractalMode mode, int32_t width, const FractalParams& p);

// The deep record of doubles about to leave what they resolve.
DeepCoords deepRecordOf(const FractalParams& p, int32_t width);

// Raises the record's precision to what its zoom needs at this width (never lowers it).
void keepPrecision(DeepCoords& d, int32_t width);

// The side of one pixel, 1 / (width x zoom), at the record's precision.
BigFloat deepPixelScale(const DeepCoords& d, int32_t width);

// Moves the centre by (dx, dy) pixels.
void deepPan(DeepCoords& d, int32_t width, double dx, double dy);

// The wheel's factor 1.1^(delta / 120) at the record's precision: exactly 1.1 a notch.
BigFloat wheelFactor(int32_t delta, long bits);

// zoomAboutPoint at the record's precision; false (nothing changed) past the deepest zoom or at
// a zoom that is not positive.
bool deepZoomAboutPoint(DeepCoords& d, int32_t x, int32_t y, const BigFloat& factor, int32_t width, int32_t height);

// Space: the centre onto the plane point under client point (x, y).
void deepRecentre(DeepCoords& d, int32_t x, int32_t y, int32_t width, int32_t height);

// c + steps x 10^exponent, added to c's shortest decimal and read back at c's precision, so the
// digits of c stay as they were and the step adds no binary tail.
void addDecimalSteps(BigFloat& c, long steps, long exponent);
