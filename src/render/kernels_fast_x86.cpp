// The lane sets of x86 processors: AVX2 with FMA where the processor has them, SSE2 always.
#include "render/kernels_fast_common.h"

namespace fast {

namespace avx2 {
extern const LaneSet kLaneSet;
}
namespace sse2 {
extern const LaneSet kLaneSet;
}

namespace {

bool cpuHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

}  // namespace

FastKernelPath resolveLanePath(FastKernelPath wanted) {
    static const bool kAvx2 = cpuHasAvx2();
    if (wanted == FastKernelPath::Auto) wanted = kAvx2 ? FastKernelPath::Avx2 : FastKernelPath::Sse2;
    if (wanted == FastKernelPath::Avx2 && !kAvx2) wanted = FastKernelPath::Sse2;
    return wanted;
}

const LaneSet* laneSet(FastKernelPath path) {
    switch (path) {
    case FastKernelPath::Avx2: return &avx2::kLaneSet;
    case FastKernelPath::Sse2: return &sse2::kLaneSet;
    default: return nullptr;
    }
}

}  // namespace fast
