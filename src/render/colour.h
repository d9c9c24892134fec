// The colouring shared by all kernels: smooth escape count onto a 32-colour ring.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "view/view.h"

// The smooth count works in base 2: 1 / ln 2, and 1 / (2 ln 2), which takes log2 |z| from |z|^2.
constexpr double kInvLn2 = 1.4426950408889634;
constexpr double kHalfInvLn2 = 0.7213475204444817;

// Packed 0xRRGGBB; entry 31 equals entry 0.
extern const uint32_t kPalette[32];

// t nominally 0..1; NaN and negatives give entry 0, 1 and above give 0xFF0000.
uint32_t paletteColor(double t);

// The colour at t of a ring of segments + 1 packed colours whose last equals its first, telling
// the segment used: 0..segments, or -1 for NaN and negatives. The built-in ring is kPalette with
// 31 segments; a loaded palette is read the same way. Inline so that the fast kernels' checks
// share the very operations.
inline uint32_t ringPaletteColour(double t, const uint32_t* ring, int32_t segments, int& segment) {
    int i = 0;
    double f = 0.0;
    segment = -1;
    if (t >= 0) {
        double p = (1.0 < t ? 1.0 : t) * segments;
        i = static_cast<int>(p);
        f = p - i;
        segment = i;
        if (i == segments) return ring[segments];
    }
    uint32_t lo = ring[i];
    uint32_t hi = ring[i + 1];
    uint32_t out = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        int l = static_cast<int>((lo >> shift) & 0xFF);
        int h = static_cast<int>((hi >> shift) & 0xFF);
        // trunc, not floor: a falling channel rounds one unit up below -0.5.
        int v = l + static_cast<int>(std::fma(f, static_cast<double>(h - l), 0.5));
        out |= static_cast<uint32_t>(v) << shift;
    }
    return out;
}

// paletteColor, also telling the segment used: 0..31, or -1 for NaN and negatives.
inline uint32_t paletteColorInSegment(double t, int& segment) { return ringPaletteColour(t, kPalette, 31, segment); }

// The hue's share of a turn of the ring per degree: 1 / 360.
constexpr double kHueTurn = 0.002777777777777778;

// What turns a ring position into a colour, besides the position itself.
struct ColourParams {
    double hue = 0;       // degrees
    int32_t banding = 0;  // 16 flat bands
    // A loaded palette's ring: segments + 1 colours, the last equal to the first (a view's
    // palette, see closePaletteRing). Null: the built-in kPalette.
    const uint32_t* ring = nullptr;
    int32_t segments = 31;
};

// A view's colouring parameters; the ring points into the view's palette.
inline ColourParams colourParamsOf(const ViewRecord& v) {
    ColourParams c{v.params.hue, v.banding};
    if (!v.palette.empty()) {
        c.ring = v.palette.data();
        c.segments = static_cast<int32_t>(v.palette.size() - 1);
    }
    return c;
}

// Where ringColour's position landed: the whole turns of s = hue / 360 + t, whether its fraction
// was negative (and took one turn more), and the palette segment (-1: NaN or negative).
struct RingPlace {
    double whole = 0;
    bool wrapped = false;
    int segment = -1;
};

// The one colour tail of every colouring and path: a ring position t (nominally 0..1, any double)
// to a packed colour, by escapeColor's steps 6 to 9: banding, the hue's turn, the fraction, the
// palette. s - trunc(s) is fmod(s, 1) exactly up to the sign of a zero result, which the palette
// maps alike (and both give NaN for an infinite s).
//
// The fast colourings' proof rests on this function: between two positions with the same place
// (whole turns, wrap and segment) every channel is a monotone function of t (each step is a
// rounded monotone operation), so equal colours at both ends of an interval mean that colour
// across it (ringColourOfInterval). The lanes' error bounds for t (kernels_fast_common.h:
// colourErrorBound, cycleErrorBound) give that interval; the AVX2 lanes run these very steps four
// at a time (kernels_fast_avx2.cpp, tailPos and tailsAgree), the colour table steps where they
// change (colour_table.cpp).
inline uint32_t ringColour(double t, const ColourParams& c, RingPlace& place) {
    if (c.banding) t = std::floor(t * 16) * 0.0625;
    const double s = std::fma(c.hue, kHueTurn, t);
    place.whole = std::trunc(s);
    double u = s - place.whole;
    place.wrapped = u < 0;
    if (place.wrapped) u = u + 1;
    if (c.ring) return ringPaletteColour(u, c.ring, c.segments, place.segment);
    return paletteColorInSegment(u, place.segment);
}
inline uint32_t ringColour(double t, const ColourParams& c) {
    RingPlace place;
    return ringColour(t, c, place);
}

// True with the colour when every t in [lo, hi] gets the same colour from ringColour (see there).
inline bool ringColourOfInterval(double lo, double hi, const ColourParams& c, uint32_t& colour) {
    if (!(lo <= hi)) return false;
    RingPlace a, b;
    const uint32_t ca = ringColour(lo, c, a);
    const uint32_t cb = ringColour(hi, c, b);
    if (ca != cb || !(a.whole == b.whole) || a.wrapped != b.wrapped || a.segment != b.segment) return false;
    colour = ca;
    return true;
}

// n steps counted, r2 = |z|^2 of the last iterate. Black when n equals maxIter.
uint32_t escapeColor(int32_t n, double r2, int32_t maxIter, double hue, int32_t banding);
// The same with any ring (hue and banding from c).
uint32_t escapeColor(int32_t n, double r2, int32_t maxIter, const ColourParams& c);

// The roots colouring of the Newton fractal: the root of z^3 - 1 that the method settled on (by
// the side of the final z: 0 for 1 where its real part is not negative, else 1 for the root
// above the axis and 2 for the one below, counting a zero imaginary part as above), and that
// root's colour family darkened as the count rises toward the limit: each channel of
// kRootColours[root] times 1 - 0.75 n / maxIter (n below 0 taken as 0), rounded to nearest.
// Black when n equals maxIter.
constexpr uint32_t kRootColours[3] = {0xF2B231, 0x2CB5A6, 0xC4468F};
inline int newtonRoot(double zx, double zy) { return zx >= 0 ? 0 : zy >= 0 ? 1 : 2; }
uint32_t rootColor(int root, int32_t n, int32_t maxIter);

// Shading from the derivative dz/dc (Mandelbrot) or dz/dz0 (Julia) at the escape, for the
// distance colouring and slope shading. With z the last iterate, d = dz and s the side of a
// pixel in the plane:
// - distance: the estimate |z| ln|z| / |d| in pixels, dp = sqrt(r2) (0.5 ln r2) / (|d| s);
//   the shade is dp / kDistancePixels below that width, else 1 (also for NaN; 0 below 0), so
//   every filament comes out dark and about as wide at any depth;
// - slopes: the unit normal u = z / d of the smooth count's level line, lit from the screen
//   direction l = (cos a, -sin a) (the imaginary part grows downwards): 1 + strength (u . l),
//   1 where u is no direction (zero, infinite, NaN).
// The shades multiply, and shadeColor applies their product to each channel.
constexpr double kDistancePixels = 2.0;
// The values a derivative shade reads of one escaped pixel: the last z and d (zr, zi, dr, di).
constexpr int kDerivativeValues = 4;
struct DerivativeShading {
    bool distance = false;
    double slopes = 0;     // strength
    double lightX = 0, lightY = 0;
    double pixelScale = 0;
};
// The shading of a view on the double path (light from its angle).
DerivativeShading derivativeShadingOf(const ViewRecord& v, double pixelScale);
// The same from its parts: the distance colouring or not, the slopes' strength and light angle.
DerivativeShading derivativeShadingOf(bool distance, double slopes, double angle, double pixelScale);
double derivativeShade(const DerivativeShading& s, double zr, double zi, double dr, double di);
// Each channel times shade, rounded to nearest, kept within 0..255.
uint32_t shadeColor(uint32_t colour, double shade);
// renderShaded's shading over count colours already in out (3 bytes each, the colouring's own
// from the counts), from the pixels' counts and derivative values (kDerivativeValues each: the
// last z and d); a pixel at maxIter is left black.
void shadeColours(const DerivativeShading& s, const int32_t* n, const double* zd, int32_t count, int32_t maxIter,
                  uint8_t* out);

// escapeColor's continuous escape count n + 1 - log2 log2 |z|, by the very operations of its
// steps 2 to 4 (so both colourings see the same count).
inline double smoothCount(int32_t n, double r2) {
    double b = std::log(std::log(r2) * kHalfInvLn2);
    return -std::fma(b, kInvLn2, -(static_cast<double>(n) + 1.0));
}

// The ring positions of both colourings from a smooth count s, by their own operations: what
// escapeColor and cycleColor colour, and what a frame made from smooth counts colours alike.
inline double escapePosition(double s, int32_t maxIter) { return 1.0 - std::exp(-s / maxIter); }
// x - floor(x) is fmod(x, 1), plus 1 when that is negative, to the last bit (x - trunc(x) is
// exact, and adding the 1 rounds once either way) but a zero's sign, which the ring maps alike;
// without fmod's cost in a frame that colours every pixel this way.
inline double cyclePosition(double s, double period) {
    const double x = s / period;
    return x - std::floor(x);
}

// The cycling colouring: ring position hue / 360 + count / period, modulo 1, with escapeColor's
// banding and palette; black when n equals maxIter. period > 0.
uint32_t cycleColor(int32_t n, double r2, int32_t maxIter, double hue, int32_t banding, double period);
uint32_t cycleColor(int32_t n, double r2, int32_t maxIter, const ColourParams& c, double period);

// The auto period of a frame's counts: half the spread from the 5th to the 95th percentile of
// the escaped pixels' smooth counts (two turns of the ring across it), rounded to a whole
// number, at least 1. A large frame is sampled evenly.
double autoColourPeriod(const int32_t* n, const double* r2, size_t count, int32_t maxIter);

// autoColourPeriod's parts, for a frame whose counts are never all held at once. It reads the
// pixels at multiples of autoPeriodStep(count) of the frame's row-major order (every one up to a
// million); autoPeriodSample is one pixel's part, NaN when it takes none (inside, or not
// finite); autoPeriodOfSamples the period of those parts in any order (it reorders them).
size_t autoPeriodStep(size_t count);
// The first multiple of step at or after index i.
inline size_t firstSampleFrom(size_t i, size_t step) { return (i + step - 1) / step * step; }
double autoPeriodSample(int32_t n, double r2, int32_t maxIter);
double autoPeriodOfSamples(std::vector<double>& samples);
