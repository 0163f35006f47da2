// The wheel passes that hold a car body's velocities in lanes while its
// wheels follow each other give the bits of the passes on the bodies.
#include "solver_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

APHYSOBJ* addBall(APHYSSCENE& w, const vec3& at, float r)
{
    APHYSOBJ* ball = w.addObject();
    ball->trans.pos = at;
    addEllipsoid(*ball, vec3(r, r, r)).materiali = 15;
    ball->updateMass(w, 0, false, true);
    ball->cari = 0;
    return ball;
}

// A box on a wheel that itself carries a smaller wheel, the two suspensions
// listed body first or carried wheel first.
void addChainedRig(APHYSSCENE& w, const vec3& at, bool carriedFirst)
{
    APHYSOBJ* box = addBoxBody(w, vec3(0.6f, 0.2f, 0.6f), at + vec3(0, 1.2f, 0));
    box->cari = 1;
    APHYSOBJ* upper = addBall(w, at + vec3(0.6f, 0.8f, 0), 0.3f);
    APHYSOBJ* lower = addBall(w, at + vec3(0.9f, 0.3f, 0), 0.25f);
    upper->cari = lower->cari = 1;
    if (carriedFirst) {
        hangWheel(w, upper, lower, vec3(0.3f, -0.5f, 0));
        hangWheel(w, box, upper, vec3(0.6f, -0.4f, 0));
    } else {
        hangWheel(w, box, upper, vec3(0.6f, -0.4f, 0));
        hangWheel(w, upper, lower, vec3(0.3f, -0.5f, 0));
    }
}

// Two cars thrown onto the ground (the first on parallel links, the second
// steered on two links in front), driving off; and the chained rigs.
void buildScene(APHYSSCENE& w)
{
    addGround(w);
    TestCar plain = addCar(w, vec3(0, 0.6f, 0), 0.05f);
    TestCar mixed = addCar(w, vec3(8, 0.6f, 0), 0.05f);
    // Thrown down hard enough to press the wheels past their travel.
    plain.body->velocity = mixed.body->velocity = vec3(0, -0.04f, 0);
    for (int i = 0; i < 4; ++i) {
        AWHEELSUSPENSION& p = plain.suspension(w, i);
        AWHEELSUSPENSION& m = mixed.suspension(w, i);
        p.partner = &plain.suspension(w, i ^ 1);
        p.stabilizerSpringConstant = 0.002f;
        p.driveTorque = i >= 2 ? 2e-5f : 0.0f;
        p.steeringAngle = i < 2 ? 0.2f : 0.0f;
        m.driveTorque = i >= 2 ? 2e-5f : 0.0f;
        m.brakeTorque = i >= 2 ? 0.0f : 1e-6f;
        if (i < 2) {
            m.upperLinkBodyX = m.mount.x < 0.0f ? 0.8f : -0.8f;
            m.upperLinkBodyY = 0.4f;
            m.upperLinkWheelY = 0.3f;
            m.steeringAngle = -0.15f;
        }
    }
    mixed.body->cari = 2;
    for (APHYSOBJ* wheel : mixed.wheels) wheel->cari = 2;
    addChainedRig(w, vec3(-8, 0, 0), false);
    addChainedRig(w, vec3(-14, 0, 0), true);
    w.settings.restSteps = 0;
    w.prepare(0);
}

TEST(SolverWheelLanes, HeldPassesGiveTheBitsOfThePassesOnTheBodies)
{
    const int ticks = 240;
    std::vector<uint32_t> sums[2];
    std::vector<uint32_t> bodies[2];
    int limitRows = 0;
    for (int run = 0; run < 2; ++run) {
        auto w = std::make_unique<APHYSSCENE>();
        buildScene(*w);
        g_wheelPassesOnBodies = run == 1;
        for (int t = 0; t < ticks; ++t) {
            w->step();
            sums[run].push_back(w->checksum);
            if (run == 0)
                for (const AWHEELSUSPENSION& s : w->wheelSuspensions)
                    if (s.upperLinkBodyX == 0.0f && s.limitGap != 0.0f) ++limitRows;
        }
        g_wheelPassesOnBodies = false;
        for (const APHYSOBJ& o : w->objs) {
            uint32_t words[6];
            std::memcpy(words, &o.velocity, 12);
            std::memcpy(words + 3, &o.angularVelocity, 12);
            bodies[run].insert(bodies[run].end(), words, words + 6);
        }
        // Every suspension is still on (none tore off) and the cars moved.
        for (const AWHEELSUSPENSION& s : w->wheelSuspensions) EXPECT_EQ(s.removed & 1u, 0u);
    }
    for (int t = 0; t < ticks; ++t) ASSERT_EQ(sums[0][t], sums[1][t]) << "tick " << t;
    EXPECT_EQ(bodies[0], bodies[1]);
    // The landing pressed parallel-link wheels against their travel limits.
    EXPECT_GT(limitRows, 0);
}

}  // namespace
