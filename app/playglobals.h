// The main loop's switches that the play code reads, without the main loop's
// time constants (which the vehicle code names differently).
#pragma once

#include <cstdint>

extern uint8_t g_renderedFrame;  // the running tick is the last of its pass: a frame follows
extern uint8_t g_paused;
extern int32_t g_freeCamera;     // the play camera keeps the free camera
extern int32_t g_replayMode;     // 0 live, 1 playback, -1 checksum collection
