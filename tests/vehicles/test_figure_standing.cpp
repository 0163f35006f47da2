// Walking figures at rest on flat static ground: a figure held by its joint
// motors alone keeps its place, and the controller keeps a figure standing.
#include "figure_test_util.h"

#include "physics/physics_hooks.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

float horizontalDistance(const vec3& a, const vec3& b)
{
    float dx = a.x - b.x, dz = a.z - b.z;
    return std::sqrt(dx * dx + dz * dz);
}

// A controller that holds every joint at the rotation it had at the start:
// rate 0 (pure damping) or the controller's drive law towards the start.
struct Hold {
    vec3 targets[kBrainJoints];
    float gain = 0.0f;
    float strength = 0.0f;
};
Hold g_hold;

void holdStep(Brain& b, APHYSSCENE&)
{
    for (int j = 0; j < b.jointCount; ++j) {
        vec3 e = jointRotationError(*b.joints[j], g_hold.targets[j]);
        setJointDrive(*b.joints[j], e * (-0.1f * g_hold.gain * fastInvSqrt(e.len() + 0.01f)));
        b.joints[j]->maxMotorImpulse = g_hold.strength;
    }
}

// Runs one held figure 800 ticks; returns the largest horizontal drift of
// its centre of mass and the lowest head height.
void runHeld(float gain, float strength, float& drift, float& lowestHead)
{
    FigureWorld fw;
    Brain* b = fw.add(0, 0);
    fw.run(1);
    for (int j = 0; j < b->jointCount; ++j) g_hold.targets[j] = rotationVectorOf(jointRelativeRotation(*b->joints[j]));
    g_hold.gain = gain;
    g_hold.strength = strength;
    auto saved = g_physicsHooks.brainStep;
    g_physicsHooks.brainStep = holdStep;
    const vec3 c0 = comOf(*b);
    drift = 0.0f;
    lowestHead = headHeight(*b);
    for (int k = 0; k < 800; ++k) {
        fw.run(1);
        drift = std::max(drift, horizontalDistance(comOf(*b), c0));
        lowestHead = std::min(lowestHead, headHeight(*b));
    }
    g_physicsHooks.brainStep = saved;
}

}  // namespace

TEST(FigureStanding, HeldByItsMotorsItKeepsItsPlace)
{
    // The drive is set inside the world step, between moving the bodies and
    // solving, as the controller sets it.
    struct Row {
        float gain, strength, maxDrift;
    } rows[] = {
        {0.0f, 1e-2f, 0.01f},   // the motors only damp the joints
        {1.0f, 9e-5f, 0.05f},   // the drive law at the legs' strength
        {0.5f, 1e-2f, 0.03f},   // a gentler drive, never at its bound
    };
    for (const Row& r : rows) {
        float drift = 0.0f, head = 0.0f;
        runHeld(r.gain, r.strength, drift, head);
        EXPECT_LT(drift, r.maxDrift) << "gain " << r.gain << " strength " << r.strength;
        EXPECT_GT(head, 1.75f) << "gain " << r.gain << " strength " << r.strength;
    }
}

TEST(FigureStanding, WithoutInputItStandsInPlace)
{
    FigureWorld fw;
    Brain* b = fw.add(0, 0);
    fw.run(1);
    const vec3 c0 = comOf(*b);
    float drift = 0.0f, lowestHead = headHeight(*b);
    for (int k = 0; k < 1800; ++k) {
        fw.run(1);
        ASSERT_EQ(b->state, 2) << "tick " << k;
        drift = std::max(drift, (comOf(*b) - c0).len());
        lowestHead = std::min(lowestHead, headHeight(*b));
    }
    EXPECT_GE(lowestHead, 1.6f);
    EXPECT_LT(drift, 0.3f);
}

TEST(FigureStanding, AGridOf96FiguresStands600Ticks)
{
    FigureWorld fw;
    std::vector<Brain*> figures;
    for (int i = 0; i < 96; ++i)
        figures.push_back(fw.add((float)(i % 12) * 2.0f - 11.0f, (float)(i / 12) * 2.0f - 7.0f));
    std::vector<vec3> starts;
    for (Brain* b : figures) {
        ASSERT_NE(b, nullptr);
        starts.push_back(comOf(*b));
    }
    fw.run(600);
    for (size_t i = 0; i < figures.size(); ++i) {
        Brain& b = *figures[i];
        EXPECT_EQ(b.state, 2) << "figure " << i;
        EXPECT_GE(headHeight(b), 1.6f) << "figure " << i;
        EXPECT_LT(horizontalDistance(comOf(b), starts[i]), 0.3f) << "figure " << i;
    }
}

// Flat ground has no preferred direction: a figure built facing any way bends
// its knees to the standing pose's target, as one facing +z does.
TEST(FigureStanding, ItsKneesBendTheSameWhicheverWayItFaces)
{
    for (float degrees : {0.0f, 90.0f, 135.0f, 180.0f, 270.0f}) {
        FigureWorld fw;
        Brain* b = fw.add(0, 0, degrees * 3.14159265f / 180.0f);
        fw.run(200);
        for (int knee : {4, 10}) {
            const APHYSJOINT& J = *b->joints[knee];
            const float bend = rotationVectorOf(jointRelativeRotation(J)).x;
            EXPECT_GT(b->jointTargets.v[knee].x, 0.2f) << degrees;
            EXPECT_NEAR(bend, b->jointTargets.v[knee].x, 0.03f) << "facing " << degrees << " degrees, knee " << knee;
        }
    }
}
