// Coarse previews of a frame: one rendered point a block of block x block pixels, shown as the
// block. The points are those of the block's top-left pixel, so a preview already looks like
// the frame it stands for.
#pragma once
#include <cstdint>

#include "view/view.h"
#include "render/frame_buffer.h"
#include "render/paint.h"

// Renders the points of the view's w x h frame into coarse (sized ceil(w / block) x
// ceil(h / block) here) with the kernel; returns false when coarse cannot be allocated.
// countsFailed as renderRect's.
bool renderCoarse(RenderKernel kernel, const ViewRecord& v, int32_t block, FrameBuffer& coarse,
                  bool* countsFailed = nullptr);

// Blows coarse up into dst (sized v.width x v.height here), every point a block; tails zero.
bool expandCoarse(const FrameBuffer& coarse, int32_t block, int32_t width, int32_t height, FrameBuffer& dst);
