// The fast kernels: run-time choice of AVX2+FMA or SSE2 lanes, the row loop and the shared scalar steps.
#include "render/kernels_fast.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "render/colour.h"
#include "render/kernels.h"
#include "render/worker_pool.h"

#if defined(__x86_64__) || defined(__i386__)
#define ORBELIN_X86 1
#include <immintrin.h>
#endif

namespace {

FastKernelPath gRequested = FastKernelPath::Auto;

#if ORBELIN_X86

struct FastJob {
    FractalParams p;
    PixelMapping m;
    PaintRect r;
    int32_t banding;
};

double mapRe(const FastJob& job, int32_t x) { return std::fma(job.m.pixelScale, x - job.m.halfWidth, job.p.centerX); }
double mapIm(const FastJob& job, int32_t y) { return std::fma(job.m.pixelScale, y - job.m.halfHeight, job.p.centerY); }

// The plain step of z^2 + c from (zr, zi) after n steps, tested every step, up to the limit.
inline int32_t escapeSteps(double zr, double zi, double cr, double ci, int32_t n, int32_t maxIter, double& r2) {
    double zr2 = zr * zr;
    double zi2 = zi * zi;
    while (n < maxIter) {
        double nzr = (zr2 - zi2) + cr;
        zi = (zr + zr) * zi + ci;
        zr = nzr;
        zr2 = zr * zr;
        zi2 = zi * zi;
        ++n;
        if (zr2 + zi2 >= 4) break;
    }
    r2 = zr2 + zi2;
    return n;
}

// Deferred escape tests need |c|^2 below this (|c| < 1.974). Once a computed |z|^2 >= 4,
// |z| >= 2(1 - 2^-52), so the next |z| >= |z|^2 - |c| - rounding > 2.02, and every later step
// grows it further until it overflows to inf or NaN; both fail "r2 < 4" at the block end. So an
// orbit that escaped inside a block is still seen as escaped at the block's end.
constexpr double kSafeC2 = 3.9;

// The smallest double whose square root is at least 0.01; sqrt rounds correctly and monotonically,
// so sqrt(s2) >= 0.01 exactly when s2 >= this.
double newtonSettleSquare() {
    static const double kSquare = [] {
        double x = 0.01 * 0.01;
        while (std::sqrt(std::nextafter(x, 0.0)) >= 0.01) x = std::nextafter(x, 0.0);
        while (std::sqrt(x) < 0.01) x = std::nextafter(x, 1.0);
        return x;
    }();
    return kSquare;
}

constexpr double kAllOnes = std::bit_cast<double>(~uint64_t{0});

// Error bound of the fast colouring.
//
// vlogApprox: ln x = k ln2 + 2 atanh(s), s = (m - 1)/(m + 1), m in [0.707, 1.415), |s| <= 0.1716;
// m - 1 is exact (Sterbenz). The series cut after s^13 leaves a relative error below
// 0.1716^14 / 15 / (1 - s^2) < 1.4e-12 of ln m; roundings add under 20 units of 2^-53; for k != 0,
// |ln m| <= 0.347 <= |k ln2| / 2, so each part is at most twice the sum: below 3e-12 in all.
// vexpApprox: e^x = 2^k e^r, k = round(x / ln2), r = (x - k ln2hi) - k ln2lo with ln2hi of 32 bits,
// so k ln2hi is exact and so is the first difference (|x| <= 700); |r| <= 0.35; Taylor to r^10
// leaves 0.35^11 / 11! e^0.35 < 4e-13; roundings stay below 1e-15; 2^k is exact and normal.
// The library's log and exp are taken to be within the same kApproxRel (a few units of 2^-53 in
// practice), which leaves a margin of thousands of units.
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
// colourRow takes a simpler bound that is never smaller: with X = (|b| K2 + n + 1) / M, |e| <= X
// (1 + 4u) and |b| K2 / M <= X give dE <= A + B X, A = (1.01^2 (rho + u) + rho) K2 / M and
// B = rho + 4.001u; |t| + 1 <= (2 + e^e)(1 + u); so delta <= e^e (P + Q X) + R with
// P = 2.55 (1.01 A + rho) + 9.001u, Q = 2.5755 B and R = 18.002u. Both chains then lie within
// [t - delta, t + delta], and colourFromInterval accepts a colour only if that whole interval has
// it. The bound needs r2 > 1, so that a > 0 (a is at least about 2^-52, and a K1 stays normal: just
// above 1, vlogApprox takes k = 0 and m - 1 exactly, so its error stays relative however small a
// is), a finite r2, |e| <= 700 and maxIter >= 1; colourRow maps r2 below 1 (or NaN) to the
// library's result directly, and every other pixel goes to escapeColor itself.
constexpr double kApproxRel = 1e-11;
constexpr double kUnit = 0x1p-52;
constexpr double kFastMinR2 = 0x1.0000000000001p0;  // the double after 1
constexpr double kLn2Hi = 0x1.62e42feep-1;
constexpr double kLn2Lo = 0.6931471805599453094172321 - 0x1.62e42feep-1;

#define LANE_TARGET __attribute__((target("avx2,fma")))
namespace avx2 {
using V = __m256d;
constexpr int kW = 4;
alignas(32) constexpr double kLaneIndex[kW] = {0, 1, 2, 3};
constexpr int kEscapeVectors = 5;
constexpr int kNewtonVectors = 3;
LANE_TARGET inline V vset1(double v) { return _mm256_set1_pd(v); }
LANE_TARGET inline V vload(const double* p) { return _mm256_load_pd(p); }
LANE_TARGET inline V vloadu(const double* p) { return _mm256_loadu_pd(p); }
LANE_TARGET inline V vloadInt32(const int32_t* p) {
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
LANE_TARGET inline void vstore(double* p, V v) { _mm256_store_pd(p, v); }
LANE_TARGET inline void vstoreu(double* p, V v) { _mm256_storeu_pd(p, v); }
LANE_TARGET inline V vmadd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
// The real parts of the pixels x (whole numbers) of lanes in mask m below end, as mapRe gives them.
LANE_TARGET inline V vmapRe(const FastJob& job, V x, uint32_t, double) {
    return _mm256_fmadd_pd(_mm256_set1_pd(job.m.pixelScale), _mm256_sub_pd(x, _mm256_set1_pd(job.m.halfWidth)),
                           _mm256_set1_pd(job.p.centerX));
}
LANE_TARGET inline V vadd(V a, V b) { return _mm256_add_pd(a, b); }
LANE_TARGET inline V vsub(V a, V b) { return _mm256_sub_pd(a, b); }
LANE_TARGET inline V vmul(V a, V b) { return _mm256_mul_pd(a, b); }
LANE_TARGET inline V vdiv(V a, V b) { return _mm256_div_pd(a, b); }
LANE_TARGET inline V vand(V a, V b) { return _mm256_and_pd(a, b); }
LANE_TARGET inline V vor(V a, V b) { return _mm256_or_pd(a, b); }
LANE_TARGET inline V vandnot(V a, V b) { return _mm256_andnot_pd(a, b); }
LANE_TARGET inline V vblend(V a, V b, V mask) { return _mm256_blendv_pd(a, b, mask); }
LANE_TARGET inline int vmask(V m) { return _mm256_movemask_pd(m); }
LANE_TARGET inline V vcmpNlt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NLT_UQ); }
LANE_TARGET inline V vcmpNge(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NGE_UQ); }
LANE_TARGET inline V vcmpEqU(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_EQ_UQ); }
LANE_TARGET inline V vcmpGe(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
LANE_TARGET inline V vcmpGt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
LANE_TARGET inline V vcmpLe(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
LANE_TARGET inline V vcmpLt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
LANE_TARGET inline V vmin(V a, V b) { return _mm256_min_pd(a, b); }
LANE_TARGET inline V vmax(V a, V b) { return _mm256_max_pd(a, b); }
// All-ones where the fraction bits are zero (a power of two, for positive normal values).
LANE_TARGET inline V vmantissaZero(V x) {
    __m256i f = _mm256_and_si256(_mm256_castpd_si256(x), _mm256_set1_epi64x(0x000FFFFFFFFFFFFF));
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(f, _mm256_setzero_si256()));
}
// 64-bit integer lanes, for counting compare results.
using VI = __m256i;
LANE_TARGET inline VI viZero() { return _mm256_setzero_si256(); }
LANE_TARGET inline VI viSet1(int64_t v) { return _mm256_set1_epi64x(v); }
LANE_TARGET inline VI viAdd(VI a, VI b) { return _mm256_add_epi64(a, b); }
LANE_TARGET inline VI viFromMask(V m) { return _mm256_castpd_si256(m); }
// Small integers (|v| < 2^31) to doubles.
LANE_TARGET inline V viToDouble(VI v) {
    __m256i lo = _mm256_permutevar8x32_epi32(v, _mm256_set_epi32(7, 5, 3, 1, 6, 4, 2, 0));
    return _mm256_cvtepi32_pd(_mm256_castsi256_si128(lo));
}
// All-ones in the lanes whose bit is set in bits.
LANE_TARGET inline V vlaneMask(uint32_t bits) {
    __m256i b = _mm256_set1_epi64x(bits);
    __m256i sel = _mm256_set_epi64x(8, 4, 2, 1);
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(b, sel), sel));
}
LANE_TARGET inline V vabs(V a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
LANE_TARGET inline V vbitsEq(V a, V b) {
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_castpd_si256(a), _mm256_castpd_si256(b)));
}
// x = 2^k m with m in [0x1.6a09e667f3bcdp-1, twice that), about [sqrt(1/2), sqrt(2)), for positive
// normal x: the bits of x less those of the lower end hold k above the 52 fraction bits (2^63 added
// so that a logical shift gives k + 2048).
LANE_TARGET inline void vsplitHalfOctaves(V x, V& k, V& m) {
    const int64_t low = 0x3fe6a09e667f3bcd;
    __m256i d = _mm256_add_epi64(_mm256_castpd_si256(x), _mm256_set1_epi64x(static_cast<int64_t>(0x8000000000000000ull - 0x3fe6a09e667f3bcdull)));
    __m256i e = _mm256_or_si256(_mm256_srli_epi64(d, 52), _mm256_set1_epi64x(0x4330000000000000));
    k = _mm256_sub_pd(_mm256_castsi256_pd(e), _mm256_set1_pd(0x1p52 + 2048));
    m = _mm256_castsi256_pd(
        _mm256_add_epi64(_mm256_and_si256(d, _mm256_set1_epi64x(0x000FFFFFFFFFFFFF)), _mm256_set1_epi64x(low)));
}
LANE_TARGET inline V vroundInt(V x) {
    V magic = _mm256_set1_pd(0x1.8p52);
    return _mm256_sub_pd(_mm256_add_pd(x, magic), magic);
}
LANE_TARGET inline V vscale2(V p, V k) {
    __m256i bits = _mm256_castpd_si256(_mm256_add_pd(k, _mm256_set1_pd(0x1p52 + 1023)));
    return _mm256_mul_pd(p, _mm256_castsi256_pd(_mm256_slli_epi64(bits, 52)));
}

// The palette's channels as doubles, one row a segment: each channel's value and the step to the
// next entry (red, green, blue), so that four lanes' rows load whole and transpose.
struct alignas(64) SegmentRow {
    double v[8];  // base r, step r, base g, step g, base b, step b, 0, 0
};
struct ChannelTables {
    SegmentRow row[32];
};
const ChannelTables kChannels = [] {
    ChannelTables t{};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 32; ++i) {
            int shift = 16 - 8 * c;
            int l = static_cast<int>((kPalette[i] >> shift) & 0xFF);
            int h = i < 31 ? static_cast<int>((kPalette[i + 1] >> shift) & 0xFF) : l;
            t.row[i].v[2 * c] = l;
            t.row[i].v[2 * c + 1] = h - l;
        }
    return t;
}();

// The base and step of every channel for the segments i (each in 0..31) of four lanes.
LANE_TARGET inline void segmentChannels(__m128i i, __m256d* base, __m256d* step) {
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
    __m256d lo[4], hi[4];
    for (int l = 0; l < 4; ++l) {
        lo[l] = _mm256_load_pd(kChannels.row[at[l]].v);
        hi[l] = _mm256_load_pd(kChannels.row[at[l]].v + 4);
    }
    __m256d t0 = _mm256_unpacklo_pd(lo[0], lo[1]), t1 = _mm256_unpackhi_pd(lo[0], lo[1]);
    __m256d t2 = _mm256_unpacklo_pd(lo[2], lo[3]), t3 = _mm256_unpackhi_pd(lo[2], lo[3]);
    base[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    step[0] = _mm256_permute2f128_pd(t1, t3, 0x20);
    base[1] = _mm256_permute2f128_pd(t0, t2, 0x31);
    step[1] = _mm256_permute2f128_pd(t1, t3, 0x31);
    __m256d u0 = _mm256_unpacklo_pd(hi[0], hi[1]), u1 = _mm256_unpackhi_pd(hi[0], hi[1]);
    __m256d u2 = _mm256_unpacklo_pd(hi[2], hi[3]), u3 = _mm256_unpackhi_pd(hi[2], hi[3]);
    base[2] = _mm256_permute2f128_pd(u0, u2, 0x20);
    step[2] = _mm256_permute2f128_pd(u1, u3, 0x20);
}

constexpr bool kVectorTail = true;

// 16 packed colours to 48 bytes blue, green, red; writes 4 bytes more (see colourRow).
constexpr int kStoreColours = 16;
LANE_TARGET inline void storePixels(uint8_t* out, const uint32_t* colours) {
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    for (int k = 0; k < 4; ++k) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + 4 * k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12 * k), _mm_shuffle_epi8(c, pack));
    }
}

// escapeColor from step 6 on for the lanes of t, up to the palette: trunc(s), whether u wrapped,
// p = min(u, 1) x 31 (0 where u is not >= 0) and its segment i, by the same operations.
struct TailPos {
    __m256d whole, wrapped, nonNegative, p;
    __m128i i;
};
LANE_TARGET inline TailPos tailPos(__m256d t, __m256d hue, int32_t banding) {
    if (banding) t = _mm256_mul_pd(_mm256_floor_pd(_mm256_mul_pd(t, _mm256_set1_pd(16.0))), _mm256_set1_pd(0.0625));
    __m256d s = _mm256_fmadd_pd(hue, _mm256_set1_pd(0.002777777777777778), t);
    TailPos r;
    r.whole = _mm256_round_pd(s, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    __m256d u = _mm256_sub_pd(s, r.whole);
    r.wrapped = _mm256_cmp_pd(u, _mm256_setzero_pd(), _CMP_LT_OQ);
    u = _mm256_blendv_pd(u, _mm256_add_pd(u, _mm256_set1_pd(1.0)), r.wrapped);
    r.nonNegative = _mm256_cmp_pd(u, _mm256_setzero_pd(), _CMP_GE_OQ);
    // min(u, 1) as std::min takes it for an ordered u.
    r.p = _mm256_and_pd(_mm256_mul_pd(_mm256_min_pd(u, _mm256_set1_pd(1.0)), _mm256_set1_pd(31.0)), r.nonNegative);
    r.i = _mm256_cvttpd_epi32(r.p);
    return r;
}

// Lanes (as mask bits, vector g at bit 4g) where both ends lo and hi give the same trunc(s), wrap,
// segment and channels (then every t between gives that colour, see colourFromInterval); the
// colours of lo go to out. The G vectors go through each stage together: one vector's chain is
// long and dependent, several overlap.
template <int G>
LANE_TARGET inline uint32_t tailsAgree(const __m256d* lo, const __m256d* hi, double hue, int32_t banding, uint32_t* out) {
    const __m256d vh = _mm256_set1_pd(hue);
    const __m256d half = _mm256_set1_pd(0.5);
    TailPos a[G], b[G];
    __m256d ok[G], seg[G], fa[G], fb[G];
    __m128i colour[G];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
        a[g] = tailPos(lo[g], vh, banding);
        b[g] = tailPos(hi[g], vh, banding);
    }
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
        __m256d k = _mm256_and_pd(_mm256_cmp_pd(a[g].whole, b[g].whole, _CMP_EQ_OQ),
                                  _mm256_cmp_pd(a[g].wrapped, b[g].wrapped, _CMP_EQ_UQ));
        k = _mm256_and_pd(k, _mm256_and_pd(a[g].nonNegative, b[g].nonNegative));
        k = _mm256_and_pd(k, _mm256_cmp_pd(lo[g], hi[g], _CMP_LE_OQ));
        seg[g] = _mm256_cvtepi32_pd(a[g].i);
        ok[g] = _mm256_and_pd(k, _mm256_cmp_pd(seg[g], _mm256_cvtepi32_pd(b[g].i), _CMP_EQ_OQ));
        fa[g] = _mm256_sub_pd(a[g].p, seg[g]);
        fb[g] = _mm256_sub_pd(b[g].p, seg[g]);
        colour[g] = _mm_setzero_si128();
    }
    __m256d bases[G][3], steps[G][3];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) segmentChannels(a[g].i, bases[g], steps[g]);
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g) {
            __m256d base = bases[g][c];
            __m256d step = steps[g][c];
            __m256d va = _mm256_round_pd(_mm256_fmadd_pd(fa[g], step, half), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            __m256d vb = _mm256_round_pd(_mm256_fmadd_pd(fb[g], step, half), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            ok[g] = _mm256_and_pd(ok[g], _mm256_cmp_pd(va, vb, _CMP_EQ_OQ));
            __m128i vi = _mm256_cvttpd_epi32(_mm256_add_pd(base, va));
            colour[g] = _mm_or_si128(colour[g], _mm_sll_epi32(vi, _mm_cvtsi32_si128(16 - 8 * c)));
        }
    }
    uint32_t agree = 0;
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
        __m128i top = _mm_cmpeq_epi32(a[g].i, _mm_set1_epi32(31));
        __m128i col = _mm_or_si128(_mm_and_si128(top, _mm_set1_epi32(0xFF0000)), _mm_andnot_si128(top, colour[g]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * g), col);
        agree |= static_cast<uint32_t>(_mm256_movemask_pd(ok[g])) << (4 * g);
    }
    return agree;
}
#include "render/kernels_fast_lanes.h"
}  // namespace avx2
#undef LANE_TARGET

#define LANE_TARGET
namespace sse2 {
using V = __m128d;
constexpr int kW = 2;
alignas(16) constexpr double kLaneIndex[kW] = {0, 1};
constexpr int kEscapeVectors = 4;
constexpr int kNewtonVectors = 3;
inline V vset1(double v) { return _mm_set1_pd(v); }
inline V vload(const double* p) { return _mm_load_pd(p); }
inline V vloadu(const double* p) { return _mm_loadu_pd(p); }
inline V vloadInt32(const int32_t* p) { return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
inline void vstore(double* p, V v) { _mm_store_pd(p, v); }
inline void vstoreu(double* p, V v) { _mm_storeu_pd(p, v); }
inline V vmadd(V a, V b, V c) { return _mm_add_pd(_mm_mul_pd(a, b), c); }
inline V vadd(V a, V b) { return _mm_add_pd(a, b); }
inline V vsub(V a, V b) { return _mm_sub_pd(a, b); }
inline V vmul(V a, V b) { return _mm_mul_pd(a, b); }
inline V vdiv(V a, V b) { return _mm_div_pd(a, b); }
inline V vand(V a, V b) { return _mm_and_pd(a, b); }
inline V vor(V a, V b) { return _mm_or_pd(a, b); }
inline V vandnot(V a, V b) { return _mm_andnot_pd(a, b); }
inline V vblend(V a, V b, V mask) { return _mm_or_pd(_mm_and_pd(mask, b), _mm_andnot_pd(mask, a)); }
inline int vmask(V m) { return _mm_movemask_pd(m); }
inline V vcmpNlt(V a, V b) { return _mm_cmpnlt_pd(a, b); }
inline V vcmpNge(V a, V b) { return _mm_cmpnge_pd(a, b); }
inline V vcmpEqU(V a, V b) { return _mm_or_pd(_mm_cmpeq_pd(a, b), _mm_cmpunord_pd(a, b)); }
inline V vcmpGe(V a, V b) { return _mm_cmpge_pd(a, b); }
inline V vcmpGt(V a, V b) { return _mm_cmpgt_pd(a, b); }
inline V vcmpLe(V a, V b) { return _mm_cmple_pd(a, b); }
inline V vcmpLt(V a, V b) { return _mm_cmplt_pd(a, b); }
inline V vmin(V a, V b) { return _mm_min_pd(a, b); }
inline V vmax(V a, V b) { return _mm_max_pd(a, b); }
inline V vmantissaZero(V x) {
    __m128i f = _mm_and_si128(_mm_castpd_si128(x), _mm_set1_epi64x(0x000FFFFFFFFFFFFF));
    __m128i e = _mm_cmpeq_epi32(f, _mm_setzero_si128());
    return _mm_castsi128_pd(_mm_and_si128(e, _mm_shuffle_epi32(e, _MM_SHUFFLE(2, 3, 0, 1))));
}
using VI = __m128i;
inline VI viZero() { return _mm_setzero_si128(); }
inline VI viSet1(int64_t v) { return _mm_set1_epi64x(v); }
inline VI viAdd(VI a, VI b) { return _mm_add_epi64(a, b); }
inline VI viFromMask(V m) { return _mm_castpd_si128(m); }
inline V viToDouble(VI v) { return _mm_cvtepi32_pd(_mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0))); }
inline V vlaneMask(uint32_t bits) {
    return _mm_castsi128_pd(_mm_set_epi64x(bits & 2 ? -1 : 0, bits & 1 ? -1 : 0));
}
inline V vabs(V a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
inline V vbitsEq(V a, V b) {
    __m128i e = _mm_cmpeq_epi32(_mm_castpd_si128(a), _mm_castpd_si128(b));
    return _mm_castsi128_pd(_mm_and_si128(e, _mm_shuffle_epi32(e, _MM_SHUFFLE(2, 3, 0, 1))));
}
inline void vsplitHalfOctaves(V x, V& k, V& m) {
    const int64_t low = 0x3fe6a09e667f3bcd;
    __m128i d = _mm_add_epi64(_mm_castpd_si128(x), _mm_set1_epi64x(static_cast<int64_t>(0x8000000000000000ull - 0x3fe6a09e667f3bcdull)));
    __m128i e = _mm_or_si128(_mm_srli_epi64(d, 52), _mm_set1_epi64x(0x4330000000000000));
    k = _mm_sub_pd(_mm_castsi128_pd(e), _mm_set1_pd(0x1p52 + 2048));
    m = _mm_castsi128_pd(_mm_add_epi64(_mm_and_si128(d, _mm_set1_epi64x(0x000FFFFFFFFFFFFF)), _mm_set1_epi64x(low)));
}
inline V vroundInt(V x) {
    V magic = _mm_set1_pd(0x1.8p52);
    return _mm_sub_pd(_mm_add_pd(x, magic), magic);
}
inline V vscale2(V p, V k) {
    __m128i bits = _mm_castpd_si128(_mm_add_pd(k, _mm_set1_pd(0x1p52 + 1023)));
    return _mm_mul_pd(p, _mm_castsi128_pd(_mm_slli_epi64(bits, 52)));
}
// No vector tail: colourRow checks the lanes one at a time (tailsAgreeByLane).
constexpr bool kVectorTail = false;
// std::fma is a library call here: only the lanes that take a pixel are mapped.
inline V vmapRe(const FastJob& job, V x, uint32_t m, double end) {
    alignas(16) double xs[2], re[2];
    _mm_store_pd(xs, x);
    for (int l = 0; l < 2; ++l) re[l] = (m >> l & 1) && xs[l] < end ? mapRe(job, static_cast<int32_t>(xs[l])) : 0.0;
    return _mm_load_pd(re);
}
template <int G>
inline uint32_t tailsAgree(const V*, const V*, double, int32_t, uint32_t*) { return 0; }
// 8 packed colours to 24 bytes (and 1 more, see colourRow), four bytes at a time.
constexpr int kStoreColours = 8;
inline void storePixels(uint8_t* out, const uint32_t* colours) {
    for (int l = 0; l < 8; ++l) std::memcpy(out + 3 * l, colours + l, 4);
}
#include "render/kernels_fast_lanes.h"
}  // namespace sse2
#undef LANE_TARGET

constexpr size_t kMaxColourPad = static_cast<size_t>(avx2::kColourPad > sse2::kColourPad ? avx2::kColourPad : sse2::kColourPad);

using IterateFn = uint64_t (*)(const FastJob&, int32_t, int32_t*, double*);
using ColourFn = void (*)(const FastJob&, const int32_t*, const double*, int32_t, uint8_t*);

// With no step allowed every pixel keeps its start: n = 0 and the start |z|^2.
uint64_t startRow(const FastJob& job, int32_t y, int32_t* nOut, double* r2Out, FractalMode mode) {
    double im = mapIm(job, y);
    for (int32_t x = job.r.left; x < job.r.right; ++x) {
        double re = mapRe(job, x);
        nOut[x - job.r.left] = 0;
        r2Out[x - job.r.left] = mode == Mandelbrot ? 0.0 : re * re + im * im;
    }
    return 0;
}

bool cpuHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

FastKernelPath resolvePath(FastKernelPath wanted) {
    static const bool kAvx2 = cpuHasAvx2();
    if (wanted == FastKernelPath::Auto) wanted = kAvx2 ? FastKernelPath::Avx2 : FastKernelPath::Sse2;
    if (wanted == FastKernelPath::Avx2 && !kAvx2) wanted = FastKernelPath::Sse2;
    return wanted;
}

template <class Lanes>
void pickRowFns(FractalMode mode, const FractalParams& p, IterateFn& iterate, ColourFn& colour) {
    colour = Lanes::colour;
    // Longer blocks test less often but waste more steps after an escape: they pay where orbits
    // are long, which a high limit suggests.
    const bool longBlocks = p.maxIter >= 2048;
    if (mode == Newton) iterate = Lanes::newton;
    else if (mode == Mandelbrot) iterate = longBlocks ? Lanes::mandelbrotLong : Lanes::mandelbrot;
    else if (p.cRe * p.cRe + p.cIm * p.cIm < kSafeC2) iterate = longBlocks ? Lanes::juliaDeferredLong : Lanes::juliaDeferred;
    else iterate = Lanes::juliaEveryStep;
}

struct Avx2Lanes {
    static constexpr IterateFn newton = avx2::newtonRow;
    static constexpr IterateFn mandelbrot = avx2::escapeRow<8, false>;
    static constexpr IterateFn mandelbrotLong = avx2::escapeRow<16, false>;
    static constexpr IterateFn juliaDeferred = avx2::escapeRow<8, true>;
    static constexpr IterateFn juliaDeferredLong = avx2::escapeRow<16, true>;
    static constexpr IterateFn juliaEveryStep = avx2::escapeRow<1, true>;
    static constexpr ColourFn colour = avx2::colourRow;
};

struct Sse2Lanes {
    static constexpr IterateFn newton = sse2::newtonRow;
    static constexpr IterateFn mandelbrot = sse2::escapeRow<8, false>;
    static constexpr IterateFn mandelbrotLong = sse2::escapeRow<16, false>;
    static constexpr IterateFn juliaDeferred = sse2::escapeRow<8, true>;
    static constexpr IterateFn juliaDeferredLong = sse2::escapeRow<16, true>;
    static constexpr IterateFn juliaEveryStep = sse2::escapeRow<1, true>;
    static constexpr ColourFn colour = sse2::colourRow;
};

// Mirror images. z and -z have the same square, so a Julia start point and its negative have
// the same orbit from the first step on; a conjugate c (Mandelbrot, or Julia with a real c) or a
// conjugate start point (Newton: z^3 - 1 has real coefficients) gives the conjugate orbit, with
// every product, sum and quotient rounded to its mirror image (round to nearest is symmetric).
// A zero's sign may come out differently on the way, but no operation here turns that into a
// different non-zero value or test result, and |z|^2 squares it away: both pixels get the same
// step count and |z|^2 from the plain loop, hence the same colour. The mapping is odd about the
// frame's middle when the centre is 0, so pixel x mirrors to twoX - x and row y to twoY - y.
struct Mirror {
    bool point = false;  // (x, y) shows what (twoX - x, twoY - y) shows
    bool rows = false;   // (x, y) shows what (x, twoY - y) shows
    int32_t twoX = 0, twoY = 0;
};

bool twiceWhole(double half, int32_t& twice) {
    double t = 2 * half;
    if (!(std::fabs(t) < 1e9) || t != std::nearbyint(t)) return false;
    twice = static_cast<int32_t>(t);
    return true;
}

Mirror mirrorOf(FractalMode mode, const FractalParams& p, const PixelMapping& m) {
    Mirror mm;
    if (!(p.centerY == 0) || !twiceWhole(m.halfHeight, mm.twoY)) return mm;
    if (mode != Julia) mm.rows = true;
    else if (p.centerX == 0 && twiceWhole(m.halfWidth, mm.twoX)) mm.point = true;
    else mm.rows = p.cIm == 0;
    return mm;
}

uint64_t renderLanes(FastKernelPath path, FractalMode mode, const FractalParams& p, const PixelMapping& m,
                     const PaintRect& r, FrameBuffer& fb, int32_t banding) {
    FastJob job{p, m, r, banding};
    IterateFn iterate = nullptr;
    ColourFn colour = nullptr;
    if (path == FastKernelPath::Avx2) pickRowFns<Avx2Lanes>(mode, p, iterate, colour);
    else pickRowFns<Sse2Lanes>(mode, p, iterate, colour);
    const bool noSteps = p.maxIter <= 0;
    const bool zeroTail = mode != Newton;
    const int32_t count = r.right - r.left;
    const Mirror mirror = mirrorOf(mode, p, m);
    // One scratch row a pool slot, padded for colourRow, which may read a little past the row.
    const size_t scratch = static_cast<size_t>(count) + kMaxColourPad;
    std::vector<std::vector<int32_t>> nOfSlot(static_cast<size_t>(poolSlots()));
    std::vector<std::vector<double>> r2OfSlot(nOfSlot.size());
    return parallelRows(r.top, r.bottom, [&](int32_t y, int32_t slot) -> uint64_t {
        std::vector<int32_t>& n = nOfSlot[static_cast<size_t>(slot)];
        std::vector<double>& r2 = r2OfSlot[static_cast<size_t>(slot)];
        if (n.empty()) {
            n.assign(scratch, 0);
            r2.assign(scratch, 0.0);
        }
        uint64_t steps = 0;
        // Pixels a to b of row y, through the lanes and the colouring; n and r2 keep their values.
        auto part = [&](int32_t y, int32_t a, int32_t b) -> uint64_t {
            FastJob pj = job;
            pj.r.left = a;
            pj.r.right = b;
            uint64_t s = noSteps ? startRow(pj, y, n.data(), r2.data(), mode) : iterate(pj, y, n.data(), r2.data());
            colour(pj, n.data(), r2.data(), b - a, frameRow(fb, y) + 3 * static_cast<size_t>(a));
            return s;
        };
        auto clearTail = [&](int32_t y) {
            if (!zeroTail) return;
            size_t used = 3 * static_cast<size_t>(fb.width);
            std::memset(frameRow(fb, y) + used, 0, static_cast<size_t>(fb.stride) - used);
        };
        {
            const int64_t twin = mirror.point || mirror.rows ? int64_t{mirror.twoY} - y : y;
            const bool paired = twin != y && twin >= r.top && twin < r.bottom;
            // The lower row of a pair is done with the upper one.
            if (paired && twin < y) return steps;
            const uint64_t rowSteps = part(y, r.left, r.right);
            steps += rowSteps;
            clearTail(y);
            if (!paired) return steps;
            const int32_t ty = static_cast<int32_t>(twin);
            const uint8_t* src = frameRow(fb, y);
            uint8_t* dst = frameRow(fb, ty);
            if (mirror.rows) {
                std::memcpy(dst + 3 * static_cast<size_t>(r.left), src + 3 * static_cast<size_t>(r.left),
                            3 * static_cast<size_t>(count));
                steps += rowSteps;
            } else {
                // Twin pixels [lo, hi) mirror pixels of this row; the rest are computed.
                const int64_t two = mirror.twoX;
                int64_t lo = std::max<int64_t>(r.left, two - r.right + 1);
                int64_t hi = std::min<int64_t>(r.right, two - r.left + 1);
                if (lo >= hi) lo = hi = r.right;
                for (int64_t x = lo; x < hi; ++x) {
                    const int64_t from = two - x;
                    std::memcpy(dst + 3 * x, src + 3 * from, 3);
                    steps += static_cast<uint64_t>(n[static_cast<size_t>(from - r.left)]);
                }
                if (r.left < lo) steps += part(ty, r.left, static_cast<int32_t>(lo));
                if (hi < r.right) steps += part(ty, static_cast<int32_t>(hi), r.right);
            }
            clearTail(ty);
        }
        return steps;
    });
}

#endif  // ORBELIN_X86

}  // namespace

void setFastKernelPath(FastKernelPath path) { gRequested = path; }

FastKernelPath activeFastKernelPath() {
#if ORBELIN_X86
    if (gRequested == FastKernelPath::Scalar) return FastKernelPath::Scalar;
    return resolvePath(gRequested);
#else
    return FastKernelPath::Scalar;
#endif
}

const char* fastKernelPathName(FastKernelPath path) {
    switch (path) {
    case FastKernelPath::Avx2: return "avx2";
    case FastKernelPath::Sse2: return "sse2";
    case FastKernelPath::Scalar: return "scalar";
    default: return "auto";
    }
}

void colourEscapesFast(const int32_t* n, const double* r2, int32_t count, int32_t maxIter, double hue,
                       int32_t banding, uint8_t* out) {
    FastKernelPath path = activeFastKernelPath();
#if ORBELIN_X86
    if (path != FastKernelPath::Scalar) {
        FastJob job{};
        job.p.maxIter = maxIter;
        job.p.hue = hue;
        job.banding = banding;
        std::vector<int32_t> pn(n, n + count);
        std::vector<double> pr2(r2, r2 + count);
        pn.resize(static_cast<size_t>(count) + kMaxColourPad, 0);
        pr2.resize(static_cast<size_t>(count) + kMaxColourPad, 0.0);
        if (path == FastKernelPath::Avx2) avx2::colourRow(job, pn.data(), pr2.data(), count, out);
        else sse2::colourRow(job, pn.data(), pr2.data(), count, out);
        return;
    }
#endif
    for (int32_t i = 0; i < count; ++i) putPixel(out + 3 * static_cast<size_t>(i), escapeColor(n[i], r2[i], maxIter, hue, banding));
}

uint64_t renderFast(FractalMode mode, const FractalParams& p, const PixelMapping& m, const PaintRect& r,
                    FrameBuffer& fb, int32_t banding) {
    FastKernelPath path = activeFastKernelPath();
#if ORBELIN_X86
    if (path != FastKernelPath::Scalar) return renderLanes(path, mode, p, m, r, fb, banding);
#endif
    return renderPlain(mode, p, m, r, fb, banding);
}
