// The fixed-rate main loop: 216 ticks per second of real time, at most 8 ticks
// per drawn frame, a backlog above 180 ticks dropped, the loop-level keys, and
// the video-recording mode in which one tick runs per pass and a frame is drawn
// whenever 60 frames per second accumulate past 216 ticks.
#pragma once

#include <cstdint>

constexpr int32_t kTicksPerSecond = 216;
constexpr int32_t kBacklogLimit = 180;

extern int32_t g_tick;             // ticks run, on the scale of the tick clock
extern int32_t g_maxTicksPerFrame; // 8
extern uint8_t g_renderedFrame;    // the running tick is the last of its pass: a frame follows
extern int32_t g_videoFrameAccum;  // video frames accumulated against 216 ticks
extern int32_t g_musicOn;          // the soundtrack is used: 1 at start
extern uint8_t g_paused;           // a tick runs only the free camera
extern uint8_t g_slowMotion;       // half speed
extern int32_t g_freeCamera;       // the play camera keeps the free camera
extern int32_t g_replayMode;       // the pause and speed keys act only in modes 0 and 1

// The tick clock: whole 1/216 s since the start of the run.
int32_t tickClockFromMicros(int64_t micros);
int32_t tickClockNow();

// What one pass calls; tests pass counting stand-ins.
struct LoopCalls {
    void (*simul)();
    void (*updateFreeCamera)();
    void (*dispatchMessages)();
    void (*drawFrame)();
    void (*pollNetwork)();
};

// One pass of the loop against the tick clock reading `target`. Returns false
// when no tick was due (the pass did nothing).
bool runLoopPass(int32_t target, bool recording, int32_t recordFps, const LoopCalls& calls);
