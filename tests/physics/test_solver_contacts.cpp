#include "solver_test_util.h"

#include "physics/asolver_maths.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A wheel (sphere of radius 0.35, axle along x) touching static ground at
// its lowest point, with a tyre contact prepared as the collision phase
// writes it (objA the wheel, its shape soft: flags bit 0).
struct TyreContact {
    std::unique_ptr<APHYSSCENE> w = newWorld();
    APHYSOBJ* ground;
    APHYSOBJ* wheel;
    ACOLLISION c;

    TyreContact()
    {
        w->tick = 5;
        w->settings.predict = 0;
        ground = addAnchorBody(*w, vec3());
        wheel = w->addObject();
        wheel->trans.pos = vec3(0, 0.35f, 0);
        addEllipsoid(*wheel, vec3(0.35f, 0.35f, 0.35f));
        wheel->updateMass(*w, 0, false, true);
        c.objA = wheel;
        c.objB = ground;
        c.point = vec3(0, 0, 0);
        c.normal = vec3(0, 1, 0);
        c.depth = 0.002f;
        c.depthRatio = 0.04f;
        c.flags = 1;
        c.materialA = 15;
        c.materialB = 0;
    }
    float friction() const
    {
        float f;
        std::memcpy(&f, &c.materialB, sizeof f);
        return f;
    }
    ASOLVERCONTEXT& context() { return w->solverContexts[0]; }
};

}  // namespace

TEST(SolverContacts, TyreGripFollowsSkidAndTilt)
{
    struct Case {
        const char* name;
        vec3 axle;     // the wheel's first axis
        bool rolling;  // turning with the ground speed, else locked
        float expected;
    };
    const Case cases[] = {
        {"upright, rolling", vec3(1, 0, 0), true, 1.1f},
        {"upright, locked and skidding", vec3(1, 0, 0), false, 0.715f},
        {"on its side, rolling", vec3(0, 1, 0), true, 0.385f * 0.6f + 0.715f},
    };
    for (const Case& tc : cases) {
        TyreContact t;
        t.wheel->trans.x = tc.axle;
        t.wheel->trans.y = tc.axle.x != 0.0f ? vec3(0, 1, 0) : vec3(-1, 0, 0);
        t.wheel->trans.z = cross(t.wheel->trans.x, t.wheel->trans.y);
        t.wheel->velocity = vec3(0, 0, 0.05f);
        // The contact point moves with v + (p - pos) x w: rolling cancels it.
        if (tc.rolling) t.wheel->angularVelocity = vec3(-0.05f / 0.35f, 0, 0);
        t.wheel->gripFactor = 1.0f;
        testContactPair(*t.w, t.c, t.context());
        EXPECT_NEAR(t.friction(), tc.expected, 1e-5f) << tc.name;
    }
    // The grip factors of both objects scale it.
    TyreContact t;
    t.wheel->gripFactor = 0.5f;
    testContactPair(*t.w, t.c, t.context());
    EXPECT_NEAR(t.friction(), 0.55f, 1e-5f);
}

TEST(SolverContacts, UprightTyrePushesThroughTheRowsAndASideOneAtOnce)
{
    TyreContact upright;
    AWHEELSUSPENSION* s = upright.w->wheelSuspensions.pushDefault();
    s->body = upright.ground;
    s->wheel = upright.wheel;
    upright.wheel->wheelLink = s;
    EXPECT_FALSE(testContactPair(*upright.w, upright.c, upright.context()));
    EXPECT_EQ(upright.c.solverState, 4);
    ASSERT_EQ(upright.context().contactPushes.size(), 1u);
    EXPECT_EQ(upright.wheel->pushCount, 1u);
    EXPECT_EQ(upright.wheel->velocity, vec3());  // nothing applied yet
    EXPECT_FLOAT_EQ(s->load, 0.002f);
    EXPECT_FLOAT_EQ(s->gripLoad, 0.002f);  // full grip standing still

    TyreContact side;
    side.wheel->trans.x = vec3(0, 1, 0);
    side.wheel->trans.y = vec3(-1, 0, 0);
    EXPECT_FALSE(testContactPair(*side.w, side.c, side.context()));
    EXPECT_EQ(side.c.solverState, 3);
    EXPECT_TRUE(side.context().contactPushes.empty());
    // Pushed out by the smaller of depth / inverse masses and half the push.
    float expected = std::min(0.002f / side.wheel->invMass, 0.02f);
    EXPECT_NEAR(side.wheel->velocity.y, expected * side.wheel->invMass, 1e-7f);
}

TEST(SolverContacts, FirstStepLeavesOutContactsWithStaticBodies)
{
    TyreContact t;
    t.w->tick = 0;
    t.c.depthRatio = 0.0f;
    t.wheel->ameshes.clear();
    EXPECT_TRUE(testContactPair(*t.w, t.c, t.context()));
    EXPECT_NE(t.wheel->restCounter, 9999999);
    // A body made wholly of "pcb" falls asleep at once.
    for (AELLIPSOID& e : t.wheel->ellipsoids) e.materiali = 23;
    EXPECT_TRUE(testContactPair(*t.w, t.c, t.context()));
    EXPECT_EQ(t.wheel->restCounter, 9999999);
}

TEST(SolverContacts, PlainContactStopsApproachAndFrictionHoldsWithinItsCone)
{
    struct Case {
        const char* name;
        vec3 velocity;
        float mu;  // boxMaterial friction x ground friction
        bool sticks;
    };
    // A box of mass 1 at rest on a single point: only the rows act (no gravity here).
    const Case cases[] = {
        {"falling onto it", vec3(0, -0.01f, 0), 0.81f, true},
        {"sliding on a rough floor", vec3(0.001f, -0.01f, 0), 0.81f, true},
        {"sliding on a frictionless floor", vec3(0.001f, -0.01f, 0), 0.0f, false},
    };
    for (const Case& tc : cases) {
        auto w = newWorld();
        w->tick = 5;
        w->settings.predict = 0;
        APHYSOBJ* ground = addAnchorBody(*w, vec3());
        APHYSOBJ* box = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0, 0.5f, 0));
        box->velocity = tc.velocity;
        ACOLLISION& c = w->collis[0];
        c = ACOLLISION();
        c.objA = box;
        c.objB = ground;
        c.point = vec3(0, 0, 0);
        c.normal = vec3(0, 1, 0);
        c.materialA = tc.mu == 0.0f ? 9 : 0;
        c.materialB = 0;
        w->collisionCount = 1;
        w->islands.clear();
        listInFirstIsland(*w, 0);
        EXPECT_FALSE(testContactPair(*w, c, w->solverContexts[0]));
        gatherContactRows(*w, 0);
        for (int it = 0; it < 31; ++it) solveContactRows(*w, 1.2f, 0, it, w->solverContexts[0]);
        vec3 v = box->pointVelocity(c.point);
        EXPECT_NEAR(v.y, 0.0f, 1e-5f) << tc.name;
        float expectedSlide = tc.sticks ? 0.0f : tc.velocity.x;
        EXPECT_NEAR(v.x, expectedSlide, 1e-5f) << tc.name;
        EXPECT_GE(c.impulse.y, 0.0f) << tc.name;  // it pushes, never pulls
    }
}

TEST(SolverContacts, ComplementedContactsAreSkipped)
{
    auto w = newWorld();
    APHYSOBJ* ground = addAnchorBody(*w, vec3());
    APHYSOBJ* box = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0, 0.5f, 0));
    box->velocity = vec3(0, -0.01f, 0);
    ACOLLISION& c = w->collis[0];
    c = ACOLLISION();
    c.objA = box;
    c.objB = ground;
    c.normal = vec3(0, 1, 0);
    w->collisionCount = 1;
    listInFirstIsland(*w, (int16_t)~0);
    gatherContactRows(*w, 0);
    EXPECT_TRUE(solveContactRows(*w, 1.2f, 0, 0, w->solverContexts[0]));
    EXPECT_EQ(box->velocity, vec3(0, -0.01f, 0));
}

// The contact set-up keeps the inverse of the pair's point response by its
// columns: the bits of the bodies' own pointResponse, signed zeros included,
// for full (unsymmetric here) and scalar inverse inertias.
TEST(SolverContacts, ContactMassIsTheInverseOfTheBodiesPointResponse)
{
    struct Case {
        const char* name;
        vec3 point;
        float lowerScalar;  // the lower body's scalar inverse inertia, 0: none
    };
    const Case cases[] = {
        {"point off every axis", vec3(0.3f, 0.45f, -0.2f), 0.0f},
        {"point in the bodies' plane z = 0", vec3(0.25f, 0.5f, 0.0f), 0.0f},
        {"lower body with a scalar inertia", vec3(-0.1f, 0.5f, 0.15f), 0.7f},
    };
    for (const Case& tc : cases) {
        auto w = newWorld();
        w->tick = 5;
        w->settings.predict = 0;
        APHYSOBJ* lower = addBoxBody(*w, vec3(0.5f, 0.25f, 0.4f), vec3(0, 0.25f, 0));
        APHYSOBJ* upper = addBoxBody(*w, vec3(0.3f, 0.25f, 0.6f), vec3(0.1f, 0.75f, 0));
        upper->worldInvInertia = mat3(vec3(0.9f, -0.2f, 0.05f), vec3(-0.15f, 1.3f, 0.3f), vec3(0.07f, 0.25f, 0.8f));
        upper->scalarInvInertia = 0.0f;
        lower->worldInvInertia = mat3(vec3(1.1f, 0.1f, -0.3f), vec3(0.2f, 0.6f, 0.0f), vec3(-0.25f, 0.0f, 1.4f));
        lower->scalarInvInertia = tc.lowerScalar;
        ACOLLISION& c = w->collis[0];
        c = ACOLLISION();
        c.objA = upper;
        c.objB = lower;
        c.point = tc.point;
        c.normal = vec3(0, 1, 0);
        w->collisionCount = 1;
        const mat3 M = solver::invert(solver::add(upper->pointResponse(c.point), lower->pointResponse(c.point)));
        testContactPair(*w, c, w->solverContexts[0]);
        const float columns[9] = {M.x.x, M.y.x, M.z.x, M.x.y, M.y.y, M.z.y, M.x.z, M.y.z, M.z.z};
        EXPECT_EQ(0, std::memcmp(columns, c.frame, sizeof columns)) << tc.name;
    }
}
