#include "physics_test_util.h"
#include "solver_test_util.h"
#include "collision_test_util.h"

#include "core/fatal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

std::string g_debugText;
void collectDebugText(const char* text) { g_debugText += text; }

struct DebugTextCapture {
    DebugTextCapture()
    {
        g_debugText.clear();
        g_physicsHooks.appendDebugText = collectDebugText;
    }
    ~DebugTextCapture() { g_physicsHooks.appendDebugText = nullptr; }
};

mat3 inverse(const mat3& t)
{
    float d = t.x.x * (t.y.y * t.z.z - t.y.z * t.z.y) + t.x.y * (t.y.z * t.z.x - t.y.x * t.z.z) +
              t.x.z * (t.y.x * t.z.y - t.y.y * t.z.x);
    mat3 o;
    o.x = vec3(t.y.y * t.z.z - t.y.z * t.z.y, t.x.z * t.z.y - t.x.y * t.z.z, t.x.y * t.y.z - t.x.z * t.y.y) * (1 / d);
    o.y = vec3(t.y.z * t.z.x - t.y.x * t.z.z, t.x.x * t.z.z - t.x.z * t.z.x, t.x.z * t.y.x - t.x.x * t.y.z) * (1 / d);
    o.z = vec3(t.y.x * t.z.y - t.y.y * t.z.x, t.x.y * t.z.x - t.x.x * t.z.y, t.x.x * t.y.y - t.x.y * t.y.x) * (1 / d);
    return o;
}


// A terrain of 8 x 8 samples, spacing 1, all sea or all land. The heights are
// the lowest there are, so the ground lies far below the bodies under test.
void makeTerrain(APHYSSCENE& w, bool sea)
{
    TerrainGrid& t = w.terrain;
    t.sizeX = t.sizeY = 8;
    t.indexMask = 63;
    t.spacing = 1.0f;
    t.samples.resize(64);
    for (uint32_t i = 0; i < 64; ++i) t.samples[i] = sea ? 0x1000000u : 0u;
}

}  // namespace

TEST(PhysicsStep, FreeFallIsNFloatAdditionsOfGravity)
{
    auto w = newWorld();
    APHYSOBJ* box = addBoxBody(*w, vec3(0.5f, 1.0f, 1.5f), vec3(3, 1000, -2));
    const int n = 500;
    float expected = 0.0f;
    float y = 1000.0f;
    for (int i = 0; i < n; ++i) {
        y = y + expected;  // moved by the velocity of the step before
        expected = expected + w->settings.gravity;
        w->step();
    }
    EXPECT_EQ(box->velocity.y, expected);
    EXPECT_EQ(box->velocity.x, 0.0f);
    EXPECT_EQ(box->trans.pos.y, y);
    EXPECT_EQ(box->trans.pos.x, 3.0f);
    EXPECT_EQ(box->state, APHYSOBJ::Active);
    EXPECT_EQ(w->tick, n);
}

TEST(PhysicsStep, FreeSpinKeepsAngularMomentumAndGainsNoEnergy)
{
    auto w = newWorld();
    w->settings.gravity = 0.0f;
    APHYSOBJ* body = addBoxBody(*w, vec3(1.0f, 0.5f, 0.25f), vec3(0, 0, 0));
    addEllipsoid(*body, vec3(0.3f, 0.6f, 0.2f), vec3(0.5f, 0.2f, 0.1f), 2.0f);
    body->updateMass(*w, 0, false, true);
    body->angularVelocity = vec3(0.01f, 0.02f, -0.005f);  // not along a principal axis

    mat3 inertia = inverse(body->worldInvInertia);
    vec3 L0 = mul(inertia, body->angularVelocity);
    float e0 = dot(body->angularVelocity, L0);
    float maxEnergy = e0;
    for (int i = 0; i < 10000; ++i) {
        w->step();
        mat3 I = inverse(body->worldInvInertia);
        vec3 L = mul(I, body->angularVelocity);
        float e = dot(body->angularVelocity, L);
        if (e > maxEnergy) maxEnergy = e;
        ASSERT_LE(e, e0 * (1.0f + 1e-5f)) << "step " << i;
    }
    vec3 L = mul(inverse(body->worldInvInertia), body->angularVelocity);
    EXPECT_NEAR(L.len(), L0.len(), L0.len() * 2e-3f);
    EXPECT_NEAR(L.x, L0.x, L0.len() * 5e-3f);
    EXPECT_NEAR(L.y, L0.y, L0.len() * 5e-3f);
    EXPECT_NEAR(L.z, L0.z, L0.len() * 5e-3f);
    // The axes stay a rotation.
    const Transform& t = body->trans;
    EXPECT_NEAR(t.x.len(), 1.0f, 1e-4f);
    EXPECT_NEAR(dot(t.x, t.y), 0.0f, 1e-4f);
    EXPECT_NEAR(dot(cross(t.x, t.y), t.z), 1.0f, 1e-3f);
    EXPECT_EQ(body->state, APHYSOBJ::Active);
}

TEST(PhysicsStep, BodyAtRestSleepsAfterTheRestStepsAndWakesWhenPushed)
{
    auto w = newWorld();
    w->settings.gravity = 0.0f;
    APHYSOBJ* box = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 10, 0));
    for (int i = 0; i < 31; ++i) w->step();
    EXPECT_EQ(box->state, APHYSOBJ::Active);
    EXPECT_EQ(box->restCounter, 31);
    w->step();
    EXPECT_EQ(box->state, APHYSOBJ::Sleeping);

    // Asleep, gravity does not move it.
    w->settings.gravity = g_defaultPhysSettings.gravity;
    for (int i = 0; i < 5; ++i) w->step();
    EXPECT_EQ(box->state, APHYSOBJ::Sleeping);
    EXPECT_EQ(box->trans.pos, vec3(0, 10, 0));
    EXPECT_EQ(box->velocity, vec3());

    // A push wakes it: the collision phase clears the rest counter of an object it hits.
    box->applyImpulse(box->trans.pos, vec3(8.0f, 0, 0));  // mass 8
    box->restCounter = 0;
    w->step();
    EXPECT_EQ(box->state, APHYSOBJ::Active);
    EXPECT_EQ(box->trans.pos.x, 1.0f);
    w->step();
    EXPECT_EQ(box->trans.pos.x, 2.0f);
}

TEST(PhysicsStep, RestStepsZeroNeverSleeps)
{
    auto w = newWorld();
    w->settings.gravity = 0.0f;
    w->settings.restSteps = 0;
    APHYSOBJ* box = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 10, 0));
    for (int i = 0; i < 100; ++i) w->step();
    EXPECT_EQ(box->state, APHYSOBJ::Active);
    EXPECT_EQ(box->restCounter, 0);
}

TEST(PhysicsStep, MovedAndStaticObjectsAreNotIntegratedButCounted)
{
    auto w = newWorld();
    APHYSOBJ* fixed = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 5, 0));
    fixed->makeStatic(*w);
    APHYSOBJ* moved = addBoxBody(*w, vec3(1, 1, 1), vec3(4, 5, 0));
    moved->state = APHYSOBJ::Moved;
    moved->trans.pos = vec3(4, 6, 0);
    w->rebuildBroadPhase();
    w->step();
    EXPECT_EQ(fixed->trans.pos, vec3(0, 5, 0));
    EXPECT_EQ(moved->velocity, vec3());
    EXPECT_EQ(moved->state, APHYSOBJ::Moved);
    EXPECT_EQ(moved->ameshes[0].wcentre, vec3(4, 6, 0));  // its shapes follow its pose
    EXPECT_NE(w->checksum, 0u);  // poses count whatever the state
}

TEST(PhysicsWater, BoxHalfInSeaGetsItsSubmergedVolumeAsLift)
{
    auto w = newWorld();
    w->settings.waterLevel = 0.0f;
    w->settings.predict = 0;
    makeTerrain(*w, true);
    APHYSOBJ* box = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(2.5f, 0, 2.5f));  // mass 1, half below
    float g = w->settings.gravity;
    w->step();
    // Gravity, then the lift of the 0.5 submerged volume; the sinking speed
    // adds a drag of order g^2.
    EXPECT_NEAR(box->velocity.y, g + 0.5f * -g, 1e-7f);
    EXPECT_GT(box->velocity.y, g + 0.5f * -g);
    EXPECT_NEAR(box->angularVelocity.len(), 0.0f, 1e-9f);
}

TEST(PhysicsWater, NoLiftOnLandAboveTheRadiusOrWithoutWater)
{
    struct Case {
        const char* name;
        bool sea;
        float water;
        float y;  // position height
    } cases[] = {
        {"land cell", false, 0.0f, 0.0f},
        {"default water level", true, -1e35f, 0.0f},
        {"position y equals the radius", true, 10.0f, 0.0f},
    };
    for (const Case& c : cases) {
        auto w = newWorld();
        w->settings.waterLevel = c.water;
        w->settings.predict = 0;
        makeTerrain(*w, c.sea);
        APHYSOBJ* box = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(2.5f, c.y, 2.5f));
        if (c.water == 10.0f) box->trans.pos.y = box->radius;  // strictly below is needed
        w->step();
        EXPECT_EQ(box->velocity.y, w->settings.gravity) << c.name;
    }
}

TEST(PhysicsWater, OutsideTheTerrainGridIsSea)
{
    auto w = newWorld();
    w->settings.waterLevel = 0.0f;
    w->settings.predict = 0;
    makeTerrain(*w, false);
    APHYSOBJ* box = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(-2.5f, 0, 2.5f));
    w->step();
    EXPECT_NEAR(box->velocity.y, 0.5f * w->settings.gravity, 1e-7f);
}

TEST(PhysicsWater, DragOpposesMotionThroughWater)
{
    auto w = newWorld();
    w->settings.waterLevel = 0.0f;
    w->settings.predict = 0;
    w->settings.gravity = 0.0f;
    makeTerrain(*w, true);
    APHYSOBJ* box = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(2.5f, 0, 2.5f));
    box->velocity = vec3(0.1f, 0, 0);
    w->step();
    // The submerged front face (area 0.5, fan sum |N| = 1) meets the water at
    // 0.1 per step: four corners of 0.25/4 x 0.1^2 x 1 each.
    EXPECT_NEAR(box->velocity.x, 0.1f - 0.0025f, 2e-6f);
}

TEST(PhysicsWater, DragIsCappedAtAFifthOfTheMass)
{
    auto w = newWorld();
    w->settings.waterLevel = 0.0f;
    w->settings.predict = 0;
    w->settings.gravity = 0.0f;
    makeTerrain(*w, true);
    APHYSOBJ* box = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(2.5f, 0, 2.5f));
    box->velocity = vec3(3.0f, 0, 0);
    w->step();
    EXPECT_NEAR(box->velocity.x, 3.0f - 0.2f, 1e-5f);
}

TEST(PhysicsWater, SphereHalfUnderWaterFloatsOnHalfItsVolume)
{
    auto w = newWorld();
    w->settings.waterLevel = 0.0f;
    w->settings.predict = 0;
    APHYSOBJ* ball = w->addObject();
    ball->trans.pos = vec3(-5, 0, -5);  // off the terrain grid: open sea
    addEllipsoid(*ball, vec3(1, 1, 1));
    ball->updateMass(*w, 0, false, true);
    float g = w->settings.gravity;
    w->step();
    EXPECT_NEAR(ball->velocity.y, g - 0.5f * g, 1e-7f);

    // Wholly under water the share is 1.
    auto w2 = newWorld();
    w2->settings.waterLevel = 5.0f;
    w2->settings.predict = 0;
    APHYSOBJ* deep = w2->addObject();
    deep->trans.pos = vec3(-5, 0, -5);
    addEllipsoid(*deep, vec3(1, 1, 1));
    deep->updateMass(*w2, 0, false, true);
    w2->step();
    EXPECT_NEAR(deep->velocity.y, 0.0f, 1e-7f);
}

TEST(PhysicsStep, PauseCountdown)
{
    auto w = newWorld();
    w->pauseCountdown = 1;
    w->step();
    EXPECT_EQ(w->tick, 0);
    EXPECT_EQ(w->checksums.size(), 0u);
    w->pauseCountdown = 3;
    for (int i = 0; i < 5; ++i) w->step();
    EXPECT_EQ(w->tick, 2);
    EXPECT_EQ(w->pauseCountdown, 1);
}

TEST(PhysicsStep, EmptyWorldAdvancesTickAndRandomGenerator)
{
    auto w = newWorld();
    Ranmar expected = w->random;
    for (int i = 0; i < 3; ++i) {
        w->step();
        for (int k = 0; k < 5; ++k) expected.next();
    }
    EXPECT_EQ(w->tick, 3);
    EXPECT_EQ(w->random.next(), expected.next());
    ASSERT_EQ(w->checksums.size(), 3u);
    EXPECT_EQ(w->checksums[0], 0u);
    EXPECT_EQ(w->checksums[2], 0u);
}

TEST(PhysicsStep, ChecksumIsTheSumOfTheStateBits)
{
    auto w = newWorld();
    APHYSOBJ* a = w->addObject();
    a->state = APHYSOBJ::Static;
    a->trans.pos = vec3(1, 2, 3);
    a->velocity = vec3(0.5f, 0, 0);
    w->step();
    uint32_t sum = 0;
    for (float f : {1.0f, 2.0f, 3.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.5f,
                    0.0f, 0.0f})
        sum += std::bit_cast<uint32_t>(f);
    EXPECT_EQ(w->checksum, sum);
    EXPECT_EQ(w->checksums[0], sum);
}

namespace {

// A scene with tumbling boxes, a composite body, an isotropic body, a static
// block and a ball in the sea. Nothing in it ever touches anything else (the
// bodies move apart, off the terrain grid), so its checksums measure the
// integration, the water and the step alone.
void buildGoldenScene(APHYSSCENE& w)
{
    w.settings.waterLevel = 0.0f;
    APHYSOBJ* block = w.addObject();
    addBoxMesh(*block, vec3(2, 1, 2), vec3(-100, 500, -100));
    block->setMaterial(w, g_materials[0]);
    for (int i = 0; i < 6; ++i) {
        APHYSOBJ* b = w.addObject();
        b->trans.pos = vec3(-20.0f + (float)i * 3.0f, 5.0f + (float)i, -20.0f);
        addBoxMesh(*b, vec3(0.5f + 0.1f * (float)i, 0.4f, 0.3f));
        b->setMaterial(w, g_materials[16 + i]);
        b->velocity = vec3(0.01f * (float)i, 0.02f, -0.003f);
        b->angularVelocity = vec3(0.02f, -0.01f * (float)i, 0.015f);
    }
    APHYSOBJ* composite = w.addObject();
    composite->trans.pos = vec3(-40, 2, -30);
    addBoxMesh(*composite, vec3(1, 0.2f, 0.5f), vec3(0.3f, 0, 0), 3.0f);
    addEllipsoid(*composite, vec3(0.4f, 0.3f, 0.3f), vec3(-1, 0.5f, 0), 0.7f);
    composite->updateMass(w, 0, false, true);
    composite->angularVelocity = vec3(0.03f, 0.01f, 0.0f);
    APHYSOBJ* iso = w.addObject();
    iso->trans.pos = vec3(-60, 1, -60);
    addBoxMesh(*iso, vec3(0.5f, 0.5f, 1.0f));
    iso->inertiaFactor = 1.5f;
    iso->updateMass(w, 0, false, true);
    iso->angularVelocity = vec3(0.0f, 0.04f, 0.01f);
    APHYSOBJ* ball = w.addObject();
    ball->trans.pos = vec3(-30, 0.3f, -80);
    addEllipsoid(*ball, vec3(0.6f, 0.6f, 0.6f));
    ball->updateMass(w, 0, false, true);
    ball->velocity = vec3(-0.01f, 0, -0.002f);
    w.prepare(0);
}

std::vector<uint32_t> runScene(int steps)
{
    auto w = newWorld();
    buildGoldenScene(*w);
    std::vector<uint32_t> sums;
    for (int i = 0; i < steps; ++i) {
        w->step();
        sums.push_back(w->checksum);
    }
    return sums;
}

}  // namespace

TEST(PhysicsChecksum, SameSceneSteppedTwiceGivesTheSameChecksumEveryTick)
{
    std::vector<uint32_t> a = runScene(1000);
    std::vector<uint32_t> b = runScene(1000);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "tick " << i;
    EXPECT_NE(a[0], a[999]);
}

TEST(PhysicsChecksum, GoldenValueAfterAThousandSteps)
{
    std::vector<uint32_t> sums = runScene(1000);
    // Fixed from a run of this build; any change to the simulation's
    // arithmetic shows up here, in every build type.
    EXPECT_EQ(sums[0], 0x43d5336au) << std::hex << sums[0];
    EXPECT_EQ(sums[999], 0x9d38459du) << std::hex << sums[999];
}

TEST(PhysicsChecksum, ARepeatedTickIsComparedWithItsRecord)
{
    DebugTextCapture capture;
    auto w = newWorld();
    APHYSOBJ* box = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 10, 0));
    box->angularVelocity = vec3(0.01f, 0.0f, 0.02f);
    for (int i = 0; i < 3; ++i) w->step();
    APHYSOBJ saved;
    saved = *box;  // the object's state at tick 3, as a snapshot keeps it
    for (int i = 0; i < 2; ++i) w->step();
    EXPECT_EQ(g_debugText.find("checksum mismatch"), std::string::npos);
    EXPECT_NE(g_debugText.find("totalstep:"), std::string::npos);
    EXPECT_NE(g_debugText.find("Collistime:"), std::string::npos);
    ASSERT_EQ(w->checksums.size(), 5u);

    // Going back to tick 3 and stepping again is compared with the record, quietly.
    *box = saved;
    w->tick = 3;
    g_debugText.clear();
    w->step();
    w->step();
    EXPECT_EQ(w->checksums.size(), 5u);
    EXPECT_EQ(w->checksum, w->checksums[4]);
    EXPECT_EQ(g_debugText.find("checksum mismatch"), std::string::npos);

    // A different state is reported, and stepping goes on.
    *box = saved;
    box->trans.pos.x = 1.0f;
    w->tick = 3;
    w->step();
    EXPECT_NE(g_debugText.find("!!!!!!!!! checksum mismatch"), std::string::npos);
    EXPECT_EQ(w->tick, 4);
    w->step();
    w->step();
    EXPECT_EQ(w->checksums.size(), 6u);
}

TEST(PhysicsStep, VelocityGuardRestoresTheLastGoodVelocities)
{
    auto w = newWorld();
    APHYSOBJ* box = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 10, 0));
    APHYSOBJ* frozen = addBoxBody(*w, vec3(1, 1, 1), vec3(5, 10, 0));
    w->step();
    vec3 good = box->velocity;
    EXPECT_EQ(box->lastGoodVelocity, good);
    box->lastGoodAngularVelocity = vec3(0.1f, 0, 0);
    // A later phase spoils the velocities; the guard puts the last good ones back.
    box->velocity.x = NAN;
    box->angularVelocity = vec3(0.5f, 0, 0);
    frozen->state = APHYSOBJ::Moved;
    frozen->velocity.z = INFINITY;
    w->guardVelocities();
    EXPECT_EQ(box->velocity, good);
    EXPECT_EQ(box->angularVelocity, vec3(0.1f, 0, 0));
    EXPECT_EQ(frozen->velocity.z, INFINITY);  // only active objects are guarded

    box->angularVelocity = vec3(INFINITY, -INFINITY, 0);  // a sum that is NaN
    w->guardVelocities();
    EXPECT_EQ(box->angularVelocity, vec3(0.1f, 0, 0));

    // Finite but past the speed bounds, down to squares beyond the float
    // range: slowed to the bound, the direction kept.
    const vec3 fast[] = {vec3(3.0f, 0, -4.0f), vec3(3e20f, 0, -4e20f), vec3(-3e37f, 4e37f, 0)};
    for (const vec3& v : fast) {
        const bool huge = std::fabs(v.x) > 10.0f;
        box->velocity = huge ? v : v * (kMaxStepTravel * 0.3f);
        box->angularVelocity = huge ? v : v * (kMaxStepTurn * 0.3f);
        w->guardVelocities();
        EXPECT_NEAR(box->velocity.len(), kMaxStepTravel, kMaxStepTravel * 1e-5f) << v.x;
        EXPECT_NEAR(box->angularVelocity.len(), kMaxStepTurn, kMaxStepTurn * 1e-5f) << v.x;
        const vec3 small = v * (1.0f / (std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z)));
        const vec3 unit = small * (1.0f / small.len());
        EXPECT_NEAR(dot(box->velocity, unit), kMaxStepTravel, kMaxStepTravel * 1e-5f) << v.x;
    }
    box->velocity = vec3(0.5f, -1.0f, 2.0f);  // within the bounds: untouched
    box->angularVelocity = vec3(0, 2.9f, 0);
    w->guardVelocities();
    EXPECT_EQ(box->velocity, vec3(0.5f, -1.0f, 2.0f));
    EXPECT_EQ(box->angularVelocity, vec3(0, 2.9f, 0));
}

TEST(PhysicsStepDeathTest, NonFiniteSpinEndsTheIntegration)
{
    auto w = newWorld();
    APHYSOBJ* box = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 10, 0));
    box->angularVelocity = vec3(0, NAN, 0);
    EXPECT_EXIT(w->step(), ::testing::ExitedWithCode(kExitAssertion), "aphys: line 1069");
}

TEST(PhysicsStepDeathTest, SuspensionWithoutWheelEndsTheStep)
{
    auto w = newWorld();
    AWHEELSUSPENSION* s = w->wheelSuspensions.pushDefault();
    s->removed = 1;
    w->step();  // removed suspensions are not checked
    s->removed = 0;
    EXPECT_EXIT(w->step(), ::testing::ExitedWithCode(kExitAssertion), "sus->wheel != 0");
}

TEST(PhysicsStep, FigurePhaseTakesEveryBrainOnEitherPath)
{
    auto w = newWorld();
    for (int i = 0; i < 3; ++i) w->brains.pushDefault();
    APHYSOBJ* body = w->addObject();
    body->islandindex = 5;
    w->brains[1].objects[0] = body;
    w->brains[1].objectCount = 1;
    w->step();
    EXPECT_EQ(w->jobCounter, 3u);
    w->settings.threading = 1;  // through the job pool, as one participant
    w->step();
    EXPECT_EQ(w->jobCounter, 3u);
    EXPECT_EQ(w->tick, 2);
    EXPECT_EQ(w->brains[1].islandIndex(), 5);
    EXPECT_EQ(w->brains[0].islandIndex(), -1);

}

// Two thin motored rods whose joint's ends lie 70 m apart, as a level can
// place them: the joint's pull spins the rods up until the solve blows up.
// The velocity guard keeps every speed within its bounds, so the bodies and
// their boxes stay finite.
TEST(PhysicsStep, TornJointBetweenThinRodsKeepsSpeedsWithinTheBounds)
{
    auto w = newWorld();
    APHYSOBJ* top = addAnchorBody(*w, vec3(0, 10, 0));
    APHYSOBJ* rods[2];
    for (int i = 0; i < 2; ++i) {
        rods[i] = w->addObject();
        rods[i]->trans.pos = vec3(0, 10, -4.7f - 9.4f * (float)i);
        addBoxMesh(*rods[i], vec3(0.17f, 0.17f, 4.7f), vec3(), 0.25f);
        rods[i]->updateMass(*w, 0, false, true);
    }
    APHYSJOINT* joints[2] = {addPin(*w, top, rods[0], vec3(0, 10, 0), vec3(1, 0, 0), -1.0f, -3.0f),
                             addPin(*w, rods[0], rods[1], vec3(0, 10, -9.4f), vec3(1, 0, 0), -1.0f, -3.0f)};
    for (APHYSJOINT* j : joints) {
        j->driveKind = 1;
        j->maxMotorImpulse = 1.6f;
        j->driveVelocityGains = vec3(0.4f, 0.4f, 0.4f);
        j->driveAngleGains = vec3(1.3e-4f, 1.3e-4f, 1.3e-4f);
    }
    rods[1]->trans.pos += vec3(70, 0, 30);
    float fastest = 0.0f, fastestTurn = 0.0f;
    for (int t = 0; t < 200; ++t) {
        w->step();
        for (APHYSOBJ* r : rods) {
            ASSERT_TRUE(std::isfinite(r->trans.pos.x + r->trans.pos.y + r->trans.pos.z)) << "tick " << t;
            fastest = std::max(fastest, r->velocity.len());
            fastestTurn = std::max(fastestTurn, r->angularVelocity.len());
        }
    }
    EXPECT_LE(fastest, kMaxStepTravel * 1.001f);
    EXPECT_LE(fastestTurn, kMaxStepTurn * 1.001f);
}

namespace {

// One body of the shape table: a box or an ellipsoid of half extents h.
struct ShapeCase {
    const char* name;
    bool ellipsoid;
    vec3 half;
    float density;
    const char* refusal;  // null: accepted
};

// The body of a case, turned by `turn` and resting with its lowest point
// 1 mm above the top of the ground (y = 0), over `at`.
APHYSOBJ* addShapeCase(APHYSSCENE& w, const ShapeCase& c, const vec3& turn, const vec3& at = vec3())
{
    APHYSOBJ* o = w.addObject();
    rotateByRotationVector(o->trans.x, turn);
    rotateByRotationVector(o->trans.y, turn);
    rotateByRotationVector(o->trans.z, turn);
    const Transform& t = o->trans;
    const float low = std::fabs(t.x.y) * c.half.x + std::fabs(t.y.y) * c.half.y + std::fabs(t.z.y) * c.half.z;
    o->trans.pos = vec3(at.x, low + 0.001f, at.z);
    if (c.ellipsoid)
        addEllipsoid(*o, c.half, vec3(), c.density);
    else
        addBoxMesh(*o, c.half, vec3(), c.density);
    o->updateMass(w, 0, false, true);
    return o;
}

// No point of a body of half extents h moves faster than a fall from twice
// its largest half extent gives (gravity is 1/3240 m per step squared).
float fallingOverSpeed(const vec3& h)
{
    const float reach = std::max(h.x, std::max(h.y, h.z));
    return std::sqrt(4.0f * reach / 3240.0f) + 0.05f;
}

}  // namespace

// Extreme shapes a level can hold, each resting tilted on the ground, in
// three tilts: every accepted one plays 400 steps under gravity and contact
// with a finite pose, no faster than falling over makes it, and stays on the
// ground; every other one is refused with its reason. The
// needle of half extents (0.0023, 16, 0.001) ended the program by step 200,
// and rods of a ratio of principal inertias from 16,000 on were thrown off.
TEST(PhysicsStep, ExtremeShapesOnTheGroundPlayOrAreRefused)
{
    const ShapeCase cases[] = {
        {"the needle a level ended the program with", false, vec3(0.0023f, 16.0f, 0.001f), 0.4f, "too slender to turn"},
        {"ellipsoid needle", true, vec3(0.002f, 10.0f, 0.002f), 1.1f, "too slender to turn"},
        {"rod of ratio 61,000, thrown off before", false, vec3(0.0107f, 0.00469f, 2.9f), 1.1f, "too slender to turn"},
        {"slenderest square rod, 98:1", false, vec3(0.0102f, 1.0f, 0.0102f), 1.1f, nullptr},
        {"slender flat bar", false, vec3(0.025f, 0.006f, 1.5f), 0.4f, nullptr},
        {"slender ellipsoid", true, vec3(0.03f, 0.05f, 4.0f), 0.2f, nullptr},
        {"thin plate", false, vec3(10.0f, 0.002f, 8.0f), 1.1f, nullptr},
        {"thin disc", true, vec3(5.0f, 0.05f, 5.0f), 3.0f, nullptr},
        {"2 cm cube of the lightest material", false, vec3(0.01f, 0.01f, 0.01f), 0.2f, nullptr},
        {"lighter cube", false, vec3(0.0045f, 0.0045f, 0.0045f), 1.1f, "too light to simulate"},
        {"cube that turns too easily", false, vec3(0.006f, 0.006f, 0.006f), 1.1f, "too small to turn"},
        {"1 km beam 20 m thick", false, vec3(500.0f, 10.0f, 10.0f), 0.2f, nullptr},
        {"200 m block", false, vec3(100.0f, 40.0f, 80.0f), 0.2f, nullptr},
        {"600 m block", false, vec3(300.0f, 100.0f, 250.0f), 0.2f, "too large to turn"},
        {"thin 1 km beam", false, vec3(500.0f, 0.5f, 0.5f), 0.2f, "too slender to turn"},
    };
    const vec3 turns[] = {vec3(0.3f, 0.0f, 0.2f), vec3(1.2f, 0.4f, 0.0f), vec3(0.1f, 1.0f, 1.4f)};
    for (const ShapeCase& c : cases) {
        for (const vec3& turn : turns) {
            SCOPED_TRACE(std::string(c.name) + " turned by " + std::to_string(turn.x) + ", " + std::to_string(turn.y) +
                         ", " + std::to_string(turn.z));
            auto w = newWorld();
            addGround(*w, 0.0f, 0, 2000.0f);
            APHYSOBJ* body = addShapeCase(*w, c, turn);
            const char* refusal = bodyMassRefusal(*body);
            if (c.refusal || refusal) {
                EXPECT_STREQ(refusal, c.refusal);
                continue;
            }
            w->prepare(0);
            const float fastest = fallingOverSpeed(c.half);
            for (int t = 0; t < 400; ++t) {
                w->step();
                const vec3& p = body->trans.pos;
                ASSERT_TRUE(std::isfinite(p.x + p.y + p.z + body->angularVelocity.len())) << "step " << t;
                ASSERT_LE(body->velocity.len(), fastest) << "step " << t;
                // The spin about each body axis moves the surface at most by
                // the larger of the other two half extents.
                const vec3& w0 = body->angularVelocity;
                const Transform& f = body->trans;
                const float surface = std::fabs(dot(w0, f.x)) * std::max(c.half.y, c.half.z) +
                                      std::fabs(dot(w0, f.y)) * std::max(c.half.x, c.half.z) +
                                      std::fabs(dot(w0, f.z)) * std::max(c.half.x, c.half.y);
                ASSERT_LE(surface, 2.0f * fastest) << "step " << t;
            }
            EXPECT_GT(body->trans.pos.y, -0.01f) << "on the ground, not through it";
        }
    }
}

// Thin shapes falling over onto each kind of ground: a body's slab, road
// polygons and terrain. A thin ellipsoid falling flat swings its centre
// through the surface in one step; it went through the slab and the road
// (and corners of the terrain inside it threw big discs off). A thin box
// sinks wholly behind a road polygon or a terrain triangle in one step, or
// only the far end of a long one does, and then touched it no more: small
// plates went through, long planks swung their far end under the surface
// and were thrown. Each stays on the ground, no faster than falling over
// makes it, and no higher than it started. A wide disc landing flat on a
// road or the terrain touches dozens of polygons or triangles, and a push
// for each threw it off. On uneven terrain (a slope with waves) a wide thin
// ellipsoid was thrown by a triangle's face seen nearly edge-on, its depth
// taken from the plane extended metres past the triangle, and by corners
// inside its far half that pushed it on through the surface.
namespace {

// Plays a body falling over for 400 steps: it stays finite, no faster than
// falling over makes it, above the ground's lowest point under it
// (`bottom(x)`) and no higher than it started. A case stops at its first
// failure, and the caller's next case plays.
template <class Bottom>
void playFallingOver(APHYSSCENE& w, APHYSOBJ& body, const vec3& half, Bottom bottom)
{
    const float start = body.trans.pos.y;
    ASSERT_EQ(bodyMassRefusal(body), nullptr);
    w.prepare(0);
    const float fastest = fallingOverSpeed(half);
    for (int step = 0; step < 400; ++step) {
        w.step();
        const vec3& p = body.trans.pos;
        ASSERT_TRUE(std::isfinite(p.x + p.y + p.z + body.angularVelocity.len())) << "step " << step;
        ASSERT_LE(body.velocity.len(), fastest) << "step " << step;
        ASSERT_GT(p.y, bottom(p.x) - 0.01f) << "step " << step << ": under the ground";
        ASSERT_LT(p.y, start + 0.05f) << "step " << step << ": higher than it started";
    }
}

void fallThinShapesOver(int firstGround, int endGround)
{
    struct Shape {
        ShapeCase shape;
        vec3 turn;  // the tilt that went through
    };
    const Shape shapes[] = {
        {{"disc 2.4 mm thick", true, vec3(0.00118725f, 0.711263f, 0.031836f), 1.0f, nullptr},
         vec3(2.93284f, 1.85913f, 0.845737f)},
        {{"leaf 1.3 mm thick", true, vec3(0.000656152f, 0.0736247f, 0.0633839f), 3.0f, nullptr},
         vec3(2.26527f, 1.64591f, 1.50362f)},
        {{"strip 1 cm thick", true, vec3(0.222578f, 0.00529292f, 12.0f), 0.7f, nullptr},
         vec3(0.143558f, 1.15323f, 2.28199f)},
        {{"plank 5.5 cm thick", true, vec3(0.0277986f, 7.46402f, 0.602053f), 3.0f, nullptr},
         vec3(1.67724f, 2.22582f, 2.51542f)},
        {{"disc 24 m wide, 11 cm thick", true, vec3(12.0f, 0.0565988f, 12.0f), 3.0f, nullptr},
         vec3(2.15011f, 0.0944426f, 3.07938f)},
        // Exact bits: ellipsoids under 2 mm thick whose centre passed wholly
        // through a road polygon or a terrain triangle in one step.
        {{"leaf 1.7 mm thick", true, vec3(0x1.f9cf74p-5f, 0x1.401494p-1f, 0x1.bafe5ap-11f), 1.1f, nullptr},
         vec3(0x1.92624ep-1f, 0x1.a44f72p-6f, 0x1.92f51ap-2f)},
        {{"disc 24 m wide, 1.1 mm thick", true, vec3(0x1.8p+3f, 0x1.8p+3f, 0x1.18b8dp-11f), 0.7f, nullptr},
         vec3(0x1.75d6e8p+0f, 0x1.a2da1ep-1f, 0x1.d3e358p-3f)},
        {{"flake 1.3 mm thick", true, vec3(0x1.2db392p-2f, 0x1.b822dep-7f, 0x1.4f1988p-11f), 0.7f, nullptr},
         vec3(0x1.28c90ep+1f, 0x1.069846p-1f, 0x1.a456bp+0f)},
        // Exact bits: two discs that the road's pushes threw off.
        {{"disc 24 m wide, 16 cm thick", true, vec3(0x1.8p+3f, 0x1.8p+3f, 0x1.4ca4aep-4f), 1.1f, nullptr},
         vec3(0x1.01a71cp-1f, 0x1.3d10b2p+1f, 0x1.71336cp+0f)},
        {{"disc 24 m wide, 9 cm thick", true, vec3(0x1.8p+3f, 0x1.8p+3f, 0x1.7bce0cp-5f), 1.1f, nullptr},
         vec3(0x1.e6f16p+0f, 0x1.e7f504p-3f, 0x1.bc94ap-1f)},
        // Exact bits: two discs that the terrain's pushes threw off.
        {{"disc 24 m wide, 5.5 cm thick", true, vec3(0x1.8p+3f, 0x1.8p+3f, 0x1.c64ca2p-6f), 3.0f, nullptr},
         vec3(0x1.22656p+0f, 0x1.e6aab2p+0f, 0x1.c08134p+0f)},
        {{"oval 24 by 15 m, 6.6 cm thick", true, vec3(0x1.0fb496p-5f, 0x1.8p+3f, 0x1.ed5ffp+2f), 0.4f, nullptr},
         vec3(0x1.4ad08cp+1f, 0x1.dba71ap+0f, 0x1.0ef5d4p+0f)},
        {{"box plate 1 mm thick", false, vec3(0.871055f, 1.50578f, 0.000525409f), 5.0f, nullptr},
         vec3(1.55999f, 0.481238f, 2.41201f)},
        {{"box tile 1.2 mm thick", false, vec3(0.00362032f, 0.03455f, 0.00060023f), 3.0f, nullptr},
         vec3(1.84869f, 0.1573f, 0.716963f)},
        {{"box plank 24 m long, 4 mm thick", false, vec3(0.00196053f, 12.0f, 0.175129f), 5.0f, nullptr},
         vec3(1.47352f, 1.31504f, 1.40465f)},
        {{"box sheet 24 m long, 3.5 mm thick", false, vec3(12.0f, 0.00176066f, 0.583107f), 5.0f, nullptr},
         vec3(1.12206f, 0.207787f, 2.04224f)},
        // Exact bits: these two were thrown off the terrain only when the
        // pieces sunk under it were taken as depth under another's cap.
        {{"box square 24 m wide, 2 cm thick", false, vec3(0x1.8p+3f, 0x1.8p+3f, 0x1.4a7994p-7f), 5.0f, nullptr},
         vec3(0x1.8e6812p+0f, 0x1.80714cp-1f, 0x1.303cp+0f)},
        {{"box square 24 m wide, 6.5 cm thick", false, vec3(0x1.8p+3f, 0x1.08747ap-5f, 0x1.8p+3f), 1.1f, nullptr},
         vec3(0x1.5729c2p+1f, 0x1.26a0cep+0f, 0x1.25bf3cp+1f)},
        // Exact bits: wide thin ellipsoids thrown off uneven terrain, by a
        // triangle's face seen edge-on from metres away or by corners that
        // pushed them on through the surface.
        {{"strip 24 m long, 1.4 mm thick", true, vec3(0x1.8p+3f, 0x1.6a95e6p-11f, 0x1.0f34fap-1f), 0.7f, nullptr},
         vec3(0x1.58d738p+1f, 0x1.50f30cp-7f, 0x1.5bc13ep-1f)},
        {{"disc 24 m wide, 2.2 mm thick", true, vec3(0x1.1fee64p-10f, 0x1.8p+3f, 0x1.8p+3f), 1.0f, nullptr},
         vec3(0x1.e59b16p+0f, 0x1.50ba0ap+1f, 0x1.5cd2b2p-1f)},
        {{"blade 15 m long, 2.8 mm thick", true, vec3(0x1.218aep-3f, 0x1.71386cp-10f, 0x1.ea052cp+2f), 0.4f, nullptr},
         vec3(0x1.b592bp-4f, 0x1.aaeddcp-1f, 0x1.80595ep-1f)},
        {{"strip 24 m long, 1.4 cm thick", true, vec3(0x1.8p+3f, 0x1.63dceap-3f, 0x1.da51acp-8f), 0.7f, nullptr},
         vec3(0x1.232b1p+0f, 0x1.0044b8p+0f, 0x1.02939ep+0f)},
        // Exact bits: a disc thicker than the front way out allows, its rim
        // dug into fine road polygons past its middle as it rocked.
        {{"disc 24 by 11.5 m, 7.8 cm thick", true, vec3(0x1.70ba7p+2f, 0x1.3dfafep-5f, 0x1.8p+3f), 5.0f, nullptr},
         vec3(0x1.c1b168p-4f, 0x1.560bdcp+1f, 0x1.b6b4d4p-2f)},
        // Exact bits: a plank toppling from its end, whose far end swung
        // down past terrain triangles faster than the plank is thick while
        // the plank as a whole reached deeper along the normal than that.
        {{"box plank 24 m long, 1.1 cm thick", false, vec3(0x1.8p+3f, 0x1.f03f2ep-2f, 0x1.61533ep-8f), 5.0f, nullptr},
         vec3(0x1.abf06ap+0f, 0x1.e3f722p-1f, 0x1.7b7db2p+1f)},
        // Exact bits: thin ellipsoids standing on their rims on steep bumpy
        // ground, whose rims sank metres into it, held only sideways by the
        // corners and edges inside them, until a face threw them.
        {{"oval 24 by 7.6 m, 1.6 mm thick", true, vec3(0x1.e3659ap+1f, 0x1.8p+3f, 0x1.986768p-11f), 5.0f, nullptr},
         vec3(0x1.4166bep+1f, 0x1.4ab5f2p+1f, 0x1.31a042p+1f)},
        {{"disc 24 m wide, 7.8 cm thick", true, vec3(0x1.8p+3f, 0x1.406232p-5f, 0x1.8p+3f), 0.7f, nullptr},
         vec3(0x1.0c7c2ep+1f, 0x1.46be22p-4f, 0x1.5bbfb8p+1f)},
        {{"strip 24 m by 56 cm, 2.3 mm thick", true, vec3(0x1.1dd9e8p-2f, 0x1.33663ap-10f, 0x1.8p+3f), 0.7f, nullptr},
         vec3(0x1.57abeap+1f, 0x1.da5d54p+0f, 0x1.6a3b0cp+1f)},
        {{"plate 10 by 6.7 m, 1.5 mm thick", true, vec3(0x1.95840cp-11f, 0x1.427e8ep+2f, 0x1.adc6d8p+1f), 5.0f, nullptr},
         vec3(0x1.5e88bap+0f, 0x1.06e6ecp+1f, 0x1.442a0ep+0f)},
        {{"disc 24 m wide, 1.1 mm thick, on edge", true, vec3(0x1.8p+3f, 0x1.8p+3f, 0x1.19029ap-11f), 0.4f, nullptr},
         vec3(0x1.724002p+1f, 0x1.c4bf92p-6f, 0x1.090b4p-2f)},
        // Exact bits: a disc that slapped down flat on fine road polygons, its
        // rim in past its middle in one step: the corners nearer its top
        // pushed it on through the road against those holding it up, and it
        // was thrown 9 m.
        {{"disc 24 m wide, 15 cm thick", true, vec3(0x1.8p+3f, 0x1.2d26ccp-4f, 0x1.8p+3f), 0.7f, nullptr},
         vec3(0x1.37cc44p+1f, 0x1.26d49ep-1f, 0x1.2e1a2cp+1f)},
    };
    const vec3 turns[] = {vec3(0.3f, 0.0f, 0.2f), vec3(1.2f, 0.4f, 0.0f), vec3(0.1f, 1.0f, 1.4f)};
    const char* grounds[] = {"a body's slab",      "road polygons",       "terrain",
                             "uneven terrain",     "fine road polygons",  "steep bumpy terrain",
                             "steep bumpy road triangles"};
    for (const Shape& s : shapes) {
        for (int ground = firstGround; ground < endGround; ++ground) {
            for (int t = -1; t < 3; ++t) {
                const vec3 turn = t < 0 ? s.turn : turns[t];
                SCOPED_TRACE(std::string(s.shape.name) + " on " + grounds[ground] + " turned by " +
                             std::to_string(turn.x) + ", " + std::to_string(turn.y) + ", " + std::to_string(turn.z));
                auto w = ground == 0 ? newWorld() : worldWithStaticObject();
                vec3 at(0.3f, 0.0f, 0.3f);
                if (ground == 0) addGround(*w, 0.0f, 0, 2000.0f);
                if (ground == 1) w->staticMeshes.push_back(gridMesh(32, 2.0f, 0.0f, 4));
                if (ground == 4) w->staticMeshes.push_back(gridMesh(128, 0.5f, 0.0f, 4));
                if (ground == 2) {
                    flatTerrain(*w, 64);
                    at = vec3(32.3f, 0.0f, 32.3f);
                }
                if (ground == 3) {
                    unevenTerrain(*w, 64);
                    at = vec3(32.3f, 0.0f, 32.3f);
                }
                if (ground == 5) steepTerrain(*w);
                if (ground == 6) w->staticMeshes.push_back(steepRoadMesh());
                if (ground >= 5) at = vec3(32.3f, 0.0f, 32.3f);
                APHYSOBJ* body = addShapeCase(*w, s.shape, turn, at);
                const float reach = std::max(s.shape.half.x, std::max(s.shape.half.y, s.shape.half.z));
                // Over the highest ground it may fall onto.
                if (ground == 3) body->trans.pos.y += unevenTerrainTop(at.x, reach);
                if (ground >= 5) body->trans.pos.y += steepGroundTop(at.x, s.shape.half.len());
                playFallingOver(*w, *body, s.shape.half, [ground](float x) {
                    return ground == 3 ? unevenTerrainBottom(x) : ground >= 5 ? steepGroundBottom(x) : 0.0f;
                });
            }
        }
    }
}

}  // namespace

TEST(PhysicsStep, ThinShapesFallingOverStayOnEveryKindOfGround) { fallThinShapesOver(0, 5); }

// The same on steep bumpy ground (a slope of 1 in 8 with bumps of 10 to 15
// cm), as terrain and as road triangles.
TEST(PhysicsStep, ThinShapesFallingOverStayOnSteepBumpyGround) { fallThinShapesOver(5, 7); }

namespace {

struct KerbShape {
    ShapeCase shape;
    vec3 turn;  // the tilt that was thrown
};

// Each shape at its own tilt and three others, dropped beside and over a
// kerb on road polygons of 2 m; it stays on the road, no faster than falling
// over makes it, and no higher than it started.
template <size_t N>
void fallOverAKerb(const KerbShape (&shapes)[N], const AMESH& kerb)
{
    const vec3 turns[] = {vec3(0.3f, 0.0f, 0.2f), vec3(1.2f, 0.4f, 0.0f), vec3(0.1f, 1.0f, 1.4f)};
    for (const KerbShape& s : shapes) {
        for (int t = -1; t < 3; ++t) {
            const vec3 turn = t < 0 ? s.turn : turns[t];
            SCOPED_TRACE(std::string(s.shape.name) + " turned by " + std::to_string(turn.x) + ", " +
                         std::to_string(turn.y) + ", " + std::to_string(turn.z));
            auto w = worldWithStaticObject();
            w->staticMeshes.push_back(gridMesh(32, 2.0f, 0.0f, 4));
            w->staticMeshes.push_back(kerb);
            APHYSOBJ* body = addShapeCase(*w, s.shape, turn, vec3(0.3f, 0.0f, 0.3f));
            body->trans.pos.y += 0.16f;  // over the kerb
            playFallingOver(*w, *body, s.shape.half, [](float) { return 0.0f; });
        }
    }
}

// A kerb 1 m wide, 15 cm high and 32 m long, its near side on x = 0.5.
AMESH kerbBox() { return staticBoxMesh(vec3(0.5f, 0.075f, 16.0f), vec3(1.0f, 0.075f, 0.0f), 4); }

}  // namespace

// Shapes falling over across a kerb standing on a road as a box of its own.
// Everything behind a kerb's side face and over it (as far as the face runs)
// counted as depth behind that face: a 24 m cube toppling across the kerb
// lay 17 m behind its 15 cm side and was thrown 55 m up, and a wide oval
// leaning across it was thrown by the other side. A cigar leaning over the
// kerb lay behind its bottom face, which pushed it down with all its height
// and flung it up. Planks and strips lying over the kerb, 1 to 7 cm above
// its top, lay behind its 1 m wide bottom face too, within what their far
// ends may move in a step: the face pushed them down through the road, or
// threw them. Nothing lies deeper in the kerb than its 15 cm.
TEST(PhysicsStep, ShapesFallingOverAKerbStayOnTheRoad)
{
    const KerbShape shapes[] = {
        {{"box cube 24 m wide", false, vec3(0x1.8p+3f, 0x1.8p+3f, 0x1.8p+3f), 1.0f, nullptr},
         vec3(0x1.4a1d7ep+1f, 0x1.5cd2a8p+1f, 0x1.2ffb26p+0f)},
        {{"oval 24 by 7.6 m, 1.6 mm thick", true, vec3(0x1.e3659ap+1f, 0x1.8p+3f, 0x1.986768p-11f), 5.0f, nullptr},
         vec3(0x1.4166bep+1f, 0x1.4ab5f2p+1f, 0x1.31a042p+1f)},
        {{"cigar 4.3 m long", true, vec3(0x1.5eaef4p-3f, 0x1.8face6p-3f, 0x1.164daep+1f), 3.0f, nullptr},
         vec3(0x1.5bd36ap+1f, 0x1.9fcffep-3f, 0x1.aff144p+0f)},
        {{"box plank 24 m long, 6 mm thick", false, vec3(0x1.7cd794p-9f, 0x1.7a185ep-3f, 0x1.8p+3f), 1.1f, nullptr},
         vec3(0x1.4b05ap+1f, 0x1.8e9d38p-1f, 0x1.101deap+1f)},
        {{"box plank 24 m long, 9 mm thick", false, vec3(0x1.151e24p-2f, 0x1.8p+3f, 0x1.279232p-8f), 1.0f, nullptr},
         vec3(0x1.9cf9e6p+0f, 0x1.7304ccp+1f, 0x1.70f614p+1f)},
        {{"strip 20 m long, 1.2 cm thick", true, vec3(0x1.079e22p-2f, 0x1.44d3c2p+3f, 0x1.89fbd6p-8f), 0.4f, nullptr},
         vec3(0x1.75fcbcp+1f, 0x1.51f1eep+1f, 0x1.80d622p+0f)},
    };
    fallOverAKerb(shapes, kerbBox());
}

// The same kerb as part of the road's surface: its top and sides, open
// underneath. A long plank turning slowly as it lands across it was allowed
// the depth its far ends may move in a step behind every face, also where
// it lies near its middle and barely moves: the kerb threw it. The depth
// allowed behind a face is what the body may move where its piece lies.
TEST(PhysicsStep, ShapesFallingOverAnOpenKerbStayOnTheRoad)
{
    const KerbShape shapes[] = {
        {{"box plank 24 m long, 1.7 mm thick", false, vec3(0x1.ba4b92p-11f, 0x1.76b7eep-2f, 0x1.8p+3f), 1.0f, nullptr},
         vec3(0x1.1c0aap+1f, 0x1.62e5b8p+0f, 0x1.7d7dd8p+1f)},
    };
    AMESH box = kerbBox();
    AMESH open;
    open.verts.assign(box.verts);
    for (uint32_t at = 0; at < box.polys.size();) {
        const uint32_t n = (uint32_t)(int16_t)box.polys[at];
        const vec3 normal = cross(box.verts[box.polys[at + 2]] - box.verts[box.polys[at + 1]],
                                  box.verts[box.polys[at + 3]] - box.verts[box.polys[at + 1]]);
        if (!(normal.y < 0.0f))  // all but the bottom
            for (uint32_t k = 0; k <= n; ++k) open.polys.push_back(box.polys[at + k]);
        at += n + 1;
    }
    open.materiali = 4;
    poseStatic(open);
    ASSERT_EQ(staticSkinOf(open), OpenSkin);
    fallOverAKerb(shapes, open);
}

// Shapes of negative density can give a body a positive mass and a
// determinant of the right sign with two negative principal inertias (a
// heavy core and two hollows far out on the x axis): such a body flew 53 km.
// One negative principal inertia, and zero, are refused too.
TEST(PhysicsStep, NegativePrincipalInertiasAreRefused)
{
    struct Case {
        const char* name;
        float hollowDensity;
        vec3 hollowAt;
        const char* refusal;
    };
    const Case cases[] = {
        {"two negative, about y and z", -1.0f, vec3(10, 0, 0), "has a negative inertia"},
        {"two negative, about x and y", -1.0f, vec3(0, 0, 10), "has a negative inertia"},
        {"hollows close in: all positive", -1.0f, vec3(0.5f, 0, 0), nullptr},
        {"solid far out: all positive", 1.0f, vec3(10, 0, 0), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = newWorld();
        APHYSOBJ* body = w->addObject();
        addBoxMesh(*body, vec3(0.1f, 0.1f, 0.1f), vec3(), 1000.0f);
        addEllipsoid(*body, vec3(0.1f, 0.1f, 0.1f), c.hollowAt, c.hollowDensity);
        addEllipsoid(*body, vec3(0.1f, 0.1f, 0.1f), -c.hollowAt, c.hollowDensity);
        body->updateMass(*w, 0, false, true);
        ASSERT_GT(body->mass, 0.0f);
        EXPECT_STREQ(bodyMassRefusal(*body), c.refusal);
    }
    // One negative principal inertia: the determinant's sign shows it.
    auto w = newWorld();
    APHYSOBJ* body = addBoxBody(*w, vec3(0.3f, 0.1f, 0.1f), vec3(0, 5, 0));
    body->localInvInertia = mat3(vec3(-2, 0, 0), vec3(0, 3, 0), vec3(0, 0, 3));
    EXPECT_STREQ(bodyMassRefusal(*body), "has a negative inertia");
}

namespace {

// Plays a dropped body for 900 steps: no faster than a fall of `fall`
// metres makes it (and `slack`), never under the road (y = 0) nor higher
// than it was dropped; it ends within `away` of where it was dropped (across)
// and, with `settle`, at rest.
void playDrop(APHYSSCENE& w, APHYSOBJ& body, float fall, float slack, float away, bool settle)
{
    const vec3 start = body.trans.pos;
    // Gravity is 1/3240 m per step squared.
    const float fastest = std::sqrt(2.0f * fall / 3240.0f) + slack;
    w.prepare(0);
    float moving = 0.0f;
    for (int step = 0; step < 900; ++step) {
        w.step();
        const vec3& p = body.trans.pos;
        ASSERT_LE(body.velocity.len(), fastest) << "step " << step;
        ASSERT_GT(p.y, -0.01f) << "step " << step << ": under the road";
        ASSERT_LT(p.y, start.y + 0.01f) << "step " << step << ": higher than it was dropped";
        if (step >= 800) moving = std::max(moving, body.velocity.len());
    }
    if (settle) {
        EXPECT_LT(moving, 0.001f) << "still moving";
    }
    EXPECT_LT(std::hypot(body.trans.pos.x - start.x, body.trans.pos.z - start.z), away)
        << "came to rest away from where it was dropped";
}

}  // namespace

// Thin tiles and discs dropped over a kerb's edge, flat and tilted, from
// half a metre to eight: a tile resting on the kerb's top dips a fraction of
// a millimetre into it, and that sliver lay 15 cm behind the kerb's side face
// too, which pushed the tile off the kerb at up to 20 m/s and along the road
// for 30 m. Each comes to rest near where it fell (or bounced), no faster on the way than
// its fall made it, never under the road or higher than it was dropped.
TEST(PhysicsStep, ThinTilesDroppedOverAKerbsEdgeComeToRestThere)
{
    for (float over : {0.5f, 0.75f, 1.0f}) {  // the near side is on x = 0.5
        for (bool ellipsoid : {false, true}) {
            for (float thickness : {0.002f, 0.004f, 0.008f}) {
                for (float drop : {0.5f, 1.0f, 1.3f, 2.0f, 4.0f, 8.0f}) {
                    for (float tilt : {0.0f, 0.05f, 0.3f, 0.8f}) {
                        SCOPED_TRACE(std::string(ellipsoid ? "disc " : "tile ") + std::to_string(thickness) +
                                     " m thick over x = " + std::to_string(over) + ", dropped " +
                                     std::to_string(drop) + " m, tilted " + std::to_string(tilt));
                        auto w = worldWithStaticObject();
                        w->staticMeshes.push_back(gridMesh(32, 2.0f, 0.0f, 4));
                        w->staticMeshes.push_back(kerbBox());
                        const ShapeCase c{"tile", ellipsoid, vec3(0.5f, 0.5f * thickness, 0.5f), 1.0f, nullptr};
                        APHYSOBJ* body = addShapeCase(*w, c, vec3(0.0f, 0.0f, tilt), vec3(over, 0.0f, 0.3f));
                        body->trans.pos.y += 0.15f + drop;
                        // Dropped 8 m tilted onto the edge, a tile bounces 1.2 m high and
                        // lands 2 m away.
                        playDrop(*w, *body, drop + 0.5f, 0.005f, 1.0f + 0.25f * drop, true);
                    }
                }
            }
        }
    }
}

namespace {

AMESH turnedMesh(AMESH m, const vec3& turn)
{
    for (vec3& v : m.verts) rotateByRotationVector(v, turn);
    poseStatic(m);
    return m;
}

// A solid step: a block 2 m wide and 30 cm high with a riser of 30 cm more
// over its far half, 16 m long.
AMESH stepSolid()
{
    AMESH m;
    // The outline across, round so that the faces made face out.
    const float outline[6][2] = {{0, 0}, {0, 0.3f}, {1, 0.3f}, {1, 0.6f}, {2, 0.6f}, {2, 0}};
    for (float z : {-8.0f, 8.0f})
        for (const auto& p : outline) m.verts.push_back(vec3(p[0], p[1], z));
    for (uint16_t k = 0; k < 6; ++k) {
        const uint16_t a = k, b = (uint16_t)((k + 1) % 6);
        m.addQuad(a, (uint16_t)(a + 6), (uint16_t)(b + 6), b);
    }
    m.addQuad(0, 1, 2, 5);  // the near end, split where the riser begins
    m.addQuad(2, 3, 4, 5);
    m.addQuad(6, 11, 8, 7);  // the far end
    m.addQuad(8, 11, 10, 9);
    m.materiali = 4;
    poseStatic(m);
    return m;
}

// A solid standing on the road and a spot by one of its edges.
struct SolidGround {
    const char* name;
    AMESH solid;
    vec3 at;
};

// Tiles (or discs) 1 m across, 4 mm and 3 cm thick, dropped over the
// ground's solid from each place along x from its spot, each drop and tilt,
// and played (playDrop).
void dropOnASolid(const SolidGround& g, bool ellipsoid, std::initializer_list<float> places,
                  std::initializer_list<float> drops, std::initializer_list<float> tilts)
{
    for (float thickness : {0.004f, 0.03f}) {
        for (float dx : places) {
            for (float drop : drops) {
                for (float tilt : tilts) {
                    SCOPED_TRACE(std::to_string(thickness) + (ellipsoid ? " m disc on the " : " m tile on the ") +
                                 g.name + ", " + std::to_string(dx) + " m along, dropped " + std::to_string(drop) +
                                 " m, tilted " + std::to_string(tilt));
                    auto w = worldWithStaticObject();
                    w->staticMeshes.push_back(gridMesh(32, 2.0f, 0.0f, 4));
                    w->staticMeshes.push_back(g.solid);
                    const ShapeCase c{"thin", ellipsoid, vec3(0.5f, 0.5f * thickness, 0.5f), 1.0f, nullptr};
                    APHYSOBJ* body =
                        addShapeCase(*w, c, vec3(0.1f * tilt, 0.3f, tilt), vec3(g.at.x + dx, 0.0f, g.at.z));
                    body->trans.pos.y += 0.7f + drop;  // over the solids' tops
                    playDrop(*w, *body, drop + 1.0f, 0.01f, 1.5f + 0.25f * drop, false);
                }
            }
        }
    }
}

}  // namespace

// Tiles dropped onto the edges and corners of solids standing on the road:
// a kerb's end, where three faces meet; a kerb turned across the road; a
// step's outer edge and the edge of its riser. A tile lying over an edge
// lies behind both faces, and the face it lies deep behind pushed it away.
// Each stays near where it fell (or bounced), no faster on the way than its
// fall made it, never under the road or higher than it was dropped.
TEST(PhysicsStep, TilesDroppedOnTheEdgesOfSolidsStayThere)
{
    AMESH step = stepSolid();
    ASSERT_EQ(staticSkinOf(step), SolidSkin);
    const SolidGround grounds[] = {
        {"kerb's end", kerbBox(), vec3(0.6f, 0.0f, 16.0f)},
        {"kerb turned across the road", turnedMesh(kerbBox(), vec3(0.0f, 0.5f, 0.0f)), vec3(0.5f, 0.0f, 0.3f)},
        {"step's outer edge", step, vec3(0.0f, 0.0f, 0.3f)},
        {"step's upper edge", step, vec3(1.0f, 0.0f, 0.3f)},
    };
    for (const SolidGround& g : grounds) dropOnASolid(g, false, {-0.3f, 0.0f, 0.3f}, {0.2f, 1.0f}, {0.0f, 0.7f});
}
// Discs 1 m across dropped flat and tilted over a kerb's end, its edge and a
// kerb turned across the road. A 4 mm disc dropped flat over the kerb's end,
// its centre beside the kerb, passes its middle through the kerb's top in
// one step; the kerb's upright end edge then met it at its middle plane and
// pushed it down through its near side, into the kerb, which threw it at
// 140 m/s. A point met inside a thin ellipsoid goes back out through the
// side it came in by. Each stays near where it fell (or bounced), no faster
// than its fall made it, never under the road or higher than it was dropped.
TEST(PhysicsStep, DiscsDroppedOnAKerbsEdgesStayThere)
{
    const SolidGround grounds[] = {
        {"kerb's end", kerbBox(), vec3(0.6f, 0.0f, 16.0f)},
        {"kerb's edge", kerbBox(), vec3(0.5f, 0.0f, 0.3f)},
        {"kerb turned across the road", turnedMesh(kerbBox(), vec3(0.0f, 0.5f, 0.0f)), vec3(0.5f, 0.0f, 0.3f)},
    };
    for (const SolidGround& g : grounds)
        dropOnASolid(g, true, {-0.3f, 0.0f, 0.1f, 0.3f}, {0.2f, 1.0f, 3.0f}, {0.0f, 0.1f, 0.7f});
}
