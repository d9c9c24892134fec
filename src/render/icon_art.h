// The program's icon, the same on every system: the starting Julia set in a disc.
#pragma once
#include <cstdint>
#include <vector>

constexpr int32_t kIconSize = 64;

// kIconSize × kIconSize pixels as 0xAARRGGBB, rows top to bottom; transparent (0) outside
// the disc. Empty if the frame cannot be allocated.
std::vector<uint32_t> iconArgb();
