#include "core/runclock.h"

#include "core/fatal.h"

#include <chrono>

int32_t g_timerDepth = 0;

namespace {

const std::chrono::steady_clock::time_point g_runStart = std::chrono::steady_clock::now();

int64_t g_timerStack[32];

}  // namespace

int64_t runClockMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 g_runStart)
        .count();
}

void timerStart()
{
    if ((uint32_t)g_timerDepth >= 32)
        assertFail("(stackptr < sizeof(time)/sizeof(LARGE_INTEGER))", "winmain", 958, 0, 0);
    g_timerStack[g_timerDepth++] = runClockMicros();
}

int64_t timerStop()
{
    // A stop without a start is a caller error; report it rather than read below the stack.
    if (g_timerDepth <= 0) assertFail("g_timerDepth > 0", "winmain", 966, g_timerDepth, 0);
    --g_timerDepth;
    return runClockMicros() - g_timerStack[g_timerDepth];
}
