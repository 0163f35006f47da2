// The run's clock and the timing stack.
#pragma once

#include <cstdint>

// Microseconds since the start of the run (the steady clock's origin is fixed
// at the first call, during static initialisation).
int64_t runClockMicros();

// Timing stack: 32 nested readings of the run clock; timerStop returns the
// microseconds since the matching timerStart. Main thread only.
void timerStart();
int64_t timerStop();
extern int32_t g_timerDepth;
