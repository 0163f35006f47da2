#include "app/mainloop.h"
#include "app/simulation.h"
#include "core/runclock.h"
#include "platform/input.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Counting stand-ins for what a pass calls.
struct Calls {
    int simul = 0, freeCamera = 0, dispatch = 0, frames = 0, polls = 0;
    std::vector<int32_t> frameTicks;  // g_tick at every drawn frame
    int quitAfterSimul = -1;          // sets g_quit in that simul (1-based)
};
Calls g_calls;

void countSimul()
{
    ++g_calls.simul;
    if (g_calls.simul == g_calls.quitAfterSimul) g_quit = 1;
}
void countFreeCamera() { ++g_calls.freeCamera; }
void countDispatch() { ++g_calls.dispatch; }
void countFrame()
{
    ++g_calls.frames;
    g_calls.frameTicks.push_back(g_tick);
}
void countPoll() { ++g_calls.polls; }

const LoopCalls kCalls = {countSimul, countFreeCamera, countDispatch, countFrame, countPoll};

class MainLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls = Calls();
        g_tick = 1000;
        g_maxTicksPerFrame = 8;
        g_renderedFrame = 0;
        g_videoFrameAccum = 0;
        g_paused = 0;
        g_slowMotion = 0;
        g_freeCamera = 0;
        g_replayMode = 0;
        g_mode = 0;
        g_quit = 0;
        memset(g_keyDown, 0, sizeof g_keyDown);
        memset(g_keyPressed, 0, sizeof g_keyPressed);
    }
    // Passes against a fixed clock reading until nothing more is due.
    void runUntilCaughtUp(int32_t target)
    {
        while (runLoopPass(target, false, 60, kCalls)) {
        }
    }
};

}  // namespace

TEST_F(MainLoop, TwentyTicksDueRunEightAndDrawOneFrame)
{
    EXPECT_TRUE(runLoopPass(1020, false, 60, kCalls));
    EXPECT_EQ(g_calls.simul, 8);
    EXPECT_EQ(g_calls.dispatch, 8);
    EXPECT_EQ(g_calls.frames, 1);
    EXPECT_EQ(g_calls.polls, 1);
    EXPECT_EQ(g_tick, 1008);  // 12 left for the next passes

    runUntilCaughtUp(1020);
    EXPECT_EQ(g_calls.simul, 20);
    EXPECT_EQ(g_calls.frames, 3);
    EXPECT_EQ(g_calls.frameTicks, (std::vector<int32_t>{1008, 1016, 1020}));
    EXPECT_EQ(g_tick, 1020);
}

TEST_F(MainLoop, NothingDueDoesNothing)
{
    EXPECT_FALSE(runLoopPass(1000, false, 60, kCalls));
    EXPECT_FALSE(runLoopPass(999, true, 60, kCalls));
    EXPECT_EQ(g_calls.simul + g_calls.frames + g_calls.polls + g_calls.dispatch, 0);
    EXPECT_EQ(g_tick, 1000);
}

TEST_F(MainLoop, TwoSecondStallKeeps180)
{
    const int32_t target = 1000 + 2 * 216;
    runLoopPass(target, false, 60, kCalls);
    EXPECT_EQ(g_calls.simul, 8);
    EXPECT_EQ(g_tick, target - 180 + 8);
    runUntilCaughtUp(target);
    EXPECT_EQ(g_calls.simul, 180);
    EXPECT_EQ(g_calls.frames, 23);  // 22 passes of 8 and one of 4
}

TEST_F(MainLoop, QuitDuringATickEndsThePass)
{
    g_calls.quitAfterSimul = 3;
    runLoopPass(1020, false, 60, kCalls);
    EXPECT_EQ(g_calls.simul, 3);
    EXPECT_EQ(g_calls.polls, 1);
    EXPECT_EQ(g_tick, 1003);
}

TEST_F(MainLoop, RecordingDrawsSixtyFramesPer216Ticks)
{
    g_keyPressed[0x0B] = 1;  // the pause key is not read while recording
    g_paused = 1;
    for (int32_t pass = 0; pass < 216; ++pass) {
        // The clock is always far ahead: still one tick per pass.
        EXPECT_TRUE(runLoopPass(g_tick + 500, true, 60, kCalls));
    }
    EXPECT_EQ(g_tick, 1216);
    EXPECT_EQ(g_calls.simul, 216);
    EXPECT_EQ(g_calls.freeCamera, 0);
    EXPECT_EQ(g_calls.frames, 60);
    EXPECT_EQ(g_calls.polls, 60);
    EXPECT_EQ(g_calls.dispatch, 216);
    EXPECT_EQ(g_keyPressed[0x0B], 1);
    std::vector<int32_t> first(g_calls.frameTicks.begin(), g_calls.frameTicks.begin() + 5);
    EXPECT_EQ(first, (std::vector<int32_t>{1004, 1008, 1011, 1015, 1018}));
    EXPECT_EQ(g_videoFrameAccum, 0);
    // Never ahead of real time: nothing runs when the clock is not ahead.
    EXPECT_FALSE(runLoopPass(g_tick, true, 60, kCalls));
}

TEST_F(MainLoop, PauseThenSingleSteps)
{
    g_keyPressed[0x0B] = 1;
    runLoopPass(1001, false, 60, kCalls);
    EXPECT_EQ(g_paused, 1);
    EXPECT_EQ(g_keyPressed[0x0B], 0);
    EXPECT_EQ(g_calls.simul, 0);
    EXPECT_EQ(g_calls.freeCamera, 1);

    runLoopPass(1005, false, 60, kCalls);  // paused: the free camera only
    EXPECT_EQ(g_calls.simul, 0);
    EXPECT_EQ(g_calls.freeCamera, 5);

    g_keyPressed[0x0B] = 1;  // one step, still paused
    runLoopPass(1006, false, 60, kCalls);
    EXPECT_EQ(g_calls.simul, 1);
    EXPECT_EQ(g_paused, 1);
    EXPECT_EQ(g_calls.freeCamera, 6);
}

TEST_F(MainLoop, PauseOnlyInPlayMode)
{
    g_mode = 1;
    g_keyPressed[0x0B] = 1;
    runLoopPass(1001, false, 60, kCalls);
    EXPECT_EQ(g_paused, 0);
    EXPECT_EQ(g_keyPressed[0x0B], 0);
    EXPECT_EQ(g_calls.simul, 1);
}

TEST_F(MainLoop, HalfSpeedTogglesAndClearsThePause)
{
    g_paused = 1;
    g_keyPressed[0x09] = 1;
    runUntilCaughtUp(1100);
    EXPECT_EQ(g_slowMotion, 1);
    EXPECT_EQ(g_paused, 0);
    EXPECT_EQ(g_calls.simul, 50);
    EXPECT_EQ(g_calls.freeCamera, 0);
    EXPECT_EQ(g_tick, 1100);

    g_keyPressed[0x09] = 1;
    g_calls.simul = 0;
    runUntilCaughtUp(1200);
    EXPECT_EQ(g_slowMotion, 0);
    EXPECT_EQ(g_calls.simul, 100);
}

TEST_F(MainLoop, NineHeldRunsFiveTicksPerClockTick)
{
    g_paused = 1;
    g_keyDown[0x0A] = 1;
    runLoopPass(1002, false, 60, kCalls);
    EXPECT_EQ(g_paused, 0);
    EXPECT_EQ(g_calls.simul, 10);
    EXPECT_EQ(g_calls.dispatch, 2);
    EXPECT_EQ(g_keyDown[0x0A], 1);  // held, not consumed

    // Still at most 8 clock ticks per pass.
    g_calls.simul = 0;
    runLoopPass(1100, false, 60, kCalls);
    EXPECT_EQ(g_calls.simul, 40);

    // In the editor "9" does nothing.
    g_mode = 1;
    g_calls.simul = 0;
    runLoopPass(g_tick + 1, false, 60, kCalls);
    EXPECT_EQ(g_calls.simul, 1);
}

TEST_F(MainLoop, FreeCameraKeyTogglesInPlayOnly)
{
    g_keyPressed[0x08] = 1;
    runLoopPass(1001, false, 60, kCalls);
    EXPECT_EQ(g_freeCamera, 1);
    g_keyPressed[0x08] = 1;
    runLoopPass(1002, false, 60, kCalls);
    EXPECT_EQ(g_freeCamera, 0);
    // In the editor the key is left for the editor's scale tool.
    g_mode = 1;
    g_keyPressed[0x08] = 1;
    runLoopPass(1003, false, 60, kCalls);
    EXPECT_EQ(g_freeCamera, 0);
    EXPECT_EQ(g_keyPressed[0x08], 1);
    // At the start-up it is cleared and does nothing.
    g_mode = 2;
    runLoopPass(1004, false, 60, kCalls);
    EXPECT_EQ(g_freeCamera, 0);
    EXPECT_EQ(g_keyPressed[0x08], 0);
}

TEST_F(MainLoop, ReplayModesOutsideZeroAndOneIgnorePauseAndSpeed)
{
    for (int32_t mode : {-1, 2}) {
        SetUp();
        g_replayMode = mode;
        g_keyPressed[0x0B] = 1;
        g_keyPressed[0x09] = 1;
        g_keyPressed[0x08] = 1;
        runLoopPass(1001, false, 60, kCalls);
        EXPECT_EQ(g_paused, 0) << mode;
        EXPECT_EQ(g_slowMotion, 0) << mode;
        EXPECT_EQ(g_keyPressed[0x0B], 1) << mode;  // left unread
        EXPECT_EQ(g_keyPressed[0x09], 1) << mode;
        EXPECT_EQ(g_freeCamera, 1) << mode;  // "7" still works
        EXPECT_EQ(g_calls.simul, 1) << mode;
    }
    SetUp();
    g_replayMode = 1;
    g_keyPressed[0x0B] = 1;
    runLoopPass(1001, false, 60, kCalls);
    EXPECT_EQ(g_paused, 1);
}

TEST(TickClock, CountsWholeTicksFromTheStartOfTheRun)
{
    struct Case {
        int64_t micros;
        int32_t ticks;
    };
    const Case cases[] = {
        {0, 0},
        {4629, 0},  // 1/216 s is 4629.6 us
        {4630, 1},
        {1000000, 216},
        {400LL * 1000000, 86400},
        {115LL * 86400 * 1000000, 2146176000},  // 115 days still fit
        {200LL * 86400 * 1000000, INT32_MAX},   // beyond: held at the top, never negative
        {-5, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(tickClockFromMicros(c.micros), c.ticks) << c.micros;

    // A fresh process reads a small clock whatever the machine's uptime.
    int32_t now = tickClockNow();
    EXPECT_GE(now, 0);
    EXPECT_LT(now, 216 * 3600);
    int32_t fromMicros = tickClockFromMicros(runClockMicros());
    EXPECT_GE(fromMicros, now);
    EXPECT_LE(fromMicros, now + 216);
}
