// The program's icon, the same on every system: the starting Julia set in a disc.
#pragma once
#include <cstdint>
#include <vector>

constexpr int32_t kIconSize = 64;

// size × size pixels as 0xAARRGGBB, rows top to bottom; transparent (0) outside the disc.
// Every size shows the same view (the Windows resource and the window's icon are kIconSize;
// the desktop's larger icons are finer renders of it). Empty if the frame cannot be allocated.
std::vector<uint32_t> iconArgb(int32_t size = kIconSize);
