#include "vehicle_test_util.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace {

// A bend to the right (towards +x) of five poses 10 m apart.
const vec3 kBend[5] = {vec3(0, 0, 0), vec3(0, 0, 10), vec3(5, 0, 20), vec3(15, 0, 25), vec3(25, 0, 25)};

float dist(const vec3& a, const vec3& b) { return (a - b).len(); }

}  // namespace

TEST(RoutePath, HermiteCurvePassesThroughThePoints)
{
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(pathPointAt(kBend, 5, (float)i), kBend[i]) << i;
    // Outside the index range it stays at the ends.
    EXPECT_EQ(pathPointAt(kBend, 5, -3.0f), kBend[0]);
    EXPECT_EQ(pathPointAt(kBend, 5, 9.5f), kBend[4]);
    // The tangent is the derivative of the point.
    for (float t : {0.3f, 1.5f, 2.25f, 3.9f}) {
        vec3 d = (pathPointAt(kBend, 5, t + 1e-3f) - pathPointAt(kBend, 5, t - 1e-3f)) * (1.0f / 2e-3f);
        EXPECT_LT(dist(d, pathTangentAt(kBend, 5, t)), 2e-2f) << t;
    }
    // One point: no tangent, the point itself.
    EXPECT_EQ(pathTangentAt(kBend, 1, 0.5f), vec3());
    EXPECT_EQ(pathPointAt(kBend, 1, 0.5f), kBend[0]);
}

TEST(RoutePath, SmoothPathGoldensForABend)
{
    struct Golden {
        float offset;
        uint32_t count;
        vec3 p50, p250, last;
    };
    const Golden goldens[] = {
        {0.0f, 427u, vec3(-0x1.3f4acp-2f, 0, 0x1.3f4b24p+2f), vec3(0x1.fa6656p+2f, 0, 0x1.63153ap+4f),
         vec3(0x1.8e91f4p+4f, 0, 0x1.9000dp+4f)},
        // Shifted 3 m to the (d.z, 0, -d.x) side: +x along the first leg, -z along the last.
        {3.0f, 381u, vec3(0x1.59a4a6p+1f, 0, 0x1.39e064p+2f), vec3(0x1.851008p+3f, 0, 0x1.4ee592p+4f),
         vec3(0x1.8f01ap+4f, 0, 0x1.600054p+4f)},
    };
    for (const Golden& g : goldens) {
        RoadPath path;
        smoothPath(path, kBend, 5, 0.01f, 0.1f, g.offset);
        ASSERT_EQ(path.points.size(), path.indices.size());
        ASSERT_EQ(path.points.size(), g.count) << g.offset;
        EXPECT_EQ(path.points[0], kBend[0]);
        EXPECT_EQ(path.points[50], g.p50) << g.offset;
        EXPECT_EQ(path.points[250], g.p250) << g.offset;
        EXPECT_EQ(path.points[g.count - 1], g.last) << g.offset;
        // Points are one spacing apart, their indices rising.
        for (uint32_t i = 2; i + 1 < path.points.size(); ++i) {
            EXPECT_NEAR(dist(path.points[i], path.points[i - 1]), 0.1f, 1e-4f) << i;
            EXPECT_GT(path.indices[i], path.indices[i - 1]);
        }
    }
}

// Poses far apart (outside data) ask for one point per spacing over the whole
// distance: the walk keeps at most its bound, and the points it keeps are the
// first ones of the unbounded walk.
TEST(RoutePath, SmoothPathStopsAtItsPointBound)
{
    // 30 poses 10 km apart: 290,000 points 1 apart without the bound.
    vec3 far[30];
    for (uint32_t i = 0; i < 30; ++i) far[i] = vec3(0, 0, 10000.0f * (float)i);
    RoadPath path;
    smoothPath(path, far, 30, 0.01f, 1.0f, 0.0f);
    EXPECT_EQ(path.points.size(), kMaxPathPoints);
    EXPECT_EQ(path.indices.size(), kMaxPathPoints);

    RoadPath few, more, bend;
    smoothPath(few, far, 30, 0.01f, 1.0f, 0.0f, 1024);
    smoothPath(more, far, 30, 0.01f, 1.0f, 0.0f, 2048);
    ASSERT_EQ(few.points.size(), 1024u);
    ASSERT_EQ(more.points.size(), 2048u);
    for (uint32_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(few.points[i], more.points[i]) << i;
        ASSERT_EQ(few.indices[i], more.indices[i]) << i;
    }
    // A bound above what the path needs changes nothing.
    smoothPath(bend, kBend, 5, 0.01f, 0.1f, 0.0f, 428);
    EXPECT_EQ(bend.points.size(), 427u);
}

namespace {

// A car on autopilot; the test adds the roads, then starts.
struct RoadScene : OneCarScene {
    explicit RoadScene(const CarSpec& spec = CarSpec{}) : OneCarScene(spec) { car->settings.autopilot = 1; }
};

}  // namespace

TEST(RouteFinder, StraightRoadSpeedProfile)
{
    for (uint32_t stopAtEnd : {0u, 1u}) {
        RoadScene s;
        addStraightRoad(s.game, 0.0f, 0.0f, 200.0f);
        s.car->settings.stopAtEndOfRoad = stopAtEnd;
        s.start();
        s.car->findRoute(*s.w, s.game, -1);
        const arcvector<RoutePoint>& route = s.car->route;
        ASSERT_GT(route.size(), 1500u);  // about ten points a metre
        EXPECT_EQ(s.car->roadId, 0);
        EXPECT_EQ(s.car->routeDirection, 1);
        EXPECT_EQ(s.car->routedRoad, 0);
        if (!stopAtEnd) {
            for (const RoutePoint& p : route) ASSERT_EQ(p.speed, 100000.0f);
        } else {
            EXPECT_EQ(route[route.size() - 1].speed, 0.0f);
            for (uint32_t i = 1; i < route.size(); ++i) ASSERT_LE(route[i].speed, route[i - 1].speed) << i;
            // Braking at brake G from 100 km/h needs about 56 m.
            float v100 = 100.0f * kKmhToTick;
            uint32_t i = 0;
            while (route[i].speed > v100) ++i;
            EXPECT_NEAR(200.0f - route[i].position.z, 100.0f / 3.6f * 100.0f / 3.6f / (2.0f * 0.7f * 10.0f), 5.0f);
        }
        // Points run along the centre line in the direction of travel.
        for (uint32_t i = 1; i < route.size(); ++i) {
            ASSERT_GT(route[i].position.z, route[i - 1].position.z);
            ASSERT_NEAR(route[i].position.x, 0.0f, 1e-4f);
        }
    }
}

TEST(RouteFinder, RoadPositionShiftsTheRouteSideways)
{
    RoadScene s;
    addStraightRoad(s.game, 0.0f, 0.0f, 100.0f);
    s.car->settings.roadPositionX = 3.0f;
    s.start();
    s.car->findRoute(*s.w, s.game, -1);
    // Direction (0, 0, 1): the side (d.z, 0, -d.x) is +x.
    for (uint32_t i = 1; i < s.car->route.size(); ++i) ASSERT_NEAR(s.car->route[i].position.x, 3.0f, 1e-4f) << i;
}

TEST(RouteFinder, CarFacingAgainstTheChainDrivesItReversed)
{
    CarSpec spec;
    spec.at = vec3(0, 0, 185);
    spec.heading = 3.14159265f;  // facing -z
    RoadScene s(spec);
    addStraightRoad(s.game, 0.0f, 0.0f, 200.0f);
    s.car->settings.speedLimit = 40.0f;
    s.start();
    s.car->findRoute(*s.w, s.game, -1);
    EXPECT_EQ(s.car->routeDirection, -1);
    const arcvector<RoutePoint>& route = s.car->route;
    ASSERT_GT(route.size(), 2u);
    EXPECT_GT(route[0].position.z, 199.0f);
    EXPECT_LT(route[route.size() - 1].position.z, 1.0f);
    for (int t = 0; t < 180 * 8; ++t) tickGame(*s.w, s.game);
    EXPECT_LT(s.car->mainBody->trans.pos.z, 150.0f);
    EXPECT_NEAR(s.car->mainBody->trans.pos.x, 0.0f, 0.5f);
}

TEST(RouteFinder, ChoosesTheNearestRoadAndNoneBeyond50mAfterARoad)
{
    RoadScene s(CarSpec{vec3(30, 0, 50)});
    addStraightRoad(s.game, 0.0f, 0.0f, 100.0f);            // 30 m away
    uint32_t near = addStraightRoad(s.game, 40.0f, 0.0f, 100.0f);  // 10 m away
    s.start();
    s.car->findRoute(*s.w, s.game, -1);
    EXPECT_EQ(s.car->roadId, (int32_t)near);
    // Excluding the near one, the other is within 50 m.
    s.car->roadId = -2;
    s.car->routeDirection = 0;
    s.car->findRoute(*s.w, s.game, (int32_t)near);
    EXPECT_EQ(s.car->roadId, 0);
    // A lone road excluded: nothing within reach, the car stops searching.
    RoadScene lone(CarSpec{vec3(0, 0, 50)});
    addStraightRoad(lone.game, 0.0f, 0.0f, 100.0f);
    lone.start();
    lone.car->started = 1;
    lone.car->findRoute(*lone.w, lone.game, 0);
    EXPECT_EQ(lone.car->roadId, -1);
    EXPECT_EQ(lone.car->started, 0u);
}

TEST(RouteFinder, BrokenChainsEndAndShortRoadsCountAsNone)
{
    struct Case {
        const char* name;
        std::vector<vec3> points;
        uint16_t lastNext;  // the last pose's link
        bool drivable;
    };
    const Case cases[] = {
        {"one pose", {vec3(0, 0, 10)}, kNoPose, false},
        {"two poses a quarter metre apart", {vec3(0, 0, 10), vec3(0, 0, 10.25f)}, kNoPose, false},
        {"link past the pose list", {vec3(0, 0, 0), vec3(0, 0, 30), vec3(0, 0, 60)}, 999, true},
        {"chain back to its start", {vec3(0, 0, 0), vec3(0, 0, 30), vec3(0, 0, 60)}, 0, true},
    };
    for (const Case& c : cases) {
        RoadScene s(CarSpec{vec3(0, 0, 0)});
        addRoad(s.game, c.points);
        s.game.helperPoses[(uint32_t)c.points.size() - 1].next = c.lastNext;
        s.start();
        for (int t = 0; t < 20; ++t) tickGame(*s.w, s.game);
        if (c.drivable) {
            EXPECT_EQ(s.car->roadId, 0) << c.name;
            EXPECT_GT(s.car->route.size(), 100u) << c.name;
        } else {
            EXPECT_EQ(s.car->roadId, -1) << c.name;
            EXPECT_EQ(s.car->started, 0u) << c.name;
            EXPECT_EQ(s.car->route.size(), 0u) << c.name;
        }
    }
}

TEST(RouteFinder, LowGripSettingsGiveFiniteSpeeds)
{
    // A steep downhill bend with steer G and brake G at and below 0.
    RoadScene s;
    addRoad(s.game, {vec3(0, 0, 0), vec3(0, -20, 20), vec3(10, -40, 35), vec3(30, -60, 40)});
    s.car->settings.steerG = 0.0f;
    s.car->settings.brakeG = -1.0f;
    s.start();
    s.car->findRoute(*s.w, s.game, -1);
    ASSERT_GT(s.car->route.size(), 10u);
    for (const RoutePoint& p : s.car->route) ASSERT_TRUE(std::isfinite(p.speed));
}

// A road is resampled once per pose chain and offset and kept for the cars
// that take it again: a route made from a kept road must be the one made
// anew, bit for bit, in either direction, and a changed chain or offset must
// not take the old points.
TEST(RouteFinder, ARouteFromAKeptRoadIsTheOneMadeAnew)
{
    const std::vector<vec3> road = {vec3(0, 0, 0), vec3(0, 0, 30), vec3(12, 0, 55), vec3(40, 0, 70), vec3(75, 0, 72)};
    struct Case {
        const char* what;
        float offset;
        float movePose;     // x added to pose 2
        int32_t direction;  // 1 along the chain, -1 against it
        uint32_t kept;      // roads kept after the second route
    };
    const Case cases[] = {
        {"the same road again", 0.0f, 0.0f, 1, 1},
        {"the same road the other way", 0.0f, 0.0f, -1, 1},
        {"the same road at another offset", 2.5f, 0.0f, 1, 2},
        {"the road with a pose moved 1.5 m", 0.0f, 1.5f, 1, 2},
        {"the road with a pose moved a float's last bit", 0.0f, std::nextafter(12.0f, 13.0f) - 12.0f, 1, 2},
    };
    // The route of the road as the case changes it, for a car that has
    // chosen the road and its direction.
    const auto routeOf = [](RoadScene& s, const Case& c) {
        s.car->settings.roadPositionX = c.offset;
        s.car->roadId = 0;
        s.car->routeDirection = c.direction;
        s.car->routedRoad = -1;
        s.car->findRoute(*s.w, s.game, -1);
        std::vector<uint32_t> bits;
        for (const RoutePoint& p : s.car->route)
            for (float f : {p.position.x, p.position.y, p.position.z, p.speed}) bits.push_back(std::bit_cast<uint32_t>(f));
        for (const vec3& p : s.car->cornerPoints)
            for (float f : {p.x, p.y, p.z}) bits.push_back(std::bit_cast<uint32_t>(f));
        return bits;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RoadScene kept;
        addRoad(kept.game, road);
        kept.start();
        routeOf(kept, Case{"", 0.0f, 0.0f, 1, 1});
        ASSERT_EQ(kept.game.smoothedRoads.size(), 1u);
        kept.game.helperPoses[2].position.x += c.movePose;
        const std::vector<uint32_t> again = routeOf(kept, c);
        EXPECT_EQ(kept.game.smoothedRoads.size(), c.kept);

        RoadScene fresh;
        addRoad(fresh.game, road);
        fresh.game.helperPoses[2].position.x += c.movePose;
        fresh.start();
        const std::vector<uint32_t> anew = routeOf(fresh, c);
        ASSERT_GT(anew.size(), 400u);
        EXPECT_TRUE(again == anew);
    }
}

// The kept roads have a bound: past it a road is resampled for its route
// and not kept.
TEST(RouteFinder, RoadsPastTheKeptBoundAreResampledAndNotKept)
{
    RoadScene s;
    // 15 km of straight road: 150,001 points at 0.1 apart each way.
    addStraightRoad(s.game, 0.0f, 0.0f, 15000.0f, 500.0f);
    s.start();
    for (int k = 0; k < 8; ++k) {
        s.car->settings.roadPositionX = 0.25f * (float)k;
        s.car->roadId = 0;
        s.car->routeDirection = 1;
        s.car->routedRoad = -1;
        s.car->findRoute(*s.w, s.game, -1);
        ASSERT_GT(s.car->route.size(), 149000u) << k;
        EXPECT_NEAR(s.car->route[1000].position.x, 0.25f * (float)k, 1e-3f) << k;
    }
    uint32_t kept = 0;
    for (const SmoothedRoad& r : s.game.smoothedRoads) kept += r.points.size();
    EXPECT_EQ(s.game.smoothedRoads.size(), kMaxSmoothedRoadPoints / 150001u);
    EXPECT_LE(kept, kMaxSmoothedRoadPoints);
}
