// The worker pool's benchmark seam: what the pool bench varies. The programs keep the defaults.
#pragma once
#include <cstdint>

// How long an idle worker spins before it sleeps, in microseconds (the default suits frames of
// a few milliseconds apart).
void setPoolSpinMicroseconds(int32_t us);

// Runs parallelRows on OpenMP's own threads instead (no gate then), the way the kernels ran
// before the pool.
void setOpenMpRowDriver(bool on);
