// The deep engine's lane kernel, written once over a small vector layer and compiled once per
// instruction set (deep_lanes_avx2.cpp, deep_lanes_sse2.cpp). The layer defines, in namespace
// deep::LANE_NAMESPACE:
//   V, M, kW, kG               a vector of kW doubles, the mask a comparison of two gives, and
//                              how many vectors step together (their chains of dependent
//                              operations overlap)
//   vset1 vload vstore vmax vmask   broadcast, aligned load and store, max (a > b ? a : b), mask
//                                   to bits
//   loadPoints(at, off, re, im, skip2)   Z and twice the squared skip radius of the lane points
//                              at addresses at[0 .. kW) + off
// and LANE_TARGET, the instruction set of the functions.
//
// A lane's single step is the scalar one, operation for operation (no fused multiply-adds), so a
// frame's counts do not depend on the lane count. Each step tests every lane for what the scalar
// steps must do instead: the escape, a rebase, a new closest pass to 0, a skip that may fit; a
// counter common to all lanes catches the orbit's end, the limit and the interior test's returns,
// and every few steps the derivative's range. Such a lane is written back to its State and run
// by settle and advance until it needs single steps again, or stops; a stopped lane takes the
// next pixel of the row at once.
#include <cstdint>

#include "render/deep/deep_lanes.h"
#include "render/deep/deep_steps.h"

namespace deep::LANE_NAMESPACE {
namespace {

// How often the derivative's range is looked at: |z| < 2 before the escape, so over this many
// steps the derivative grows by less than 2^8 and the range of check() has room to spare.
constexpr int64_t kDerivEvery = 8;

// A round steps every lane once: the rows' cancel check, once per this many rounds, lands within
// a millisecond and costs nothing in the vector loop.
constexpr int64_t kCancelCheckVectorRounds = 4096;

constexpr int kLanes = kW * kG;

// Deep: an extended frame's row. Its pixels start in extended numbers and come to the lanes once
// their deltas are in the double range; a lane whose delta falls below 2^-500 or whose orbit point
// is near 0 (marked by an infinite skip radius) takes the scalar steps, which go back to the
// extended loop where they must.
template <bool Deep>
LANE_TARGET uint64_t laneRow(const LaneRow& job, int32_t y) {
    const DeepReference& ref = *job.ref;
    const DeepRequest& r = *job.request;
    const int32_t maxIter = r.maxIter;
    const DeepTracks dtr = deepTracks(ref, job.tables);
    const Tracks<BlaDouble>& tr = dtr.doubles;
    const LanePoint* startP = job.tables->centreLanes.data();
    const LanePoint* rebaseP = ref.mode == Mandelbrot ? startP : job.tables->zeroLanes.data();
    const double hw = r.width * 0.5, hh = r.height * 0.5;

    State st[kLanes];
    Track<BlaDouble> tk[kLanes];
    int32_t px[kLanes];
    // Lane i is at the orbit point at address at[i] + k sizeof(LanePoint), k the steps of the
    // loop so far; its count is base[i] + k, and it must leave the lanes when k reaches stopK[i].
    // The derivative is kept without the factor 2 of each step: sinceK[i] is k when it was last
    // written. An idle lane reads a live lane's points.
    constexpr intptr_t kPoint = sizeof(LanePoint);
    intptr_t at[kLanes];
    int64_t base[kLanes], stopK[kLanes], sinceK[kLanes], endK[kLanes];
    alignas(64) double dzr[kLanes], dzi[kLanes], dcr[kLanes], dci[kLanes], zr[kLanes], zi[kLanes], dmr[kLanes],
        dmi[kLanes], minR2[kLanes];
    uint32_t live = 0;
    int64_t k = 0;
    int32_t next = job.rect.left;
    uint64_t steps = 0;

    auto toLanes = [&](int i) {
        const State& s = st[i];
        const LanePoint* orbit = s.onRebase ? rebaseP : startP;
        int64_t last = s.onRebase ? tr.rebase.last : tr.start.last;
        at[i] = reinterpret_cast<intptr_t>(orbit + s.m) - k * kPoint;
        base[i] = s.n - k;
        endK[i] = k + last - s.m;
        stopK[i] = std::min<int64_t>(std::min<int64_t>(s.in.nextReturn, maxIter) - base[i], endK[i]);
        sinceK[i] = k;
        dzr[i] = s.dz.re;
        dzi[i] = s.dz.im;
        dcr[i] = s.dc.re;
        dci[i] = s.dc.im;
        zr[i] = s.z.re;
        zi[i] = s.z.im;
        dmr[i] = s.d.m.re;
        dmi[i] = s.d.m.im;
        minR2[i] = std::max(s.in.minR2, kSquareFloor);
    };
    auto fromLanes = [&](int i) {
        State& s = st[i];
        s.m = (at[i] + k * kPoint - reinterpret_cast<intptr_t>(s.onRebase ? rebaseP : startP)) / kPoint;
        s.n = static_cast<int32_t>(base[i] + k);
        s.dz = {dzr[i], dzi[i]};
        s.z = {zr[i], zi[i]};
        s.r2 = s.z.re * s.z.re + s.z.im * s.z.im;
        s.d.m = {dmr[i], dmi[i]};
        s.d.e += k - sinceK[i];
        ++s.counts.laneExits;
    };
    auto idle = [&](int i) {
        stopK[i] = endK[i] = INT64_MAX;
        dzr[i] = dzi[i] = dcr[i] = dci[i] = zr[i] = zi[i] = dmr[i] = dmi[i] = 0;
        minR2[i] = 0;
        live &= ~(1u << i);
    };
    // Whether the scalar steps must take the lane's next step: the limit, or a skip that fits.
    auto scalarNext = [&](int i) {
        const State& s = st[i];
        if (s.n >= maxIter) return true;
        const LanePoint& q = (s.onRebase ? rebaseP : startP)[s.m];
        double dzn = std::fabs(s.dz.re) + std::fabs(s.dz.im), dn = std::fabs(s.dc.re) + std::fabs(s.dc.im);
        double most = dzn > dn ? dzn : dn;
        if constexpr (Deep) {
            if (q.skip2 == INFINITY || s.dz.re * s.dz.re + s.dz.im * s.dz.im < kLaneFloor) return true;
        }
        return most * most < q.skip2 && s.in.room(s.n, maxIter) >= (int64_t(1) << kMinSkipLevel);
    };
    // The next pixel of the row that its start does not decide goes to lane i; false (and the
    // lane idle) at the row's end.
    auto take = [&](int i) {
        while (next < job.rect.right) {
            int32_t x = next++;
            PixelResult done;
            bool lane;
            if constexpr (Deep) {
                Stop from = startExtended<true>(ref, *job.scale, x - hw, y - hh, maxIter, dtr, *job.control, st[i]);
                lane = from == Stop::Double;
                if (!lane) done = finish(st[i], from, maxIter);
            } else {
                lane = startDouble(ref, *job.scale, x - hw, y - hh, maxIter, st[i], done);
            }
            if (lane) {
                tk[i] = st[i].onRebase ? tr.rebase : tr.start;
                px[i] = x;
                return true;
            }
            steps += done.steps;
            job.emit(job.ctx, x, y, done);
        }
        idle(i);
        return false;
    };
    // Runs lane i on the scalar steps from `step` until it needs single steps again (back into
    // the lanes) or the row has no pixel left for it.
    auto serve = [&](int i, Step step) {
        for (;;) {
            while (step == Step::Go && scalarNext(i)) step = advance<BlaDouble, true, Deep>(st[i], tk[i], tr, maxIter);
            Stop stop = stopOf(step);
            if constexpr (Deep) {
                if (step == Step::Deeper) {
                    stop = runExtended<true>(st[i], st[i].dz, 0, dtr.extended, maxIter, *job.control);
                    if (stop == Stop::Double) {
                        tk[i] = st[i].onRebase ? tr.rebase : tr.start;
                        step = Step::Go;
                        continue;
                    }
                }
            }
            if (step == Step::Go) {
                toLanes(i);
                live |= 1u << i;
                return;
            }
            PixelResult res = finish(st[i], stop, maxIter);
            steps += res.steps;
            job.emit(job.ctx, px[i], y, res);
            if (!take(i)) return;
            step = Step::Go;
        }
    };

    for (int i = 0; i < kLanes; ++i) {
        idle(i);
        if (take(i)) serve(i, Step::Go);
    }

    // Whether lane i, flagged at step k, is at a new closest pass to 0 and needs nothing else:
    // the flags of the loop below, taken apart. The lanes' least |z|^2 is held at kSquareFloor at
    // least, so that a pass below it, where the squares lose their bits, comes here and to
    // settle's rebase test.
    auto newLowOnly = [&](int i) {
        const double r2 = zr[i] * zr[i] + zi[i] * zi[i];
        if (!(r2 < st[i].in.minR2) || stopK[i] <= k) return false;
        const double dz2 = dzr[i] * dzr[i] + dzi[i] * dzi[i];
        const double skip2 = reinterpret_cast<const LanePoint*>(at[i] + k * kPoint)->skip2;
        if (r2 >= kRimLow || nearerThanDelta(r2, {zr[i], zi[i]}, {dzr[i], dzi[i]}) || dz2 < skip2 ||
            (Deep && dz2 < kLaneFloor))
            return false;
        if (k % kDerivEvery == 0) {
            const double d2 = dmr[i] * dmr[i] + dmi[i] * dmi[i];
            if (d2 > kDerivBig || (d2 < 1 / kDerivBig && d2 != 0)) return false;
        }
        return true;
    };

    // Lanes near the circle go to settle, which decides their side exactly.
    const V rim = vset1(kRimLow);
    const V floor = vset1(Deep ? kLaneFloor : 0.0);
    while (live) {
        for (int i = 0; i < kLanes; ++i) {
            if (!(live >> i & 1)) at[i] = at[__builtin_ctz(live)];
        }
        // The lanes' values in registers until some lane needs the scalar steps.
        V Dzr[kG], Dzi[kG], Zr0[kG], Zi0[kG], Dmr[kG], Dmi[kG], Zr[kG], Zi[kG], skip[kG];
#pragma GCC unroll 4
        for (int g = 0; g < kG; ++g) {
            Dzr[g] = vload(dzr + g * kW);
            Dzi[g] = vload(dzi + g * kW);
            Zr0[g] = vload(zr + g * kW);
            Zi0[g] = vload(zi + g * kW);
            Dmr[g] = vload(dmr + g * kW);
            Dmi[g] = vload(dmi + g * kW);
            loadPoints(at + g * kW, k * kPoint, Zr[g], Zi[g], skip[g]);
        }
        int64_t kStop = INT64_MAX;
        for (int i = 0; i < kLanes; ++i) kStop = std::min(kStop, stopK[i]);
        uint32_t f = 0;
        for (;;) {
#pragma GCC unroll 4
            for (int g = 0; g < kG; ++g) {
                // The derivative by z, then dz' = (2 Z + dz) dz + dc.
                V nmr = Zr0[g] * Dmr[g] - Zi0[g] * Dmi[g];
                V nmi = Zr0[g] * Dmi[g] + Zi0[g] * Dmr[g];
                Dmr[g] = nmr;
                Dmi[g] = nmi;
                V tre = (Zr[g] + Zr[g]) + Dzr[g], tim = (Zi[g] + Zi[g]) + Dzi[g];
                V nr = tre * Dzr[g] - tim * Dzi[g] + vload(dcr + g * kW);
                V ni = tre * Dzi[g] + tim * Dzr[g] + vload(dci + g * kW);
                Dzr[g] = nr;
                Dzi[g] = ni;
            }
            ++k;
            f = 0;
#pragma GCC unroll 4
            for (int g = 0; g < kG; ++g) {
                loadPoints(at + g * kW, k * kPoint, Zr[g], Zi[g], skip[g]);
                V nr = Dzr[g], ni = Dzi[g];
                Zr0[g] = Zr[g] + nr;
                Zi0[g] = Zi[g] + ni;
                V r2 = Zr0[g] * Zr0[g] + Zi0[g] * Zi0[g];
                // A skip may fit when |dz|^2 < 2 r^2 (the skip takes |re| + |im| < r, at most
                // sqrt 2 |dz|); the scalar test also takes dc and the room left.
                V dz2 = nr * nr + ni * ni;
                M flag = (r2 >= rim) | (r2 < vmax(dz2, vload(minR2 + g * kW)));
                if constexpr (Deep) flag = flag | (dz2 < vmax(skip[g], floor));
                else flag = flag | (dz2 < skip[g]);
                f |= static_cast<uint32_t>(vmask(flag)) << (g * kW);
            }
            if (k >= kStop) {
                for (int i = 0; i < kLanes; ++i) f |= (stopK[i] <= k) << i;
            }
            if (k % kDerivEvery == 0) {
#pragma GCC unroll 4
                for (int g = 0; g < kG; ++g) {
                    V d2 = Dmr[g] * Dmr[g] + Dmi[g] * Dmi[g];
                    M out = (d2 > vset1(kDerivBig)) | ((d2 < vset1(1 / kDerivBig)) & (d2 != vset1(0)));
                    f |= static_cast<uint32_t>(vmask(out)) << (g * kW);
                }
            }
            f &= live;
            if (f) break;
            if (k % kCancelCheckVectorRounds == 0 && cancelled(*job.control)) return steps;
        }
#pragma GCC unroll 4
        for (int g = 0; g < kG; ++g) {
            vstore(dzr + g * kW, Dzr[g]);
            vstore(dzi + g * kW, Dzi[g]);
            vstore(zr + g * kW, Zr0[g]);
            vstore(zi + g * kW, Zi0[g]);
            vstore(dmr + g * kW, Dmr[g]);
            vstore(dmi + g * kW, Dmi[g]);
        }
        for (uint32_t b = f; b; b &= b - 1) {
            const int i = __builtin_ctz(b);
            if (!newLowOnly(i)) continue;
            // A new closest pass to 0 and nothing else: the interior test's window starts again
            // here, as settle would start it, and the lane stays.
            State& s = st[i];
            const double r2 = zr[i] * zr[i] + zi[i] * zi[i];
            s.in.newLow(s.d, static_cast<int32_t>(base[i] + k), r2);
            minR2[i] = std::max(r2, kSquareFloor);
            dmr[i] = 1;
            dmi[i] = 0;
            sinceK[i] = k;
            stopK[i] = std::min<int64_t>(std::min<int64_t>(s.in.nextReturn, maxIter) - base[i], endK[i]);
            f &= ~(1u << i);
        }
        while (f) {
            int i = __builtin_ctz(f);
            f &= f - 1;
            fromLanes(i);
            live &= ~(1u << i);
            serve(i, settle<BlaDouble, Deep>(st[i], tk[i], tr));
        }
        if (cancelled(*job.control)) break;
    }
    return steps;
}

}  // namespace

extern const LaneRowFn kLaneRow = laneRow<false>;
extern const LaneRowFn kLaneRowDeep = laneRow<true>;

}  // namespace deep::LANE_NAMESPACE
