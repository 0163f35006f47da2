// Walk routes: which route point a figure is given, and a figure led round a
// ring of walk points by its own driver.
#include "figure_test_util.h"

#include "vehicles/walkroutes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

HelperPose& addPose(GamePlay& game, uint16_t type, const vec3& at, uint16_t next, uint16_t owners)
{
    HelperPose* p = game.helperPoses.pushDefault();
    p->type = type;
    p->position = at;
    p->next = next;
    p->parameter = owners;
    return *p;
}

// Poses: 0 a road point; 1 -> 2 -> 3 -> 1 a ring walked by slot 1 (bit 2);
// 4 -> 5 an open route of slot 2 (bit 4); 6 a walk point of slot 3 alone,
// nearest of all to the origin.
struct Routes {
    GamePlay game;
    Routes()
    {
        addPose(game, HelperPose::RoadPoint, vec3(0, 0, 2), kNoPose, 0xFFFF);
        addPose(game, HelperPose::WalkPoint, vec3(0, 1, 10), 2, 2);
        addPose(game, HelperPose::WalkPoint, vec3(10, 1, 10), 3, 2);
        addPose(game, HelperPose::WalkPoint, vec3(10, 1, 0), 1, 2);
        addPose(game, HelperPose::WalkPoint, vec3(-10, 1, 0), 5, 4);
        addPose(game, HelperPose::WalkPoint, vec3(-20, 1, 0), kNoPose, 4);
        addPose(game, HelperPose::WalkPoint, vec3(0, 1, 1), kNoPose, 8);
    }
    vec3 at(int i) const { return game.helperPoses[(uint32_t)i].position; }
};

TEST(WalkRoutes, TheNextPointByTheFiguresDriverAndWhereItIs)
{
    Routes r;
    APHYSOBJ waist;
    const vec3 off(5, 0, 5);  // on no route
    const float inside = kWalkPointReach - 0.01f;
    struct Row {
        const char* what;
        int32_t slot, source, scripted;
        vec3 target, waistAt;
        int32_t expected;
    } rows[] = {
        {"no target yet: its nearest point", 1, 0, -1, vec3(), vec3(1, 0, 6), 1},
        {"no target yet, its nearest point within reach: the one after", 1, 0, -1, vec3(), vec3(1, 0, 9), 2},
        {"nearest by the horizontal distance alone", 1, 0, -1, vec3(), vec3(8, 40, -4), 3},
        {"stopped at a point: the one after it", 1, 0, -1, r.at(1), vec3(0, 0, 10), 2},
        {"stopped at the ring's last point: round again", 1, 0, -1, r.at(3), vec3(10, 0, 0), 1},
        {"stopped short of a point: the one after it all the same", 1, 0, -1, r.at(1), vec3(0, 0, 0), 2},
        {"on its way, far off: keeps its point", 1, 1, -1, r.at(2), vec3(0, 0, 0), 2},
        {"within reach: the next point", 1, 1, -1, r.at(2), vec3(10, 0, 10.0f - inside), 3},
        {"within reach, the waist high above", 1, 1, -1, r.at(2), vec3(10, 30, 10.0f - inside), 3},
        {"just out of reach: keeps its point", 1, 1, -1, r.at(2), vec3(10, 0, 10.0f + kWalkPointReach), 2},
        {"control source 2 alike", 1, 2, -1, r.at(2), vec3(10, 0, 10.0f - inside), 3},
        {"walking to a target of its own: left to it", 1, 1, -1, off, vec3(5, 0, 4), -1},
        {"another figure's point is no point of its route", 1, 1, -1, r.at(4), vec3(-10, 0, 0), -1},
        {"open route, last point in reach: keeps it", 2, 1, -1, r.at(5), vec3(-20, 0, 1), 5},
        {"open route, stopped at its end: done", 2, 0, -1, r.at(5), vec3(-20, 0, 0), -1},
        {"open route from the far end: its nearest point", 2, 0, -1, vec3(), vec3(-30, 0, 0), 5},
        {"no route for its slot", 4, 0, -1, vec3(), vec3(0, 0, 0), -1},
        {"no owner slot", -1, 0, -1, vec3(), vec3(0, 0, 0), -1},
        {"read from a player slot", 1, 128, -1, vec3(), vec3(0, 0, 0), -1},
        {"scripted", 1, 0, 0, vec3(), vec3(0, 0, 0), -1},
        {"slot 15 without a point of its own", 15, 0, -1, vec3(), vec3(0, 0, 0), -1},
    };
    for (const Row& row : rows) {
        Brain b;
        b.objects[2] = &waist;
        b.objectCount = 16;
        b.ownerSlot = (int8_t)row.slot;
        b.controlSource = row.source;
        b.scriptedMode = row.scripted;
        b.driveTarget = row.target;
        waist.trans.pos = row.waistAt;
        EXPECT_EQ(nextWalkPoint(r.game, b), row.expected) << row.what;
    }
    // Slot 15 once it has a point: the parameter's top bit.
    addPose(r.game, HelperPose::WalkPoint, vec3(3, 0, 3), kNoPose, 0x8000);
    Brain b;
    b.objects[2] = &waist;
    b.objectCount = 16;
    b.ownerSlot = 15;
    EXPECT_EQ(nextWalkPoint(r.game, b), 7);
}

// A figure led by leadWalkers once a tick, as the game's step does, walks
// round a ring of 24 points (15 degrees of turn at each, as the show's) with its own
// driver, in the ring's order, striding on past each point and without a
// fall; a second figure without a route is left to its own driver.
TEST(WalkRoutes, AFigureIsLedRoundItsRing)
{
    FigureWorld fw;
    // Away from the origin, where the own driver leads a figure without a
    // target of its own.
    const vec3 c(25.0f, 0.0f, 25.0f);
    const float radius = 14.0f;
    const int n = 24;
    std::vector<vec3> points;
    for (int k = 0; k < n; ++k) {
        const float a = 2.0f * 3.14159265f * (float)k / (float)n;
        points.push_back(c + vec3(radius * std::cos(a), 0.0f, radius * std::sin(a)));
        addPose(fw.game, HelperPose::WalkPoint, points.back(), (uint16_t)((k + 1) % n), 2);
    }
    // On the ring just past point 23 (within reach of it, so it is passed on
    // to point 0 at once), facing along the ring (facing a turns the heading
    // to (-sin a, 0, cos a)).
    const float a0 = -0.24f;
    const vec3 along(-std::sin(a0), 0.0f, std::cos(a0));
    Brain* walker = fw.add(c.x + radius * std::cos(a0), c.z + radius * std::sin(a0), std::atan2(-along.x, along.z), -1);
    Brain* other = fw.add(-3.0f, -3.0f, 0.0f, -1);
    ASSERT_TRUE(walker && other);
    walker->ownerSlot = 1;
    other->ownerSlot = 5;
    fw.run(1);
    // The points it is given, in order, and how far it goes round the
    // ring's centre (radians, the ring's way positive).
    std::vector<int> given;
    float around = 0.0f;
    vec3 before = walker->objects[2]->trans.pos - c;
    int falls = 0, stops = 0;
    bool wasLimp = false;
    for (int t = 0; t < 21600; ++t) {  // about 0.85 m/s: once round and more
        leadWalkers(fw.game, *fw.world);
        for (int k = 0; k < n; ++k)
            if (walker->driveTarget.x == points[(size_t)k].x && walker->driveTarget.z == points[(size_t)k].z &&
                (given.empty() || given.back() != k))
                given.push_back(k);
        fw.world->step();
        stops += walker->controlSource == 0 ? 1 : 0;  // its driver stopped it at a point
        const vec3 now = walker->objects[2]->trans.pos - c;
        around += std::atan2(before.x * now.z - before.z * now.x, before.x * now.x + before.z * now.z);
        before = now;
        const bool limp = walker->state == 1;  // a stumble it recovers from is no fall
        falls += limp && !wasLimp ? 1 : 0;
        wasLimp = limp;
    }
    ASSERT_GT(given.size(), (size_t)n) << "not once round";
    EXPECT_EQ(given[0], 0);
    for (size_t i = 1; i < given.size(); ++i) EXPECT_EQ(given[i], (given[i - 1] + 1) % n) << "point " << i;
    EXPECT_GT(around, 2.0f * 3.14159265f);
    EXPECT_EQ(stops, 0) << "it should stride on past its points";
    EXPECT_EQ(falls, 0);
    EXPECT_EQ(walker->controlSource, 1);
    // The figure without a route: its own driver's target untouched.
    EXPECT_EQ(other->controlSource, 0);
    EXPECT_EQ(other->driveTarget.x, 0.0f);
    EXPECT_EQ(other->driveTarget.z, 0.0f);
}

}  // namespace
