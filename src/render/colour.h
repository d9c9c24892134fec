// The colouring shared by all kernels: smooth escape count onto a 32-colour ring.
#pragma once
#include <cstdint>

// Packed 0xRRGGBB; entry 31 equals entry 0.
extern const uint32_t kPalette[32];

// t nominally 0..1; NaN and negatives give entry 0, 1 and above give 0xFF0000.
uint32_t paletteColor(double t);

// n steps counted, r2 = |z|^2 of the last iterate. Black when n equals maxIter.
uint32_t escapeColor(int32_t n, double r2, int32_t maxIter, double hue, int32_t banding);
