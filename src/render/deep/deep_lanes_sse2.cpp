// The deep lane kernel on SSE2, the x86-64 baseline: two pixels a vector.
#include <emmintrin.h>

#include "render/deep/deep_lanes.h"

#define LANE_NAMESPACE sse2
#define LANE_TARGET

namespace deep::sse2 {
namespace {

using V = __m128d;
using M = decltype(V{} < V{});
constexpr int kW = 2;
constexpr int kG = 2;

inline V vset1(double v) { return _mm_set1_pd(v); }
inline V vabs(V a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
inline V vload(const double* p) { return _mm_load_pd(p); }
inline void vstore(double* p, V v) { _mm_store_pd(p, v); }
inline int vmask(M m) { return _mm_movemask_pd(reinterpret_cast<V>(m)); }
inline void loadPoints(const LanePoint* const* p, V& re, V& im, V& skip) {
    V a = _mm_load_pd(&p[0]->re), b = _mm_load_pd(&p[1]->re);
    re = _mm_unpacklo_pd(a, b);
    im = _mm_unpackhi_pd(a, b);
    skip = _mm_loadh_pd(_mm_load_sd(&p[0]->skip), &p[1]->skip);
}

}  // namespace
}  // namespace deep::sse2

#include "render/deep/deep_lanes-inl.h"
