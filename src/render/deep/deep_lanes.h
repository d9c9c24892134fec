// The lane kernels of the deep engine: kW pixels of a row step together in SIMD lanes while they
// follow the reference one step at a time; a lane whose pixel needs anything else (a skip, a
// rebase, the interior test's returns, its end) is handled by the scalar steps and goes back in.
#pragma once
#include <cstdint>

#include "render/deep/deep_internal.h"

namespace deep {

// One row of a double-delta frame with skipping. emit receives each pixel once it is decided.
struct LaneRow {
    const DeepReference* ref;
    const Tables* tables;  // double tables with their lane points (and the extended ones)
    const FrameScale* scale;
    const DeepRequest* request;
    PaintRect rect;
    const DeepControl* control;
    void (*emit)(void* ctx, int32_t x, int32_t y, const PixelResult& p);
    void* ctx;
};

// Returns the iteration steps taken (skipped ones included); a cancelled row stops early.
using LaneRowFn = uint64_t (*)(const LaneRow& job, int32_t y);

// The row function of the active fast kernel path (see kernels_fast.h), or null where there are
// no lanes: deep_lanes_x86.cpp or deep_lanes_none.cpp.
// extended: the kernel for extended frames, whose pixels start and may go on in extended numbers.
LaneRowFn laneRowFunction(bool extended);

}  // namespace deep
