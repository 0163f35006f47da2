// The whole show, headless: the program's start-up load of the level it
// carries, then the same per-tick driver the main loop calls, tick by tick
// without drawing, until the overlay ends the run. What the viewer is meant
// to see is checked on the way: the walking machines walk, the vehicles go
// round their roads, the crate's catapult throws its car after the second
// caption, nothing leaves the world; and the run is repeatable to the bit,
// with the threading switch on and through rewinds.
#include "tools/showlevel/showlevel.h"
#include "tools/showlevel/walkerseconds.h"

#include "app/gui.h"
#include "app/playcamera.h"
#include "app/playglobals.h"
#include "app/replay.h"
#include "app/simulation.h"
#include "app/statusmessages.h"
#include "core/jobpool.h"
#include "core/vecmath.h"
#include "physics/aphys.h"
#include "platform/input.h"
#include "platform/scancodes.h"
#include "platform/window.h"
#include "render/comborender.h"
#include "tests/show/show_run_digest.h"
#include "vehicles/gameplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// No drawing: the renderer's base operations do nothing.
struct NoDrawRenderer : ComboRender {};


struct CarRecord {
    float distance = 0.0f;
    int32_t stuckSeconds = 0;     // the current run of seconds without moving
    int32_t longestStuck = 0;
    vec3 last;
};

struct ShowRun {
    std::vector<uint32_t> checksums;  // by world tick
    std::vector<WalkerSeconds> figures;
    std::vector<CarRecord> cars;
    int32_t launchCar = -1;
    float launchHeightBefore = 0.0f;  // highest the launch car stood before the second caption
    float launchHeightAfter = 0.0f;   // and after it
    std::vector<uint32_t> motorJoints;  // the joints that motor programs drive
    std::vector<float> motorLag;        // the largest angle off each one's target, sampled every second
    int32_t endTick = 0;
    std::string escaped;              // the first object out of the world or not finite
    std::string mismatch;             // a re-simulated tick whose checksum differed
};

bool finite(const vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Objects stay above the sea floor and over the pier or the island.
bool insideWorld(const vec3& p)
{
    return finite(p) && p.x > -105.0f && p.z > -105.0f && p.x < 1030.0f && p.z < 1030.0f && p.y > -80.0f &&
           p.y < 800.0f;
}

// How far a driven joint's second body is off the orientation its motor
// wants: the first body's axes turned by the drive target (the wanted
// relative rotation; both bodies are built with the same axes at angle 0)
// against the second's, as the largest difference of an axis (about the
// angle in radians when small).
float motorLagOf(const APHYSJOINT& j)
{
    Transform wanted = j.objs[0]->trans;
    rotateByRotationVector(wanted.x, j.restRotation[1]);
    rotateByRotationVector(wanted.y, j.restRotation[1]);
    rotateByRotationVector(wanted.z, j.restRotation[1]);
    const Transform& is = j.objs[1]->trans;
    return std::max((wanted.x - is.x).len(), std::max((wanted.y - is.y).len(), (wanted.z - is.z).len()));
}

// Once a second of the show: the figures', cars' and launch car's records,
// the driven joints' lag and the world's bounds.
void sample(ShowRun& run)
{
    APHYSSCENE& w = *mainScene;
    const int32_t tick = w.tick;
    if (run.motorJoints.empty()) {
        for (uint32_t i = 0; i < g_gamePlay.jointMotors.size() && i < w.joints.size(); ++i)
            if (!g_gamePlay.jointMotors[i].programs.empty()) run.motorJoints.push_back(i);
        run.motorLag.assign(run.motorJoints.size(), 0.0f);
    }
    // The throw is quicker than any motor can follow: its seconds are left out.
    const bool throwing = tick >= showTick(kLaunchAt) && tick < showTick(kLaunchAt + 4.0f);
    for (size_t k = 0; k < run.motorJoints.size() && !throwing; ++k)
        run.motorLag[k] = std::max(run.motorLag[k], motorLagOf(w.joints[run.motorJoints[k]]));
    if (run.figures.size() != w.brains.size()) run.figures.resize(w.brains.size());
    for (uint32_t i = 0; i < w.brains.size(); ++i) run.figures[i].sample(w.brains[i], w, tick);
    if (run.cars.size() != g_gamePlay.cars.size()) run.cars.resize(g_gamePlay.cars.size());
    for (uint32_t i = 0; i < g_gamePlay.cars.size(); ++i) {
        const Car& car = g_gamePlay.cars[i];
        CarRecord& c = run.cars[i];
        const vec3 p = car.mainBody->trans.pos;
        const float moved = tick > kShowTicksPerSecond ? (p - c.last).len() : 1.0f;
        c.distance += tick > kShowTicksPerSecond ? moved : 0.0f;
        c.last = p;
        c.stuckSeconds = moved < 0.5f ? c.stuckSeconds + 1 : 0;
        c.longestStuck = std::max(c.longestStuck, c.stuckSeconds);
        if (car.settings.autopilot == 0) {
            run.launchCar = (int32_t)i;
            float& high = (float)tick < 369.0f * kShowTicksPerSecond ? run.launchHeightBefore : run.launchHeightAfter;
            high = std::max(high, p.y);
        }
    }
    if (run.escaped.empty()) {
        for (uint32_t i = 0; i < w.objs.size(); ++i) {
            const APHYSOBJ& o = w.objs[i];
            if (o.state == APHYSOBJ::Empty || insideWorld(o.trans.pos)) continue;
            run.escaped = "object " + std::to_string(i) + " at second " + std::to_string(tick / kShowTicksPerSecond);
            break;
        }
    }
}

// Plays the show from the program's game set-up and start-up load to the
// end, or to world tick `lastTick`. With `threading` the world's phases run
// on the job pool; `rewindAt` lists world ticks at which Backspace is held
// for `rewindTicks` ticks (the driver steps back through its snapshots,
// waits, and plays on).
ShowRun playShow(bool threading, const std::vector<int32_t>& rewindAt = {}, int32_t rewindTicks = 0,
                 int32_t lastTick = kShowEndTick)
{
    ShowRun run;
    resetRunState();
    initGame();
    g_mode = 2;
    g_renderedFrame = 0;
    simul();  // the first tick loads the level the program carries and starts play
    EXPECT_EQ(g_mode, 0);
    mainScene->settings.threading = threading ? 1 : 0;
    run.checksums.assign(kShowEndTick + 1, 0);
    size_t nextRewind = 0;
    int32_t holding = 0;
    int32_t passes = 0;
    while (!g_quit && passes < 2 * kShowEndTick && mainScene->tick < lastTick) {
        ++passes;
        const int32_t before = mainScene->tick;
        if (holding == 0 && nextRewind < rewindAt.size() && before == rewindAt[nextRewind]) {
            holding = rewindTicks;
            ++nextRewind;
        }
        g_keyDown[kScanBackspace] = holding > 0 ? 1 : 0;
        if (holding > 0) --holding;
        g_renderedFrame = 0;
        simul();
        const int32_t tick = mainScene->tick;
        if (tick <= before || tick < 0 || tick > kShowEndTick) continue;  // rewound or waiting
        uint32_t& slot = run.checksums[(size_t)tick];
        if (slot != 0 && slot != mainScene->checksum && run.mismatch.empty())
            run.mismatch = "tick " + std::to_string(tick) + " played again differently";
        slot = mainScene->checksum;
        if (tick % kShowTicksPerSecond == 0) sample(run);
    }
    g_keyDown[kScanBackspace] = 0;
    run.endTick = mainScene->tick;
    return run;
}

class Show : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (g_workerCount == 0) startWorkers();
    }
    void SetUp() override
    {
        saved = g_renderer;
        renderer.renderWidth = 1280;
        renderer.renderHeight = 720;
        g_renderer = &renderer;
    }
    void TearDown() override
    {
        g_renderer = saved;
        resetRunState();
    }
    NoDrawRenderer renderer;
    ComboRender* saved = nullptr;
};

}  // namespace

namespace {

// The least share of the show's seconds, in percent, that each walking
// figure spends on its feet, and that all of them spend together; and the
// least share of its seconds up to the launch that each spends striding.
constexpr float kLeastFigureShareOnItsFeet = 95.0f;
constexpr int32_t kAllFiguresShareOnItsFeet = 98;
constexpr float kLeastFigureShareStriding = 50.0f;

// The plain run's checks: what the viewer is meant to see.
void checkWhatTheViewerSees(const ShowRun& plain)
{
    // The walking machines stride round the yard on the rings of walk points
    // that the level lays round the plinth, led by their own driver. They
    // count as on their feet only standing on them (vehicles/figurefeet.h):
    // kneeling, lying or getting up does not count; as striding only in the
    // walk or run state and on the move (tools/showlevel/walkerseconds.h).
    ASSERT_GE(plain.figures.size(), 10u);
    int32_t onFeet = 0, seconds = 0;
    for (size_t i = 0; i < plain.figures.size(); ++i) {
        const WalkerSeconds& f = plain.figures[i];
        printf("figure %zu: %.1f m travelled, on its feet %d of %d s, striding %d of %d s up to the launch, "
               "longest stop %d ticks\n",
               i, f.metres, f.onFeetSeconds, f.seconds, f.strideSeconds, f.secondsToLaunch, f.longestStillTicks());
        EXPECT_GE(f.onFeetShare(), kLeastFigureShareOnItsFeet)
            << "figure " << i << " on its feet " << f.onFeetSeconds << " of " << f.seconds << " s";
        EXPECT_GE(f.strideShare(), kLeastFigureShareStriding)
            << "figure " << i << " striding " << f.strideSeconds << " of " << f.secondsToLaunch << " s";
        EXPECT_LE(f.longestStillTicks(), kLongestStopTicks) << "figure " << i << " stood still too long";
        onFeet += f.onFeetSeconds;
        seconds += f.seconds;
    }
    printf("all figures: on their feet %d of %d s\n", onFeet, seconds);
    EXPECT_GE(100 * onFeet, kAllFiguresShareOnItsFeet * seconds) << onFeet << " of " << seconds << " s";
    // The vehicles go round: kilometres each, and none stands for long.
    ASSERT_GE(plain.cars.size(), 7u);
    for (size_t i = 0; i < plain.cars.size(); ++i) {
        printf("car %zu: %.0f m, longest stand %d s\n", i, plain.cars[i].distance, plain.cars[i].longestStuck);
        if ((int32_t)i == plain.launchCar) continue;
        EXPECT_GT(plain.cars[i].distance, 2000.0f) << "car " << i;
        EXPECT_LT(plain.cars[i].longestStuck, 20) << "car " << i;
    }
    // The crate's walls, the crane, the arm, the seesaw, the booms and the
    // catapult hold the angles their programs ask for.
    ASSERT_GE(plain.motorJoints.size(), 14u);
    for (size_t k = 0; k < plain.motorJoints.size(); ++k) {
        printf("motor joint %u: at most %.3f off its angle\n", plain.motorJoints[k], plain.motorLag[k]);
        EXPECT_LT(plain.motorLag[k], 0.15f) << "joint " << plain.motorJoints[k];
    }
    // The catapult waits for the second caption, then throws the car high.
    ASSERT_GE(plain.launchCar, 0);
    EXPECT_LT(plain.launchHeightBefore, 8.0f);
    EXPECT_GT(plain.launchHeightAfter, 50.0f);
}

constexpr const char* kRunVariable = "ORVANTHE_SHOW_RUN";
constexpr const char* kSumsVariable = "ORVANTHE_SHOW_SUMS";

// Starts this test program again for one run of the show in a process of its
// own, so that two runs play at the same time; the child writes the
// checksums by world tick to `sums`.
pid_t startRun(const char* kind, const std::string& sums)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(std::string(kRunVariable) + "=" + kind);
    env.push_back(std::string(kSumsVariable) + "=" + sums);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=Show.OneRunOfTheShow";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

// The checksums by world tick, then the run's digest as the last word.
std::vector<uint32_t> readSums(const std::string& path)
{
    std::vector<uint32_t> sums(kShowEndTick + 2, 0);
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return {};
    const size_t n = fread(sums.data(), 4, sums.size(), f);
    fclose(f);
    if (n != sums.size()) return {};
    return sums;
}

}  // namespace

// One run of the show, as a child of the test below: the plain run checks
// what the viewer sees; the other runs threaded with three rewinds (before
// the crate opens, in the middle and during the throw), its replayed ticks
// checked against their first playing. Both end by the overlay at 85,752.
TEST_F(Show, OneRunOfTheShow)
{
    const char* kind = getenv(kRunVariable);
    const char* sums = getenv(kSumsVariable);
    if (!kind || !sums) GTEST_SKIP() << "played by Show.PlaysToTheEndTheSameEveryTime in a process of its own";
    const int32_t s = kShowTicksPerSecond;
    const bool plain = std::strcmp(kind, "plain") == 0;
    const ShowRun run = plain ? playShow(false) : playShow(true, {10 * s, 200 * s, 373 * s}, 40);
    EXPECT_EQ(run.endTick, kShowEndTick);  // the overlay ends it: the camera track runs past its end
    EXPECT_TRUE(run.escaped.empty()) << run.escaped;
    EXPECT_TRUE(run.mismatch.empty()) << run.mismatch;
    if (plain) checkWhatTheViewerSees(run);
    FILE* f = fopen(sums, "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fwrite(run.checksums.data(), 4, run.checksums.size(), f), run.checksums.size());
    const uint32_t digest = showRunDigest(*mainScene);
    EXPECT_EQ(fwrite(&digest, 4, 1, f), 1u);
    fclose(f);
}

// The show, twice at the same time in processes of their own: the plain run
// and the threaded run with rewinds each pass their checks, and every tick's
// checksum is the same in both.
TEST_F(Show, PlaysToTheEndTheSameEveryTime)
{
    if (getenv(kRunVariable)) GTEST_SKIP() << "inside a run of the show";
    const std::string plainSums = "show_sums_plain.bin", againSums = "show_sums_threaded_rewound.bin";
    std::remove(plainSums.c_str());
    std::remove(againSums.c_str());
    const pid_t plain = startRun("plain", plainSums);
    const pid_t again = startRun("threaded", againSums);
    ASSERT_GT(plain, 0);
    ASSERT_GT(again, 0);
    int plainStatus = -1, againStatus = -1;
    ASSERT_EQ(waitpid(plain, &plainStatus, 0), plain);
    ASSERT_EQ(waitpid(again, &againStatus, 0), again);
    EXPECT_TRUE(WIFEXITED(plainStatus) && WEXITSTATUS(plainStatus) == 0) << "the plain run failed";
    EXPECT_TRUE(WIFEXITED(againStatus) && WEXITSTATUS(againStatus) == 0) << "the threaded, rewound run failed";
    const std::vector<uint32_t> a = readSums(plainSums), b = readSums(againSums);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    size_t differing = 0, first = 0;
    for (size_t t = 1; t <= (size_t)kShowEndTick; ++t) {
        if (a[t] != b[t] && differing++ == 0) first = t;
    }
    EXPECT_EQ(differing, 0u) << "first at tick " << first;
    EXPECT_NE(a[kShowEndTick], 0u);
    // The show's run, pinned: a change that moves it states why in its commit.
    constexpr uint32_t kShowDigest = 0x87608E4Cu;
    EXPECT_EQ(a[kShowEndTick + 1], kShowDigest) << std::hex << "plain run digest " << a[kShowEndTick + 1];
    EXPECT_EQ(b[kShowEndTick + 1], kShowDigest) << std::hex << "threaded, rewound run digest " << b[kShowEndTick + 1];
    std::remove(plainSums.c_str());
    std::remove(againSums.c_str());
}


// A second start-up in the same process plays the show as the first did: the
// level load, the game set-up and the play start leave nothing of the first
// run behind (the road cache once kept the first run's terrain, and the
// second parted at tick 4,613).
TEST_F(Show, ASecondStartUpInTheSameProcessPlaysTheSame)
{
    if (getenv(kRunVariable)) GTEST_SKIP() << "inside a run of the show";
    constexpr int32_t kTicks = 6000;
    const ShowRun first = playShow(false, {}, 0, kTicks);
    ASSERT_EQ(first.endTick, kTicks);
    const ShowRun second = playShow(false, {}, 0, kTicks);
    ASSERT_EQ(second.endTick, kTicks);
    int32_t firstDifference = -1;
    for (int32_t t = 1; t <= kTicks && firstDifference < 0; ++t)
        if (first.checksums[(size_t)t] != second.checksums[(size_t)t]) firstDifference = t;
    EXPECT_EQ(firstDifference, -1);
    EXPECT_NE(first.checksums[kTicks], 0u);
}
