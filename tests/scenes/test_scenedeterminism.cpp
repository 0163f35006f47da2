// A scene read from a stream and stepped: the same bits on every run, with
// the worker threads and without.
#include "scene_test_util.h"

#include "core/jobpool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Plays a scene read from a stream and reduces each tick to one checksum, so that whole runs can
// be compared. The constructor reads the stream, sets the threading mode and attaches the cars;
// tick() then drives and steps them, and play() collects the sums. The test compares two runs with
// threading 0, then one with threading 1.
struct PlayedScene {
    std::unique_ptr<APHYSSCENE> w = newSceneWorld();
    GamePlay game;

    PlayedScene(const Buffer& stream, uint8_t threading)
    {
        SceneSerializer s;
        s.stream.assign(stream.bytes.begin(), stream.size());
        // EXPECT, since gtest's ASSERT macros return and cannot be used in a constructor; a failed
        // read is reported and construction goes on.
        EXPECT_EQ(s.readScene(w.get(), &game), SCENE_OK);
        w->settings.threading = threading;
        w->prepare(0);
        for (uint32_t i = 0; i < game.cars.size(); ++i) game.cars[i].attachObjects(*w, (int32_t)i);
    }

    void tick()
    {
        for (uint32_t i = 0; i < game.cars.size(); ++i) {
            Car& car = game.cars[i];
            std::memset(car.controls, 0, sizeof car.controls);
            car.controls[2] = 1.0f;                              // forwards
            // Off for ticks 0 to 199, on for 200 to 399, off again from 400.
            car.controls[10] = (w->tick / 200) % 2 ? 1.0f : 0.0f;  // the crane's motor channel
        }
        for (uint32_t i = 0; i < game.cars.size(); ++i) game.cars[i].step(*w, (int32_t)i, game, false);
        w->step();
    }

    uint32_t checksum() const
    {
        uint32_t h = 2166136261u ^ w->checksum;
        for (const Car& c : game.cars) {
            const uint8_t* p = c.runStateBegin();
            // The product wraps at 32 bits, and the order of bytes and cars counts.
            for (size_t i = 0; i < c.runStateSize(); ++i) h = (h ^ p[i]) * 16777619u;
        }
        return h;
    }
};

std::vector<uint32_t> play(const Buffer& stream, uint8_t threading, int ticks)
{
    PlayedScene s(stream, threading);
    std::vector<uint32_t> sums;
    for (int t = 0; t < ticks; ++t) {
        s.tick();
        sums.push_back(s.checksum());
    }
    return sums;
}

constexpr uint32_t kGoldenSum = 0xC8F0E5BAu;

}  // namespace

TEST(SceneDeterminism, ReadSceneStepsTheSameEveryRun)
{
    std::unique_ptr<APHYSSCENE> w = newSceneWorld();
    GamePlay game;
    buildRichScene(*w, game);
    SceneSerializer s;
    s.writeScene(w.get(), &game, PART_WORLD | PART_GAME, kNoFilter);

    std::vector<uint32_t> a = play(s.stream, 0, 1000);
    // Catches a change in behaviour that all runs share, which comparing them cannot show.
    EXPECT_EQ(a.back(), kGoldenSum);
    // Two reads of one stream agree at every tick.
    EXPECT_EQ(play(s.stream, 0, 1000), a);
    startWorkers();
    EXPECT_EQ(play(s.stream, 1, 1000), a);
    // The car moved: the scene is not at rest.
    PlayedScene moved(s.stream, 0);
    // A copy, so it keeps the position from before the ticks.
    vec3 start = moved.w->objs[5].trans.pos;
    for (int t = 0; t < 300; ++t) moved.tick();
    EXPECT_GT((moved.w->objs[5].trans.pos - start).len(), 0.2f);
}
