/*
 * Four cars on autopilot circle a two-road loop, and a checksum of the world and the cars'
 * run-time bytes is taken after every tick. The first test compares whole lists of these sums
 * between a plain run, a repeat, a run with threading on and a run with frames and sound, and pins
 * the plain run's last sum to a constant. The second rewinds one scene to its half-way state and
 * checks that the replayed ticks give the sums recorded the first time. Workers must be started
 * before the threaded run, and voices filled before the run with frames.
 */
#include "vehicle_test_util.h"

#include "core/buffer.h"
#include "core/jobpool.h"
#include "sound_test_util.h"
#include "vehicles/soundeffects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace {

// Two linked roads making a loop: up x = 0 and round to x = 60, down x = 60
// and round back. Each ends 20 m before the other's start.
void addLoopRoads(GamePlay& game)
{
    std::vector<vec3> a, b;
    // Multiples of 20 are exact in float, so the end point z = 200 is included.
    for (float z = 20.0f; z <= 200.0f; z += 20.0f) a.push_back(vec3(0, 0, z));
    for (vec3 p : {vec3(10, 0, 225), vec3(30, 0, 235), vec3(50, 0, 225), vec3(60, 0, 200), vec3(60, 0, 180)})
        a.push_back(p);
    for (float z = 160.0f; z >= 0.0f; z -= 20.0f) b.push_back(vec3(60, 0, z));
    for (vec3 p : {vec3(50, 0, -25), vec3(30, 0, -35), vec3(10, 0, -25), vec3(0, 0, 0)}) b.push_back(p);
    addRoad(game, a);
    addRoad(game, b);
}

struct LoopScene {
    std::unique_ptr<APHYSSCENE> w = newWorld();
    GamePlay game;

    explicit LoopScene(uint8_t threading)
    {
        addGround(*w, 160.0f, 30.0f, 100.0f);
        addLoopRoads(game);
        const float pi = 3.14159265f;
        // The pairs face opposite ways, each along its own road's direction, and start 80 m apart:
        // z = 30 and 110 going up, 150 and 70 coming down.
        const CarSpec specs[4] = {{vec3(0, 0, 30), 0.0f, 0.0f}, {vec3(60, 0, 150), pi, 1.0f},
                                  {vec3(0, 0, 110), 0.0f, 2.0f}, {vec3(60, 0, 70), pi, 1.0f}};
        for (const CarSpec& spec : specs) {
            Car& car = addCar(*w, game, spec);
            car.settings.autopilot = 1;
            car.settings.speedLimit = 50.0f;
            car.settings.stopAtEndOfRoad = 0;
            car.settings.maxSpeed = 90.0f;
        }
        w->settings.threading = threading;
        setupCars(*w, game);
    }

    // The world's checksum folded with every car's run-time block.
    uint32_t checksum() const
    {
        // FNV-1a hashing: the product wraps at 32 bits, and each byte's effect depends on its
        // position, so the order of the cars counts too.
        uint32_t h = 2166136261u ^ w->checksum;
        for (const Car& c : game.cars) {
            const uint8_t* p = c.runStateBegin();
            for (size_t i = 0; i < c.runStateSize(); ++i) h = (h ^ p[i]) * 16777619u;
        }
        return h;
    }
};

struct LoopRun {
    std::vector<uint32_t> sums;
    float travelled[4] = {};
    int roadChanges[4] = {};
    int soundedTicks = 0;  // ticks after which only the shown car's engine played
};

// The shown car's engine sounds play under its ids and no other car holds one.
bool onlyShownCarSounds(const GamePlay& game)
{
    const int32_t shown = game.playerSlots[0].carIndex;
    for (uint32_t i = 0; i < game.cars.size(); ++i) {
        const Car& c = game.cars[i];
        if ((int32_t)i != shown) {
            if (c.idleVoiceId != -1 || c.accelVoiceId != -1) return false;
            continue;
        }
        const int32_t idleId = c.idleVoiceId;
        // Engine types 0, 1 and 2 pick voices 1, 3 and 5, all among the seven the test fills.
        const Voice& idle = g_soundVoices[1 + 2 * (int32_t)c.settings.engineType];
        bool playing = false;
        for (int32_t k = 0; k < idle.copyCount; ++k)
            playing |= idleId != -1 && idle.copies[k].playId == (uint32_t)idleId && voiceCopyPlaying(idle, k);
        if (!playing) return false;
    }
    return true;
}

LoopRun runLoop(uint8_t threading, bool frame, int ticks)
{
    LoopScene s(threading);
    LoopRun r;
    vec3 last[4];
    int32_t road[4];
    for (int i = 0; i < 4; ++i) {
        last[i] = s.game.cars[(uint32_t)i].mainBody->trans.pos;
        road[i] = 0;
    }
    // Over 5000 ticks the shown car is 0, 1, 2, 3 and then 0 again, so car 0 has to start its
    // sounds a second time.
    for (int t = 0; t < ticks; ++t) {
        // With frames drawn the view goes round the cars, so that each starts
        // and stops its sounds.
        if (frame) s.game.playerSlots[0].carIndex = (t / 1000) % 4;
        tickGame(*s.w, s.game, frame);
        if (frame) r.soundedTicks += onlyShownCarSounds(s.game);
        r.sums.push_back(s.checksum());
        for (uint32_t i = 0; i < 4; ++i) {
            const Car& c = s.game.cars[i];
            // Adds up the path tick by tick, since a car that has closed the loop would show
            // almost no distance from its start.
            r.travelled[i] += (c.mainBody->trans.pos - last[i]).len();
            last[i] = c.mainBody->trans.pos;
            // A negative road id keeps the last road, so leaving a road and rejoining it is no
            // change. The first tick only records where a car starts, as road starts at 0 for all
            // four.
            if (c.roadId >= 0 && c.roadId != road[i]) {
                if (t > 0) ++r.roadChanges[i];
                road[i] = c.roadId;
            }
        }
    }
    return r;
}

// The golden sum below belongs to this tick count and to LoopScene's setup; changing either calls
// for a new sum.
constexpr int kTicks = 5000;
// The combined checksum after the last tick, the same on every build type.
constexpr uint32_t kGoldenFinalSum = 0x5851241Cu;

}  // namespace

TEST(VehicleDeterminism, FourCarsLoopTheirRoadsTheSameEveryTime)
{
    LoopRun base = runLoop(0, false, kTicks);
    for (int i = 0; i < 4; ++i) {
        // Parked cars would give equal sums as well, so the run must first prove that each car
        // drove and changed road.
        EXPECT_GT(base.travelled[i], 250.0f) << i;
        EXPECT_GE(base.roadChanges[i], 1) << i;
    }
    EXPECT_EQ(base.sums.back(), kGoldenFinalSum);

    LoopRun again = runLoop(0, false, kTicks);
    EXPECT_EQ(again.sums, base.sums);

    startWorkers();
    LoopRun threaded = runLoop(1, false, kTicks);
    EXPECT_EQ(threaded.sums, base.sums);

    // Sound plays on the side: the simulation is the same with it.
    openPausedAudio();
    for (SoundId id = 0; id < 7; ++id) fillVoice(g_soundVoices[id], 22050);
    g_currentPlayerSlot = 0;
    LoopRun withFrames = runLoop(0, true, kTicks);
    EXPECT_EQ(withFrames.sums, base.sums);
    EXPECT_EQ(withFrames.soundedTicks, kTicks);
    pauseAudioDevice(false);
    for (Voice& v : g_soundVoices) releaseVoice(v);
}

TEST(VehicleDeterminism, RestoredRunReplaysTheSameTicks)
{
    const int half = kTicks / 2;
    LoopScene s(0);
    std::vector<uint32_t> sums;
    APHYSSNAPSHOT snap;
    Buffer cars, motors;
    for (int t = 0; t < kTicks; ++t) {
        // Saved before tick 2500 runs, so the state is that after ticks 0 to 2499 and the first
        // replayed tick must match sums[2500].
        if (t == half) {
            s.w->saveState(snap);
            writeCarRunStates(s.game.cars, cars);
            s.game.writeMotorStates(motors);
        }
        tickGame(*s.w, s.game);
        sums.push_back(s.checksum());
    }
    // World, cars and motors were saved at the same moment and all go back before the next tick.
    s.w->loadState(snap);
    ASSERT_TRUE(readCarRunStates(s.game.cars, cars));
    ASSERT_TRUE(s.game.readMotorStates(motors));
    ASSERT_EQ(s.w->tick, half);
    for (int t = half; t < kTicks; ++t) {
        tickGame(*s.w, s.game);
        ASSERT_EQ(s.checksum(), sums[(size_t)t]) << t;
    }
}
