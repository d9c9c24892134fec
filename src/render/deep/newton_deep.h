// Inside the deep engine: the Newton fractal of z^3 - 1 past the doubles. One MPFR reference orbit
// at the view centre; each pixel starts from a series in its offset that skips the steps every
// pixel of the frame takes alike, goes on as a double delta from the reference, and iterates its
// own value once it is no nearer the reference than to 0 (or the reference has ended).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/deep/deep_internal.h"

namespace deep {

// A reference point Z_k, the exact move W_k = Z_{k+1} - Z_k from it (0 at the last point), and
// |Z_k|^2 - 1 (for the |z|^2 of a pixel that settles beside it).
struct NewtonPoint {
    double zr, zi, wr, wi, r2m1;
};

// Both parts of a number with an exponent of its own each (deep::ExtReal), for the points whose
// doubles do not serve.
struct NewtonExact {
    int64_t n;
    ExtReal zr, zi, wr, wi;
    // For a point past kNewtonHigh: the first index after it that is not (or the orbit's end).
    int64_t hugeEnd;
};

// Points with |re| + |im| outside [kNewtonLow, kNewtonHigh] take the extended steps: there the
// fourth powers in the steps leave the double range. Past kNewtonHigh a step is z 2/3 to far
// below a double's precision (the other term is 1 / (3 z^2)).
constexpr double kNewtonLow = 0x1p-100, kNewtonHigh = 0x1p100;
inline bool newtonOrdinary(double re, double im) {
    const double m = std::fabs(re) + std::fabs(im);
    return m >= kNewtonLow && m <= kNewtonHigh;
}

struct NewtonOrbit {
    // Z_0 .. Z_L. L steps were taken: the last one settled, or reached the limit, or the next
    // has no step (D = 0 at Z_L).
    std::vector<NewtonPoint> z;
    std::vector<NewtonExact> exact;  // by n, the points that are not newtonOrdinary
    int64_t steps() const { return static_cast<int64_t>(z.size()) - 1; }
    const NewtonExact* exactAt(int64_t n) const;
    size_t bytes() const { return z.capacity() * sizeof(NewtonPoint) + exact.capacity() * sizeof(NewtonExact); }
};

// The reference at the request's centre and precision; null with `error` when cancelled or out
// of memory.
std::shared_ptr<const NewtonOrbit> buildNewtonOrbit(const DeepRequest& r, long bits, const DeepControl& c,
                                                    std::string& error);
size_t newtonOrbitEstimate(const DeepRequest& r);

// Every pixel of the rectangle (or with every > 0 those whose row-major index in it is a
// multiple of every), rows over the worker pool, into sink; with c.oracle each in MPFR.
using PixelSink = void (*)(void* ctx, int32_t x, int32_t y, const PixelResult& p);
uint64_t newtonPixels(const DeepRequest& r, const DeepReference& ref, const PaintRect& rect, const DeepControl& c,
                      PixelSink sink, void* ctx, size_t every);

// The frame-wide skip a request's frame gets from this orbit: the steps taken by the series.
int64_t newtonSeriesSkip(const DeepRequest& r, const NewtonOrbit& o);

}  // namespace deep
