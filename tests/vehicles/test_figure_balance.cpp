// The balance target, the support split between the feet and the step-offset
// search, worked on a standing figure's body with the centre of mass placed
// by hand.
#include "figure_deviations_kept.h"
#include "figure_test_util.h"
#include "vehicles/figurestep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace figurestep;

namespace {

constexpr float kDegrees = 3.14159265f / 180.0f;

// A figure that has stood 120 ticks facing `degrees`, and a tick measured
// from its body with no step offset.
struct StandingBody {
    FigureWorld fw;
    Brain* b = nullptr;
    Tick t;

    explicit StandingBody(float degrees)
    {
        b = fw.add(0.0f, 0.0f, degrees * kDegrees);
        if (!b) return;
        fw.run(120);
        const vec3 sx = b->objects[3]->trans.x;
        t.sideAxis = vec3(sx.x, 0.0f, sx.z);
        normalize(t.sideAxis);
        t.heading = vec3(-t.sideAxis.z, 0.0f, t.sideAxis.x);
        b->centreOfMass(t.com);
        b->stepOffset = vec3();
        t.p = t.com;
    }
};

}  // namespace

// Past the first two ticks of a state (no search), the centre of mass put
// over the support centre, or 0.1 m off it to a side, ahead or behind, at
// rest. Over the middle of its feet the target is the support centre (the
// stand leans it 0.05 m ahead) and the weight is shared near evenly; leaning
// to a side the target lies further out that side and the weight goes to
// that side's foot (side 0 is the +x side, the split is side 1's share);
// leaning ahead or back it goes to the toes or the heels. Standing and
// walking, at facings all round.
TEST(FigureBalance, TheTargetAndTheSplitFollowTheCentreOfMassOverTheFeet)
{
    enum Lean { Middle, Side0, Side1, Ahead, Behind };
    struct Case {
        int32_t state;
        Lean lean;
    };
    const Case cases[] = {{2, Middle}, {2, Side0}, {2, Side1}, {2, Ahead}, {2, Behind},
                          {3, Middle}, {3, Side0}, {3, Side1}, {3, Ahead}, {3, Behind}};
    for (float degrees : {0.0f, 90.0f, 135.0f, 200.0f, 315.0f}) {
        StandingBody s(degrees);
        ASSERT_NE(s.b, nullptr);
        Brain& b = *s.b;
        for (const Case& c : cases) {
            const std::string at = "facing " + std::to_string((int)degrees) + " state " + std::to_string(c.state) +
                                   " lean " + std::to_string((int)c.lean);
            putInState(b, c.state, 0);
            b.stateTicks = 10;
            supportAndBalance(b, *s.fw.world, s.t);
            const vec3 centre = b.supportCentre;
            const vec3 lean = c.lean == Side0    ? s.t.sideAxis * 0.1f
                              : c.lean == Side1  ? s.t.sideAxis * -0.1f
                              : c.lean == Ahead  ? s.t.heading * 0.1f
                              : c.lean == Behind ? s.t.heading * -0.1f
                                                 : vec3();
            Tick t = s.t;
            t.com = vec3(centre.x, s.t.com.y, centre.z) + lean;
            t.p = t.com;
            t.comVelocity = vec3();
            supportAndBalance(b, *s.fw.world, t);
            ASSERT_EQ(b.supportCentre.x, centre.x) << at;
            ASSERT_EQ(b.supportCentre.z, centre.z) << at;
            const vec3 d = b.balanceTarget - centre;
            const float ahead = dot(d, t.heading), side = dot(d, t.sideAxis);
            const float standLean = c.state == 2 ? 0.05f : 0.0f;
            switch (c.lean) {
            case Middle:
                EXPECT_NEAR(ahead, standLean, 1e-3f) << at;
                EXPECT_NEAR(side, 0.0f, 1e-3f) << at;
                EXPECT_GT(b.split, 0.4f) << at;
                EXPECT_LT(b.split, 0.6f) << at;
                EXPECT_GT(b.heelToe, 0.05f) << at;
                EXPECT_LT(b.heelToe, 0.95f) << at;
                break;
            case Side0:
            case Side1: {
                const float out = c.lean == Side0 ? 1.0f : -1.0f;
                EXPECT_GT(side * out, 0.2f) << at;
                EXPECT_NEAR(ahead, standLean, 1e-3f) << at;
                EXPECT_EQ(b.split, c.lean == Side0 ? 0.0f : 1.0f) << at;
                EXPECT_EQ(b.comSplit < 0.5f, c.lean == Side0) << at;
                break;
            }
            case Ahead:
            case Behind: {
                const float out = c.lean == Ahead ? 1.0f : -1.0f;
                EXPECT_GT((ahead - standLean) * out, 0.2f) << at;
                EXPECT_NEAR(side, 0.0f, 1e-3f) << at;
                EXPECT_EQ(b.heelToe, c.lean == Ahead ? 0.95f : 0.05f) << at;
                break;
            }
            }
        }
    }
}

// The step-offset search ends: it scores at most 60 offsets, the first the
// offset it starts from, and stops early once its step has shrunk to a
// tenth of a millimetre. A landing on the start keeps the start; a landing
// within reach is found to the millimetre; one too far for 60 trials is
// approached along the search's directions and the search still stops; a
// support too near for a first step leaves the offset as it was.
TEST(FigureBalance, TheStepOffsetSearchEndsWithinItsSixtyTrials)
{
    struct Case {
        const char* what;
        vec3 start, landing;
        float distance;
        int32_t leastTrials, mostTrials;
        float within;  // of the landing at the end, or < 0: the start kept
    };
    const Case cases[] = {
        {"landing on the start", vec3(0.02f, 0.0f, -0.01f), vec3(0.02f, 0.0f, -0.01f), 1.0f, 2, 20, -1.0f},
        {"landing within reach", vec3(), vec3(0.13f, 0.0f, -0.07f), 1.0f, 2, kStepSearchTrials - 1, 0.001f},
        {"landing behind, support far", vec3(0.05f, 0.0f, 0.0f), vec3(-0.2f, 0.0f, -0.3f), 2.0f, 2, kStepSearchTrials,
         0.001f},
        {"landing out of reach", vec3(), vec3(400.0f, 0.0f, 300.0f), 1.0f, kStepSearchTrials, kStepSearchTrials, 5.0f},
        {"support under the body", vec3(0.01f, 0.0f, 0.0f), vec3(0.5f, 0.0f, 0.0f), 0.01f, 0, 0, -1.0f},
    };
    for (const Case& c : cases) {
        int32_t trials = -1;
        const vec3 found = searchStepOffset(c.start, c.landing, c.distance, &trials);
        EXPECT_GE(trials, c.leastTrials) << c.what;
        EXPECT_LE(trials, c.mostTrials) << c.what;
        if (c.within < 0.0f) {
            EXPECT_EQ(found.x, c.start.x) << c.what;
            EXPECT_EQ(found.z, c.start.z) << c.what;
        } else {
            const vec3 d = found - c.landing;
            EXPECT_LT(std::sqrt(d.x * d.x + d.z * d.z), c.within) << c.what;
        }
        // Searched twice from the same start, it finds the same offset.
        EXPECT_EQ(searchStepOffset(c.start, c.landing, c.distance).x, found.x) << c.what;
    }
}

// Standing still, the body holds the pose it is driven to: every joint's
// drive stays under 0.06 (the hips, carrying the trunk, drive hardest, at
// about 0.04) and the weighted joint error under 0.02 rad, where a walker's
// is near 0.2. At facings all round.
TEST(FigureBalance, StandingStillItsJointsAreNearTheirTargetsAndDriveLittle)
{
    for (int i = 0; i < 8; ++i) {
        const float degrees = 45.0f * (float)i + 11.0f;
        FigureWorld fw;
        Brain* b = fw.add(0.0f, 0.0f, degrees * kDegrees);
        ASSERT_NE(b, nullptr);
        fw.run(300);
        float error = 0.0f, drive = 0.0f;
        int32_t driveJoint = -1;
        for (int k = 0; k < 300; ++k) {
            fw.run(1);
            ASSERT_EQ(b->state, 2) << "facing " << degrees << " tick " << k;
            error = std::max(error, b->jointError);
            for (int32_t j = 0; j < b->jointCount; ++j) {
                const float d = b->joints[j]->rateVector.len();
                if (d > drive) drive = d, driveJoint = j;
            }
        }
        EXPECT_LT(error, 0.02f) << "facing " << degrees;
        EXPECT_LT(drive, 0.06f) << "facing " << degrees << ", joint " << driveJoint;
    }
}

// A walker's feet hold its pelvis upright with at most its weight on a short
// lever; lifting high over a kerb (with walkStepUpPitchHold) on a runner's,
// four times as long: held on the short one, the pelvis leaned back at the
// kerb and the body stalled behind its feet. The pelvis spun back hard, so
// that the hold asks for more than either bound, and both feet down.
TEST(FigureBalance, LiftingHighAWalkersFeetHoldItsPelvisOnARunnersLever)
{
    struct Case {
        bool switchOn;
        int32_t stepUpTicks;
        float leverTimes;
    };
    const Case cases[] = {{true, 50, 4.0f}, {true, 0, 1.0f}, {false, 50, 1.0f}};
    DeviationsKept keep;
    float shortLever = 0.0f;
    for (const Case& c : cases) {
        g_figureDeviations.walkStepUpPitchHold = c.switchOn;
        StandingBody s(20.0f);
        ASSERT_NE(s.b, nullptr);
        Brain& b = *s.b;
        b.state = 3;
        b.stepUpTicks = c.stepUpTicks;
        b.objects[6]->touchedBefore = b.objects[12]->touchedBefore = 1;
        s.t.gravity = s.fw.world->settings.gravity;
        s.t.inertia = mat3(vec3(1e4f, 0, 0), vec3(0, 1e4f, 0), vec3(0, 0, 1e4f));
        APHYSOBJ& pelvis = *b.objects[3];
        pelvis.angularVelocity = s.t.sideAxis * 5.0f;
        const vec3 before = pelvis.angularVelocity;
        holdPelvisPitch(b, s.t);
        const float change = (pelvis.angularVelocity - before).len();
        ASSERT_GT(change, 0.0f) << "switch " << c.switchOn << ", lifting " << c.stepUpTicks;
        if (shortLever == 0.0f) shortLever = change / c.leverTimes;
        EXPECT_NEAR(change / shortLever, c.leverTimes, 0.01f) << "switch " << c.switchOn << ", lifting " << c.stepUpTicks;
    }
}
