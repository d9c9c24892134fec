// Coarse previews of a frame: one rendered point a block of block x block pixels, shown as the
// block. The points are those of the block's top-left pixel, so a preview already looks like
// the frame it stands for.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "view/view.h"
#include "render/frame_buffer.h"
#include "render/paint.h"
#include "render/deep/deep_render.h"

// Renders the points of the view's w x h frame into coarse (sized ceil(w / block) x
// ceil(h / block) here) with the kernel; returns false when coarse cannot be allocated.
// countsFailed as renderRect's.
bool renderCoarse(RenderKernel kernel, const ViewRecord& v, int32_t block, FrameBuffer& coarse,
                  bool* countsFailed = nullptr);

// Blows coarse up into dst (sized v.width x v.height here), every point a block; tails zero.
bool expandCoarse(const FrameBuffer& coarse, int32_t block, int32_t width, int32_t height, FrameBuffer& dst);

// A frame drawn coarse to fine: the points of the pass of block s, for s = first (a power of two:
// every first-th pixel both ways), then first / 2 down to 1 (the points of every s-th pixel that
// the pass before lacks: the odd rows of that lattice and the rows between its points). Together
// the passes hold every pixel once.
std::vector<DeepLattice> passLattices(int32_t s, int32_t first);

// The points (sX, sY) of a w x h frame's counts, the preview of a pass of block s: ceil(w / s) x
// ceil(h / s) of them into n and r2, with pad zeroed entries past them.
void gatherPoints(const int32_t* counts, const double* r2, int32_t w, int32_t h, int32_t s, size_t pad,
                  std::vector<int32_t>& n, std::vector<double>& outR2);
