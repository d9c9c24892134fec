// The test seam of the fast kernels: tests and benchmarks force each path on one machine. The
// programs never call it; they run the best path the processor has.
#pragma once
#include "render/kernels_fast.h"

// Forces a path for all later fast renders. A path the processor cannot run falls back to the
// next lower one.
void setFastKernelPath(FastKernelPath path);
