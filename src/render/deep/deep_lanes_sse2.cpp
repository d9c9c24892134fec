// The deep lane kernel on SSE2, the x86-64 baseline: two pixels a vector.
#include <emmintrin.h>

#include "render/deep/deep_lanes.h"

// Gives the shared lane kernel its two-double vector layer; the macros, types and helpers must all
// precede the include at the end, which compiles the kernel over them.
#define LANE_NAMESPACE sse2
#define LANE_TARGET

namespace deep::sse2 {
namespace {

using V = __m128d;
using M = decltype(V{} < V{});
constexpr int kW = 2;
// Makes kLanes 2 x 2 = 4 pixels in flight.
constexpr int kG = 2;

inline V vset1(double v) { return _mm_set1_pd(v); }
// A NaN in either operand yields b, as a > b ? a : b does.
inline V vmax(V a, V b) { return _mm_max_pd(a, b); }
inline V vload(const double* p) { return _mm_load_pd(p); }
inline void vstore(double* p, V v) { _mm_store_pd(p, v); }
// Bit 0 is the lower lane; the kernel shifts group 1's bits to 2 and 3.
inline int vmask(M m) { return _mm_movemask_pd(reinterpret_cast<V>(m)); }
inline void loadPoints(const intptr_t* at, intptr_t off, V& re, V& im, V& skip) {
    const LanePoint* p0 = reinterpret_cast<const LanePoint*>(at[0] + off);
    const LanePoint* p1 = reinterpret_cast<const LanePoint*>(at[1] + off);
    // Each load takes re and im together, aligned because LanePoint is.
    V a = _mm_load_pd(&p0->re), b = _mm_load_pd(&p1->re);
    re = _mm_unpacklo_pd(a, b);
    im = _mm_unpackhi_pd(a, b);
    skip = _mm_loadh_pd(_mm_load_sd(&p0->skip2), &p1->skip2);
}

}  // namespace
}  // namespace deep::sse2

#include "render/deep/deep_lanes-inl.h"
