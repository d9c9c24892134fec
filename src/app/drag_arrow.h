// The pixels of the drag arrow, computed once for every backend.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/platform.h"

constexpr int32_t kArrowHeadLength = 12;
constexpr double kArrowHeadAngle = 0.5235987755982988;  // 30 degrees

// The pixels one stroke from (x0, y0) to (x1, y1) covers: the line walk without its last pixel.
std::vector<PixelPoint> strokePixels(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// Two head strokes from the tip and the shaft from the tail, each leaving out its last pixel.
// Drawn by inversion, a pixel covered twice shows unchanged, so the result is the set of pixels
// covered an odd number of times, sorted by row then column.
std::vector<PixelPoint> dragArrowPixels(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
