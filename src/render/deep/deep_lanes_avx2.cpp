// The deep lane kernel on AVX2: four pixels a vector. Only the functions carry the instruction
// set, not the file, as in the fast kernels.
#include <immintrin.h>

#include "render/deep/deep_lanes.h"

#define LANE_NAMESPACE avx2
#define LANE_TARGET __attribute__((target("avx2,fma")))

namespace deep::avx2 {
namespace {

using V = __m256d;
using M = decltype(V{} < V{});
constexpr int kW = 4;
constexpr int kG = 2;

LANE_TARGET inline V vset1(double v) { return _mm256_set1_pd(v); }
LANE_TARGET inline V vmax(V a, V b) { return _mm256_max_pd(a, b); }
LANE_TARGET inline V vload(const double* p) { return _mm256_load_pd(p); }
LANE_TARGET inline void vstore(double* p, V v) { _mm256_store_pd(p, v); }
LANE_TARGET inline int vmask(M m) { return _mm256_movemask_pd(reinterpret_cast<V>(m)); }
// Four points of 4 doubles each, transposed.
LANE_TARGET inline void loadPoints(const intptr_t* at, intptr_t off, V& re, V& im, V& skip) {
    V a = _mm256_load_pd(reinterpret_cast<const double*>(at[0] + off));
    V b = _mm256_load_pd(reinterpret_cast<const double*>(at[1] + off));
    V c = _mm256_load_pd(reinterpret_cast<const double*>(at[2] + off));
    V d = _mm256_load_pd(reinterpret_cast<const double*>(at[3] + off));
    V t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
    V t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    re = _mm256_permute2f128_pd(t0, t2, 0x20);
    skip = _mm256_permute2f128_pd(t0, t2, 0x31);
    im = _mm256_permute2f128_pd(t1, t3, 0x20);
}

}  // namespace
}  // namespace deep::avx2

#include "render/deep/deep_lanes-inl.h"
