// The window icon: 64 x 64 ARGB pixels rendered by the explorer's own kernels at build time.
#pragma once
#include <cstdint>

constexpr int kIconSize = 64;

// Rows top to bottom, 0xAARRGGBB.
extern const uint32_t kIconArgb[kIconSize * kIconSize];
