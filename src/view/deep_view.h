// Views deeper than a double resolves: their precision, their limit, and when the doubles of a
// view still hold it.
#pragma once
#include <cstdint>
#include <string>

#include "view/big_float.h"
#include "view/deep_coords.h"
#include "view/view.h"

// The deepest zoom a view may have is 1e100000.
constexpr long kMaxZoomExponent = 100000;
// The most bits any view needs: that zoom on a 16384-pixel frame centred near 1e308, with room.
constexpr long kMaxWorkingBits = 340000;
// The fewest: a double and some.
constexpr long kMinWorkingBits = 64;

// About ceil(log2(width x zoom x max(1, |centerX|, |centerY|))) + 64 bits: a pixel's offset
// from the centre keeps 64 bits at the far side of the frame.
long workingBits(int32_t width, const BigFloat& zoom, double centerX, double centerY);

// Null, or what is wrong with a zoom: not positive, below the least double (its pixels would
// have no size), or past the deepest. Infinities and the least MPFR numbers that
// BigFloat::read leaves for an exponent out of its range get the same answers.
const char* zoomProblem(const BigFloat& zoom);
// The same as a string: empty when the zoom is fine.
std::string checkZoom(const BigFloat& zoom);

// Three questions, apart: whether the doubles tell the pixels apart (the depth), whether they
// hold the digits (exactInDoubles), and whether the deep engine draws the frame (the formula,
// the depth and where the frame lies).

// Whether the doubles still tell neighbouring pixels apart: one pixel spans at least
// 2^-48 x max(1, |centerX|, |centerY|). Below that a formula with a deep path goes deep.
bool doublesResolve(int32_t width, const FractalParams& p);

// What --deep auto and the explorer pick: the deep engine for a frame of a formula with a deep
// path whose pixels the doubles no longer resolve and that comes within the formula's deep reach
// of 0 (a frame wholly farther out the doubles draw as well).
bool needsDeepEngine(FractalMode mode, int32_t width, int32_t height, const FractalParams& p);

// The double's shortest decimal read at `bits`: the value a view without a deep part means.
BigFloat fromDouble(double v, long bits);
DeepCoords deepFromParams(const FractalParams& p, long bits);

// Read again at another precision from the shortest decimals, so that more bits keep the
// digits rather than growing a binary tail.
DeepCoords deepWithBits(const DeepCoords& d, long bits);

// True when the doubles' shortest decimals give back exactly these values (at any depth): the
// view then needs no deep part.
bool exactInDouble(const BigFloat& v);
bool exactInDoubles(const DeepCoords& d);

// The zoom, centre and constant of p: the deep values rounded to nearest, the zoom at most the
// largest double.
void roundDeepInto(const DeepCoords& d, FractalParams& p);
