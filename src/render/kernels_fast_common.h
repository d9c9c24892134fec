// What the fast path's instruction sets share: the job of one row, the table of a set's row
// functions, and the constants and bounds the lane code rests on. No vector type appears here.
#pragma once
#include <cmath>
#include <cstdint>

#include "render/colour.h"
#include "render/colour_table.h"
#include "render/frame_buffer.h"
#include "render/kernels.h"
#include "render/kernels_fast.h"
#include "view/view.h"

namespace fast {

// The part of a frame one row function renders: pixels [r.left, r.right) of a row.
struct FastJob {
    FractalParams p;
    PixelMapping m;
    PaintRect r;
    int32_t banding;
    double period = 0;  // the cycling colouring's period (cycleColour only)
    const EscapeColourTable* table = nullptr;  // tableColour's table
    const uint32_t* ring = nullptr;  // a loaded palette's ring (ColourParams): coloured one pixel at a time
    int32_t segments = 31;
};

// Every pixel's step count and final |z|^2 of row y into n and r2 (indexed from job.r.left);
// returns the steps the plain kernel counts.
using IterateFn = uint64_t (*)(const FastJob& job, int32_t y, int32_t* n, double* r2);
// The colours of count pixels from their n and r2, 3 bytes each to out; n and r2 hold
// colourPad readable entries past count.
using ColourFn = void (*)(const FastJob& job, const int32_t* n, const double* r2, int32_t count, uint8_t* out);

// IterateFn with the derivative values of each escaped pixel into zd (kDerivativeValues a
// pixel, indexed like n; a pixel inside may keep any): Julia and Mandelbrot only.
using DerivativeIterateFn = uint64_t (*)(const FastJob& job, int32_t y, int32_t* n, double* r2, double* zd);

// shadeColours (colour.h) in a set's lanes.
using ShadeFn = void (*)(const DerivativeShading& s, const int32_t* n, const double* zd, int32_t count, int32_t maxIter,
                         uint8_t* out);

// Which mirror image a ShadePairFn shades beside each pixel: none, the conjugate orbit (rows), or a
// Julia point mirror's (the negated start).
enum class TwinShade { None, Rows, Point };
// ShadeFn that also writes the shade of each pixel's mirror image to twinShade (one a pixel; 1
// for a pixel inside), rows: the conjugate orbit, else the point mirror's; null where the set
// shades in the scalar steps.
using ShadePairFn = void (*)(const DerivativeShading& s, const int32_t* n, const double* zd, int32_t count,
                             int32_t maxIter, uint8_t* out, bool rows, double* twinShade);
// Each of count colours in out (3 bytes each) times its shade, as shadeColor takes it.
using ApplyShadesFn = void (*)(const double* shade, int32_t count, uint8_t* out);

// A twin pixel's derivative values from its pixel's: the conjugate orbit (rows) has the
// conjugate z and d; the negated start of a Julia point mirror has the same orbit from the first
// step on, with d negated (n = 0: the negated start and d = 1). Either way the shade is the
// pixel's own, as the plain steps give it: a zero's sign may differ, which no shade term keeps.
inline void mirrorDerivative(const double* from, double* to, bool rows, int32_t n) {
    if (rows) {
        to[0] = from[0], to[1] = -from[1], to[2] = from[2], to[3] = -from[3];
    } else if (n == 0) {
        to[0] = -from[0], to[1] = -from[1], to[2] = from[2], to[3] = from[3];
    } else {
        to[0] = from[0], to[1] = from[1], to[2] = -from[2], to[3] = -from[3];
    }
}

// The Julia and Mandelbrot row functions, in one choice (pickRowFn).
template <class Fn>
struct EscapeRowFns {
    Fn mandelbrot, mandelbrotLong;
    Fn juliaDeferred, juliaDeferredLong;  // |c|^2 below kSafeC2
    Fn juliaEveryStep;
};

// The row functions of one instruction set.
struct LaneSet {
    IterateFn newton;
    IterateFn mandelbrot, mandelbrotLong;
    IterateFn juliaDeferred, juliaDeferredLong;  // |c|^2 below kSafeC2
    IterateFn juliaEveryStep;
    ColourFn colour;        // escapeColor's colours
    ColourFn cycleColour;   // cycleColor's, with the job's period
    ColourFn tableColour;   // escapeColor's, by the job's table
    int32_t colourPad;
    EscapeRowFns<DerivativeIterateFn> derivative;
    ShadeFn shade;  // shadeColours' bytes
    ShadePairFn shadePair;      // null: each mirror image shaded by shade
    ApplyShadesFn applyShades;  // with shadePair
};

// The path a request resolves to on this processor (Auto: the best one; a path the processor
// cannot run: the next lower one), and its lane set. A build without lanes resolves every
// request to Scalar and has no set. kernels_fast_x86.cpp or kernels_fast_no_lanes.cpp.
FastKernelPath resolveLanePath(FastKernelPath wanted);
const LaneSet* laneSet(FastKernelPath path);

// Deferred escape tests need |c|^2 below this (|c| < 1.974). Once a computed |z|^2 >= 4,
// |z| >= 2(1 - 2^-52), so the next |z| >= |z|^2 - |c| - rounding > 2.02, and every later step
// grows it further until it overflows to inf or NaN; both fail "r2 < 4" at the block end. So an
// orbit that escaped inside a block is still seen as escaped at the block's end.
constexpr double kSafeC2 = 3.9;

// The smallest double whose square root is at least 0.01; sqrt rounds correctly and monotonically,
// so sqrt(s2) >= 0.01 exactly when s2 >= this.
inline double newtonSettleSquare() {
    static const double kSquare = [] {
        double x = 0.01 * 0.01;
        while (std::sqrt(std::nextafter(x, 0.0)) >= 0.01) x = std::nextafter(x, 0.0);
        while (std::sqrt(x) < 0.01) x = std::nextafter(x, 1.0);
        return x;
    }();
    return kSquare;
}

// The relative error allowed for the lanes' ln and e^x (vlogApprox and vexpApprox show theirs
// below it) and for the library's log and exp (a few units of 2^-53 in practice). Wider than the
// lanes need by a few times: a colour change inside t +/- delta sends a pixel to the library
// (50 of the seahorse's 2.07 M pixels), and each polynomial term less saves more than that costs.
constexpr double kApproxRel = 1e-9;
constexpr double kUnit = 0x1p-52;
// The bound below needs r2 > 1: the double after 1.
constexpr double kFastMinR2 = 0x1.0000000000001p0;

// The error bound of the fast colouring's t, delta = e^e (P + Q X) + R with
// X = (|b| K2 + n + 1) / M.
//
// Along escapeColor's chain a = ln r2, b = ln(a K1), e = (b K2 - (n+1)) / M, t = 1 - e^e:
// a relative error of a of at most kApproxRel (plus the rounding of a K1) moves b by about the same
// amount absolutely; b's own error adds kApproxRel |b|; e moves by K2 / M times that, plus the
// roundings of the fma and the division (the fast chain multiplies by a rounded 1/M instead: at
// most one unit of e more, inside the 2 units allowed); t moves by e^e times the error of e plus
// the error of the exp. With u = kUnit and rho = kApproxRel, that bound for the fast chain, doubled
// for the library's chain with 25% slack, plus the rounding of t +/- delta, is
//   delta = 2.5 dt + 4u (|t| + 1),       dt = 1.02 e^e (1.01 dE + rho) + 2u (|t| + 1),
//   dE = dB K2 / M + 2u (|b| K2 + n + 1) / M + 2u |e|,       dB = 1.01^2 (rho + u) + rho (|b| + 1).
// A simpler bound that is never smaller: with X as above, |e| <= X (1 + 4u) and |b| K2 / M <= X
// give dE <= A + B X, A = (1.01^2 (rho + u) + rho) K2 / M and B = rho + 4.001u;
// |t| + 1 <= (2 + e^e)(1 + u); so delta <= e^e (P + Q X) + R with P = 2.55 (1.01 A + rho) + 9.001u,
// Q = 2.5755 B and R = 18.002u. P, Q and R below carry 1% more for the roundings of their own
// evaluation. Both chains then lie within [t - delta, t + delta], and a colour is taken only if
// that whole interval has it. The bound needs r2 > 1, so that a > 0 (a is at least about 2^-52,
// and a K1 stays normal: just above 1, vlogApprox takes k = 0 and m - 1 exactly, so its error
// stays relative however small a is), a finite r2, |e| <= 700 and maxIter >= 1; every other
// pixel is coloured by the library's chain.
struct ColourErrorBound {
    double p, q, r;
};
inline ColourErrorBound colourErrorBound(int32_t maxIter) {
    const double a = (1.01 * 1.01 * (kApproxRel + kUnit) + kApproxRel) * kInvLn2 / maxIter;
    return {1.01 * (2.55 * (1.01 * a + kApproxRel) + 9.001 * kUnit), 1.01 * 2.5755 * (kApproxRel + 4.001 * kUnit),
            1.01 * 18.002 * kUnit};
}

// The error bound of the cycling colouring's q = count / P, delta = P' + Q' X with
// X = (|b| K2 + n + 1) / P, by the argument above: the count n + 1 - b K2 of either chain is off the
// exact one by dB K2 plus two roundings of (|b| K2 + n + 1) (the fast chain's product by a rounded
// 1/P adds two units of q), so the two chains' q differ by at most 2 dB K2 / P + 6.003u X
// <= 2A + (2 rho + 6.003u) X with A = (1.01^2 (rho + u) + rho) K2 / P. Taken 2.5 times in place
// of 2, which covers the fast chain's X in place of the exact one and the roundings of q +/- delta,
// and 1% more for the roundings of delta's own evaluation. Same domain: r2 > 1 and finite.
inline ColourErrorBound cycleErrorBound(double period) {
    const double a = (1.01 * 1.01 * (kApproxRel + kUnit) + kApproxRel) * kInvLn2 / period;
    return {1.01 * 2.5 * a, 1.01 * (2.5 * kApproxRel + 8.001 * kUnit), 0.0};
}

}  // namespace fast
