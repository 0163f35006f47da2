// A car on a built road: the road meshes are physics geometry the car rests
// and drives on.
#include "roads_test_util.h"

#include "core/jobpool.h"
#include "vehicles/vehicle_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct RoadCarRun {
    uint32_t checksum = 0;
    float restY = 0, groundBeside = 0, travelled = 0;
    float lowestY = 1e9f;
    float maxOff = 0;
    uint32_t roadMeshes = 0;
};

void throttle(Car& car, uint32_t, int32_t tick)
{
    // Settle first, drive, then roll on.
    if (tick >= 300 && tick < 800) car.controls[2] = 0.5f;
}

RoadCarRun runOnRoad(uint8_t threading)
{
    RoadCarRun r;
    GamePlay game;
    resetRoadState(game);
    g_roadsDigest = Digest{};
    setFlatRecipe();  // ground at 10 m
    auto w = std::make_unique<APHYSSCENE>();
    w->settings.threading = threading;
    w->addObject()->makeStatic(*w);  // contacts with static geometry are booked on object 0
    const vec3 pts[3] = {vec3(500, 11, 440), vec3(500, 11, 540), vec3(500, 11, 640)};
    addRoad(game, pts, 3);
    EXPECT_TRUE(rebuildRoads(game, *w, ROADS_MESHES));
    r.roadMeshes = w->staticMeshes.size() - 1;
    CarSpec spec;
    spec.at = vec3(500, 11.1f, 460);
    Car& car = addCar(*w, game, spec);
    car.settings.idleMode = 0;
    setupCars(*w, game);
    APHYSOBJ* body = car.objects[0];
    for (int tick = 0; tick < 2000; ++tick) {
        tickGame(*w, game, false, throttle);
        if (tick == 299) r.restY = body->trans.pos.y;
        const float off = fabsf(body->trans.pos.x - 500.0f);
        if (off > r.maxOff) r.maxOff = off;
        if (body->trans.pos.y < r.lowestY) r.lowestY = body->trans.pos.y;
    }
    r.travelled = body->trans.pos.z - 460.0f;
    const uint32_t beside = (uint32_t)(500 / 2) * w->terrain.sizeX + (uint32_t)(520 / 2);  // x 520, z 500
    r.groundBeside = ((float)(w->terrain.samples[beside] & 0xFFFF) - 32768.0f) * w->terrain.spacing / w->terrain.verticalScale;
    r.checksum = w->checksum;
    resetRoadState(game);
    return r;
}

}  // namespace

TEST(RoadCar, RestsOnTheRoadAndDrivesAlongIt)
{
    if (g_workerCount == 0) startWorkers();
    const RoadCarRun plain = runOnRoad(0);
    EXPECT_GE(plain.roadMeshes, 2u);
    // At rest the body sits on the road's crown (11.05 m), not on the terrain.
    EXPECT_GT(plain.restY, 11.3f);
    EXPECT_LT(plain.restY, 12.2f);
    EXPECT_GT(plain.lowestY, 11.0f);
    EXPECT_LT(plain.groundBeside, 11.0f);
    EXPECT_GT(plain.travelled, 20.0f);
    EXPECT_LT(plain.maxOff, 3.0f);  // it stayed on the 15 m wide road
    const RoadCarRun threaded = runOnRoad(1);
    EXPECT_EQ(plain.checksum, threaded.checksum);
    EXPECT_EQ(plain.checksum, 3849807235u);
}
