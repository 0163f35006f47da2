// The test level played 5,000 ticks through the driver: the same checksum
// at every tick on every run, threaded or not, with frames drawn every tick
// or every 8th, across rewinds and in playback; the last one is fixed here
// for every build type.
#include "play_test_util.h"

#include "core/jobpool.h"

#include <vector>

namespace {

constexpr int32_t kTicks = 5000;

// The level of these runs.
LevelBuilder g_determinismLevel = buildSmallPlayLevel;

struct RunOptions {
    uint8_t threading = 0;
    int frameEvery = 1;
    bool rewinds = false;
};

// Checksums by world tick (index = tick after the step).
std::vector<uint32_t> liveRun(const RunOptions& o, Buffer* stored = nullptr)
{
    startPlay(g_determinismLevel);
    mainScene->settings.threading = o.threading;
    std::vector<uint32_t> sums((size_t)kTicks + 1, 0);
    int32_t nextRewind = 700;
    int pass = 0;
    while (mainScene->tick < kTicks && !g_quit) {
        int32_t t = mainScene->tick;
        if (o.rewinds && t == nextRewind) {
            g_keyDown[0x0E] = 1;
            for (int i = 0; i < 3 + (nextRewind / 700) % 3; ++i) simul();
            g_keyDown[0x0E] = 0;
            g_rewindFreeze = 0;
            nextRewind += 1100;
            continue;
        }
        scriptedDrivingKeys(t);
        g_renderedFrame = (pass++ % o.frameEvery) == 0;
        simul();
        if (g_wasRewinding == 0) g_rewindFreeze = 0;
        uint32_t& slot = sums[(size_t)mainScene->tick];
        if (slot != 0 && slot != mainScene->checksum) ADD_FAILURE() << "tick " << mainScene->tick << " changed";
        slot = mainScene->checksum;
    }
    std::memset(g_keyDown, 0, sizeof g_keyDown);
    if (stored) g_replay.write(*stored);
    return sums;
}

struct PlayDeterminism : PlayFixture {
    static void SetUpTestSuite() { startWorkers(); }
};

// Every way of playing a level gives the same checksums; returns the last.
uint32_t checkEveryWay()
{
    Buffer stored;
    std::vector<uint32_t> reference = liveRun(RunOptions{}, &stored);
    EXPECT_EQ(g_quit, 0) << "game state " << g_gamePlay.state << " from tick " << g_gamePlay.stateTick;
    EXPECT_EQ(mainScene->tick, kTicks);

    EXPECT_EQ(liveRun(RunOptions{}), reference) << "the same run twice";
    EXPECT_EQ(liveRun(RunOptions{1, 1, false}), reference) << "threaded";
    EXPECT_EQ(liveRun(RunOptions{0, 8, false}), reference) << "a frame every 8th tick";
    EXPECT_EQ(liveRun(RunOptions{0, 1, true}), reference) << "across rewinds";

    // Played back from the stored replay.
    startPlay(g_determinismLevel);
    g_replay.read(stored);
    g_replayMode = 1;
    std::vector<uint32_t> played((size_t)kTicks + 1, 0);
    while (!g_quit && mainScene->tick < kTicks) {
        simul();
        played[(size_t)mainScene->tick] = mainScene->checksum;
    }
    EXPECT_EQ(played, reference) << "in playback";
    EXPECT_EQ(g_gamePlay.endRequested, 0);
    return reference[kTicks];
}

}  // namespace

TEST_F(PlayDeterminism, SmallLevelFiveThousandTicksAlikeEveryWay)
{
    g_determinismLevel = buildSmallPlayLevel;
    // Fixed for every build type.
    EXPECT_EQ(checkEveryWay(), 0xd4b940d1u);
    EXPECT_GT(g_gamePlay.cars[0].heavyBody->trans.pos.len(), 20.0f) << "the car was driven";
}

TEST_F(PlayDeterminism, StartupLevelFiveThousandTicksAlikeEveryWay)
{
    g_determinismLevel = buildStartupLevel;
    // Fixed for every build type; it follows the start-up level's content.
    EXPECT_EQ(checkEveryWay(), 0xD31862BCu);
}
