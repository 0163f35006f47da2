/*
 * Runs the autopilot on a straight 200 m road along z and checks the car after whole game ticks. A
 * shared scene puts a car with a 60 km/h limit at the road's start; the tests step it with
 * tickGame, then read its speed, road and started flag, or the target speed from the debug text.
 * Settings changed after the scene is built are followed by another setupCars.
 */
#include "vehicle_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct StraightRoadScene {
    std::unique_ptr<APHYSSCENE> w = newWorld();
    GamePlay game;
    // Not owned here. StartConditions still reads through it after adding a second car, so that
    // must not move the first.
    Car* car;

    StraightRoadScene()
    {
        addGround(*w, 150.0f, 0.0f, 100.0f);
        car = &addCar(*w, game, CarSpec{vec3(0, 0, 0)});
        car->settings.autopilot = 1;
        car->settings.speedLimit = 60.0f;
        addStraightRoad(game, 0.0f, 0.0f, 200.0f);
        setupCars(*w, game);
    }
};

}  // namespace

TEST(Autopilot, DrivesAStraightRoadToItsEndAndHolds)
{
    StraightRoadScene s;
    Car& car = *s.car;
    tickGame(*s.w, s.game);
    EXPECT_EQ(car.started, 1u);
    EXPECT_EQ(car.roadId, 0);
    EXPECT_EQ(car.routeDirection, 1);

    float top = 0.0f;
    bool braked = false;
    for (int t = 1; t < 180 * 25; ++t) {
        tickGame(*s.w, s.game);
        top = std::max(top, kmh(car.heavyBody->velocity.len()));
        // Only braking short of the road's end counts, so a brake first applied past z = 200 would
        // not pass.
        if (car.brake > 0.5f && car.mainBody->trans.pos.z < 200.0f) braked = true;
    }
    EXPECT_GT(top, 55.0f);  // road speed under the 60 km/h limit
    EXPECT_LT(top, 62.0f);
    EXPECT_TRUE(braked);
    // At rest near the last pose, no road left, waiting.
    vec3 end(0, 0, 200);
    vec3 p = car.mainBody->trans.pos;
    EXPECT_LT(std::sqrt((p.x - end.x) * (p.x - end.x) + (p.z - end.z) * (p.z - end.z)), 10.0f);
    EXPECT_LT(kmh(car.heavyBody->velocity.len()), 0.1f);
    EXPECT_EQ(car.roadId, -1);
    EXPECT_EQ(car.started, 0u);
    // And it holds there.
    for (int t = 0; t < 900; ++t) tickGame(*s.w, s.game);
    EXPECT_LT((car.mainBody->trans.pos - p).len(), 0.01f);
    EXPECT_EQ(car.started, 0u);
}

TEST(Autopilot, StartConditions)
{
    struct Case {
        const char* name;
        int32_t trigger;
        float playerDistance;
        float playerCarZ;  // a player's car on the road at this z, or none when 0
        bool starts;
    };
    const Case cases[] = {
        {"no condition", 0, 0.0f, 0.0f, true},
        {"waits for its trigger", 3, 0.0f, 0.0f, false},
        {"player within reach", 0, 30.0f, 25.0f, true},
        {"player too far", 0, 30.0f, 45.0f, false},
    };
    for (const Case& c : cases) {
        StraightRoadScene s;
        if (c.playerCarZ != 0.0f) {
            // With x = 5 the distances are sqrt(25 + 625) = 25.5 m and sqrt(25 + 2025) = 45.3 m,
            // on either side of the 30 m limit.
            addCar(*s.w, s.game, CarSpec{vec3(5, 0, c.playerCarZ)});
            s.game.playerCount = 1;
            s.game.playerSlots[0].carIndex = 1;
        }
        s.car->settings.startTrigger = c.trigger;
        s.car->settings.startPlayerDistance = c.playerDistance;
        setupCars(*s.w, s.game);
        for (int t = 0; t < 30; ++t) tickGame(*s.w, s.game);
        EXPECT_EQ(s.car->started, c.starts ? 1u : 0u) << c.name;
        // A waiting car holds still with its handbrake.
        if (!c.starts) EXPECT_LT(kmh(s.car->heavyBody->velocity.len()), 0.5f) << c.name;
        else EXPECT_GT(kmh(s.car->heavyBody->velocity.len()), 1.0f) << c.name;
    }
}

TEST(Autopilot, OffTheRouteTheTargetIs15kmh)
{
    StraightRoadScene s;
    // Moved 20 m to the side of the road before it starts.
    for (uint32_t i = 0; i < s.w->objs.size(); ++i)
        if (s.w->objs[i].cari == 0) s.w->objs[i].trans.pos.x += 20.0f;
    DebugLines lines;
    tickGame(*s.w, s.game);
    std::string line;
    for (const std::string& l : DebugLines::lines())
        if (l.rfind("roadid:", 0) == 0) line = l;
    ASSERT_NE(line.find("maxspeed:"), std::string::npos) << line;
    // The 9 skips the label itself. Without the check above, a missing label would give npos + 9,
    // which wraps round to 8.
    float m = std::stof(line.substr(line.find("maxspeed:") + 9));
    EXPECT_NEAR(m, 15.0f * kKmhToTick, 1e-6f);
    // Even 20 m off, the car keeps road 0; the space in ninth place rules out a longer number.
    EXPECT_EQ(line.substr(0, 9), "roadid:0 ");
}
