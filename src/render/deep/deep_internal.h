// Inside the deep engine: the extended-exponent numbers, the reference orbits and the tables of
// bilinear approximations (BLA) that skip runs of iterations.
#pragma once
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "render/deep/deep_render.h"

namespace deep {

struct Cplx {
    double re, im;
};

// m x 2^e with 0.5 <= |m| < 1, or m = 0 with e = kZeroExp: numbers past the double range.
constexpr int64_t kZeroExp = INT64_MIN / 4;

// ldexp that takes any exponent: far out of range is 0 or infinity as ldexp would give.
inline double scaleBy(double m, int64_t e) {
    // While 2^e is a normal double one product by it rounds as ldexp does, at a fraction of the
    // cost of the call.
    if (e >= -1022 && e <= 1023) return m * std::bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52);
    if (e < -4000) e = -4000;
    if (e > 4000) e = 4000;
    return std::ldexp(m, static_cast<int>(e));
}

// frexp without the call for normal numbers (the same results).
inline double frexpOf(double m, int* k) {
    const uint64_t b = std::bit_cast<uint64_t>(m);
    const int field = static_cast<int>(b >> 52 & 0x7ff);
    if (field == 0 || field == 0x7ff) return std::frexp(m, k);
    *k = field - 1022;
    return std::bit_cast<double>((b & ~(uint64_t(0x7ff) << 52)) | (uint64_t(1022) << 52));
}

struct ExtReal {
    double m;
    int64_t e;
};

inline ExtReal extRealMake(double m, int64_t e = 0) {
    if (m == 0) return {0, kZeroExp};
    int k = 0;
    double f = frexpOf(m, &k);
    return {f, e + k};
}
inline ExtReal extRealMul(ExtReal a, ExtReal b) { return extRealMake(a.m * b.m, a.e + b.e); }
inline double extRealToDouble(ExtReal a) { return a.m == 0 ? 0.0 : scaleBy(a.m, a.e); }
// a < b for non-negative values.
inline bool extRealLess(ExtReal a, ExtReal b) {
    if (b.m == 0) return false;
    if (a.m == 0) return true;
    return a.e != b.e ? a.e < b.e : a.m < b.m;
}
inline ExtReal extRealSub(ExtReal a, ExtReal b) {
    if (b.m == 0) return a;
    if (a.m == 0) return {-b.m, b.e};
    int64_t e = a.e > b.e ? a.e : b.e;
    return extRealMake(scaleBy(a.m, a.e - e) - scaleBy(b.m, b.e - e), e);
}
inline ExtReal extRealDiv(ExtReal a, ExtReal b) { return a.m == 0 ? a : extRealMake(a.m / b.m, a.e - b.e); }

// A complex number with one shared exponent, the larger part normalised into [0.5, 1).
struct ExtComplex {
    double re, im;
    int64_t e;
};

inline ExtComplex extComplexMake(double re, double im, int64_t e = 0) {
    double big = std::fabs(re) > std::fabs(im) ? std::fabs(re) : std::fabs(im);
    if (big == 0) return {0, 0, kZeroExp};
    int k = 0;
    frexpOf(big, &k);
    return {scaleBy(re, -k), scaleBy(im, -k), e + k};
}
inline ExtComplex extComplexMul(ExtComplex a, ExtComplex b) {
    return extComplexMake(a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re, a.e + b.e);
}
inline ExtComplex extComplexAdd(ExtComplex a, ExtComplex b) {
    if (a.re == 0 && a.im == 0) return b;
    if (b.re == 0 && b.im == 0) return a;
    int64_t e = a.e > b.e ? a.e : b.e;
    return extComplexMake(scaleBy(a.re, a.e - e) + scaleBy(b.re, b.e - e), scaleBy(a.im, a.e - e) + scaleBy(b.im, b.e - e), e);
}
inline ExtReal extComplexAbs(ExtComplex a) {
    return a.re == 0 && a.im == 0 ? ExtReal{0, kZeroExp} : extRealMake(std::hypot(a.re, a.im), a.e);
}
// |re| + |im|: a cheap bound on the modulus from above, never below it.
inline ExtReal extComplexNorm1(ExtComplex a) { return extRealMake(std::fabs(a.re) + std::fabs(a.im), a.e); }
inline Cplx extComplexToDouble(ExtComplex a) { return {scaleBy(a.re, a.e), scaleBy(a.im, a.e)}; }

// An orbit point near the circle |z| = 2: |Z_n|^2 - 4 = hi + lo, and Z_n less its double.
struct RimPoint {
    int64_t n;
    ExtReal hi, lo;
    Cplx zLo;
};

// One reference orbit: Z_0 .. Z_last as doubles, Z_last the first escaped value or the one at the
// limit. Reaching Z_last always rebases.
struct Orbit {
    std::vector<Cplx> z;
    // The points that pass closer to 0 than a double holds well, by index: past 1e300 a pixel's
    // delta there can be smaller still, and the point is not 0 beside it.
    std::vector<std::pair<int64_t, ExtComplex>> small;
    int64_t last() const { return static_cast<int64_t>(z.size()) - 1; }
    ExtComplex exact(int64_t n) const {
        Cplx v = z[static_cast<size_t>(n)];
        if (std::fabs(v.re) + std::fabs(v.im) >= kSmallPoint || small.empty()) return extComplexMake(v.re, v.im);
        auto it = std::lower_bound(small.begin(), small.end(), n, [](const auto& a, int64_t k) { return a.first < k; });
        return it != small.end() && it->first == n ? it->second : extComplexMake(v.re, v.im);
    }
    static constexpr double kSmallPoint = 0x1p-900;

    // The points whose rounded |Z|^2 lies within kRimPoint of 4, by index: there a pixel's
    // double |z|^2 cannot tell the sides of the circle apart.
    std::vector<RimPoint> rim;
    const RimPoint* rimPoint(int64_t n) const {
        auto it = std::lower_bound(rim.begin(), rim.end(), n, [](const RimPoint& a, int64_t k) { return a.n < k; });
        return it != rim.end() && it->n == n ? &*it : nullptr;
    }
    static constexpr double kRimPoint = 0x1p-10;
};

// A pixel's double |z|^2 in [kRimLow, kRimHigh) is decided by the exact test below; the rounding
// of z and of Z costs a few units of 2^-50 only.
constexpr double kRimLow = 4 - 0x1p-36, kRimHigh = 4 + 0x1p-36;

// a + b = sum + err exactly.
inline double twoSum(double a, double b, double& err) {
    double sum = a + b, bb = sum - a;
    err = (a - (sum - bb)) + (b - bb);
    return sum;
}

// Whether z = Z_n + d, d = w 2^e, has |z|^2 >= 4: from the orbit's point near the circle as
// |Z_n|^2 - 4 + 2 Re(conj(Z_n) d) + |d|^2 >= 0, in about twice a double's precision (Z_n and the
// residual each as two doubles, the products split exactly); r2 is the double |z|^2, the answer
// where the orbit holds no such point. Out of line, so that the steps calling it stay small.
[[gnu::noinline]] inline bool rimEscapes(const Orbit* o, int64_t n, double r2, Cplx w, int64_t e) {
    if (r2 >= kRimHigh) return true;
    const RimPoint* p = o ? o->rimPoint(n) : nullptr;
    if (!p) return r2 >= 4;
    ExtComplex d = extComplexMake(w.re, w.im, e);
    if (d.e == kZeroExp) return p->hi.m >= 0;
    // In units of 2^(d.e + 1), the middle term's scale.
    const int64_t unit = d.e + 1;
    Cplx Z = o->z[static_cast<size_t>(n)];
    double p1 = Z.re * d.re, p2 = Z.im * d.im;
    double e1 = std::fma(Z.re, d.re, -p1), e2 = std::fma(Z.im, d.im, -p2);
    double t0 = 0, t1 = 0;
    double sum = twoSum(twoSum(p1, p2, t0), scaleBy(p->hi.m, p->hi.e - unit), t1);
    double rest = t0 + t1 + e1 + e2 + (p->zLo.re * d.re + p->zLo.im * d.im) + scaleBy(p->lo.m, p->lo.e - unit) +
                  scaleBy(d.re * d.re + d.im * d.im, d.e - 1);
    return sum + rest >= 0;
}

// Level l (1 ..) holds the step over 2^l iterations from index 1 + k 2^l. Double entries, for
// frames whose deltas stay in the double range, are second order:
//   dz' = A dz + B dc + C dz^2 + D dz dc + E dc^2,
// with the dropped terms at most g s^3, s = max(|dz|, |dc|), while s < r. A single step is exact
// in this form, so the error comes from the merges only and is cubic: the same accuracy reaches
// about the square root of a first-order step's radius.
struct BlaDouble {
    Cplx a, b, c, d, e;
    double g, r;
};
// Extended entries for deeper frames, first order: dz' = A dz + B dc while |dz| < r, for the
// deltas below the double range (the double tables take them above it).
struct BlaExtended {
    ExtComplex a, b;
    ExtReal r;
};

template <class E>
struct BlaTable {
    std::vector<std::vector<E>> levels;  // levels[l - 1]
    size_t bytes() const {
        size_t s = 0;
        for (const auto& v : levels) s += v.capacity() * sizeof(E);
        return s;
    }
};

// The shortest skip of the double tables, 2^kMinSkipLevel steps: a second-order skip costs several
// single steps, and a single step in the lanes a quarter of one. On the 1e50 bench view the lanes
// were fastest with skips of 16 or 32 (4 and 8: 20-30 % slower, 64: 10 %); the rows without
// lanes see no difference from 4 to 32. The tables drop the levels below.
constexpr int kMinSkipLevel = 5;

// What the tables were built for: a frame with larger deltas needs its own.
struct TableKey {
    bool extended = false;
    ExtReal dcMax{0, kZeroExp};
    bool built = false;
};

// The least normal double: squares below it have lost bits, and those of numbers below 2^-537 are 0.
constexpr double kSquareFloor = 0x1p-1022;

// The orbit as the lane kernels read it, one aligned load a lane and step: Z and twice the
// squared radius of the shortest skip that starts here (0 where none does).
struct alignas(32) LanePoint {
    double re, im, skip2, unused;
};

struct Tables {
    TableKey key;
    BlaTable<BlaDouble> centreDouble, zeroDouble;
    BlaTable<BlaExtended> centreExtended, zeroExtended;
    std::vector<LanePoint> centreLanes, zeroLanes;  // double tables only; zeroLanes for Julia
    size_t bytes() const {
        return centreDouble.bytes() + zeroDouble.bytes() + centreExtended.bytes() + zeroExtended.bytes() +
               (centreLanes.capacity() + zeroLanes.capacity()) * sizeof(LanePoint);
    }
};

// The validity threshold: the squared delta neglected in a step against the linear part. Chaotic
// pixels of the seahorse valley at 20000 iterations change count at 2^-36 (1 % of them) and at
// 2^-24 (7 %); at 2^-53 the error is that of the rounding in the steps themselves.
constexpr double kBlaEpsilon = 0x1p-53;

// Pixel deltas below this many binary orders stay in extended numbers and rescaled doubles.
constexpr int64_t kDoubleDeltaFloor = -900;

// An extended frame's steps from a reference point this close to 0 are taken in the extended
// loop: the double terms 2 Z dz and dz^2 would fall below the range there.
constexpr double kSmallZ = 0x1p-60;

// Frame figures derived from a request.
struct FrameScale {
    ExtReal pixel;   // 1 / (width x zoom)
    ExtReal dcMax;   // the largest pixel offset from the centre
    bool extended;  // pixel offsets below the double-delta floor
};
FrameScale frameScale(const DeepRequest& r);

void buildTables(const DeepReference& ref, const FrameScale& s, Tables& out);

// Whether tables built for key serve this frame. Second-order double tables hold for any frame
// with double deltas; the first-order extended ones for frames whose offsets are at most their
// dc bound, and not far below it (a much larger bound only shortens the skips).
inline bool tablesServe(const TableKey& k, FractalMode mode, const FrameScale& fs) {
    if (k.extended != fs.extended) return false;
    if (!k.extended || mode != Mandelbrot) return true;
    ExtReal twice{fs.dcMax.m, fs.dcMax.e + 1};
    return !extRealLess(k.dcMax, fs.dcMax) && !extRealLess(twice, k.dcMax);
}

// A pixel's share of DeepCounts.
struct StepCounts {
    uint32_t skips = 0, skipped = 0, singles = 0, rebases = 0, laneExits = 0, extendedSteps = 0, extendedSkips = 0;
};

// The tables a frame of the reference takes: its own where they serve, else the ones built for
// such frames, built here when missing; held keeps those alive while the frame is drawn.
const Tables* frameTables(const DeepReference& ref, FractalMode mode, const FrameScale& fs,
                          std::shared_ptr<const Tables>& held);

struct PixelResult {
    int32_t n;     // the escape count, maxIter inside
    double r2;     // |z|^2 at the stop
    uint64_t steps;
    StepCounts counts{};
    int8_t root = 0;  // Newton: newtonRoot of z at the stop; 0 for the other modes
};

// The brute-force pixel; the scratch holds one thread's MPFR numbers, at the precision
// oracleScratch gave them.
PixelResult oraclePixel(const DeepRequest& r, const FrameScale& s, int32_t x, int32_t y, void* scratch);
// The same with the derivative values (kDerivativeValues) into zd when it is not null: the last
// z, and d = dz/dc (Mandelbrot) or dz/dz0 (Julia) in units of the pixel spacing.
PixelResult oraclePixelDerivative(const DeepRequest& r, const FrameScale& s, int32_t x, int32_t y, void* scratch,
                                  double* zd);
void* oracleScratch(long bits);
void oracleScratchFree(void* scratch);

struct NewtonOrbit;  // newton_deep.h

}  // namespace deep

struct DeepReference {
    FractalMode mode = Mandelbrot;
    long bits = 0;
    int32_t maxIter = 0;
    deep::Orbit centre;  // of the view centre: c for Mandelbrot, z for Julia
    deep::Orbit zero;    // Julia: the orbit of the critical point 0
    std::shared_ptr<const deep::NewtonOrbit> newton;  // Newton: its orbit in place of the two above
    deep::Tables tables;
    // Tables for a frame that the ones above do not serve, built on demand.
    mutable std::mutex extraLock;
    mutable std::shared_ptr<const deep::Tables> extra;
};
