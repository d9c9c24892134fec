// Processors without lanes: the deep engine keeps its scalar rows.
#include "render/deep/deep_lanes.h"

namespace deep {

LaneRowFn laneRowFunction(bool) { return nullptr; }

}  // namespace deep
