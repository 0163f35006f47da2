#include "solver_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A wheel (a sphere of radius 0.3) on a suspension of a fixed body, hanging
// free: the link pivots 1 m inboard of the mount.
struct HangingWheel {
    std::unique_ptr<APHYSSCENE> w = newWorld();
    APHYSOBJ* body;
    APHYSOBJ* wheel;
    AWHEELSUSPENSION* s;

    HangingWheel()
    {
        body = addAnchorBody(*w, vec3(0, 5, 0));
        wheel = w->addObject();
        wheel->trans.pos = vec3(1, 5, 0);
        addEllipsoid(*wheel, vec3(0.3f, 0.3f, 0.3f));
        wheel->updateMass(*w, 0, false, true);
        s = w->wheelSuspensions.pushDefault();
        s->body = body;
        s->wheel = wheel;
        s->mount = vec3(1, 0, 0);
        s->bottomLinkX = -1.0f;
        s->springConstant = 0.01f;
        s->heightOffset = 0.05f;
        s->dampeningUp = s->dampeningDown = 0.05f;
        s->travelLimitUp = 0.2f;
        s->travelLimitDown = -0.3f;
        body->suspensionList = s;
        wheel->wheelLink = s;
        w->prepare(0);
    }
    float travel() const { return dot(wheel->trans.pos - body->trans.apply(s->mount), body->trans.y); }
    float spinAboutAxle() const { return dot(wheel->angularVelocity, s->worldAxle); }
};

}  // namespace

TEST(SolverSuspension, HangingWheelSettlesAtItsRestHeight)
{
    HangingWheel h;
    // The spring (4/9 of its constant per unit travel) carries the wheel's weight.
    float m = h.wheel->mass;
    float expected = -h.s->heightOffset + 9.0f * h.w->settings.gravity * m / (4.0f * h.s->springConstant);
    for (int i = 0; i < 3000; ++i) h.w->step();
    EXPECT_NEAR(h.travel(), expected, 0.001f);
    EXPECT_LT(h.wheel->velocity.len(), 1e-5f);
    // It stays on its link circle and keeps its axle.
    EXPECT_NEAR((h.wheel->trans.pos - vec3(0, 5, 0)).len(), 1.0f, 0.002f);
    EXPECT_NEAR(std::fabs(dot(h.wheel->trans.x, vec3(1, 0, 0))), 1.0f, 1e-3f);
}

TEST(SolverSuspension, WheelAtMinusHeightOffsetCarriesNoSpringForce)
{
    HangingWheel h;
    h.w->settings.gravity = 0.0f;
    h.s->heightOffset = 0.0f;
    for (int i = 0; i < 50; ++i) h.w->step();
    EXPECT_EQ(h.wheel->velocity, vec3());
    EXPECT_EQ(h.wheel->trans.pos, vec3(1, 5, 0));
}

TEST(SolverSuspension, DriveTorqueSpinsTheWheelAndTheBrakeStopsIt)
{
    HangingWheel h;
    h.w->settings.gravity = 0.0f;
    h.s->heightOffset = 0.0f;
    h.s->driveTorque = 1e-5f;
    const mat3& Wi = h.wheel->worldInvInertia;
    float inertia = 1.0f / Wi.x.x;  // about the axle, x
    ASSERT_EQ(Wi.x.y, 0.0f);
    for (int i = 0; i < 100; ++i) h.w->step();
    EXPECT_NEAR(h.spinAboutAxle(), 100.0f * 1e-5f / inertia, 0.01f * 100.0f * 1e-5f / inertia);
    // Nothing but the axle turns.
    vec3 off = h.wheel->angularVelocity - h.s->worldAxle * h.spinAboutAxle();
    EXPECT_LT(off.len(), 1e-6f);

    h.s->driveTorque = 0.0f;
    h.s->brakeTorque = -1.0f;  // the drivetrain writes it negative
    h.w->step();
    EXPECT_NEAR(h.spinAboutAxle(), 0.0f, 1e-6f);
    // A weak brake only slows the wheel down by its bound per step.
    h.s->brakeTorque = 0.0f;
    h.s->driveTorque = 1e-5f;
    for (int i = 0; i < 50; ++i) h.w->step();
    float spin = h.spinAboutAxle();
    h.s->driveTorque = 0.0f;
    h.s->brakeTorque = -2e-6f;
    h.w->step();
    EXPECT_NEAR(h.spinAboutAxle(), spin - 2e-6f / inertia, 1e-4f);
}

TEST(SolverSuspension, TravelLimitHoldsTheWheelWithABoundedImpulse)
{
    HangingWheel h;
    h.w->settings.gravity = 0.0f;
    h.s->springConstant = 0.0f;
    h.wheel->velocity = vec3(0, 0.02f, 0);
    float most = -1.0f;
    for (int i = 0; i < 200; ++i) {
        h.w->step();
        most = std::max(most, h.travel());
        EXPECT_LE(std::fabs(h.s->limitAccumulator), 0.08f * h.wheel->mass * 1.0001f);
    }
    EXPECT_GT(most, 0.19f);
    EXPECT_LT(most, 0.2f + 0.025f);
    EXPECT_LT(h.travel(), 0.2f + 0.005f);
}

TEST(SolverSuspension, RemovedSuspensionIsSkipped)
{
    HangingWheel h;
    h.s->removed = 1;
    for (int i = 0; i < 20; ++i) h.w->step();
    EXPECT_FLOAT_EQ(h.wheel->velocity.y, 20.0f * h.w->settings.gravity);
}

TEST(SolverSuspension, StabilizerActsOnlyWithALivePartner)
{
    for (int live = 0; live < 2; ++live) {
        HangingWheel a;
        a.w->settings.gravity = 0.0f;
        a.s->heightOffset = 0.0f;
        // A second wheel on the other side of the same body, lifted by 0.1.
        APHYSOBJ* other = a.w->addObject();
        other->trans.pos = vec3(-1, 5.1f, 0);
        addEllipsoid(*other, vec3(0.3f, 0.3f, 0.3f));
        other->updateMass(*a.w, 0, false, true);
        AWHEELSUSPENSION* t = a.w->wheelSuspensions.pushDefault();
        a.s = &a.w->wheelSuspensions[0];
        *t = *a.s;
        t->wheel = other;
        t->mount = vec3(-1, 0, 0);
        t->bottomLinkX = 1.0f;
        t->removed = live ? 0 : 1;
        other->wheelLink = t;
        a.s->partner = t;
        a.s->stabilizerSpringConstant = 0.001f;
        a.w->step();
        if (live) {
            EXPECT_GT(a.wheel->velocity.y, 0.0f);  // pulled up toward its partner
        } else {
            EXPECT_EQ(a.wheel->velocity.y, 0.0f);
        }
    }
}

TEST(SolverSuspension, TwoLinkWheelTurnsItsCamberWithTheTravel)
{
    HangingWheel h;
    // Upper link: from (0.2, 0.4) on the body to 0.3 above the wheel centre,
    // shorter than the bottom link, so the wheel tilts as it travels.
    h.s->upperLinkBodyX = -0.8f;
    h.s->upperLinkBodyY = 0.4f;
    h.s->upperLinkWheelX = 0.0f;
    h.s->upperLinkWheelY = 0.3f;
    h.s->springConstant = 0.004f;
    h.w->step();
    EXPECT_NEAR(h.s->worldAxle.y, 0.0f, 1e-3f);  // no camber at the mount
    float most = 0.0f;
    for (int i = 0; i < 3000; ++i) {
        h.w->step();
        // The wheel's own axis follows the linkage's axle as it sags.
        most = std::max(most, (h.wheel->trans.x - h.s->worldAxle).len());
    }
    float sag = -h.travel();
    EXPECT_GT(sag, 0.05f);
    EXPECT_GT(std::fabs(h.s->worldAxle.y), 0.01f);  // tilted by the sag
    EXPECT_LT((h.wheel->trans.x - h.s->worldAxle).len(), 2e-3f);
    EXPECT_LT(most, 0.005f);  // the linkage row turns it on the way, not only the correction after
    EXPECT_NEAR((h.wheel->trans.pos - vec3(0, 5, 0)).len(), 1.0f, 0.002f);
    EXPECT_LT(h.wheel->velocity.len(), 1e-5f);
}

TEST(SolverSuspension, TwoLinkAlignmentTurnAlsoMovesTheWheelAlongItsTravel)
{
    // The end pass turns the wheel onto its axle. With two links a turn about
    // the body's forward axis comes with travel at the linkage's rate; with
    // parallel links the wheel only turns.
    for (int twoLinks = 0; twoLinks < 2; ++twoLinks) {
        SCOPED_TRACE(twoLinks ? "two links" : "parallel links");
        HangingWheel h;
        h.w->settings.gravity = 0.0f;
        h.s->heightOffset = 0.0f;
        if (twoLinks) {
            h.s->upperLinkBodyX = -0.8f;
            h.s->upperLinkBodyY = 0.4f;
            h.s->upperLinkWheelX = 0.0f;
            h.s->upperLinkWheelY = 0.3f;
        }
        h.w->step();
        ASSERT_GE(h.wheel->islandindex, 0);
        const vec3 Z = h.body->trans.z;
        float rate = dot(Z, h.s->linkageVector);
        if (twoLinks) {
            ASSERT_NE(rate, 0.0f);
        }
        // Only an alignment turn about the forward axis is left to correct.
        h.s->alignmentCorrection = Z * 0.01f;
        h.s->positionCorrection = vec3();
        h.s->linearAccumulator = vec3();
        h.s->limitAccumulator = 0.0f;
        h.s->loadMeasure = 0.0f;
        vec3 v0 = h.wheel->velocity, w0 = h.wheel->angularVelocity;
        solveWheelSuspensions(*h.w, h.w->solverContexts[0], (uint32_t)h.wheel->islandindex);
        float turn = dot(h.wheel->angularVelocity - w0, Z);
        vec3 moved = h.wheel->velocity - v0;
        EXPECT_LT(turn, -1e-4f);
        float along = dot(moved, h.s->travelDirection);
        EXPECT_NEAR(along, -rate * turn, 1e-4f * std::fabs(rate * turn) + 1e-12f);
        EXPECT_LT((moved - h.s->travelDirection * along).len(), 1e-9f);
        if (twoLinks) {
            EXPECT_NE(along, 0.0f);
        }
    }
}

// The set-up's spring, damper and warm start of each wheel come from the
// state at the start of the step, whatever the order of the wheels: a body
// with a mirror pair of wheels, listed one way and the other, gives each
// wheel the same set-up impulse to the last bit (no iterations run, so the
// set-up alone is seen).
TEST(SolverSuspension, SetUpImpulsesDoNotDependOnTheOrderOfTheWheels)
{
    vec3 impulse[2][2];
    for (int order = 0; order < 2; ++order) {
        std::unique_ptr<APHYSSCENE> w = newWorld();
        w->settings.solverIterations = 0;
        APHYSOBJ* body = w->addObject();
        body->trans.pos = vec3(0, 5, 0);
        addBoxMesh(*body, vec3(1, 0.25f, 2), vec3(), 0.5f);
        body->updateMass(*w, 0, false, true);
        AWHEELSUSPENSION* s[2];
        for (int k = 0; k < 2; ++k) {
            const int side = order == 0 ? k : 1 - k;  // 0: +x, 1: -x
            const float sx = side == 0 ? 1.0f : -1.0f;
            APHYSOBJ* wheel = w->addObject();
            wheel->trans.pos = vec3(sx, 4.7f, 1.4f);
            addEllipsoid(*wheel, vec3(0.35f, 0.35f, 0.35f));
            wheel->updateMass(*w, 0, false, true);
            AWHEELSUSPENSION* n = hangWheel(*w, body, wheel, vec3(sx, -0.3f, 1.4f));
            n->heightOffset = 0.05f;
            n->dampeningUp = n->dampeningDown = 0.3f;
            s[side] = n;
        }
        w->prepare(0);
        w->step();
        for (int side = 0; side < 2; ++side) impulse[order][side] = s[side]->linearAccumulator;
    }
    ASSERT_NE(impulse[0][0], vec3());
    EXPECT_EQ(impulse[0][0], impulse[1][0]);
    EXPECT_EQ(impulse[0][1], impulse[1][1]);
}
