// The AVX2 and FMA vector layer of the fast kernels: four lanes. Only the functions carry the
// instruction set (LANE_TARGET), not the file: its tables are built at start-up on any processor.
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "render/colour.h"
#include "render/kernels_fast_common.h"

#define LANE_NAMESPACE avx2
#define LANE_TARGET __attribute__((target("avx2,fma")))

namespace fast::avx2 {
namespace {

using V = __m256d;
constexpr int kW = 4;
constexpr int kEscapeVectors = 5;
constexpr int kEscapeVectorsFused = 6;  // with the fused step: fewer operations a step, more chains
constexpr int kEscapeVectorsDerivative = 3;  // z and d: four registers a vector
constexpr int kNewtonVectors = 3;
LANE_TARGET inline V vset1(double v) { return _mm256_set1_pd(v); }
LANE_TARGET inline V vload(const double* p) { return _mm256_load_pd(p); }
LANE_TARGET inline V vloadu(const double* p) { return _mm256_loadu_pd(p); }
LANE_TARGET inline V vloadInt32(const int32_t* p) {
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
LANE_TARGET inline void vstore(double* p, V v) { _mm256_store_pd(p, v); }
LANE_TARGET inline V vmadd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
constexpr bool kFusedMadd = true;
// The real parts of the pixels x (whole numbers) of lanes in mask m below end, as pixelRe gives them.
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
LANE_TARGET inline V vcmpLe(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
LANE_TARGET inline V vcmpLt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
LANE_TARGET inline V vmin(V a, V b) { return _mm256_min_pd(a, b); }
// All-ones where the fraction bits are zero (a power of two, for positive normal values).
LANE_TARGET inline V vmantissaZero(V x) {
    __m256i f = _mm256_and_si256(_mm256_castpd_si256(x), _mm256_set1_epi64x(0x000FFFFFFFFFFFFF));
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(f, _mm256_setzero_si256()));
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
LANE_TARGET inline V vtrunc(V x) { return _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
LANE_TARGET inline V vroundInt(V x) { return _mm256_round_pd(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
LANE_TARGET inline V vscale2(V p, V k) {
    __m256i bits = _mm256_castpd_si256(_mm256_add_pd(k, _mm256_set1_pd(0x1p52 + 1023)));
    return _mm256_mul_pd(p, _mm256_castsi256_pd(_mm256_slli_epi64(bits, 52)));
}

// The palette as doubles, one row a segment: each channel's step to the next entry (red, green,
// blue) and the entry's packed colour, so that four lanes' rows load whole and transpose. The last
// segment steps by 0, so that its colour is the entry itself, as paletteColorInSegment gives it.
struct alignas(32) SegmentRow {
    double v[4];  // step r, step g, step b, packed colour
};
struct ChannelTables {
    SegmentRow row[32];
};
const ChannelTables kChannels = [] {
    ChannelTables t{};
    for (int i = 0; i < 32; ++i) {
        for (int c = 0; c < 3; ++c) {
            int shift = 16 - 8 * c;
            int l = static_cast<int>((kPalette[i] >> shift) & 0xFF);
            int h = i < 31 ? static_cast<int>((kPalette[i + 1] >> shift) & 0xFF) : l;
            t.row[i].v[c] = h - l;
        }
        t.row[i].v[3] = i < 31 ? kPalette[i] : 0xFF0000;  // paletteColorInSegment's top
    }
    return t;
}();

// The step of every channel and the packed colour for the segments i (each in 0..31) of four lanes.
LANE_TARGET inline void segmentChannels(__m128i i, __m256d* step, __m128i& base) {
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
    __m256d r[4];
    for (int l = 0; l < 4; ++l) r[l] = _mm256_load_pd(kChannels.row[at[l]].v);
    __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
    __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
    step[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    step[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    step[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    base = _mm256_cvttpd_epi32(_mm256_permute2f128_pd(t1, t3, 0x31));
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

// ringColour (colour.h) for the lanes of t, up to the palette: trunc(s), whether u wrapped,
// p = min(u, 1) x 31 (0 where u is not >= 0) and its segment i, by the same operations.
struct TailPos {
    __m256d whole, wrapped, nonNegative, p;
    __m128i i;
};
LANE_TARGET inline TailPos tailPos(__m256d t, __m256d hue, int32_t banding) {
    if (banding) t = _mm256_mul_pd(_mm256_floor_pd(_mm256_mul_pd(t, _mm256_set1_pd(16.0))), _mm256_set1_pd(0.0625));
    __m256d s = _mm256_fmadd_pd(hue, _mm256_set1_pd(kHueTurn), t);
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
// segment and channels (then every t between gives that colour, see ringColourOfInterval); the
// colours of lo go to out. The G vectors go through each stage together: one vector's chain is
// long and dependent, several overlap. Always inlined: with two colourings calling it, the
// compiler made it a call, and its arguments went through memory.
template <int G>
LANE_TARGET inline __attribute__((always_inline)) uint32_t tailsAgree(const __m256d* lo, const __m256d* hi, double hue, int32_t banding, uint32_t* out) {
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
    }
    // Each channel as whole numbers: l + trunc(f (h - l) + 0.5) added into the packed entry, where
    // no channel carries into the next (each result lies between l and h).
    __m256d steps[G][3];
    __m128i okInt[G];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
        segmentChannels(a[g].i, steps[g], colour[g]);
        okInt[g] = _mm_set1_epi32(-1);
    }
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g) {
            __m256d step = steps[g][c];
            __m128i va = _mm256_cvttpd_epi32(_mm256_fmadd_pd(fa[g], step, half));
            __m128i vb = _mm256_cvttpd_epi32(_mm256_fmadd_pd(fb[g], step, half));
            okInt[g] = _mm_and_si128(okInt[g], _mm_cmpeq_epi32(va, vb));
            colour[g] = _mm_add_epi32(colour[g], _mm_slli_epi32(va, 16 - 8 * c));
        }
    }
    uint32_t agree = 0;
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * g), colour[g]);
        const int both = _mm256_movemask_pd(ok[g]) & _mm_movemask_ps(_mm_castsi128_ps(okInt[g]));
        agree |= static_cast<uint32_t>(both) << (4 * g);
    }
    return agree;
}

// Four pixels' colours at o (3 bytes each) times their shades as shadeColor takes them (its fused
// step, then within 0..255 and cut toward zero), where the shade is not 1 and the lane is in keep.
// kWide: the 4 bytes after the pixels may be read. Only the pixels' own 12 bytes are stored: a
// store over the next four pixels' first bytes would stall their load.
template <bool kWide>
LANE_TARGET inline void applyShade4(uint8_t* o, __m256d shade, int keep) {
    const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
    // A shade of 1 leaves the colour; a NaN one makes it black, as shadeColor does.
    const int apply = _mm256_movemask_pd(_mm256_cmp_pd(shade, one, _CMP_NEQ_UQ)) & keep;
    if (!apply) return;
    __m128i colours;
    alignas(16) int32_t packed[4];
    if constexpr (kWide) {
        colours = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(o)), _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
    } else {
        for (int l = 0; l < 4; ++l)
            packed[l] = o[3 * l] | o[3 * l + 1] << 8 | o[3 * l + 2] << 16;
        colours = _mm_load_si128(reinterpret_cast<const __m128i*>(packed));
    }
    __m128i shaded = _mm_setzero_si128();
    for (int c = 0; c < 3; ++c) {
        const __m128i channel = _mm_and_si128(_mm_srli_epi32(colours, 8 * c), _mm_set1_epi32(0xFF));
        const __m256d x = _mm256_fmadd_pd(_mm256_cvtepi32_pd(channel), shade, _mm256_set1_pd(0.5));
        // max takes 0 for a NaN, as the scalar tests do.
        const __m256d kept = _mm256_min_pd(_mm256_max_pd(x, zero), _mm256_set1_pd(255.0));
        shaded = _mm_or_si128(shaded, _mm_slli_epi32(_mm256_cvttpd_epi32(kept), 8 * c));
    }
    if constexpr (kWide) {
        const __m128i lanes = _mm_setr_epi32(-(apply & 1), -(apply >> 1 & 1), -(apply >> 2 & 1), -(apply >> 3 & 1));
        shaded = _mm_blendv_epi8(colours, shaded, lanes);
        const __m128i back = _mm_shuffle_epi8(shaded, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), back);
        const int32_t last = _mm_extract_epi32(back, 2);
        std::memcpy(o + 8, &last, 4);
        return;
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(packed), shaded);
    for (int f = apply; f; f &= f - 1) {
        const int l = __builtin_ctz(f);
        o[3 * l] = static_cast<uint8_t>(packed[l]);
        o[3 * l + 1] = static_cast<uint8_t>(packed[l] >> 8);
        o[3 * l + 2] = static_cast<uint8_t>(packed[l] >> 16);
    }
}

// applyShade4 where the pixels at o are the ones [i, i + 4) of count.
LANE_TARGET inline void applyShade4(uint8_t* o, __m256d shade, int keep, int32_t i, int32_t count) {
    if (i + 6 <= count) applyShade4<true>(o, shade, keep);
    else applyShade4<false>(o, shade, keep);
}

// shadeColours (colour.h) four pixels at a time, the same bytes: the slope shade's products, root
// and quotient as the scalar steps take them (separate roundings, and its one fused step), the
// distance shade by the scalar steps wherever the test without the logarithm cannot tell (near
// the set), and applyShade4's channels. With kTwin (ShadePairFn): the mirror images' shades too,
// which share the pixel's distance shade and |u| (u' is u conjugated or negated) and differ only
// in the light's dot product.
template <TwinShade kTwin>
LANE_TARGET void shadeRow(const DerivativeShading& s, const int32_t* n, const double* zd, int32_t count,
                          int32_t maxIter, uint8_t* out, double* twinShade) {
    const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
    const __m256d lx = _mm256_set1_pd(s.lightX), ly = _mm256_set1_pd(s.lightY), strength = _mm256_set1_pd(s.slopes);
    const __m256d scale = _mm256_set1_pd(s.pixelScale), farFactor = _mm256_set1_pd(kDistancePixels * kDistancePixels * (1 + 1e-9));
    const __m128i limit = _mm_set1_epi32(maxIter);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const int inside = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(n + i)), limit)));
        if (inside == 0xF) {
            if constexpr (kTwin != TwinShade::None) _mm256_storeu_pd(twinShade + i, one);
            continue;
        }
        const double* v = zd + kDerivativeValues * static_cast<size_t>(i);
        const __m256d t0 = _mm256_unpacklo_pd(_mm256_loadu_pd(v), _mm256_loadu_pd(v + 4));
        const __m256d t1 = _mm256_unpackhi_pd(_mm256_loadu_pd(v), _mm256_loadu_pd(v + 4));
        const __m256d t2 = _mm256_unpacklo_pd(_mm256_loadu_pd(v + 8), _mm256_loadu_pd(v + 12));
        const __m256d t3 = _mm256_unpackhi_pd(_mm256_loadu_pd(v + 8), _mm256_loadu_pd(v + 12));
        const __m256d zr = _mm256_permute2f128_pd(t0, t2, 0x20), dr = _mm256_permute2f128_pd(t0, t2, 0x31);
        const __m256d zi = _mm256_permute2f128_pd(t1, t3, 0x20), di = _mm256_permute2f128_pd(t1, t3, 0x31);
        __m256d shade = one, twin = one;
        int scalar = 0;  // lanes the scalar steps shade
        if (s.distance) {
            // distanceSurelyFar's test (colour.cpp), lane by lane.
            const __m256d r2 = _mm256_add_pd(_mm256_mul_pd(zr, zr), _mm256_mul_pd(zi, zi));
            const __m256d valid = _mm256_and_pd(_mm256_cmp_pd(r2, _mm256_set1_pd(4.0), _CMP_GE_OQ),
                                                _mm256_cmp_pd(r2, _mm256_set1_pd(1.7976931348623157e308), _CMP_LE_OQ));
            const __m256i bits = _mm256_castpd_si256(r2);
            const __m256d field = _mm256_sub_pd(
                _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x4330000000000000))),
                _mm256_set1_pd(0x1p52 + 1023));
            const __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFF)),
                                                                  _mm256_set1_epi64x(0x3FF0000000000000)));
            const __m256d half = _mm256_mul_pd(_mm256_set1_pd(0.5), _mm256_mul_pd(_mm256_sub_pd(_mm256_add_pd(field, m), one),
                                                                                   _mm256_set1_pd(0.6931471805599453)));
            const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(dr, dr), _mm256_mul_pd(di, di));
            const __m256d far = _mm256_and_pd(
                valid, _mm256_cmp_pd(_mm256_mul_pd(r2, _mm256_mul_pd(half, half)),
                                     _mm256_mul_pd(farFactor, _mm256_mul_pd(_mm256_mul_pd(d2, scale), scale)), _CMP_GE_OQ));
            scalar = ~_mm256_movemask_pd(far) & ~inside & 0xF;
        }
        if (s.slopes != 0) {
            // u = z conj(d), lit from l: 1 + strength (u . l) / |u| where |u| is a direction.
            const __m256d ux = _mm256_add_pd(_mm256_mul_pd(zr, dr), _mm256_mul_pd(zi, di));
            const __m256d uy = _mm256_sub_pd(_mm256_mul_pd(zi, dr), _mm256_mul_pd(zr, di));
            const __m256d len = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(ux, ux), _mm256_mul_pd(uy, uy)));
            const __m256d tx = _mm256_mul_pd(ux, lx), ty = _mm256_mul_pd(uy, ly);
            const __m256d dot = _mm256_div_pd(_mm256_add_pd(tx, ty), len);
            const __m256d lit = _mm256_and_pd(_mm256_cmp_pd(len, zero, _CMP_GT_OQ),
                                              _mm256_cmp_pd(len, _mm256_set1_pd(HUGE_VAL), _CMP_LT_OQ));
            shade = _mm256_blendv_pd(shade, _mm256_fmadd_pd(strength, dot, one), lit);
            // The conjugate's u is (ux, -uy): its products are these, negated where uy's are.
            // The negated start's (or d's) u is -u, and so its whole dot product is negated.
            if constexpr (kTwin == TwinShade::Rows)
                twin = _mm256_blendv_pd(twin, _mm256_fmadd_pd(strength, _mm256_div_pd(_mm256_sub_pd(tx, ty), len), one), lit);
            else if constexpr (kTwin == TwinShade::Point)
                twin = _mm256_blendv_pd(twin, _mm256_fnmadd_pd(strength, dot, one), lit);
        }
        if (scalar) {
            alignas(32) double shades[4], twins[4];
            _mm256_store_pd(shades, shade);
            _mm256_store_pd(twins, twin);
            for (int f = scalar; f; f &= f - 1) {
                const int l = __builtin_ctz(f);
                const double* p = v + kDerivativeValues * l;
                shades[l] = derivativeShade(s, p[0], p[1], p[2], p[3]);
                if constexpr (kTwin != TwinShade::None) {
                    double q[kDerivativeValues];
                    mirrorDerivative(p, q, kTwin == TwinShade::Rows, n[i + l]);
                    twins[l] = derivativeShade(s, q[0], q[1], q[2], q[3]);
                }
            }
            shade = _mm256_load_pd(shades);
            twin = _mm256_load_pd(twins);
        }
        if constexpr (kTwin != TwinShade::None)
            _mm256_storeu_pd(twinShade + i, _mm256_blendv_pd(twin, one, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(
                                                                          _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(n + i)), limit)))));
        applyShade4(out + 3 * static_cast<size_t>(i), shade, ~inside & 0xF, i, count);
    }
    if (i < count) {
        shadeColours(s, n + i, zd + kDerivativeValues * static_cast<size_t>(i), count - i, maxIter, out + 3 * static_cast<size_t>(i));
        if constexpr (kTwin != TwinShade::None)
            for (; i < count; ++i) {
                double q[kDerivativeValues];
                mirrorDerivative(zd + kDerivativeValues * static_cast<size_t>(i), q, kTwin == TwinShade::Rows, n[i]);
                twinShade[i] = n[i] == maxIter ? 1.0 : derivativeShade(s, q[0], q[1], q[2], q[3]);
            }
    }
}

LANE_TARGET void shadeRowLanes(const DerivativeShading& s, const int32_t* n, const double* zd, int32_t count,
                               int32_t maxIter, uint8_t* out) {
    shadeRow<TwinShade::None>(s, n, zd, count, maxIter, out, nullptr);
}

LANE_TARGET void shadePairLanes(const DerivativeShading& s, const int32_t* n, const double* zd, int32_t count,
                                int32_t maxIter, uint8_t* out, bool rows, double* twinShade) {
    if (rows) shadeRow<TwinShade::Rows>(s, n, zd, count, maxIter, out, twinShade);
    else shadeRow<TwinShade::Point>(s, n, zd, count, maxIter, out, twinShade);
}

LANE_TARGET void applyShadesLanes(const double* shade, int32_t count, uint8_t* out) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) applyShade4(out + 3 * static_cast<size_t>(i), _mm256_loadu_pd(shade + i), 0xF, i, count);
    for (; i < count; ++i) {
        if (shade[i] == 1) continue;
        uint8_t* px = out + 3 * static_cast<size_t>(i);
        const uint32_t c = shadeColor(static_cast<uint32_t>(px[2]) << 16 | static_cast<uint32_t>(px[1]) << 8 | px[0], shade[i]);
        px[0] = static_cast<uint8_t>(c), px[1] = static_cast<uint8_t>(c >> 8), px[2] = static_cast<uint8_t>(c >> 16);
    }
}

}  // namespace
}  // namespace fast::avx2

#include "render/kernels_fast_lanes-inl.h"
