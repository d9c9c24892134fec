// The lane kernels of the fast path, written once over a small vector layer and compiled once per
// instruction set (the -inl.h convention: no include guard, included by exactly one .cpp per set).
//
// The including file defines, before the #include:
//   LANE_NAMESPACE   the set's namespace inside fast (avx2, sse2); this file opens it
//   LANE_TARGET      the function attribute that enables the set ("" for the x86-64 baseline)
// and declares in fast::LANE_NAMESPACE's anonymous namespace the vector layer:
//   V, kW                      the vector of doubles and its lane count
//   kEscapeVectors, kNewtonVectors   vectors in flight in the escape and the Newton rows
//   kEscapeVectorsFused        the same for escape rows with the fused step (see stepIm)
//   kEscapeVectorsDerivative   the same for escape rows that carry the derivative
//   vset1 vload vloadu vloadInt32 vstore                  broadcast, (un)aligned loads, store
//   vadd vsub vmul vdiv vmadd vand vor vandnot vblend vabs vmin   arithmetic and bits, as named
//     (vmadd may round twice where the set has no fma: it is used only where the bound allows)
//   kFusedMadd                 whether vmadd rounds once (the escape steps use it only then)
//   vcmpNlt vcmpNge vcmpEqU vcmpGe vcmpLe vcmpLt   compares (U: true on NaN), all-ones lanes
//   vbitsEq vmantissaZero vlaneMask vmask          bitwise equality, zero fraction bits,
//                                                  mask bits to lanes and back
//   vsplitHalfOctaves vroundInt vscale2            the logarithm's and exponential's integer steps
//   vtrunc                                         trunc, exactly as std::trunc
//   vmapRe(job, x, lanes, end)  pixelRe of the whole numbers x in the lanes set in lanes (below end)
//   kVectorTail, tailsAgree<G>  whether the set colours the palette step in vectors, and that step
//   kStoreColours, storePixels  packed colours to 3-byte pixels, kStoreColours at a time
//   shadeRowLanes              shadeColours (colour.h) in the set's lanes, the same bytes
//   shadePairLanes applyShadesLanes   the LaneSet's shadePair and applyShades (may be null)
// The row functions go into a LaneSet (kernels_fast_common.h) that the including file exports.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "render/colour.h"
#include "render/kernels_fast_common.h"
#include "render/pixel_steps.h"

namespace fast::LANE_NAMESPACE {
namespace {

inline double mapRe(const FastJob& job, int32_t x) { return pixelRe(job.p, job.m, x); }
inline double mapIm(const FastJob& job, int32_t y) { return pixelIm(job.p, job.m, y); }

// Always inlined, so that the lane records stay local to the row and z stays in registers.
#define LANE_INLINE inline __attribute__((always_inline))

// The lanes a mask selects, counted below each lane: where each refilled lane's next pixel lies.
struct PrefixTable {
    alignas(32) double off[1 << kW][kW];
};
constexpr PrefixTable kPrefix = [] {
    PrefixTable t{};
    for (int m = 0; m < (1 << kW); ++m)
        for (int l = 0; l < kW; ++l) t.off[m][l] = std::popcount(static_cast<unsigned>(m) & ((1u << l) - 1));
    return t;
}();

// Mandelbrot and Julia rows. kBlock steps run between escape tests; kBlock > 1 only where an
// escaped orbit provably stays escaped for the rest of the block (see kSafeC2). Each step's |z|^2
// is kept, so the exact escape step and value of a stopped lane are read back without a replay.
// A lane that stops is given the next pixel at once, so the block loop never waits.

// The records of an escape row's lanes, one entry a lane (lane = vector x kW + position), in
// memory: the block loop holds only z and its squares in registers. Separate arrays, not one
// struct: in a struct that is also indexed by lane, the compiler kept the checkpoints both in
// registers and in memory and stored them twice a block.
struct EscapeLanes {
    double* pixel;    // the column of the lane's pixel
    double* cRe;      // Mandelbrot: the real part of the lane's c
    double* count;    // steps by the end of the last block; negative when idle
    double* savedRe;  // z at the last cycle checkpoint (the imaginary part is not needed here)
};

// Edge pixels, the ones that take no lane: a Julia start already out (or NaN, under deferred
// tests: it never escapes and breaks the ordering of out steps), a Mandelbrot c outside the
// deferral disc. They are computed alone. The mapping is monotone along the row, so |start|^2 falls
// and then rises, and the pixels that do take a lane form one run [first, end): the others are at
// its two sides.
// kDeriv: with the derivative values of each into zdOut.
template <int kBlock, bool kJulia, bool kDeriv>
LANE_TARGET uint64_t edgePixels(const FastJob& job, double rowIm, int32_t* nOut, double* r2Out, double* zdOut,
                                int32_t& first, int32_t& end) {
    const int32_t left = job.r.left;
    uint64_t steps = 0;
    auto takesLane = [&](int32_t x) {
        double re = mapRe(job, x);
        double r2 = re * re + rowIm * rowIm;
        if (kJulia) return kBlock > 1 ? r2 < 4 : !(r2 >= 4);
        return r2 < kSafeC2;
    };
    auto alone = [&](int32_t x) {
        double re = mapRe(job, x);
        double r2;
        int32_t n;
        if constexpr (kDeriv)
            n = derivativeSteps(kJulia, re, rowIm, job.p.cRe, job.p.cIm, job.p.maxIter, r2,
                                zdOut + kDerivativeValues * (x - left));
        else
            n = kJulia ? juliaSteps(re, rowIm, job.p.cRe, job.p.cIm, job.p.maxIter, r2)
                       : mandelbrotSteps(re, rowIm, job.p.maxIter, r2);
        nOut[x - left] = n;
        r2Out[x - left] = r2;
        steps += static_cast<uint64_t>(n);
    };
    first = left;
    while (first < job.r.right && !takesLane(first)) alone(first++);
    end = job.r.right;
    while (end > first && !takesLane(end - 1)) alone(--end);
    return steps;
}

// What a refill needs of the row, broadcast once.
struct RefillRow {
    V end;        // the end of the run of pixels that take lanes
    double endX;  // the same, unbroadcast
    V im;         // the row's imaginary part
    V never;      // an idle lane's count
    V noValue;    // a new pixel's checkpoint
};

// Lane refill: the lanes of vector j set in m take the next pixels in order, or go idle past the
// run. An idle lane sits at z = 0 with a count that never reaches the limit, so it raises no stop
// (Julia: it iterates c harmlessly). A new pixel has no checkpoint yet: a NaN real part never
// equals anything bit for bit (the imaginary part is then irrelevant).

template <bool kJulia>
LANE_TARGET LANE_INLINE void refillLanes(const FastJob& job, const RefillRow& row, const EscapeLanes& lanes,
                                         int32_t& next, uint32_t& live, int j, uint32_t m, V& zr, V& zi) {
    const V mv = vlaneMask(m);
    const V x = vadd(vset1(static_cast<double>(next)), vload(kPrefix.off[m]));
    next += std::popcount(m);
    const V idle = vand(mv, vcmpNlt(x, row.end));
    const V take = vandnot(idle, mv);
    live = (live & ~(m << (j * kW))) | static_cast<uint32_t>(vmask(take)) << (j * kW);
    const V re = vand(vmapRe(job, x, m, row.endX), take);
    const int at = j * kW;
    vstore(lanes.pixel + at, vblend(vload(lanes.pixel + at), x, mv));
    if constexpr (kJulia) {
        zr = vblend(zr, re, mv);
        zi = vblend(zi, vand(row.im, take), mv);
    } else {
        zr = vandnot(mv, zr);
        zi = vandnot(mv, zi);
        vstore(lanes.cRe + at, vblend(vload(lanes.cRe + at), re, mv));
    }
    vstore(lanes.count + at, vblend(vload(lanes.count + at), vand(idle, row.never), mv));
    vstore(lanes.savedRe + at, vblend(vload(lanes.savedRe + at), row.noValue, mv));
}

// Stop-step search of one vector after a block that began at count before, from the |z|^2 of each
// of its steps (blockR2, one row of kStride lanes a step): the count and |z|^2 each lane ends
// with if it stopped in the block, as the plain loop tests it. The first out step by halving:
// where the last step of the lower half is out, the first out step lies in that half; the search
// ends at the first out step, or at the last step when none is out. Once out (|z|^2 not below 4),
// a lane of a deferred block stays out or overflows, so its out steps are the last ones of the
// block; a single step tests as the plain loop does (a NaN is not out). No out step: the lane came
// back to a checkpoint, an exact cycle that never escapes (or, in single steps, a NaN orbit that
// never escapes either); both end with the count maxIter. A lane stopped at the limit or by a
// cycle is black whatever its |z|^2, and keeps 0. kNearLimit: some lane reached the limit in this
// block, so the limit may come before the first out step; elsewhere that test is left out.
template <int kBlock, int kStride, bool kNearLimit>
LANE_TARGET LANE_INLINE void stopStep(const double* blockR2, V before, V limit, V& n, V& r2) {
    const V four = vset1(4.0);
    const V block = vset1(static_cast<double>(kBlock));
    const V one = vset1(1.0);
    V h[kBlock];
#pragma GCC unroll 16
    for (int s = 0; s < kBlock; ++s) h[s] = vload(blockR2 + s * kStride);
    V at = vset1(0.0);
#pragma GCC unroll 16
    for (int half = kBlock / 2; half >= 1; half /= 2) {
        V lower = vcmpNlt(h[half - 1], four);
#pragma GCC unroll 16
        for (int k = 0; k < half; ++k) h[k] = vblend(h[half + k], h[k], lower);
        at = vadd(at, vandnot(lower, vset1(static_cast<double>(half))));
    }
    V out = kBlock > 1 ? vcmpNlt(h[0], four) : vcmpGe(h[0], four);
    if constexpr (kNearLimit) {
        V outStep = vblend(block, at, out);
        V limitStep = vsub(vsub(limit, before), one);
        V step = vmin(outStep, limitStep);
        V found = vcmpLt(step, block);
        n = vblend(limit, vadd(vadd(before, step), one), found);
        r2 = vand(vand(h[0], out), vcmpLe(outStep, limitStep));
    } else {
        n = vblend(limit, vadd(vadd(before, at), one), out);
        r2 = vand(h[0], out);
    }
}

// Cycle checkpoint of one vector: z is saved when the count is a power of two from 16 on, so a
// later exact repeat proves a cycle. Counts are whole multiples of the block; idle lanes are
// negative. Without a branch: short orbits pass a power of two in most blocks.
LANE_TARGET LANE_INLINE void checkpoint(V count, V zr, V zi, double* savedRe, double* savedIm) {
    const V due = vand(vcmpGe(count, vset1(16.0)), vmantissaZero(count));
    vstore(savedRe, vblend(vload(savedRe), zr, due));
    vstore(savedIm, vblend(vload(savedIm), zi, due));
}

// The imaginary part of a step, 2 zr zi + ci, in one of three forms that give the same bits:
//   Mul   (zr x 2) zi + ci       two multiplications, one addition
//   Add   (zr + zr) zi + ci      one multiplication, two additions (the plain loop's form)
//   Fused fma(zr zi, 2, ci)      one multiplication, one fused multiply-add
// zr x 2 and zr + zr are both the exact doubling. The fused form adds the exact double of the
// rounded product zr zi; that equals the rounded (2 zr) zi wherever the product is normal or
// infinite (doubling commutes with rounding there; at the top both overflow alike), so the sums
// agree. Where the product is subnormal, the two differ by less than 2^-1020, and both sums round
// to ci itself when |ci| >= 2^-900 (ci's neighbours are more than 2^-954 away); when ci is 0 on a
// Mandelbrot row, zi is a zero at every step and so is the product. So the fused form is used only
// where fusedDoublingExact holds, and only where the set's vmadd is fused. A NaN's sign and payload
// may differ between forms; a NaN only ever follows an escape, which a deferred block reports at
// its first out step, where every value is finite.
enum class Doubling { Mul, Add, Fused };
inline bool fusedDoublingExact(bool julia, double ci) {
    return std::fabs(ci) >= 0x1p-900 || (!julia && ci == 0);
}
template <Doubling kForm>
LANE_TARGET LANE_INLINE V stepIm(V zr, V zi, V two, V ci) {
    if constexpr (kForm == Doubling::Fused) return vmadd(vmul(zr, zi), two, ci);
    else if constexpr (kForm == Doubling::Add) return vadd(vmul(vadd(zr, zr), zi), ci);
    else return vadd(vmul(vmul(zr, two), zi), ci);
}

// Mandelbrot and Julia, one row: every pixel's step count and final |z|^2 into n and r2.
// kDeriv: the derivative d rides along in the lanes (stepsOf's operations, never fused), and each
// escaped pixel's last z and d go to zdOut (kDerivativeValues a pixel): z and d are kept after
// every step of a block, as |z|^2 is, and read back at the escape step. (Replaying a stopped
// lane's block alone, in scalar steps, cost more than the lanes' own steps.) Without kDeriv none
// of it is compiled.
template <int kBlock, bool kJulia, bool kFused = false, bool kDeriv = false>
__attribute__((noinline)) LANE_TARGET uint64_t escapeRowWith(const FastJob& job, int32_t y, int32_t* nOut, double* r2Out,
                                                             double* zdOut = nullptr) {
    constexpr int kVectors = kDeriv ? kEscapeVectorsDerivative : kFused ? kEscapeVectorsFused : kEscapeVectors;
    constexpr int kLanes = kVectors * kW;
    static_assert(kLanes <= 32, "a row's lanes fit one mask");
    static_assert((kBlock & (kBlock - 1)) == 0, "the escape step is found by halving the block");
    constexpr uint32_t kVectorBits = (1u << kW) - 1;
    const int32_t left = job.r.left;
    const double rowIm = mapIm(job, y);
    int32_t first, end;
    uint64_t steps = edgePixels<kBlock, kJulia, kDeriv>(job, rowIm, nOut, r2Out, zdOut, first, end);
    if (first == end) return steps;

    alignas(32) double pixel[kLanes] = {}, cRe[kLanes] = {}, count[kLanes] = {}, savedRe[kLanes] = {},
                       savedIm[kLanes] = {};
    const EscapeLanes lanes{pixel, cRe, count, savedRe};
    alignas(32) double blockR2[kBlock][kLanes];  // |z|^2 after each step of the block
    const V four = vset1(4.0);
    const V limit = vset1(static_cast<double>(job.p.maxIter));
    const V block = vset1(static_cast<double>(kBlock));
    const V vcr = vset1(job.p.cRe);
    const V vci = vset1(kJulia ? job.p.cIm : rowIm);
    // The forms of stepIm: each vector takes one, so that the multipliers and the adders carry
    // about as much (with the fused form: four vectors fused, one in three with additions, 11
    // operations on each pair of units a step of six vectors; without it: the multiplications, as
    // the adders are the busier units). Two is hidden from the compiler, which would turn a
    // product by it back into a sum.
    auto formOf = [](int j) {
        if (!kFused) return Doubling::Mul;
        return j % 3 == 2 ? Doubling::Add : Doubling::Fused;
    };
    V two = vset1(2.0);
    asm("" : "+x"(two));

    V vzr[kVectors], vzi[kVectors];
    // The derivative, and z and d after each step of the block (kDeriv only).
    [[maybe_unused]] V vdr[kDeriv ? kVectors : 1], vdi[kDeriv ? kVectors : 1];
    constexpr int kKeptSteps = kDeriv ? kBlock : 1;
    [[maybe_unused]] alignas(32) double blockZd[kKeptSteps][kDerivativeValues][kLanes];
    [[maybe_unused]] const V plus = vset1(kJulia ? 0.0 : 1.0);
    [[maybe_unused]] const V dStart = vset1(kJulia ? 1.0 : 0.0);
    int32_t next = first;
    uint32_t live = 0;     // lanes that hold a pixel
    // Mandelbrot lanes that stop wait, iterating on harmlessly, until kRefillAt of them can be
    // refilled together: a third of the lanes idle for a block or two costs less than the refill
    // of every vector after almost every block (Julia rows measured faster without).
    constexpr int kRefillAt = kJulia ? 1 : 8;
    uint32_t waiting = 0;  // stopped lanes not yet refilled
    const RefillRow refillRow{vset1(static_cast<double>(end)), static_cast<double>(end), vset1(rowIm), vset1(-1e300), vset1(__builtin_nan(""))};
    auto refill = [&](int j, uint32_t m) LANE_TARGET {
        refillLanes<kJulia>(job, refillRow, lanes, next, live, j, m, vzr[j], vzi[j]);
        if constexpr (kDeriv) {
            const V mv = vlaneMask(m);
            vdr[j] = vblend(vdr[j], dStart, mv);
            vdi[j] = vandnot(mv, vdi[j]);
        }
    };
    for (int j = 0; j < kVectors; ++j) {
        vzr[j] = vzi[j] = vset1(0.0);
        if constexpr (kDeriv) vdr[j] = vdi[j] = vset1(0.0);
        refill(j, kVectorBits);
    }

    while (live) {
        // Each step squares z where it starts, so only z is live between steps and all
        // vectors fit in registers; the squares of a block's end are taken once more at the
        // next block's start.
#pragma GCC unroll 16
        for (int s = 0; s < kBlock; ++s) {
#pragma GCC unroll 8
            for (int j = 0; j < kVectors; ++j) {
                V zr2 = vmul(vzr[j], vzr[j]);
                V zi2 = vmul(vzi[j], vzi[j]);
                if (s > 0) vstore(blockR2[s - 1] + j * kW, vadd(zr2, zi2));
                if constexpr (kDeriv) {
                    // d = 2 (z d) + plus from the old z: the doubling is exact, so fused or not
                    // the sum rounds once, as the plain loop's does.
                    const V t = vsub(vmul(vzr[j], vdr[j]), vmul(vzi[j], vdi[j]));
                    const V u = vadd(vmul(vzr[j], vdi[j]), vmul(vzi[j], vdr[j]));
                    vdr[j] = vmadd(t, two, plus);
                    vdi[j] = vadd(u, u);
                }
                V nzr = vadd(vsub(zr2, zi2), kJulia ? vcr : vload(cRe + j * kW));
                if (formOf(j) == Doubling::Fused) vzi[j] = stepIm<Doubling::Fused>(vzr[j], vzi[j], two, vci);
                else if (formOf(j) == Doubling::Add) vzi[j] = stepIm<Doubling::Add>(vzr[j], vzi[j], two, vci);
                else vzi[j] = stepIm<Doubling::Mul>(vzr[j], vzi[j], two, vci);
                vzr[j] = nzr;
                if constexpr (kDeriv) {
                    vstore(blockZd[s][0] + j * kW, vzr[j]);
                    vstore(blockZd[s][1] + j * kW, vzi[j]);
                    vstore(blockZd[s][2] + j * kW, vdr[j]);
                    vstore(blockZd[s][3] + j * kW, vdi[j]);
                }
            }
        }
        for (int j = 0; j < kVectors; ++j)
            vstore(blockR2[kBlock - 1] + j * kW, vadd(vmul(vzr[j], vzr[j]), vmul(vzi[j], vzi[j])));
        // Stopped: escaped (or NaN) at the block end, or at the limit, or back at a checkpoint.
        uint32_t stopped = 0;
        V anyAtLimit = vset1(0.0);
        for (int j = 0; j < kVectors; ++j) {
            V n = vadd(vload(count + j * kW), block);
            vstore(count + j * kW, n);
            V atLimit = vcmpGe(n, limit);
            anyAtLimit = vor(anyAtLimit, atLimit);
            V flag = vor(vcmpNlt(vload(blockR2[kBlock - 1] + j * kW), four), atLimit);
            V back = vand(vbitsEq(vzr[j], vload(savedRe + j * kW)), vbitsEq(vzi[j], vload(savedIm + j * kW)));
            stopped |= static_cast<uint32_t>(vmask(vor(flag, back))) << (j * kW);
        }
        stopped &= live;
        if (stopped) {
            // All vectors are searched: which ones have a stopped lane is hard to predict.
            alignas(32) double stopN[kLanes], stopR2[kLanes];
            auto search = [&](auto nearLimit) LANE_TARGET {
                for (int j = 0; j < kVectors; ++j) {
                    V n, r2;
                    stopStep<kBlock, kLanes, decltype(nearLimit)::value>(
                        blockR2[0] + j * kW, vsub(vload(count + j * kW), block), limit, n, r2);
                    vstore(stopN + j * kW, n);
                    vstore(stopR2 + j * kW, r2);
                }
            };
            if (vmask(anyAtLimit)) search(std::true_type{});
            else search(std::false_type{});
            for (uint32_t f = stopped; f; f &= f - 1) {
                const int lane = std::countr_zero(f);
                const int32_t x = static_cast<int32_t>(pixel[lane]);
                const int32_t n = static_cast<int32_t>(stopN[lane]);
                nOut[x - left] = n;
                r2Out[x - left] = stopR2[lane];
                if constexpr (kDeriv) {
                    // The escape step's values: z and d after step n of the pixel.
                    if (n < job.p.maxIter) {
                        const int at = n - (static_cast<int32_t>(count[lane]) - kBlock) - 1;
                        double* zd = zdOut + kDerivativeValues * (x - left);
                        for (int v = 0; v < kDerivativeValues; ++v) zd[v] = blockZd[at][v][lane];
                    }
                }
                if constexpr (kRefillAt > 1) count[lane] = -1e300;  // waiting: never at the limit
                steps += static_cast<uint64_t>(n);
            }
            if constexpr (kRefillAt > 1) {
                live &= ~stopped;
                waiting |= stopped;
                if (std::popcount(waiting) >= kRefillAt || !live) {
                    for (int j = 0; j < kVectors; ++j) refill(j, waiting >> (j * kW) & kVectorBits);
                    waiting = 0;
                }
            } else {
                for (int j = 0; j < kVectors; ++j) refill(j, stopped >> (j * kW) & kVectorBits);
            }
        }
        for (int j = 0; j < kVectors; ++j)
            checkpoint(vload(count + j * kW), vzr[j], vzi[j], savedRe + j * kW, savedIm + j * kW);
    }
    return steps;
}

template <int kBlock, bool kJulia>
LANE_TARGET uint64_t escapeRow(const FastJob& job, int32_t y, int32_t* nOut, double* r2Out) {
    if constexpr (kFusedMadd && kBlock > 1) {
        if (fusedDoublingExact(kJulia, kJulia ? job.p.cIm : mapIm(job, y)))
            return escapeRowWith<kBlock, kJulia, true>(job, y, nOut, r2Out);
    }
    return escapeRowWith<kBlock, kJulia>(job, y, nOut, r2Out);
}

// escapeRow with the derivative values of the escaped pixels into zd.
template <int kBlock, bool kJulia>
LANE_TARGET uint64_t escapeRowDerivative(const FastJob& job, int32_t y, int32_t* nOut, double* r2Out, double* zd) {
    if constexpr (kFusedMadd && kBlock > 1) {
        if (fusedDoublingExact(kJulia, kJulia ? job.p.cIm : mapIm(job, y)))
            return escapeRowWith<kBlock, kJulia, true, true>(job, y, nOut, r2Out, zd);
    }
    return escapeRowWith<kBlock, kJulia, false, true>(job, y, nOut, r2Out, zd);
}

// Newton, one row: the step test every step (the stop rules are not monotone). A lane that stops
// takes the next pixel inside the loop, in the vectors, as in escapeRow: stops come every few
// steps, and leaving the loop for them cost more than the steps. Lanes keep no step count: all
// take their steps together, so a lane's count is the row's steps since its refill, and the limit
// is a step of the row known in advance, tested once for all lanes.
LANE_TARGET uint64_t newtonRow(const FastJob& job, int32_t y, int32_t* nOut, double* r2Out) {
    constexpr int kVectors = kNewtonVectors;
    constexpr int kLanes = kVectors * kW;
    static_assert(kLanes <= 32, "a row's lanes fit one mask");
    constexpr uint32_t kVectorBits = (1u << kW) - 1;
    const int32_t left = job.r.left;
    const int32_t right = job.r.right;
    const int64_t maxIter = job.p.maxIter;
    const double rowIm = mapIm(job, y);
    uint64_t steps = 0;

    const V zero = vset1(0.0);
    const V one = vset1(1.0);
    const V three = vset1(3.0);
    const V six = vset1(6.0);
    const V nine = vset1(9.0);
    const V settle = vset1(newtonSettleSquare());
    const V vRight = vset1(static_cast<double>(right));
    const V vIm = vset1(rowIm);

    alignas(32) double pixel[kLanes] = {};
    int64_t start[kLanes] = {};  // the row's step count when the lane took its pixel
    V vx[kVectors], vy[kVectors], vlive[kVectors];
    int64_t rowSteps = 0;
    int32_t next = left;
    uint32_t live = 0;  // lanes that hold a pixel
    // The lanes of vector j in mask m take the next pixels in order, or go idle past the row. An
    // idle lane sits at 1 + i with its stops masked off.
    auto refill = [&](int j, uint32_t m) LANE_TARGET {
        const V mv = vlaneMask(m);
        const V x = vadd(vset1(static_cast<double>(next)), vload(kPrefix.off[m]));
        next += std::popcount(m);
        const V take = vandnot(vcmpNlt(x, vRight), mv);
        live = (live & ~(m << (j * kW))) | static_cast<uint32_t>(vmask(take)) << (j * kW);
        vx[j] = vblend(vx[j], vblend(one, vmapRe(job, x, m, static_cast<double>(right)), take), mv);
        vy[j] = vblend(vy[j], vblend(one, vIm, take), mv);
        vlive[j] = vblend(vlive[j], take, mv);
        vstore(pixel + j * kW, vblend(vload(pixel + j * kW), x, mv));
        for (uint32_t f = m; f; f &= f - 1) start[j * kW + std::countr_zero(f)] = rowSteps;
    };
    for (int j = 0; j < kVectors; ++j) {
        vx[j] = vy[j] = vlive[j] = zero;
        refill(j, kVectorBits);
    }

    while (live) {
        // The first step at which a live lane reaches the limit.
        int64_t atLimit = INT64_MAX;
        for (uint32_t f = live; f; f &= f - 1) atLimit = std::min(atLimit, start[std::countr_zero(f)] + maxIter);
        uint32_t stopped = 0;
        for (;;) {
#pragma GCC unroll 4
            for (int j = 0; j < kVectors; ++j) {
                V x = vx[j], yv = vy[j];
                V x2 = vmul(x, x);
                V y2 = vmul(yv, yv);
                V re3 = vsub(vmul(x, x2), vmul(vmul(three, x), y2));
                V im3 = vsub(vmul(vmul(three, x2), yv), vmul(yv, y2));
                V d = vsub(x2, y2);
                V a = vmul(three, d);
                V b = vmul(vmul(six, x), yv);
                V dd = vadd(vmul(b, b), vmul(nine, vmul(d, d)));
                V noStep = vcmpEqU(dd, zero);
                V rd = vdiv(one, dd);
                V rm1 = vsub(re3, one);
                V nx = vsub(x, vmul(rd, vadd(vmul(a, rm1), vmul(b, im3))));
                V ny = vsub(yv, vmul(rd, vsub(vmul(a, im3), vmul(b, rm1))));
                V dx = vsub(nx, x);
                V dy = vsub(ny, yv);
                // sqrt(s2) >= 0.01 exactly when s2 >= the settle square; NaN fails both.
                V settled = vcmpNge(vadd(vmul(dx, dx), vmul(dy, dy)), settle);
                vx[j] = vblend(nx, x, noStep);
                vy[j] = vblend(ny, yv, noStep);
                stopped |= static_cast<uint32_t>(vmask(vand(vor(noStep, settled), vlive[j]))) << (j * kW);
            }
            ++rowSteps;
            if (stopped || rowSteps == atLimit) break;
        }
        // A stopped lane did not count its last step; a lane at the limit did, and has maxIter.
        uint32_t limited = 0;
        if (rowSteps == atLimit)
            for (uint32_t f = live & ~stopped; f; f &= f - 1)
                if (start[std::countr_zero(f)] + maxIter == rowSteps) limited |= 1u << std::countr_zero(f);
        const uint32_t done = stopped | limited;
        alignas(32) double zx[kLanes], zy[kLanes];
        for (int j = 0; j < kVectors; ++j) {
            vstore(zx + j * kW, vx[j]);
            vstore(zy + j * kW, vy[j]);
        }
        for (uint32_t f = done; f; f &= f - 1) {
            const int lane = std::countr_zero(f);
            const int32_t x = static_cast<int32_t>(pixel[lane]);
            const int32_t n = static_cast<int32_t>(rowSteps - start[lane] - (stopped >> lane & 1));
            nOut[x - left] = n;
            r2Out[x - left] = zx[lane] * zx[lane] + zy[lane] * zy[lane];
            steps += static_cast<uint64_t>(n);
        }
        for (int j = 0; j < kVectors; ++j)
            if (const uint32_t m = done >> (j * kW) & kVectorBits) refill(j, m);
    }
    return steps;
}

// ln x for positive normal x, relative error below kApproxRel: ln x = k ln2 + 2 atanh(s),
// s = (m - 1)/(m + 1), m in [0.707, 1.415), |s| <= 0.1716; m - 1 is exact (Sterbenz). The series
// cut after s^11 leaves a relative error below 0.1716^12 / 13 / (1 - s^2) < 5.3e-11 of ln m;
// the doubling folded into the coefficients and the roundings add under 30 units of 2^-53; for
// k != 0, |ln m| <= 0.347 <= |k ln2| / 2, so each part is at most twice the sum: below 1.1e-10 in all.
LANE_TARGET inline V vlogApprox(V x) {
    V k, m;
    vsplitHalfOctaves(x, k, m);
    V f = vsub(m, vset1(1.0));
    V s = vdiv(f, vadd(vset1(2.0), f));
    V w = vmul(s, s);
    V p = vset1(2.0 / 11);
    p = vmadd(p, w, vset1(2.0 / 9));
    p = vmadd(p, w, vset1(2.0 / 7));
    p = vmadd(p, w, vset1(2.0 / 5));
    p = vmadd(p, w, vset1(2.0 / 3));
    p = vmadd(p, w, vset1(2.0));
    return vmadd(k, vset1(0.6931471805599453), vmul(s, p));
}

// e^x for |x| <= 700, relative error below kApproxRel: e^x = 2^k e^r, k = round(x / ln2),
// r = k (-ln2) + x with the double nearest ln2, whose error (under 2.4e-17) times |k| <= 1010
// moves r by under 2.5e-14, and the product's rounding where it is not fused by under 1.6e-13;
// |r| <= 0.3467; Taylor to r^8 leaves a relative error below
// e^|r| |r|^9 / 9! < 2.9e-10; roundings stay below 1e-15; 2^k is exact and normal.
LANE_TARGET inline V vexpApprox(V x) {
    V k = vroundInt(vmul(x, vset1(kInvLn2)));
    V r = vmadd(k, vset1(-0.6931471805599453), x);
    V p = vset1(1.0 / 40320);
    p = vmadd(p, r, vset1(1.0 / 5040));
    p = vmadd(p, r, vset1(1.0 / 720));
    p = vmadd(p, r, vset1(1.0 / 120));
    p = vmadd(p, r, vset1(1.0 / 24));
    p = vmadd(p, r, vset1(1.0 / 6));
    p = vmadd(p, r, vset1(0.5));
    p = vmadd(p, r, vset1(1.0));
    p = vmadd(p, r, vset1(1.0));
    return vscale2(p, k);
}

// The lanes of [lo, hi] that map to one colour, one lane at a time (for sets without a vector tail).
LANE_TARGET inline int tailsAgreeByLane(V vlo, V vhi, double hue, int32_t banding, uint32_t* out) {
    alignas(32) double lo[kW], hi[kW];
    vstore(lo, vlo);
    vstore(hi, vhi);
    int agree = 0;
    for (int l = 0; l < kW; ++l)
        if (ringColourOfInterval(lo[l], hi[l], ColourParams{hue, banding}, out[l])) agree |= 1 << l;
    return agree;
}

// The colours of one row from its counts and |z|^2, the same bytes as escapeColor (kCycle: as
// cycleColor with the job's period).
// In lanes: the approximate t of each pixel and the bound delta of its error (colourErrorBound); a
// pixel takes the fast colour only when the whole interval t +/- delta maps to one colour (see
// ringColourOfInterval). All other pixels, and every pixel when maxIter < 1, go to the scalar
// colouring itself. The cycling colouring's t is the ring position count / P modulo 1: the
// interval of count / P (cycleErrorBound) must keep one whole part and one sign of its fraction,
// and then its fraction's ends bound the library's fraction as t's ends do.
// kG vectors go through each stage together, so their long dependent chains overlap.
// Entries past count that colourRow may read (it ignores them): a whole group less one.
constexpr int kColourVectors = 8;
constexpr int kColourPad = kColourVectors * kW;
static_assert(kColourPad <= kFastColourPad, "the count buffers' padding covers a group");

template <bool kCycle>
LANE_TARGET void colourRow(const FastJob& job, const int32_t* nIn, const double* r2In, int32_t count,
                           uint8_t* out) {
    constexpr int kG = kColourVectors;
    constexpr int kStep = kG * kW;
    static_assert(kStep <= 32 && kStep % kStoreColours == 0, "a group's lanes fit one mask");
    const int32_t maxIter = job.p.maxIter;
    const double hue = job.p.hue;
    const int32_t banding = job.banding;
    const double period = job.period;
    auto scalarColour = [&](int32_t n, double r2) {
        if constexpr (kCycle) return cycleColor(n, r2, maxIter, hue, banding, period);
        else return escapeColor(n, r2, maxIter, hue, banding);
    };
    if (maxIter < 1) {
        for (int32_t i = 0; i < count; ++i) putPixel(out + 3 * static_cast<size_t>(i), scalarColour(nIn[i], r2In[i]));
        return;
    }
    const V invM = vset1(kCycle ? 1.0 / period : 1.0 / maxIter);
    const V one = vset1(1.0);
    const V k1 = vset1(kHalfInvLn2);
    const V k2 = vset1(kInvLn2);
    const ColourErrorBound bound = kCycle ? cycleErrorBound(period) : colourErrorBound(maxIter);
    const V boundP = vset1(bound.p);
    const V boundQ = vset1(bound.q);
    const V boundR = vset1(bound.r);
    const V vMax = vset1(static_cast<double>(maxIter));
    for (int32_t i = 0; i < count; i += kStep) {
        const int32_t len = count - i < kStep ? count - i : kStep;
        // nIn and r2In hold kStep - 1 readable entries past count (see kColourPad).
        V nd[kG], r2[kG];
        uint32_t coloured = 0;  // n < maxIter (n never exceeds it)
        for (int g = 0; g < kG; ++g) {
            nd[g] = vloadInt32(nIn + i + g * kW);
            r2[g] = vloadu(r2In + i + g * kW);
            coloured |= static_cast<uint32_t>(vmask(vcmpLt(nd[g], vMax))) << (g * kW);
        }
        const uint32_t inRow = len < 32 ? (1u << len) - 1 : ~0u;
        coloured &= inRow;
        uint8_t* o = out + 3 * static_cast<size_t>(i);
        if (!coloured) {
            std::memset(o, 0, 3 * static_cast<size_t>(len));
            continue;
        }
        alignas(32) uint32_t colours[kStep];
        V n1[kG], b[kG];
#pragma GCC unroll 8
        for (int g = 0; g < kG; ++g) n1[g] = vadd(nd[g], one);
#pragma GCC unroll 8
        for (int g = 0; g < kG; ++g) b[g] = vlogApprox(r2[g]);
#pragma GCC unroll 8
        for (int g = 0; g < kG; ++g) b[g] = vlogApprox(vmul(b[g], k1));
        V tLo[kG], tHi[kG];
        uint32_t dom = 0;
        if constexpr (kCycle) {
#pragma GCC unroll 8
            for (int g = 0; g < kG; ++g) {
                // count / P as n + 1 - b K2 times 1/P: the bound covers the roundings.
                V q = vmul(vsub(n1[g], vmul(b[g], k2)), invM);
                V x = vmul(vmadd(vabs(b[g]), k2, n1[g]), invM);
                V delta = vmadd(boundQ, x, boundP);
                V qLo = vsub(q, delta), qHi = vadd(q, delta);
                V wLo = vtrunc(qLo), wHi = vtrunc(qHi);
                // q - trunc(q) is fmod(q, 1) exactly; a negative one takes 1 more.
                V fLo = vsub(qLo, wLo), fHi = vsub(qHi, wHi);
                V negLo = vcmpLt(fLo, vset1(0.0)), negHi = vcmpLt(fHi, vset1(0.0));
                tLo[g] = vblend(fLo, vadd(fLo, one), negLo);
                tHi[g] = vblend(fHi, vadd(fHi, one), negHi);
                V inDomain = vand(vand(vcmpGe(r2[g], vset1(kFastMinR2)), vcmpLe(r2[g], vset1(1.7976931348623157e308))),
                                  vand(vand(vcmpLe(qLo, qHi), vbitsEq(wLo, wHi)), vbitsEq(negLo, negHi)));
                dom |= static_cast<uint32_t>(vmask(inDomain)) << (g * kW);
            }
        } else {
            V e[kG], ex[kG];
            // Times 1/maxIter in place of the division: the bound below covers both roundings.
#pragma GCC unroll 8
            for (int g = 0; g < kG; ++g) e[g] = vmul(vsub(vmul(b[g], k2), n1[g]), invM);
#pragma GCC unroll 8
            for (int g = 0; g < kG; ++g) ex[g] = vexpApprox(e[g]);
#pragma GCC unroll 8
            for (int g = 0; g < kG; ++g) {
                V t = vsub(one, ex[g]);
                V x = vmul(vmadd(vabs(b[g]), k2, n1[g]), invM);
                V delta = vmadd(ex[g], vmadd(boundQ, x, boundP), boundR);
                V inDomain = vand(vand(vcmpGe(r2[g], vset1(kFastMinR2)), vcmpLe(r2[g], vset1(1.7976931348623157e308))),
                                  vand(vcmpGe(e[g], vset1(-700.0)), vcmpLe(e[g], vset1(700.0))));
                dom |= static_cast<uint32_t>(vmask(inDomain)) << (g * kW);
                tLo[g] = vsub(t, delta);
                tHi[g] = vadd(t, delta);
            }
        }
        uint32_t fast = 0;
        if (dom) {
            if constexpr (kVectorTail) {
                fast = tailsAgree<kG>(tLo, tHi, hue, banding, colours) & dom;
            } else {
                for (int g = 0; g < kG; ++g)
                    fast |= static_cast<uint32_t>(tailsAgreeByLane(tLo[g], tHi[g], hue, banding, colours + g * kW)) << (g * kW);
                fast &= dom;
            }
        }
        // |z|^2 below 1 (or NaN): ln r2 is negative (or NaN), so is the second logarithm's argument,
        // and the NaN it gives runs through every later step to the palette's first entry.
        uint32_t low = 0;
        for (int g = 0; g < kG; ++g) low |= static_cast<uint32_t>(vmask(vcmpNge(r2[g], one))) << (g * kW);
        low &= coloured;
        for (uint32_t m = low; m; m &= m - 1) colours[__builtin_ctz(m)] = kPalette[0];
        fast |= low;
        // Black pixels and those the bound cannot decide.
        for (uint32_t rest = ~(coloured & fast) & inRow; rest; rest &= rest - 1) {
            int l = __builtin_ctz(rest);
            colours[l] = coloured >> l & 1 ? scalarColour(nIn[i + l], r2In[i + l]) : 0;
        }
        // Each store may run a few bytes into pixels that the next group writes afterwards;
        // so only where at least two more pixels follow, never past the row.
        if (i + kStep + 2 <= count) {
            for (int k = 0; k < kStep; k += kStoreColours) storePixels(o + 3 * k, colours + k);
            continue;
        }
        for (int l = 0; l < len; ++l) {
            if (i + l + 1 < count) std::memcpy(o + 3 * static_cast<size_t>(l), &colours[l], 4);
            else putPixel(o + 3 * static_cast<size_t>(l), colours[l]);
        }
    }
}

// escapeColor's colours by the job's table: a row's four steps below r2 counted by compares, one
// vector of them per kW steps, the rest by halving; a pixel in a guard, out of the table's range,
// NaN or past maxIter (none are) goes to escapeColor.
LANE_TARGET void tableColourRow(const FastJob& job, const int32_t* nIn, const double* r2In, int32_t count,
                                uint8_t* out) {
    const EscapeColourTable& table = *job.table;
    const EscapeColourTable::Row* rows = table.rows();
    const int32_t maxIter = table.maxIter();
    static_assert(4 % kW == 0, "the steps fill whole vectors");
    for (int32_t i = 0; i < count; ++i) {
        const int32_t n = nIn[i];
        const double r2 = r2In[i];
        uint32_t c = 0;
        if (static_cast<uint32_t>(n) < static_cast<uint32_t>(maxIter)) {
            const EscapeColourTable::Row& row = rows[n];
            const V v = vset1(r2);
            uint32_t j = 0;
            for (int k = 0; k < 4; k += kW)
                j += std::popcount(static_cast<unsigned>(vmask(vcmpGe(v, vload(row.lo + k)))));
            const double* hi = row.hi;
            const uint32_t* col = row.col;
            if (j == 4 && row.more) {
                const EscapeColourTable::Long& list = table.longs()[row.more - 1];
                j = list.stepsBelow(table.longLo(), r2);
                hi = table.longHi() + list.at;
                col = table.longCol() + list.at;
            }
            c = r2 > hi[j] ? col[j] : escapeColor(n, r2, maxIter, table.hue(), table.banding());
        } else if (n != maxIter) {
            c = escapeColor(n, r2, maxIter, table.hue(), table.banding());
        }
        // Four bytes where another pixel follows: its own store comes after.
        if (i + 1 < count) std::memcpy(out + 3 * static_cast<size_t>(i), &c, 4);
        else putPixel(out + 3 * static_cast<size_t>(i), c);
    }
}

#undef LANE_INLINE

}  // namespace

extern const LaneSet kLaneSet;
const LaneSet kLaneSet = {newtonRow,
                          escapeRow<8, false>,
                          escapeRow<16, false>,
                          escapeRow<8, true>,
                          escapeRow<16, true>,
                          escapeRow<1, true>,
                          colourRow<false>,
                          colourRow<true>,
                          tableColourRow,
                          kColourPad,
                          {escapeRowDerivative<8, false>, escapeRowDerivative<16, false>,
                           escapeRowDerivative<8, true>, escapeRowDerivative<16, true>,
                           escapeRowDerivative<1, true>},
                          shadeRowLanes,
                          shadePairLanes,
                          applyShadesLanes};

}  // namespace fast::LANE_NAMESPACE
