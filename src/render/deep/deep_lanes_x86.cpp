// The deep lane kernels of x86 processors, chosen by the fast kernels' path.
#include "render/deep/deep_lanes.h"
#include "render/kernels_fast.h"

namespace deep {

namespace avx2 {
extern const LaneRowFn kLaneRow, kLaneRowDeep;
}
namespace sse2 {
extern const LaneRowFn kLaneRow, kLaneRowDeep;
}

LaneRowFn laneRowFunction(bool extended) {
    switch (activeFastKernelPath()) {
    case FastKernelPath::Avx2: return extended ? avx2::kLaneRowDeep : avx2::kLaneRow;
    case FastKernelPath::Sse2: return extended ? sse2::kLaneRowDeep : sse2::kLaneRow;
    default: return nullptr;
    }
}

}  // namespace deep
