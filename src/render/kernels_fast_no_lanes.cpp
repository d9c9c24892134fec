// Processors without a lane set: the fast entry runs the plain kernels.
#include "render/kernels_fast_common.h"

namespace fast {

FastKernelPath resolveLanePath(FastKernelPath) { return FastKernelPath::Scalar; }

const LaneSet* laneSet(FastKernelPath) { return nullptr; }

}  // namespace fast
