/*
 * Checks how a car on autopilot limits its speed for a standing car ahead and comes to rest behind
 * it. Each test builds its own TrafficScene, places a standing car where it needs one and changes
 * settings before setupCars; tickGame then advances world and game together. Results are read
 * after a tick, either as the gap between the two bodies or as the follower's trafficSpeedLimit. A
 * limit of 1e35 stands for no car ahead, so comparing with 1e30 tells a real limit from none.
 */
#include "vehicle_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A follower on autopilot from z = 0 along a straight road; other cars placed
// by the test stand still with their handbrakes on.
struct TrafficScene {
    std::unique_ptr<APHYSSCENE> w = newWorld();
    GamePlay game;

    TrafficScene()
    {
        addGround(*w, 150.0f, 0.0f, 100.0f);
        Car& follower = addCar(*w, game, CarSpec{vec3(0, 0, 0)});
        follower.settings.autopilot = 1;
        follower.settings.speedLimit = 50.0f;
        addStraightRoad(game, 0.0f, 0.0f, 200.0f);
    }
    // Relies on the constructor adding the follower before any standing car, which gives it index
    // 0.
    Car& follower() { return game.cars[0]; }
    Car& addStanding(const vec3& at, float heading = 0.0f)
    {
        CarSpec spec;
        spec.at = at;
        spec.heading = heading;
        return addCar(*w, game, spec);
    }
};

// Distance along z from the follower's front to the other car's rear (both
// bodies are 4 m long and face +z).
float gap(Car& follower, Car& ahead)
{
    // A leader at z = 80 and the follower at 0 give (80 - 2) - (0 + 2) = 76 m; below zero the
    // bodies would overlap along z.
    return (ahead.mainBody->trans.pos.z - 2.0f) - (follower.mainBody->trans.pos.z + 2.0f);
}

}  // namespace

TEST(Traffic, ExtentsTakeTheBodysFrontAndRear)
{
    TrafficScene s;
    setupCars(*s.w, s.game);
    EXPECT_FLOAT_EQ(s.follower().frontExtent, 2.0f);
    EXPECT_FLOAT_EQ(s.follower().rearExtent, -2.0f);
}

TEST(Traffic, FollowerStopsBehindAStoppedCarWithoutTouchingIt)
{
    TrafficScene s;
    Car& leader = s.addStanding(vec3(0, 0, 80));
    setupCars(*s.w, s.game);
    float closest = 1e9f;
    for (int t = 0; t < 180 * 10; ++t) {
        tickGame(*s.w, s.game);
        closest = std::min(closest, gap(s.follower(), leader));
    }
    // Stopped behind it; standing on the brake the gearbox toggles between
    // forward and reverse, so the car may creep a little, but it stays put.
    float lo = 1e9f, hi = -1e9f;
    // The spread is gathered only after the approach, because the closing distance would otherwise
    // swamp hi - lo.
    for (int t = 0; t < 180 * 10; ++t) {
        tickGame(*s.w, s.game);
        float g = gap(s.follower(), leader);
        closest = std::min(closest, g);
        lo = std::min(lo, g);
        hi = std::max(hi, g);
        ASSERT_GE(g, 0.5f) << t;
        ASSERT_LE(g, 3.0f) << t;
    }
    EXPECT_LT(hi - lo, 1.5f);
    EXPECT_GT(closest, 0.5f);
    // The leader was never pushed.
    EXPECT_NEAR(leader.mainBody->trans.pos.z, 80.0f, 0.05f);
}

TEST(Traffic, OnlyCarsAheadOnTheSameHeadingWithin40mCount)
{
    struct Case {
        const char* name;
        vec3 at;
        float heading;
        bool counts;
    };
    // Each later row differs from the first in heading, distance or side. At 45 m the bodies are
    // still 41 m apart, so that row is out of range whether centres or bumpers are measured.
    const Case cases[] = {
        {"ahead, same heading, 20 m", vec3(0, 0, 25), 0.0f, true},
        {"ahead, crossing (Z . Zo = 0)", vec3(0, 0, 25), 1.5707963f, false},
        {"ahead, 45 degrees off (Z . Zo = 0.707)", vec3(0, 0, 25), 0.7853982f, false},
        {"ahead, same heading, 45 m", vec3(0, 0, 45), 0.0f, false},
        {"behind, same heading", vec3(0, 0, -20), 0.0f, false},
    };
    for (const Case& c : cases) {
        TrafficScene s;
        s.addStanding(c.at, c.heading);
        setupCars(*s.w, s.game);
        tickGame(*s.w, s.game);  // tick 0: the first refresh
        if (c.counts)
            EXPECT_LT(s.follower().trafficSpeedLimit, 1e30f) << c.name;
        else
            EXPECT_EQ(s.follower().trafficSpeedLimit, 1e35f) << c.name;
    }
}

TEST(Traffic, LimitIsRefreshedOnlyOnEveryNinthTick)
{
    TrafficScene s;
    s.addStanding(vec3(0, 0, 40));
    setupCars(*s.w, s.game);
    int changes = 0;
    for (int t = 0; t < 180 * 4; ++t) {
        // Tick number and limit are both taken before the call, so a change is matched to the tick
        // it was made in.
        int32_t tick = s.w->tick;
        float before = s.follower().trafficSpeedLimit;
        tickGame(*s.w, s.game);
        if (s.follower().trafficSpeedLimit != before) {
            EXPECT_EQ(tick % 9, 0) << tick;
            ++changes;
        }
    }
    // Without this the test would pass if the limit never changed; 720 ticks hold 80 multiples of
    // nine.
    EXPECT_GT(changes, 10);
}

TEST(Traffic, StopBehindOffLeavesNoLimit)
{
    TrafficScene s;
    s.addStanding(vec3(0, 0, 25));
    s.follower().settings.stopBehindOtherVehicle = 0;
    setupCars(*s.w, s.game);
    // Twenty ticks cover the refreshes at 0, 9 and 18.
    for (int t = 0; t < 20; ++t) {
        tickGame(*s.w, s.game);
        ASSERT_EQ(s.follower().trafficSpeedLimit, 1e35f);
    }
}

TEST(Traffic, BrakeGAtOrBelowZeroKeepsTheLimitFinite)
{
    for (float brakeG : {0.0f, -0.5f}) {
        TrafficScene s;
        s.addStanding(vec3(0, 0, 25));
        s.follower().settings.brakeG = brakeG;
        setupCars(*s.w, s.game);
        for (int t = 0; t < 180; ++t) {
            tickGame(*s.w, s.game);
            ASSERT_TRUE(std::isfinite(s.follower().trafficSpeedLimit)) << brakeG;
        }
        // 1e35 is itself a finite float, so the loop alone would accept a missing limit.
        EXPECT_LT(s.follower().trafficSpeedLimit, 1e30f);
    }
}
