// The show's level as built from its source: what the story needs is there
// (vehicles of every engine type that no player slot takes, walking-figure
// markers, the crate and the catapult on their timed programs, a camera
// track past the overlay's end), nothing that could end the show early, and
// the capacity check that refuses a level the world cannot hold.
#include "tools/showlevel/showlevel.h"

#include "physics/aphys.h"
#include "scenes/levelfile.h"
#include "scenes/levelload.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace {

struct BuiltShow {
    std::unique_ptr<APHYSSCENE> world = std::make_unique<APHYSSCENE>();
    GamePlay game;
    Buffer recipe;
    ShowLayout layout;
    BuiltShow()
    {
        world->addObject()->makeStatic(*world);  // the empty level's object 0
        buildShowLevel(*world, game, recipe, &layout);
    }
};

// World tick at which a program's step k begins, counted from the program's
// first stepping tick.
uint32_t stepStartTick(const JointProgram& p, uint32_t k)
{
    uint32_t t = 0;
    for (uint32_t i = 0; i < k; ++i) {
        const uint32_t d = (uint32_t)(p.steps[i].time * 180.0f);
        t += d > 1 ? d : 1;
    }
    return t;
}

}  // namespace

TEST(ShowLevel, VehiclesOfEveryEngineTypeDriveTheRoadsAndNoPlayerTakesThem)
{
    BuiltShow s;
    ASSERT_GE(s.layout.roadCars.size(), 6u);
    std::set<float> engines;
    for (int32_t i : s.layout.roadCars) {
        const CarSettings& c = s.game.cars[(uint32_t)i].settings;
        EXPECT_EQ(c.autopilot, 1u) << "car " << i;
        EXPECT_EQ(c.startTrigger, 0) << "car " << i;
        EXPECT_EQ(c.stopAtEndOfRoad, 0u) << "car " << i;
        engines.insert(c.engineType);
    }
    EXPECT_EQ(engines, (std::set<float>{0.0f, 1.0f, 2.0f}));
    // No car at all may be taken by player slot 0: the view would follow it.
    for (uint32_t i = 0; i < s.game.cars.size(); ++i) EXPECT_EQ(s.game.cars[i].settings.drivableByPlayer, 0u);
    // Every car's bodies carry its index.
    for (uint32_t i = 0; i < s.game.cars.size(); ++i) {
        uint32_t owned = 0;
        for (const APHYSOBJ& o : s.world->objs) owned += o.cari == (int32_t)i ? 1u : 0u;
        EXPECT_EQ(owned, 5u) << "car " << i << ": a body and four wheels";
    }
}

TEST(ShowLevel, EveryRoadFitsItsSampleLimitAndEveryCarStartsNearARoad)
{
    BuiltShow s;
    uint32_t roads = 0;
    for (uint32_t i = 0; i < s.game.helperPoses.size(); ++i) {
        const HelperPose& p = s.game.helperPoses[i];
        if (p.type != HelperPose::RoadPoint || p.linkedFrom != 0) continue;
        ++roads;
        const uint32_t n = roadChainSamples(s.game, i);
        EXPECT_GT(n, 50u) << "road " << i;
        EXPECT_LE(n, kRoadSampleLimit) << "road " << i;
    }
    EXPECT_GE(roads, 4u);
    for (int32_t c : s.layout.roadCars) {
        const APHYSOBJ* body = nullptr;
        for (const APHYSOBJ& o : s.world->objs)
            if (o.cari == c && o.suspensionList) body = &o;
        ASSERT_NE(body, nullptr);
        float best = 1e30f;
        for (uint32_t i = 0; i < s.game.helperPoses.size(); ++i) {
            const HelperPose& p = s.game.helperPoses[i];
            if (p.type != HelperPose::RoadPoint) continue;
            const vec3 d = p.position - body->trans.pos;
            best = std::min(best, d.x * d.x + d.z * d.z);
        }
        EXPECT_LT(best, 60.0f * 60.0f) << "car " << c;
    }
}

// Each figure is made on a point of its walk route, facing the next point;
// its route is a closed ring of walk points on the open concrete between the
// plinth's corners (17 m out) and the yard's road (its inner edge 41 m out).
TEST(ShowLevel, FigureMarkersStandOnTheirWalkRingsFacingAlongThem)
{
    BuiltShow s;
    const arcvector<HelperPose>& poses = s.game.helperPoses;
    ASSERT_GE(s.layout.markerObjects.size(), 10u);
    for (uint32_t index : s.layout.markerObjects) {
        const APHYSOBJ& m = s.world->objs[index];
        EXPECT_GE(m.markerByte, 2);  // owner slot 1 and up: none is the local player's slot 0
        EXPECT_LE(m.markerByte, 15);
        const uint32_t bit = 1u << (m.markerByte - 1);
        const vec3 feet = m.trans.apply(m.localOrigin);
        int32_t standsOn = -1, points = 0;
        for (uint32_t i = 0; i < poses.size(); ++i) {
            const HelperPose& p = poses[i];
            if (p.type != HelperPose::WalkPoint || (p.parameter & bit) == 0) continue;
            points += 1;
            const float r = std::sqrt(p.position.x * p.position.x + p.position.z * p.position.z);
            EXPECT_GT(r, 20.0f) << "walk point " << i;
            EXPECT_LT(r, 38.0f) << "walk point " << i;
            const vec3 d = p.position - feet;
            if (d.x * d.x + d.z * d.z < 0.01f) standsOn = (int32_t)i;
        }
        ASSERT_GE(standsOn, 0) << "marker " << (int)m.markerByte << " stands on no point of its route";
        // Round the ring from there, every point the figure's own, and back.
        uint32_t at = (uint32_t)standsOn;
        int32_t steps = 0;
        do {
            const uint16_t next = poses[at].next;
            ASSERT_LT(next, poses.size());
            ASSERT_EQ(poses[next].type, HelperPose::WalkPoint);
            ASSERT_NE(poses[next].parameter & bit, 0u);
            at = next;
            steps += 1;
        } while (at != (uint32_t)standsOn && steps <= points);
        EXPECT_EQ(steps, points) << "marker " << (int)m.markerByte << ": its route is no single ring";
        // Facing (z axis) the next point.
        vec3 ahead = poses[poses[(uint32_t)standsOn].next].position - feet;
        ahead.y = 0.0f;
        EXPECT_GT(dot(m.trans.z, ahead) / ahead.len(), 0.99f) << "marker " << (int)m.markerByte;
    }
}

TEST(ShowLevel, CrateOpensUnderTheFirstCaptionAndTheLaunchFollowsTheSecond)
{
    BuiltShow s;
    // Programs start stepping on the second play tick; 216 world ticks are a second.
    const uint32_t firstStepTick = 2;
    for (uint32_t j : s.layout.crateWallJoints) {
        const JointMotor& m = s.game.jointMotors[j];
        ASSERT_EQ(m.programs.size(), 1u);
        const JointProgram& p = m.programs[0];
        EXPECT_EQ(p.kind, (uint32_t)JointProgram::WhenIdle);
        ASSERT_GE(p.steps.size(), 3u);
        const float opens = (float)(firstStepTick + stepStartTick(p, 1)) / 216.0f;
        const float open = (float)(firstStepTick + stepStartTick(p, 2)) / 216.0f;
        EXPECT_GE(opens, 8.0f);
        EXPECT_LE(open, 14.0f);
        // Held open until long after the show.
        EXPECT_GT(stepStartTick(p, 3), (uint32_t)kShowEndTick);
        EXPECT_EQ(p.steps[2].targetA, 1.0f);
    }
    const JointProgram& launch = s.game.jointMotors[s.layout.launchJoint].programs[0];
    const float fired = (float)(firstStepTick + stepStartTick(launch, 1)) / 216.0f;
    EXPECT_GT(fired, 369.0f);
    EXPECT_LT(fired, 380.0f);
    ASSERT_GE(s.layout.launchCar, 0);
    EXPECT_EQ(s.game.cars[(uint32_t)s.layout.launchCar].settings.autopilot, 0u);
}

TEST(ShowLevel, CameraTrackFramesTheShowAndOutlastsTheOverlay)
{
    BuiltShow s;
    const arcvector<CameraTrackPoint>& track = s.game.cameraTrack;
    ASSERT_GE(track.size(), 10u);
    EXPECT_EQ(track[0].tick, 0);
    for (uint32_t i = 1; i < track.size(); ++i) EXPECT_GT(track[i].tick, track[i - 1].tick) << i;
    EXPECT_GT(track[track.size() - 1].tick, 86616);
    for (const CameraTrackPoint& p : track) {
        const Transform& c = p.camera;
        EXPECT_NEAR(dot(c.x, c.x), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(c.z, c.z), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(c.x, c.z), 0.0f, 1e-5f);
        EXPECT_NEAR(dot(cross(c.z, c.x), c.y), 1.0f, 1e-5f);  // y = z cross x: upright, right-handed as the renderer's
        EXPECT_GT(c.y.y, 0.3f);                                // never upside down
    }
}

TEST(ShowLevel, NothingThatEndsTheGameEarly)
{
    BuiltShow s;
    // A broken "pcb" object is a game over; linked pairs could be checkpoints
    // of a mission.
    for (const APHYSOBJ& o : s.world->objs) {
        for (const AMESH& m : o.ameshes) EXPECT_STRNE(g_materials[m.materiali].name, "pcb");
        for (const AELLIPSOID& e : o.ellipsoids) EXPECT_STRNE(g_materials[e.materiali].name, "pcb");
    }
    for (const HelperPose& p : s.game.helperPoses) EXPECT_NE(p.type, (uint16_t)HelperPose::LinkedEnd);
    std::string message;
    EXPECT_TRUE(checkLevelLimits(*s.world, s.game, message)) << message;
    EXPECT_GT(s.layout.scriptPoses, 3u);
}

TEST(ShowLevel, SameSourceSameLevel)
{
    BuiltShow a, b;
    ASSERT_EQ(a.recipe.size(), b.recipe.size());
    EXPECT_EQ(0, std::memcmp(a.recipe.bytes.first, b.recipe.bytes.first, a.recipe.size()));
    ASSERT_EQ(a.world->objs.size(), b.world->objs.size());
    for (uint32_t i = 0; i < a.world->objs.size(); ++i)
        EXPECT_EQ(0, std::memcmp(&a.world->objs[i].trans, &b.world->objs[i].trans, sizeof(Transform))) << i;
}

// Levels over one of the capacities: the check names the limit.
TEST(LevelLimits, RefusesALevelOverACapacityAndNamesIt)
{
    struct Case {
        const char* name;
        void (*build)(APHYSSCENE& w, GamePlay& g);
        const char* expected;
    };
    const Case cases[] = {
        {"97 markers",
         [](APHYSSCENE& w, GamePlay&) {
             for (int i = 0; i < 97; ++i) {
                 APHYSOBJ* o = w.addObject();
                 o->trans.pos = vec3((float)i, 1, 0);
                 o->markerByte = 2;
             }
         },
         "walking figures: 97 needed, the world holds 96"},
        {"figures' parts over the objects",
         [](APHYSSCENE& w, GamePlay&) {
             for (int i = 0; i < 1000; ++i) w.addObject();
             for (int i = 0; i < 70; ++i) w.objs[(uint32_t)i].markerByte = 5;
         },
         "objects: 2120 needed, the world holds 2048"},
        {"a road longer than its samples",
         [](APHYSSCENE&, GamePlay& g) {
             for (int i = 0; i < 3; ++i) {
                 HelperPose* p = g.helperPoses.pushDefault();
                 p->type = HelperPose::RoadPoint;
                 p->position = vec3(0, 0, 600.0f * (float)i);
                 p->linkedFrom = i ? 1 : 0;
                 p->next = i < 2 ? (uint16_t)(i + 1) : kNoPose;
             }
         },
         "road samples: the road from pose 0 needs"},
    };
    for (const Case& c : cases) {
        auto w = std::make_unique<APHYSSCENE>();
        GamePlay g;
        c.build(*w, g);
        std::string message;
        EXPECT_FALSE(checkLevelLimits(*w, g, message)) << c.name;
        EXPECT_EQ(message.rfind(c.expected, 0), 0u) << c.name << ": " << message;
    }
    // At the limits exactly: accepted.
    auto w = std::make_unique<APHYSSCENE>();
    GamePlay g;
    for (int i = 0; i < 96; ++i) {
        APHYSOBJ* o = w->addObject();
        o->markerByte = 15;
    }
    std::string message;
    EXPECT_TRUE(checkLevelLimits(*w, g, message)) << message;
}

// The level goes into the program as a level file: what the builder made
// comes back from it with the same bodies and masses (a wheel is stored by
// its suspension record, so its mass must be in the record), and the driven
// hinges with the orientation drive that holds them at their motors' angles.
TEST(ShowLevel, ComesBackFromItsLevelFileWithItsMassesAndDrives)
{
    numberMaterials();
    resetToEmptyLevel();
    newEmptyLevel();
    ShowLayout layout;
    buildShowLevel(*mainScene, g_gamePlay, g_terrainRecipe, &layout);
    std::vector<float> masses;
    for (const APHYSOBJ& o : mainScene->objs) masses.push_back(o.state == APHYSOBJ::Static ? 0.0f : o.mass);
    std::vector<uint32_t> driven(layout.machineJoints);
    driven.insert(driven.end(), std::begin(layout.crateWallJoints), std::end(layout.crateWallJoints));
    driven.push_back(layout.launchJoint);
    const uint32_t cars = g_gamePlay.cars.size(), poses = g_gamePlay.helperPoses.size();
    Buffer image;
    writeLevelFileImage(image);
    resetToEmptyLevel();
    ASSERT_EQ(loadLevelFromBuffer(image), LEVEL_OK);
    EXPECT_EQ(g_gamePlay.cars.size(), cars);
    EXPECT_EQ(g_gamePlay.helperPoses.size(), poses);
    ASSERT_EQ(mainScene->objs.size(), masses.size());
    for (uint32_t i = 0; i < masses.size(); ++i) {
        const APHYSOBJ& o = mainScene->objs[i];
        if (masses[i] == 0.0f) continue;
        EXPECT_NEAR(o.mass, masses[i], masses[i] * 1e-3f) << "object " << i;
    }
    ASSERT_GE(driven.size(), 14u);
    for (uint32_t j : driven) {
        ASSERT_LT(j, mainScene->joints.size());
        const APHYSJOINT& joint = mainScene->joints[j];
        EXPECT_EQ(joint.driveKind, 1) << "joint " << j;
        EXPECT_GT(joint.driveAngleGains.x, 0.0f) << "joint " << j;
        EXPECT_GT(joint.driveVelocityGains.x, 0.0f) << "joint " << j;
        EXPECT_FALSE(g_gamePlay.jointMotors[j].programs.empty()) << "joint " << j;
    }
    resetToEmptyLevel();
}
