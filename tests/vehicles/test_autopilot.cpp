#include "vehicle_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct StraightRoadScene {
    std::unique_ptr<APHYSSCENE> w = newWorld();
    GamePlay game;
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
