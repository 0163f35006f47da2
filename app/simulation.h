// The per-tick work of the main loop and the start-up game set-up.
#pragma once

#include <cstdint>

extern int32_t g_mode;  // 2 start-up, 0 play, 1 editor

#include "core/jobpool.h"  // setFpuPrecision

// Game set-up, once before the main loop.
void initGame();
// One tick of the application.
void simul();
// The tick that runs while paused: the free camera only.
void updateFreeCamera();
