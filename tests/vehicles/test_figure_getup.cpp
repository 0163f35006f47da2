// Walking figures after a fall: the roll onto the front, the rise from the
// crouch, and the whole recovery from a push.
#include "figure_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr int32_t kLimp = 1, kStand = 2, kGetUp = 6, kRollOver = 8;

// A figure that stood 10 ticks, its chest then held at 3 m/s along (dx, dz),
// a unit axis, until it went limp; null when it never did within 1,200 ticks.
Brain* pushedOver(FigureWorld& fw, float dx, float dz)
{
    Brain* b = fw.add(0, 0);
    if (!b) return nullptr;
    fw.run(10);
    for (int k = 0; k < 1200; ++k) {
        if (dx != 0.0f) b->objects[1]->velocity.x = dx * 3.0f / 180.0f;
        if (dz != 0.0f) b->objects[1]->velocity.z = dz * 3.0f / 180.0f;
        fw.run(1);
        if (b->state == kLimp) return b;
    }
    return nullptr;
}

float headAboveSupport(const Brain& b) { return b.objects[0]->trans.pos.y - b.supportCentre.y; }

bool faceDown(const Brain& b) { return b.objects[2]->trans.z.y < -0.5f; }

}  // namespace

TEST(FigureGetUp, FromTheCrouchItRisesWithoutLeavingTheGroundAndStands)
{
    // A standing figure sent into the crouch of the get-up: it squats onto
    // its feet, rises, and stands. Rising at the common get-up drive, the legs
    // straightened faster than the body followed and threw the figure into
    // the air (its ankles 0.87 m up), and it fell on landing.
    FigureWorld fw;
    Brain* b = fw.add(0, 0);
    ASSERT_NE(b, nullptr);
    fw.run(60);
    putInState(*b, kGetUp, 2);
    bool rose = false;
    int standingFrom = -1;
    float highestAnkles = 0.0f;
    for (int k = 0; k < 1500 && !(standingFrom >= 0 && k - standingFrom >= 600); ++k) {
        fw.run(1);
        if (b->state == kGetUp && b->subState == 3) rose = true;
        if ((b->state == kGetUp && b->subState == 3) || (standingFrom >= 0 && k - standingFrom < 60)) {
            highestAnkles = std::max(highestAnkles, b->supportCentre.y);
        }
        if (b->state == kStand) {
            if (standingFrom < 0) {
                standingFrom = k;
                EXPECT_GT(headAboveSupport(*b), 1.5f);
            }
        } else {
            ASSERT_LT(standingFrom, 0) << "fell again at tick " << k << " in state " << b->state;
        }
    }
    EXPECT_TRUE(rose);
    ASSERT_GE(standingFrom, 0) << "never stood";
    EXPECT_EQ(b->state, kStand);
    EXPECT_GT(headAboveSupport(*b), 1.5f);
    // Rising and just up, the ankle points stay near their standing height
    // of about 0.15 m.
    EXPECT_LT(highestAnkles, 0.3f);
}

TEST(FigureGetUp, PushedOntoItsBackItRollsOntoItsFront)
{
    // Pushed backwards it lands on its back and rolls over. It lay on its side
    // in the roll's first pose, its near foot drawn back and just off the
    // ground while its thigh and shin carried it, and never rolled on. Later
    // the first pose's twist turned only the pelvis over, and the flat pose
    // untwisted it back onto its back while the chest never left it.
    FigureWorld fw;
    Brain* b = pushedOver(fw, 0.0f, -1.0f);
    ASSERT_NE(b, nullptr);
    bool rolled = false, prone = false;
    for (int k = 0; k < 3600 && !prone; ++k) {
        fw.run(1);
        if (b->state == kRollOver) rolled = true;
        prone = rolled && faceDown(*b);
    }
    EXPECT_TRUE(rolled);
    EXPECT_TRUE(prone);
}

TEST(FigureGetUp, RollingOverNeverRestsInTheFlatPose)
{
    // The flat pose of the roll ends face down (limp, then the get-up) or on
    // the back (the roll again). A figure that settled on its side in it lay
    // there for good; it now tries the roll again.
    for (float dx : {1.0f, -1.0f}) {
        FigureWorld fw;
        Brain* b = pushedOver(fw, dx, 0.0f);
        ASSERT_NE(b, nullptr) << "push " << dx;
        int flatRun = 0, longestFlat = 0;
        for (int k = 0; k < 3600; ++k) {
            fw.run(1);
            flatRun = (b->state == kRollOver && b->subState == 1) ? flatRun + 1 : 0;
            longestFlat = std::max(longestFlat, flatRun);
        }
        EXPECT_LE(longestFlat, 202) << "push " << dx;
    }
}

// The whole recovery: pushed over sideways, limp, then up again and
// standing within 3,600 ticks with the head over 1.5 m above the support
// centre, and standing 600 ticks more. Pushed towards -x it stands at tick
// 424; towards +x it stands at 756, falls back, and is up for good at 2,543.
// Before, none stood: from lying face down the kneel threw the body off the
// ground and it landed on its back, and a rise that got up ended leaning
// back on a stale step offset and fell. Over 96 pushes (+-x, +-z, eight
// facings, after standing 10, 25 or 40 ticks) about four in five now stand
// at some time and 40 are standing 600 ticks later; the rest fall back from
// the stand or the rise.
TEST(FigureGetUp, PushedOverItGetsUpAndStands)
{
    for (float dx : {1.0f, -1.0f}) {
        FigureWorld fw;
        Brain* b = pushedOver(fw, dx, 0.0f);
        ASSERT_NE(b, nullptr) << "push " << dx;
        bool recovering = false;
        int standingFrom = -1;
        for (int k = 0; k < 3600 + 600 && !(standingFrom >= 0 && k - standingFrom >= 600); ++k) {
            fw.run(1);
            if (b->state == kGetUp || b->state == kRollOver) recovering = true;
            if (b->state == kStand && recovering && headAboveSupport(*b) > 1.5f) {
                if (standingFrom < 0 && k < 3600) standingFrom = k;
            } else if (b->state != kStand) {
                standingFrom = -1;
            }
        }
        EXPECT_TRUE(recovering) << "push " << dx;
        ASSERT_GE(standingFrom, 0) << "push " << dx << ": not standing within 3,600 ticks";
        EXPECT_EQ(b->state, kStand) << "push " << dx;
    }
}
