// The reference orbits in MPFR and the BLA tables built on them.
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "render/deep/deep_internal.h"
#include "render/deep/newton_deep.h"
#include "render/deep/orbit_step.h"
#include "render/system_memory.h"
#include "render/worker_pool.h"
#include "view/big_float_mpfr.h"
#include "view/deep_view.h"

namespace deep {

namespace {

// Orbit entries and the two tables; the extended table's entries are larger.
constexpr size_t kOrbitBytes = sizeof(Cplx);

ExtReal extRealFromMpfr(mpfr_srcptr v) {
    long e = 0;
    double m = mpfr_get_d_2exp(&e, v, MPFR_RNDN);
    return extRealMake(m, e);
}

// Z_{n+1} = Z_n^2 + c from z0, stored as doubles until the first escaped value or the limit.
// Progress goes to referenceDone in shares of 1/`share`.
enum class OrbitEnd { Done, Cancelled, NoMemory };

// MPFR steps between the cancel check and the progress report: often enough for a prompt stop
// and a smooth bar, rarely enough that the atomics cost nothing beside the steps. A power of two.
constexpr int64_t kReferenceCheckEvery = 4096;

OrbitEnd computeOrbit(mpfr_srcptr z0r, mpfr_srcptr z0i, mpfr_srcptr cr, mpfr_srcptr ci, long bits, int32_t maxIter,
                  const DeepControl& c, int share, int threads, Orbit& out) {
    OrbitStepper step(z0r, z0i, cr, ci, bits, threads);
    mpfr_srcptr x = step.re(), y = step.im();
    // For the points near the circle only.
    mpfr_t x2, y2, r, t;
    mpfr_inits2(bits, x2, y2, r, t, static_cast<mpfr_ptr>(nullptr));
    OrbitEnd end = OrbitEnd::Done;
    int64_t reported = 0;
    for (int64_t n = 0;; ++n) {
        Cplx z{mpfr_get_d(x, MPFR_RNDN), mpfr_get_d(y, MPFR_RNDN)};
        try {
            out.z.push_back(z);
        } catch (const std::bad_alloc&) {
            end = OrbitEnd::NoMemory;
            break;
        }
        if (std::fabs(z.re) + std::fabs(z.im) < Orbit::kSmallPoint && !(mpfr_zero_p(x) && mpfr_zero_p(y))) {
            long ex = 0, ey = 0;
            double mx = mpfr_get_d_2exp(&ex, x, MPFR_RNDN), my = mpfr_get_d_2exp(&ey, y, MPFR_RNDN);
            if (mpfr_zero_p(x)) ex = ey;
            if (mpfr_zero_p(y)) ey = ex;
            long e = ex > ey ? ex : ey;
            try {
                out.small.emplace_back(n, extComplexMake(scaleBy(mx, ex - e), scaleBy(my, ey - e), e));
            } catch (const std::bad_alloc&) {
                end = OrbitEnd::NoMemory;
                break;
            }
        }
        // Near the circle the rounded z does not tell the sides apart: the escape is decided on
        // the squares in MPFR, and the residual |Z|^2 - 4 and Z's rounding kept for the pixels'
        // own test, each to two doubles (the differences are exact at this precision).
        double r2 = z.re * z.re + z.im * z.im;
        bool rim = std::fabs(r2 - 4) <= Orbit::kRimPoint;
        if (rim) {
            mpfr_sqr(x2, x, MPFR_RNDN);
            mpfr_sqr(y2, y, MPFR_RNDN);
            mpfr_add(r, x2, y2, MPFR_RNDN);
            mpfr_sub_ui(r, r, 4, MPFR_RNDN);
            RimPoint p;
            p.n = n;
            p.hi = extRealFromMpfr(r);
            mpfr_set_d(t, p.hi.m, MPFR_RNDN);
            mpfr_mul_2si(t, t, static_cast<long>(p.hi.m == 0 ? 0 : p.hi.e), MPFR_RNDN);
            mpfr_sub(t, r, t, MPFR_RNDN);
            p.lo = extRealFromMpfr(t);
            mpfr_sub_d(t, x, z.re, MPFR_RNDN);
            p.zLo.re = mpfr_get_d(t, MPFR_RNDN);
            mpfr_sub_d(t, y, z.im, MPFR_RNDN);
            p.zLo.im = mpfr_get_d(t, MPFR_RNDN);
            try {
                out.rim.push_back(p);
            } catch (const std::bad_alloc&) {
                end = OrbitEnd::NoMemory;
                break;
            }
        }
        if (n >= maxIter || (rim ? mpfr_sgn(r) >= 0 : r2 >= 4)) break;
        step.step();
        if ((n & (kReferenceCheckEvery - 1)) == kReferenceCheckEvery - 1) {
            if (c.cancel && c.cancel->load(std::memory_order_relaxed)) {
                end = OrbitEnd::Cancelled;
                break;
            }
            if (c.referenceDone) c.referenceDone->fetch_add(static_cast<uint64_t>((n + 1 - reported) / share));
            reported = n + 1;
        }
    }
    // An orbit that escaped early counts as done to the limit.
    if (end == OrbitEnd::Done && c.referenceDone && maxIter > reported)
        c.referenceDone->fetch_add(static_cast<uint64_t>((maxIter - reported) / share));
    mpfr_clears(x2, y2, r, t, static_cast<mpfr_ptr>(nullptr));
    return end;
}

// ---- Table construction: one step, then merging neighbours level by level. ----

inline double cabs(double re, double im) { return std::hypot(re, im); }

inline Cplx cmul(Cplx a, Cplx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline Cplx cadd(Cplx a, Cplx b) { return {a.re + b.re, a.im + b.im}; }
inline Cplx cscale(Cplx a, double k) { return {a.re * k, a.im * k}; }
inline double cnorm(Cplx a) { return std::hypot(a.re, a.im); }

// The step itself, exact: A = 2Z, B = 1 (Mandelbrot), C = 1. Its radius only bounds the deltas
// the merges assume; past a small share of |Z| a skip gains nothing.
constexpr double kStepReach = 0x1p-12;

// A skip tests the escape at its end only: a step from a point where a delta within the radius
// may reach the circle gets radius 0, and the merges carry that upward.
inline double offRim(double zn, double r) { return zn + r >= 2 - 0x1p-40 ? 0 : r; }

BlaDouble singleDouble(Cplx z, bool withC) {
    return BlaDouble{{2 * z.re, 2 * z.im}, {withC ? 1.0 : 0.0, 0}, {1, 0}, {0, 0}, {0, 0}, 0.0,
                offRim(cnorm(z), kStepReach * cnorm(z))};
}

// x first, then y. With u = L + Q + err (x's first- and second-order parts and error) put into
// y, the terms of degree three and up and the carried errors give g; the radius keeps u within
// y's and the error below epsilon |A| s. No bound on dc is needed: s bounds it too.
BlaDouble mergeDouble(const BlaDouble& x, const BlaDouble& y) {
    BlaDouble m;
    m.a = cmul(y.a, x.a);
    m.b = cadd(cmul(y.a, x.b), y.b);
    m.c = cadd(cmul(y.a, x.c), cmul(y.c, cmul(x.a, x.a)));
    m.d = cadd(cadd(cmul(y.a, x.d), cscale(cmul(y.c, cmul(x.a, x.b)), 2)), cmul(y.d, x.a));
    m.e = cadd(cadd(cmul(y.a, x.e), cmul(y.c, cmul(x.b, x.b))), cadd(cmul(y.d, x.b), y.e));
    double a1 = cnorm(x.a) + cnorm(x.b);
    double q1 = cnorm(x.c) + cnorm(x.d) + cnorm(x.e);
    double r1 = x.r;
    double rIn = y.r / (a1 + q1 * r1);
    double r = std::min(r1, rIn);
    double c2 = cnorm(y.c), d2 = cnorm(y.d);
    double carry = cnorm(y.a) + 2 * c2 * y.r + d2 * r + c2 * x.g * r1 * r1 * r1;
    double reach = a1 + q1 * r1;
    m.g = x.g * carry + c2 * (2 * a1 * q1 + q1 * q1 * r1) + d2 * q1 + y.g * reach * reach * reach;
    double am = cnorm(m.a);
    if (m.g > 0) r = std::min(r, std::sqrt(kBlaEpsilon * am / m.g));
    m.r = r;
    bool finite = std::isfinite(m.a.re) && std::isfinite(m.a.im) && std::isfinite(m.b.re) && std::isfinite(m.b.im) &&
                  std::isfinite(m.c.re) && std::isfinite(m.c.im) && std::isfinite(m.d.re) && std::isfinite(m.d.im) &&
                  std::isfinite(m.e.re) && std::isfinite(m.e.im) && std::isfinite(m.g);
    if (!finite || !(m.r >= 0) || !std::isfinite(m.r)) m = BlaDouble{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 0, 0};
    return m;
}

BlaExtended singleExtended(Cplx z, bool withC) {
    BlaExtended e;
    e.a = extComplexMake(2 * z.re, 2 * z.im);
    e.b = withC ? extComplexMake(1, 0) : ExtComplex{0, 0, kZeroExp};
    e.r = extRealMake(offRim(cabs(z.re, z.im), kBlaEpsilon * cabs(z.re, z.im)));
    return e;
}

BlaExtended mergeExtended(const BlaExtended& x, const BlaExtended& y, ExtReal dcMax) {
    BlaExtended m;
    m.a = extComplexMul(y.a, x.a);
    m.b = extComplexAdd(extComplexMul(y.a, x.b), y.b);
    ExtReal ax = extComplexAbs(x.a);
    ExtReal r = {0, kZeroExp};
    if (ax.m != 0) {
        ExtReal ry = extRealDiv(extRealSub(y.r, extRealMul(extComplexAbs(x.b), dcMax)), ax);
        if (ry.m > 0) r = extRealLess(x.r, ry) ? x.r : ry;
    } else {
        r = x.r;
    }
    m.r = r;
    return m;
}

// Single steps merged a chunk's worth at a time over the worker pool.
constexpr int64_t kChunk = 65536;

// Entry k of level l straight from the orbit: the merges of the levels below, without holding them.
template <class E, class Single, class Merge>
E entryFromOrbit(const Orbit& o, bool withC, const Single& single, const Merge& merge, int l, int64_t k) {
    if (l == 1) {
        int64_t m = 1 + 2 * k;
        return merge(single(o.z[m], withC), single(o.z[m + 1], withC));
    }
    return merge(entryFromOrbit<E>(o, withC, single, merge, l - 1, 2 * k),
                 entryFromOrbit<E>(o, withC, single, merge, l - 1, 2 * k + 1));
}

// The levels from keepFrom on; those below stay empty. Held whole, they would take as much again
// as all the kept ones together.
template <class E, class Single, class Merge>
void buildLevels(const Orbit& o, bool withC, Single single, Merge merge, int keepFrom, BlaTable<E>& t) {
    t.levels.clear();
    int64_t last = o.last();
    for (int l = 1;; ++l) {
        int64_t count = last >= 1 ? (last - 1) >> l : 0;
        if (count <= 0) break;
        if (l < keepFrom) {
            t.levels.emplace_back();
            continue;
        }
        std::vector<E> level(static_cast<size_t>(count));
        const std::vector<E>* below = l == keepFrom ? nullptr : &t.levels.back();
        auto entries = [&](int64_t from, int64_t to) {
            for (int64_t k = from; k < to; ++k)
                level[k] = below ? merge((*below)[2 * k], (*below)[2 * k + 1])
                                 : entryFromOrbit<E>(o, withC, single, merge, l, k);
        };
        // The first level kept costs the merges of all the levels below.
        const int64_t chunk = below ? kChunk : std::max<int64_t>(1, kChunk >> (l - 1));
        if (count <= chunk) {
            entries(0, count);
        } else {
            parallelRows(0, static_cast<int32_t>((count + chunk - 1) / chunk), [&](int32_t c, int32_t) -> uint64_t {
                entries(c * chunk, std::min<int64_t>(count, (c + 1) * chunk));
                return 0;
            });
        }
        t.levels.push_back(std::move(level));
    }
}

// The shortest skips start at 1 + k 2^kMinSkipLevel (see findSkip in deep_steps.h). A radius
// below 2^-511 (beside a pass close to 0) keeps kSquareFloor, not its square's lost bits: the lanes
// then leave it to the scalar steps' own test, as for a delta whose square is as small.
void lanePoints(const Orbit& o, const BlaTable<BlaDouble>& t, std::vector<LanePoint>& out) {
    out.resize(o.z.size());
    for (size_t m = 0; m < o.z.size(); ++m) out[m] = {o.z[m].re, o.z[m].im, 0.0, 0.0};
    if (t.levels.size() < size_t(kMinSkipLevel)) return;
    const std::vector<BlaDouble>& shortest = t.levels[kMinSkipLevel - 1];
    for (size_t k = 0; k < shortest.size(); ++k) {
        const double r = shortest[k].r;
        out[1 + (k << kMinSkipLevel)].skip2 = r > 0 ? std::max(2 * r * r, kSquareFloor) : 0.0;
    }
}

// Entries of all levels together come to fewer than the orbit's length; the double tables hold
// only the levels from kMinSkipLevel on, and the orbit again for the lanes. This is the peak too:
// the orbit is reserved whole at once, and no level below those kept is ever held whole.
size_t tablesPerIteration(bool extended) {
    return (extended ? sizeof(BlaExtended) : 0) + (sizeof(BlaDouble) >> (kMinSkipLevel - 1)) + sizeof(LanePoint);
}

// The key of the tables built for a frame of this scale (Julia's have no dc term).
TableKey keyFor(FractalMode mode, const FrameScale& s) {
    return TableKey{s.extended, mode == Mandelbrot ? s.dcMax : ExtReal{0, kZeroExp}, true};
}

// Entries the orbits of a reference to this request's limit hold.
size_t orbitEntries(const DeepRequest& r) {
    size_t orbits = r.mode == Julia ? 2 : 1;
    return orbits * (static_cast<size_t>(std::max(r.maxIter, 0)) + 1);
}

}  // namespace

FrameScale frameScale(const DeepRequest& r) {
    mpfr_t s;
    mpfr_init2(s, 64);
    mpfr_mul_si(s, r.coords.zoom.get(), r.width > 0 ? r.width : 1, MPFR_RNDN);
    mpfr_ui_div(s, 1, s, MPFR_RNDN);
    FrameScale f;
    f.pixel = extRealFromMpfr(s);
    mpfr_clear(s);
    double reach = std::hypot(r.width * 0.5 + 1, r.height * 0.5 + 1);
    f.dcMax = extRealMul(f.pixel, extRealMake(reach));
    f.extended = f.pixel.e < kDoubleDeltaFloor;
    return f;
}

void buildTables(const DeepReference& ref, const FrameScale& s, Tables& out) {
    bool withC = ref.mode == Mandelbrot;
    out.key = keyFor(ref.mode, s);
    ExtReal dcMax = out.key.dcMax;
    if (s.extended) {
        auto merge = [dcMax](const BlaExtended& x, const BlaExtended& y) { return mergeExtended(x, y, dcMax); };
        buildLevels<BlaExtended>(ref.centre, withC, singleExtended, merge, 1, out.centreExtended);
        if (!withC) buildLevels<BlaExtended>(ref.zero, withC, singleExtended, merge, 1, out.zeroExtended);
    }
    // The double tables serve an extended frame's pixels too, once their deltas are in range.
    auto merge = [](const BlaDouble& x, const BlaDouble& y) { return mergeDouble(x, y); };
    // Skips shorter than the shortest one taken would only serve to build the next level.
    buildLevels<BlaDouble>(ref.centre, withC, singleDouble, merge, kMinSkipLevel, out.centreDouble);
    if (!withC) buildLevels<BlaDouble>(ref.zero, withC, singleDouble, merge, kMinSkipLevel, out.zeroDouble);
    lanePoints(ref.centre, out.centreDouble, out.centreLanes);
    if (!withC) lanePoints(ref.zero, out.zeroDouble, out.zeroLanes);
    if (s.extended) {
        // An extended frame's steps from points near 0 are the extended loop's: an infinite
        // radius sends the lane there to the scalar steps.
        for (auto* l : {&out.centreLanes, &out.zeroLanes})
            for (LanePoint& p : *l)
                if (std::fabs(p.re) + std::fabs(p.im) < kSmallZ) p.skip2 = INFINITY;
    }
}

}  // namespace deep

using namespace deep;

long deepPrecisionBits(const BigFloat& zoom, int32_t width) {
    if (!mpfr_number_p(zoom.get()) || mpfr_sgn(zoom.get()) <= 0) return 64;
    mpfr_t t;
    mpfr_init2(t, 64);
    mpfr_mul_si(t, zoom.get(), width > 0 ? width : 1, MPFR_RNDN);
    mpfr_log2(t, t, MPFR_RNDU);
    mpfr_ceil(t, t);
    long depth = mpfr_get_si(t, MPFR_RNDU);
    mpfr_clear(t);
    return std::max(64L, depth + 64);
}

DeepRequest deepRequestFor(const ViewRecord& v) {
    DeepRequest r;
    r.mode = v.mode;
    r.coords = v.deep ? *v.deep
                      : deepFromParams(v.params, workingBits(v.width, BigFloat(v.params.zoom), v.params.centerX,
                                                             v.params.centerY));
    r.maxIter = v.params.maxIter;
    r.hue = v.params.hue;
    r.banding = v.banding;
    r.colouring = v.colouring;
    r.colourPeriod = v.colourPeriod;
    r.palette = v.palette;
    if (v.mode != Newton) {
        r.slopes = v.slopes;
        r.slopeAngle = v.slopeAngle;
    }
    r.width = v.width;
    r.height = v.height;
    r.bits = r.coords.centerX.bits();  // a view's precision holds here as in orbelin-render
    return r;
}

long requestBits(const DeepRequest& r) { return std::max(deepPrecisionBits(r.coords.zoom, r.width), r.bits); }

size_t deepReferenceEstimate(const DeepRequest& r) {
    if (r.mode == Newton) return newtonOrbitEstimate(r);
    return orbitEntries(r) * (kOrbitBytes + tablesPerIteration(frameScale(r).extended));
}

size_t deepFrameTablesEstimate(const DeepRequest& reference, const DeepRequest& frame) {
    if (frame.mode == Newton) return 0;
    const FrameScale fs = frameScale(frame);
    if (tablesServe(keyFor(reference.mode, frameScale(reference)), frame.mode, fs)) return 0;
    return orbitEntries(reference) * tablesPerIteration(fs.extended);
}

size_t deepReferenceBytes(const DeepReference& ref) {
    return (ref.centre.z.capacity() + ref.zero.z.capacity()) * sizeof(Cplx) +
           (ref.centre.small.capacity() + ref.zero.small.capacity()) * sizeof(ref.centre.small[0]) +
           (ref.centre.rim.capacity() + ref.zero.rim.capacity()) * sizeof(ref.centre.rim[0]) + ref.tables.bytes() +
           (ref.newton ? ref.newton->bytes() : 0);
}

int64_t deepReferenceLength(const DeepReference& ref) { return ref.newton ? ref.newton->steps() : ref.centre.last(); }

long deepReferenceBits(const DeepReference& ref) { return ref.bits; }

std::shared_ptr<const DeepReference> buildDeepReference(const DeepRequest& r, const DeepControl& c,
                                                        std::string& error) {
    if (r.mode != Julia && r.mode != Mandelbrot && r.mode != Newton) {
        error = "deep zoom covers the Julia, Mandelbrot and Newton fractals only";
        return nullptr;
    }
    if (!mpfr_number_p(r.coords.zoom.get()) || mpfr_sgn(r.coords.zoom.get()) <= 0 || r.width <= 0 || r.height <= 0) {
        error = "deep zoom needs a positive zoom and frame size";
        return nullptr;
    }
    // What the system has free and the process's limits leave, asked anew for each reference.
    const size_t need = deepReferenceEstimate(r) + c.besideBytes;
    const int64_t room = availableBytes(systemMemory());
    if (room >= 0 && need > static_cast<uint64_t>(room)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the reference orbit for iteration limit %d needs about %llu MiB, more than the %lld MiB of "
                      "memory available; lower the limit",
                      r.maxIter, static_cast<unsigned long long>(need >> 20), static_cast<long long>(room >> 20));
        error = text;
        return nullptr;
    }
    try {
        auto ref = std::make_shared<DeepReference>();
        ref->mode = r.mode;
        ref->bits = requestBits(r);
        ref->maxIter = std::max(r.maxIter, 0);
        long bits = ref->bits;
        if (r.mode == Newton) {
            ref->newton = buildNewtonOrbit(r, bits, c, error);
            if (!ref->newton) return nullptr;
            if (c.referenceDone) c.referenceDone->store(static_cast<uint64_t>(ref->maxIter));
            return ref;
        }
        BigFloat cx = r.coords.centerX.withBits(bits), cy = r.coords.centerY.withBits(bits);
        // Each orbit whole at once: growing by doubling would hold up to three times its length.
        const size_t length = static_cast<size_t>(ref->maxIter) + 1;
        ref->centre.z.reserve(length);
        if (r.mode == Julia) ref->zero.z.reserve(length);
        OrbitEnd end = OrbitEnd::Done;
        if (r.mode == Mandelbrot) {
            BigFloat zero(0.0, bits);
            int threads = OrbitStepper::threadsFor(bits, poolThreadsHere());
            end = computeOrbit(zero.get(), zero.get(), cx.get(), cy.get(), bits, ref->maxIter, c, 1, threads, ref->centre);
        } else {
            BigFloat kr = r.coords.cRe.withBits(bits), ki = r.coords.cIm.withBits(bits), zero(0.0, bits);
            // The two orbits are independent: one thread each.
            OrbitEnd endCentre = OrbitEnd::Done, endZero = OrbitEnd::Done;
            int threads = OrbitStepper::threadsFor(bits, poolThreadsHere() / 2);
            parallelRows(0, 2, [&](int32_t which, int32_t) -> uint64_t {
                if (which == 0)
                    endCentre = computeOrbit(cx.get(), cy.get(), kr.get(), ki.get(), bits, ref->maxIter, c, 2, threads,
                                             ref->centre);
                else
                    endZero = computeOrbit(zero.get(), zero.get(), kr.get(), ki.get(), bits, ref->maxIter, c, 2, threads,
                                           ref->zero);
                return 0;
            });
            end = endCentre != OrbitEnd::Done ? endCentre : endZero;
        }
        if (end == OrbitEnd::Cancelled) {
            error = "cancelled";
            return nullptr;
        }
        if (end == OrbitEnd::NoMemory) throw std::bad_alloc();
        ref->centre.z.shrink_to_fit();
        ref->zero.z.shrink_to_fit();
        if (c.useBla) buildTables(*ref, frameScale(r), ref->tables);
        if (c.referenceDone) c.referenceDone->store(static_cast<uint64_t>(ref->maxIter));
        return ref;
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the reference orbit; lower the iteration limit";
        return nullptr;
    }
}
