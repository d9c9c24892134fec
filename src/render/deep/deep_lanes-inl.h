// The deep engine's lane kernel, written once over a small vector layer and compiled once per
// instruction set (deep_lanes_avx2.cpp, deep_lanes_sse2.cpp). The layer defines, in namespace
// deep::LANE_NAMESPACE:
//   V, M, kW                 a vector of kW doubles, the mask a comparison of two gives
//   vset1 vabs vmax vmask    broadcast, |x|, max (a > b ? a : b), mask to bits
//   loadPoints(p, re, im, skip, last)   the lane points p[0 .. kW) as four vectors
// and LANE_TARGET, the instruction set of the functions.
//
// A lane's single step is the scalar one, operation for operation (no fused multiply-adds), so a
// frame's counts do not depend on the lane count. Every step each lane is tested for whatever the
// scalar steps must do instead: the escape, a rebase, the orbit's end, a new closest pass to 0 or
// a return of the interior test, a derivative leaving its range, the limit, a skip of four that
// fits. Such a lane is written back to its State and taken on by settle and advance until it
// needs single steps again, or stops; a stopped lane takes the next pixel of the row at once.
#include <cstdint>

#include "render/deep/deep_lanes.h"
#include "render/deep/deep_steps.h"

namespace deep::LANE_NAMESPACE {
namespace {

// Where an idle lane reads: its delta stays 0 and its tests are masked off.
alignas(32) const LanePoint kIdle{0, 0, 0, 0};

LANE_TARGET uint64_t laneRow(const LaneRow& job, int32_t y) {
    const DeepReference& ref = *job.ref;
    const DeepRequest& r = *job.request;
    const int32_t maxIter = r.maxIter;
    const Tracks<BlaD> tr = doubleTracks(ref, job.tables);
    const LanePoint* startP = job.tables->centreL.data();
    const LanePoint* rebaseP = ref.mode == Mandelbrot ? startP : job.tables->zeroL.data();
    const double hw = r.width * 0.5, hh = r.height * 0.5;

    State st[kW];
    Track<BlaD> tk[kW];
    int32_t px[kW];
    const LanePoint* p[kW];
    int64_t inc[kW];
    // The lanes' hot values; the State holds them while the scalar steps run.
    V dzr{}, dzi{}, dcr{}, dci{}, zr{}, zi{}, dmr{}, dmi{}, n{}, stopN{}, skipLast{}, minR2{}, dcn{};
    uint32_t live = 0;
    int32_t next = job.rect.left;
    uint64_t steps = 0;

    auto toLanes = [&](int i) {
        const State& s = st[i];
        p[i] = (s.onRebase ? rebaseP : startP) + s.m;
        inc[i] = 1;
        dzr[i] = s.dz.re;
        dzi[i] = s.dz.im;
        dcr[i] = s.dc.re;
        dci[i] = s.dc.im;
        zr[i] = s.z.re;
        zi[i] = s.z.im;
        dmr[i] = s.d.m.re;
        dmi[i] = s.d.m.im;
        n[i] = s.n;
        stopN[i] = static_cast<double>(std::min<int64_t>(s.in.nextReturn, maxIter));
        skipLast[i] = static_cast<double>(s.in.room(0, maxIter) - 4);
        minR2[i] = s.in.minR2;
        dcn[i] = std::fabs(s.dc.re) + std::fabs(s.dc.im);
    };
    auto fromLanes = [&](int i) {
        State& s = st[i];
        s.m = p[i] - (s.onRebase ? rebaseP : startP);
        s.n = static_cast<int32_t>(n[i]);
        s.dz = {dzr[i], dzi[i]};
        s.z = {zr[i], zi[i]};
        s.r2 = s.z.re * s.z.re + s.z.im * s.z.im;
        s.d.m = {dmr[i], dmi[i]};
    };
    auto idle = [&](int i) {
        p[i] = &kIdle;
        inc[i] = 0;
        dzr[i] = dzi[i] = dcr[i] = dci[i] = zr[i] = zi[i] = dmr[i] = dmi[i] = 0;
        n[i] = 0;
        live &= ~(1u << i);
    };
    // Whether the scalar steps must take the lane's next step: the limit, or a skip that fits.
    auto scalarNext = [&](int i) {
        const State& s = st[i];
        if (s.n >= maxIter) return true;
        const LanePoint& q = (s.onRebase ? rebaseP : startP)[s.m];
        double dzn = std::fabs(s.dz.re) + std::fabs(s.dz.im), dn = std::fabs(s.dc.re) + std::fabs(s.dc.im);
        return (dzn > dn ? dzn : dn) < q.skip && s.in.room(s.n, maxIter) >= 4;
    };
    // The next pixel of the row that its start does not decide goes to lane i; false (and the
    // lane idle) at the row's end.
    auto take = [&](int i) {
        while (next < job.rect.right) {
            int32_t x = next++;
            PixelResult done;
            if (startDouble(ref, *job.scale, x - hw, y - hh, maxIter, st[i], done)) {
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
            while (step == Step::Go && scalarNext(i)) step = advance<BlaD, true>(st[i], tk[i], tr, maxIter);
            if (step == Step::Go) {
                toLanes(i);
                live |= 1u << i;
                return;
            }
            PixelResult res = finish(st[i], stopOf(step), maxIter);
            steps += res.steps;
            job.emit(job.ctx, px[i], y, res);
            if (!take(i)) return;
            step = Step::Go;
        }
    };

    for (int i = 0; i < kW; ++i) {
        idle(i);
        if (take(i)) serve(i, Step::Go);
    }

    const V two = vset1(2), four = vset1(4), one = vset1(1), big = vset1(kDerivBig), small = vset1(1 / kDerivBig),
            zero = vset1(0);
    V Zr, Zi, skip, last;
    loadPoints(p, Zr, Zi, skip, last);
    int32_t countdown = 4096;
    while (live) {
        // dz' = (2 Z + dz) dz + dc, the derivative by 2 z first; Z at the lane's index.
        V nmr = two * (zr * dmr - zi * dmi);
        V nmi = two * (zr * dmi + zi * dmr);
        dmr = nmr;
        dmi = nmi;
        V tre = two * Zr + dzr, tim = two * Zi + dzi;
        V nr = tre * dzr - tim * dzi + dcr;
        V ni = tre * dzi + tim * dzr + dci;
        dzr = nr;
        dzi = ni;
        for (int i = 0; i < kW; ++i) p[i] += inc[i];
        n = n + one;
        loadPoints(p, Zr, Zi, skip, last);
        zr = Zr + nr;
        zi = Zi + ni;
        V r2 = zr * zr + zi * zi;
        V d2 = dmr * dmr + dmi * dmi;
        V s = vmax(vabs(nr) + vabs(ni), dcn);
        M flag = (r2 >= four) | (r2 < nr * nr + ni * ni) | (last != zero) | (r2 < minR2) | (n >= stopN) |
                 (d2 > big) | ((d2 < small) & (d2 != zero)) | ((s < skip) & (n <= skipLast));
        uint32_t f = static_cast<uint32_t>(vmask(flag)) & live;
        while (f) {
            int i = __builtin_ctz(f);
            f &= f - 1;
            fromLanes(i);
            live &= ~(1u << i);
            serve(i, settle(st[i], tk[i], tr));
            if (!f) loadPoints(p, Zr, Zi, skip, last);
        }
        if (--countdown == 0) {
            countdown = 4096;
            if (cancelled(*job.control)) break;
        }
    }
    return steps;
}

}  // namespace

extern const LaneRowFn kLaneRow = laneRow;

}  // namespace deep::LANE_NAMESPACE
