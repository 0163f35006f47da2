#include "app/mainloop.h"

#include "app/simulation.h"
#include "core/log.h"
#include "core/runclock.h"
#include "platform/input.h"
#include "platform/scancodes.h"
#include "platform/window.h"

int32_t g_tick = 0;
int32_t g_maxTicksPerFrame = 8;
uint8_t g_renderedFrame = 0;
int32_t g_videoFrameAccum = 0;
int32_t g_musicOn = 1;
uint8_t g_paused = 0;
uint8_t g_slowMotion = 0;
int32_t g_freeCamera = 0;
int32_t g_replayMode = 0;

int32_t tickClockFromMicros(int64_t micros)
{
    if (micros <= 0) return 0;
    int64_t ticks = micros * kTicksPerSecond / 1000000;
    return ticks > INT32_MAX ? INT32_MAX : (int32_t)ticks;
}

int32_t tickClockNow() { return tickClockFromMicros(runClockMicros()); }

namespace {

// Video recording: real time is replaced by the video's own clock, one tick
// per pass and never ahead of real time, with no backlog limit.
void recordingPass(int32_t recordFps, const LoopCalls& calls)
{
    g_tick += 1;
    g_videoFrameAccum += recordFps;
    g_renderedFrame = g_videoFrameAccum >= kTicksPerSecond;
    if (g_renderedFrame) g_videoFrameAccum -= kTicksPerSecond;
    calls.simul();
    calls.dispatchMessages();
    logInt("g_renderedFrame", g_renderedFrame);
    if (g_renderedFrame) {
        calls.drawFrame();
        calls.pollNetwork();
    }
}

void realTimePass(int32_t target, const LoopCalls& calls)
{
    if (g_tick + kBacklogLimit < target) g_tick = target - kBacklogLimit;
    int32_t n = 0;
    while (g_tick < target) {
        if (g_quit || n >= g_maxTicksPerFrame) break;
        g_tick += 1;
        n += 1;
        // Pause, single step and half speed: only in live play and normal replays.
        if ((uint32_t)g_replayMode <= 1u) {
            if (g_keyPressed[kScan0]) {
                g_keyPressed[kScan0] = 0;
                if (g_paused)
                    calls.simul();  // one step; the pause stays
                else if (g_mode == 0)
                    g_paused = 1;
            }
            if (g_keyPressed[kScan8]) {
                g_keyPressed[kScan8] = 0;
                g_slowMotion = !g_slowMotion;
            }
            if (g_slowMotion) {
                g_tick += 1;  // two clock ticks per simulated tick
                g_paused = 0;
            }
        }
        // In the editor "7" is the scale tool's hotkey: the loop leaves it there.
        if (g_mode != 1 && g_keyPressed[kScan7]) {
            g_keyPressed[kScan7] = 0;
            if (g_mode == 0) g_freeCamera = !g_freeCamera;
        }
        g_renderedFrame = g_tick >= target || g_quit || n >= g_maxTicksPerFrame;
        if (g_mode == 0 && g_keyDown[kScan9]) {
            // Five simulated ticks per clock tick while "9" is held.
            g_paused = 0;
            for (int i = 0; i < 4; ++i) calls.simul();
        }
        if (g_paused)
            calls.updateFreeCamera();
        else
            calls.simul();
        calls.dispatchMessages();
    }
    if (g_renderedFrame) calls.drawFrame();
    calls.pollNetwork();
}

}  // namespace

bool runLoopPass(int32_t target, bool recording, int32_t recordFps, const LoopCalls& calls)
{
    if (g_tick >= target) return false;
    if (recording)
        recordingPass(recordFps, calls);
    else
        realTimePass(target, calls);
    return true;
}
