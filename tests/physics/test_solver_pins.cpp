#include "solver_test_util.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

float distanceFromZAxis(const vec3& p) { return std::sqrt(p.x * p.x + p.y * p.y); }

}  // namespace

TEST(SolverPins, HingedPendulumKeepsItsLength)
{
    // Both hinge forms: five rows in one block (the default), and three rows
    // at the second hinge point beside the anchor's point rows. Solved one
    // after the other, the two groups of rows of the second form pull against
    // each other across the long lever and settle less well: it keeps the
    // length within 1 %, the default within 0.1 %.
    for (uint8_t threeRows = 0; threeRows < 2; ++threeRows) {
        const float bound = threeRows ? 0.02f : 0.002f;
        auto w = newWorld();
        APHYSOBJ* pivot = addAnchorBody(*w, vec3(0, 10, 0));
        // Released 45 degrees from the vertical.
        const float r = 2.0f * 0.70710678f;
        APHYSOBJ* bob = addBoxBody(*w, vec3(0.2f, 0.2f, 0.2f), vec3(r, 10 - r, 0));
        APHYSJOINT* pin = addPin(*w, pivot, bob, vec3(0, 10, 0), vec3(0, 0, 1), -1.0f, -3.0f);
        w->prepare(0);
        w->settings.reserved[0] = threeRows;
        ASSERT_EQ(threeRowHinges(w->settings), threeRows != 0);
        ASSERT_TRUE(pin->flags & APHYSJOINT::Hinge);
        float lowest = 10.0f, worst = 0.0f, worstZ = 0.0f;
        for (int i = 0; i < 3000; ++i) {
            w->step();
            vec3 p = bob->trans.pos - vec3(0, 10, 0);
            float err = std::fabs(distanceFromZAxis(p) - 2.0f);
            if (err > worst) worst = err;
            if (std::fabs(p.z) > worstZ) worstZ = std::fabs(p.z);
            if (bob->trans.pos.y < lowest) lowest = bob->trans.pos.y;
        }
        EXPECT_LT(worst, bound) << (int)threeRows;
        EXPECT_LT(worstZ, bound) << (int)threeRows;
        EXPECT_LT(lowest, 8.01f) << (int)threeRows;  // it did swing through the bottom
        // The hinge keeps the bob's own axes turning about z only.
        EXPECT_NEAR(bob->trans.z.z, 1.0f, 1e-3f) << (int)threeRows;
    }
}

TEST(SolverPins, BallJointHoldsItsConeLimit)
{
    // The same swing with and without a cone of 0.3 radians.
    float reached[2];
    for (int limited = 0; limited < 2; ++limited) {
        auto w = newWorld();
        APHYSOBJ* pivot = addAnchorBody(*w, vec3(0, 10, 0));
        APHYSOBJ* bob = addBoxBody(*w, vec3(0.2f, 0.5f, 0.2f), vec3(0, 9, 0));
        APHYSJOINT* pin = addPin(*w, pivot, bob, vec3(0, 10, 0), vec3(0, 0, 1), limited ? 0.3f : -1.0f, 0.0f);
        w->prepare(0);
        // A swing about the pivot: the anchor point itself stands still.
        bob->velocity = vec3(0.02f, 0, 0.01f);
        bob->angularVelocity = vec3(0.01f, 0, -0.02f);
        float most = 0.0f;
        for (int i = 0; i < 600; ++i) {
            w->step();
            float a = pinRelativeRotation(*pin).len();
            if (a > most) most = a;
            // The anchor holds whatever the cone does.
            EXPECT_LT((bob->trans.apply(pin->localAnchor[1]) - vec3(0, 10, 0)).len(), 0.01f);
        }
        reached[limited] = most;
    }
    EXPECT_GT(reached[0], 0.5f);
    EXPECT_LT(reached[1], 0.3f + 0.02f);
    EXPECT_GT(reached[1], 0.25f);
}

TEST(SolverPins, AJoinedPairTurnedAfterwardsKeepsItsRestAndItsCone)
{
    // A ball joint whose rest turns the bob 0.6 rad about z, with a cone of
    // 0.9 about that rest; the same swing, in the pair's own axes, with the
    // whole pair turned about the vertical after it was joined. The limit
    // must measure the same bend whichever way the pair faces.
    std::vector<float> bends[4];
    for (int k = 0; k < 4; ++k) {
        auto w = newWorld();
        APHYSOBJ* pivot = addAnchorBody(*w, vec3(0, 10, 0));
        APHYSOBJ* bob = addBoxBody(*w, vec3(0.2f, 0.5f, 0.2f), vec3(0, 9, 0));
        w->addJoint(pivot, bob, vec3(0, 10, 0), vec3(1, 0, 0), vec3(std::cos(0.6f), std::sin(0.6f), 0), vec3(1, 0, 0),
                    vec3(1, 0, 0), 0.9f, 0.0f, nullptr);
        APHYSJOINT* pin = &w->joints[0];
        Transform turn;
        const float a = 1.5707964f * (float)k;
        turn.x = vec3(std::cos(a), 0, -std::sin(a));
        turn.z = vec3(std::sin(a), 0, std::cos(a));
        turn.pos = vec3(0, 10, 0) - turn.rotate(vec3(0, 10, 0));
        pivot->transformBy(turn);
        bob->transformBy(turn);
        pin->updateAnchor();
        w->prepare(0);
        bob->angularVelocity = turn.rotate(vec3(0.004f, 0.0f, 0.03f));
        for (int i = 0; i < 300; ++i) {
            w->step();
            bends[k].push_back(pinRelativeRotation(*pin).len());
        }
    }
    float most = 0.0f;
    for (float b : bends[0]) most = b > most ? b : most;
    EXPECT_LT(most, 0.9f + 0.03f);  // the cone held the swing
    EXPECT_GT(most, 0.85f);         // and the swing reached it
    for (int k = 1; k < 4; ++k)
        for (size_t i = 0; i < bends[0].size(); ++i)
            ASSERT_NEAR(bends[k][i], bends[0][i], 0.01f) << "turned " << 90 * k << " degrees, step " << i;
}

TEST(SolverPins, SliderHoldsItsLineAndItsLimits)
{
    auto w = newWorld();
    APHYSOBJ* rail = addAnchorBody(*w, vec3(0, 5, 0));
    APHYSOBJ* carriage = addBoxBody(*w, vec3(0.3f, 0.2f, 0.2f), vec3(0, 5, 0));
    APHYSJOINT* pin = addPin(*w, rail, carriage, vec3(0, 5, 0), vec3(1, 0, 0), -1.0f, 0.0f);
    pin->flags |= APHYSJOINT::Slider;
    pin->sliderMin = -0.5f;
    pin->sliderMax = 0.5f;
    w->prepare(0);
    carriage->velocity = vec3(0.02f, 0, 0);
    float most = 0.0f, least = 0.0f, off = 0.0f;
    bool sawMax = false;
    for (int i = 0; i < 800; ++i) {
        w->step();
        float x = carriage->trans.pos.x;
        if (x > most) most = x;
        if (x < least) least = x;
        float o = std::fabs(carriage->trans.pos.y - 5.0f) + std::fabs(carriage->trans.pos.z);
        if (o > off) off = o;
        if (pin->limitState & 1) sawMax = true;
    }
    EXPECT_TRUE(sawMax);
    EXPECT_GT(most, 0.45f);
    EXPECT_LT(most, 0.5f + 0.03f);
    EXPECT_GT(least, -0.5f - 0.03f);
    EXPECT_LT(off, 0.01f);  // held on the rail against gravity
    EXPECT_NEAR(carriage->trans.x.x, 1.0f, 1e-3f);  // and not turned
}

TEST(SolverPins, HingeChainHangsTogether)
{
    auto w = newWorld();
    APHYSOBJ* prev = addAnchorBody(*w, vec3(0, 20, 0));
    std::vector<APHYSOBJ*> links;
    for (int i = 0; i < 10; ++i) {
        APHYSOBJ* link = addBoxBody(*w, vec3(0.5f, 0.1f, 0.1f), vec3(0.5f + (float)i, 20, 0));
        addPin(*w, prev, link, vec3((float)i, 20, 0), vec3(0, 0, 1), -1.0f, -3.0f);
        links.push_back(link);
        prev = link;
    }
    w->prepare(0);
    // A falling chain whips; its joints give a little at the fastest moments
    // but never come apart, and it stays in its plane.
    float worst = 0.0f, lowest = 20.0f;
    for (int t = 0; t < 1500; ++t) {
        w->step();
        for (int i = 0; i + 1 < 10; ++i) {
            vec3 end = links[i]->trans.apply(vec3(0.5f, 0, 0));
            vec3 start = links[i + 1]->trans.apply(vec3(-0.5f, 0, 0));
            float e = (end - start).len();
            if (!(e <= worst)) worst = e;
        }
        if (links[9]->trans.pos.y < lowest) lowest = links[9]->trans.pos.y;
        ASSERT_LT(std::fabs(links[9]->trans.pos.z), 0.1f) << t;
    }
    EXPECT_LT(worst, 0.06f);
    EXPECT_LT(lowest, 11.5f);  // it swung down to nearly its full length
}

TEST(SolverPins, InvertFiveByFive)
{
    float a[25], m[25];
    // Diagonally dominant, not symmetric.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) a[i * 5 + j] = i == j ? 4.0f + (float)i : 0.3f * (float)(i + 1) - 0.2f * (float)j;
    for (int i = 0; i < 25; ++i) m[i] = a[i];
    invert5x5(m);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            float s = 0.0f;
            for (int k = 0; k < 5; ++k) s += a[i * 5 + k] * m[k * 5 + j];
            EXPECT_NEAR(s, i == j ? 1.0f : 0.0f, 1e-5f) << i << "," << j;
        }
    // A zero pivot leaves rows that do nothing instead of infinities.
    float z[25] = {};
    z[0] = 1.0f;
    invert5x5(z);
    for (float v : z) EXPECT_EQ(v, 0.0f);
}

namespace {

// The elimination entry by entry, as the solver's results were first made:
// the inverse must give these bits whatever its inner form.
void invertEntryByEntry(float a[25])
{
    float inv[25];
    for (int i = 0; i < 25; ++i) inv[i] = (i % 6 == 0) ? 1.0f : 0.0f;
    for (int k = 0; k < 5; ++k) {
        float pivot = a[k * 5 + k];
        if (pivot == 0.0f || !(pivot == pivot)) {
            for (int i = 0; i < 25; ++i) a[i] = 0.0f;
            return;
        }
        for (int j = 0; j < 5; ++j) {
            float f = j != k ? a[j * 5 + k] / a[k * 5 + k] : 1.0f - 1.0f / a[k * 5 + k];
            for (int c = k; c < 5; ++c) a[j * 5 + c] = a[j * 5 + c] - f * a[k * 5 + c];
            for (int c = 0; c <= k; ++c) inv[j * 5 + c] = inv[j * 5 + c] - f * inv[k * 5 + c];
        }
    }
    for (int i = 0; i < 25; ++i) a[i] = inv[i];
}

}  // namespace

TEST(SolverPins, InvertFiveByFiveGivesTheBitsOfTheEntryByEntryElimination)
{
    struct Case {
        const char* name;
        float m[25];
    };
    const float inf = INFINITY;
    const Case cases[] = {
        {"hinge-like, symmetric",
         {2.1f, 0.3f, -0.2f, 0.7f, 0.1f, 0.3f, 1.9f, 0.4f, -0.6f, 0.2f, -0.2f, 0.4f, 2.5f, 0.3f, -0.9f,
          0.7f, -0.6f, 0.3f, 3.2f, 0.05f, 0.1f, 0.2f, -0.9f, 0.05f, 1.3f}},
        {"negative zeros and tiny entries",
         {1.0f, -0.0f, 1e-30f, -0.0f, 0.0f, 0.0f, -2.0f, -0.0f, 3e-20f, -0.0f, -0.0f, 0.0f, 0.5f, -0.0f, 1e-38f,
          2e-38f, -0.0f, 0.0f, 4.0f, -0.0f, 0.0f, 1e-25f, -0.0f, 0.0f, -3.0f}},
        // An infinite entry below the first pivot: an infinite factor.
        {"infinite entry", {1.0f, 2.0f, 0.5f, 0.1f, 0.3f, inf, 1.0f, 0.2f, 0.4f, 0.1f, 0.2f, 0.3f, 1.5f, 0.2f, 0.6f,
                            0.1f, 0.2f, 0.3f, 2.0f, 0.1f, 0.4f, 0.1f, 0.2f, 0.3f, 1.1f}},
        // The third pivot turns zero during the elimination.
        {"late zero pivot", {1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 2.0f, 5.0f, 7.0f, 0.0f, 0.0f, 3.0f, 7.0f, 10.0f, 0.0f, 0.0f,
                             0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        float got[25], want[25];
        for (int i = 0; i < 25; ++i) got[i] = want[i] = c.m[i];
        invert5x5(got);
        invertEntryByEntry(want);
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i])) << c.name << " entry " << i;
    }
}

TEST(SolverPins, BreakingBudgetRemovesThePinAndLinksTheBodies)
{
    auto w = newWorld();
    APHYSOBJ* a = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0, 5, 0));
    APHYSOBJ* b = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(1, 5, 0));
    APHYSJOINT* pin = addPin(*w, a, b, vec3(0.5f, 5, 0), vec3(0, 0, 1), -1.0f, 0.0f);
    w->prepare(0);
    pin->breakingBudget = 0.05f;
    a->angularVelocity = vec3(0, 0, 0.02f);
    b->angularVelocity = vec3(0, 0, -0.02f);
    int brokeAt = -1;
    for (int i = 0; i < 20 && brokeAt < 0; ++i) {
        w->step();
        if (pin->flags & APHYSJOINT::Removed) brokeAt = i;
    }
    // The relative spin of 0.04 per step spends the budget of 0.05 in the second step.
    EXPECT_EQ(brokeAt, 1);
    EXPECT_EQ(pin->breakingBudget, 0.0f);
}

TEST(SolverPins, SetupSkipsPinsOfRestingBodiesAndWeighsHingeAxes)
{
    auto w = newWorld();
    ASOLVERCONTEXT& context = w->solverContexts[0];
    APHYSOBJ* light = addBoxBody(*w, vec3(0.2f, 0.2f, 0.2f), vec3(0, 5, 0));
    APHYSOBJ* heavy = addBoxBody(*w, vec3(1.0f, 1.0f, 1.0f), vec3(1.2f, 5, 0));
    // The two bodies disagree a little about the axis.
    APHYSJOINT* pin = w->addJoint(light, heavy, vec3(0.3f, 5, 0), vec3(1, 0, 0), vec3(1, 0, 0),
                                  normalized(vec3(0.2f, 0, 1)), vec3(0, 0, 1), -1.0f, -3.0f, nullptr);
    pin->linearAccumulator = vec3(1, 2, 3);

    light->state = heavy->state = APHYSOBJ::Sleeping;
    setupPin(*w, context, *pin);
    EXPECT_EQ(pin->inactive, 1);
    EXPECT_EQ(pin->linearAccumulator, vec3(1, 2, 3));
    EXPECT_EQ(light->velocity, vec3());

    light->state = heavy->state = APHYSOBJ::Active;
    pin->linearAccumulator = vec3();
    setupPin(*w, context, *pin);
    EXPECT_EQ(pin->inactive, 0);
    vec3 axis = normalized(pin->worldAxis);
    // Each axis is weighted by the other body's inverse mass, so the heavy
    // body (which moves less) keeps the hinge near its own axis.
    vec3 heavyAxis = normalized(vec3(0.2f, 0, 1));
    EXPECT_GT(dot(axis, heavyAxis), dot(axis, vec3(0, 0, 1)));
    vec3 expected = normalized(vec3(0, 0, 1) * heavy->invMass + heavyAxis * light->invMass);
    EXPECT_NEAR((axis - expected).len(), 0.0f, 1e-5f);
    // The lever is the shorter reach of the two bodies.
    EXPECT_NEAR(pin->worldAxis.len(), std::max(light->radius, 0.3f), 1e-5f);
}

TEST(SolverPins, SpinMotorDrivesTheRelativeSpinWithinItsImpulse)
{
    auto w = newWorld();
    w->settings.gravity = 0.0f;
    APHYSOBJ* axle = addAnchorBody(*w, vec3(0, 5, 0));
    APHYSOBJ* rotor = addBoxBody(*w, vec3(0.8f, 0.1f, 0.1f), vec3(0, 5, 0));
    APHYSJOINT* pin = addPin(*w, axle, rotor, vec3(0, 5, 0), vec3(0, 0, 1), -1.0f, -3.0f);
    w->prepare(0);
    pin->maxMotorImpulse = 1e-3f;
    pin->targetSpin = vec3(0, 0, 0.01f);
    for (int i = 0; i < 400; ++i) {
        w->step();
        EXPECT_LE(pin->motorAccumulator.len(), 1e-3f * 1.0001f);
    }
    EXPECT_NEAR(rotor->angularVelocity.z, 0.01f, 1e-5f);
    EXPECT_NEAR(rotor->angularVelocity.x, 0.0f, 1e-6f);
}

TEST(SolverPins, OrientationDrivePullsTheFramesTogether)
{
    for (int16_t kind = 1; kind <= 2; ++kind) {
        auto w = newWorld();
        w->settings.gravity = 0.0f;
        APHYSOBJ* base = addAnchorBody(*w, vec3(0, 5, 0));
        APHYSOBJ* limb = addBoxBody(*w, vec3(0.2f, 0.5f, 0.2f), vec3(0, 4.5f, 0));
        APHYSJOINT* pin = addPin(*w, base, limb, vec3(0, 5, 0), vec3(0, 0, 1), -1.0f, 0.0f);
        pin->driveKind = kind;
        pin->driveVelocityGains = vec3(0.5f, 0.5f, 0.5f);
        pin->driveAngleGains = vec3(0.05f, 0.05f, 0.05f);
        w->prepare(0);
        limb->angularVelocity = vec3(0.01f, 0, 0.02f);  // kicked off its rest pose
        float start = 0.0f;
        for (int i = 0; i < 600; ++i) {
            w->step();
            if (i == 5) start = pinRelativeRotation(*pin).len();
        }
        EXPECT_GT(start, 0.02f) << kind;
        EXPECT_LT(pinRelativeRotation(*pin).len(), 0.1f * start) << kind;
    }
}
