// The SSE2 vector layer of the fast kernels: two lanes, the x86-64 baseline.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "render/colour.h"
#include "render/kernels_fast_common.h"
#include "render/pixel_steps.h"

#define LANE_NAMESPACE sse2
#define LANE_TARGET

namespace fast::sse2 {
namespace {

using V = __m128d;
constexpr int kW = 2;
constexpr int kEscapeVectors = 4;
constexpr int kEscapeVectorsFused = 4;
constexpr int kEscapeVectorsDerivative = 3;  // z and d: four registers a vector
constexpr int kNewtonVectors = 3;
inline V vset1(double v) { return _mm_set1_pd(v); }
inline V vload(const double* p) { return _mm_load_pd(p); }
inline V vloadu(const double* p) { return _mm_loadu_pd(p); }
inline V vloadInt32(const int32_t* p) { return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
inline void vstore(double* p, V v) { _mm_store_pd(p, v); }
inline V vmadd(V a, V b, V c) { return _mm_add_pd(_mm_mul_pd(a, b), c); }
constexpr bool kFusedMadd = false;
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
inline V vcmpLe(V a, V b) { return _mm_cmple_pd(a, b); }
inline V vcmpLt(V a, V b) { return _mm_cmplt_pd(a, b); }
inline V vmin(V a, V b) { return _mm_min_pd(a, b); }
inline V vmantissaZero(V x) {
    __m128i f = _mm_and_si128(_mm_castpd_si128(x), _mm_set1_epi64x(0x000FFFFFFFFFFFFF));
    __m128i e = _mm_cmpeq_epi32(f, _mm_setzero_si128());
    return _mm_castsi128_pd(_mm_and_si128(e, _mm_shuffle_epi32(e, _MM_SHUFFLE(2, 3, 0, 1))));
}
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
// No round instruction before SSE4.1: below 2^52, |x| + 2^52 - 2^52 rounds |x| to a whole number,
// one less where that went up, then x's sign; from 2^52 on (and inf, NaN) x is its own trunc.
inline V vtrunc(V x) {
    const V big = _mm_set1_pd(0x1p52);
    V a = vabs(x);
    V r = _mm_sub_pd(_mm_add_pd(a, big), big);
    r = _mm_sub_pd(r, _mm_and_pd(_mm_cmpgt_pd(r, a), _mm_set1_pd(1.0)));
    r = _mm_or_pd(r, _mm_and_pd(x, _mm_set1_pd(-0.0)));
    return vblend(x, r, _mm_cmplt_pd(a, big));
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
    for (int l = 0; l < 2; ++l) re[l] = (m >> l & 1) && xs[l] < end ? pixelRe(job.p, job.m, static_cast<int32_t>(xs[l])) : 0.0;
    return _mm_load_pd(re);
}
template <int G>
inline uint32_t tailsAgree(const V*, const V*, double, int32_t, uint32_t*) { return 0; }
// 8 packed colours to 24 bytes (and 1 more, see colourRow), four bytes at a time.
constexpr int kStoreColours = 8;
inline void storePixels(uint8_t* out, const uint32_t* colours) {
    for (int l = 0; l < 8; ++l) std::memcpy(out + 3 * l, colours + l, 4);
}

// The shading of the derivative colourings: the scalar steps, since the baseline has no fused
// multiply-add for shadeColor's.
void shadeRowLanes(const DerivativeShading& s, const int32_t* n, const double* zd, int32_t count, int32_t maxIter,
                   uint8_t* out) {
    shadeColours(s, n, zd, count, maxIter, out);
}
constexpr ShadePairFn shadePairLanes = nullptr;
constexpr ApplyShadesFn applyShadesLanes = nullptr;

}  // namespace
}  // namespace fast::sse2

#include "render/kernels_fast_lanes-inl.h"
