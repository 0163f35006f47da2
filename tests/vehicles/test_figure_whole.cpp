// Walking figures stay whole and stand on the world: no joint opens when they
// roll off their side or run into each other, a foot never takes the
// figure's own body for its support, a sleeping figure is left asleep, and a
// push past the stumble threshold stumbles it where one just under does not,
// on feet that touch the ground only now and then too.
#include "figure_deviations_kept.h"
#include "figure_test_util.h"
#include "vehicles/figurefeet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr float kDegrees = 3.14159265f / 180.0f;

// What a figure's body did over a run.
struct BodyRecord {
    float gap = 0.0f;         // largest joint gap
    float rollingSpin = 0.0f; // fastest spin of any part while getting up or rolling over, radians a tick
    int ownSupportTicks = 0;
    int rollTicks = 0;        // ticks getting up or rolling over

    void tick(const Brain& b)
    {
        gap = std::max(gap, largestJointGap(b));
        if (b.state == 6 || b.state == 8) {
            for (int i = 0; i < b.objectCount; ++i) rollingSpin = std::max(rollingSpin, b.objects[i]->angularVelocity.len());
            rollTicks += 1;
        }
        ownSupportTicks += standsOnItself(b) ? 1 : 0;
    }
};

}  // namespace

// Pushed over, a figure lies on its side and rolls onto its front: the roll
// turns its trunk, and no limb is spun off its joint on the way (a hand
// spun at 6-38 radians a tick opened its wrist by metres; one struck by the
// ground spins at about 1 for a tick). Every push direction, pushed early
// and late in its stand; no joint opens past the gym's bound.
TEST(FigureWhole, PushedOverItRollsWithoutSpinningALimbOffItsJoint)
{
    for (int i = 0; i < 8; ++i) {
        for (int wait : {10, 40}) {
            FigureWorld fw;
            Brain* b = fw.add(0.0f, 0.0f);
            ASSERT_NE(b, nullptr);
            fw.run(wait);
            const float a = 45.0f * (float)i * kDegrees;
            int k = 0;
            for (; k < 1200 && b->state != 1; ++k) {
                b->objects[1]->velocity.x = -std::sin(a) * 3.0f / 180.0f;
                b->objects[1]->velocity.z = std::cos(a) * 3.0f / 180.0f;
                fw.run(1);
            }
            ASSERT_EQ(b->state, 1) << "direction " << 45 * i << " wait " << wait;
            BodyRecord rec;
            for (k = 0; k < 2400; ++k) {
                fw.run(1);
                rec.tick(*b);
            }
            EXPECT_GT(rec.rollTicks, 0) << "direction " << 45 * i << " wait " << wait;
            EXPECT_LT(rec.rollingSpin, 2.0f) << "direction " << 45 * i << " wait " << wait;
            EXPECT_LE(rec.gap, kWholeJointGap) << "direction " << 45 * i << " wait " << wait;
            EXPECT_EQ(rec.ownSupportTicks, 0) << "direction " << 45 * i << " wait " << wait;
        }
    }
}

// Walking and running, a foot brushes the other foot or the shin: the
// support stays what the feet stand on, never the figure itself.
TEST(FigureWhole, WalkersAndRunnersNeverStandOnThemselves)
{
    for (int channel : {3, 2}) {
        for (int i = 0; i < 8; ++i) {
            FigureWorld fw;
            Brain* b = fw.add(0.0f, 0.0f, 45.0f * (float)i * kDegrees);
            ASSERT_NE(b, nullptr);
            fw.run(60);
            fw.hold(0, channel, 127);
            int own = 0;
            for (int k = 0; k < 900; ++k) {
                fw.run(1);
                own += standsOnItself(*b) ? 1 : 0;
            }
            EXPECT_EQ(own, 0) << "channel " << channel << " facing " << 45 * i;
            EXPECT_TRUE(onItsFeet(*b, *fw.world)) << "channel " << channel << " facing " << 45 * i;
        }
    }
}

// Two walkers meet head on, the second's path a little to the side: they
// push against each other or brush past, whole and on their feet.
TEST(FigureWhole, TwoWalkersMeetingHeadOnStayWholeAndOnTheirFeet)
{
    for (float offset : {0.0f, 0.15f, 0.3f, 0.45f}) {
        FigureWorld fw;
        Brain* a = fw.add(0.0f, -3.0f, 0.0f);
        Brain* b = fw.add(offset, 3.0f, 180.0f * kDegrees);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        fw.run(60);
        fw.hold(0, 3, 127);
        float gap = 0.0f, closest = 1e9f;
        int own = 0;
        for (int k = 0; k < 2400; ++k) {
            fw.run(1);
            gap = std::max(gap, std::max(largestJointGap(*a), largestJointGap(*b)));
            own += standsOnItself(*a) + standsOnItself(*b);
            const vec3 d = a->objects[3]->trans.pos - b->objects[3]->trans.pos;
            closest = std::min(closest, std::sqrt(d.x * d.x + d.z * d.z));
        }
        EXPECT_LT(closest, 0.8f) << "offset " << offset << ": they never met";
        EXPECT_LE(gap, kWholeJointGap) << "offset " << offset;
        EXPECT_EQ(own, 0) << "offset " << offset;
        EXPECT_TRUE(onItsFeet(*a, *fw.world)) << "offset " << offset;
        EXPECT_TRUE(onItsFeet(*b, *fw.world)) << "offset " << offset;
    }
}

// A figure standing with no input, put to sleep, is left asleep: its
// controller does no work (its state's ticks stand still). Any input wakes
// it, and a sleeping figure in any other state is woken at once.
TEST(FigureWhole, ASleepingStandingFigureIsLeftAsleepUntilInputWakesIt)
{
    FigureWorld fw;
    Brain* b = fw.add(0.0f, 0.0f);
    ASSERT_NE(b, nullptr);
    fw.run(600);
    ASSERT_EQ(b->state, 2);
    b->setObjectState(2);
    const int32_t stateTicks = b->stateTicks;
    int awake = 0;
    for (int k = 0; k < 600; ++k) {
        fw.run(1);
        for (int i = 0; i < b->objectCount; ++i) awake += b->objects[i]->isSleeping() ? 0 : 1;
    }
    EXPECT_EQ(awake, 0);
    EXPECT_EQ(b->stateTicks, stateTicks);
    fw.hold(0, 3, 127);
    fw.run(1);
    EXPECT_FALSE(b->objects[0]->isSleeping());
    fw.run(60);
    EXPECT_EQ(b->state, 3);
    b->setObjectState(2);
    fw.run(1);
    for (int i = 0; i < b->objectCount; ++i) EXPECT_FALSE(b->objects[i]->isSleeping()) << "part " << i;
}

// The stumble threshold: each tick a standing figure's balance point lies
// outside its support, its instability grows by 5; past 120 (the 25th tick)
// it stumbles. A push that leaves it in balance never stumbles it; one that
// carries it out stumbles it on the 25th tick out, before it goes limp.
// Every push direction, the pushes on either side of what it stands.
TEST(FigureWhole, ItStumblesOnTheTwentyFifthTickOutOfBalance)
{
    struct Push {
        float degrees, under, over;  // chest speed, m/s, for 30 ticks
    };
    // Each pair lies either side of where that direction starts to stumble
    // it (found in steps of 0.05 m/s); it withstands the most pushed back and
    // towards its -x side (135 degrees).
    const Push pushes[] = {{0.0f, 0.35f, 0.5f},   {45.0f, 0.55f, 0.7f},  {90.0f, 0.6f, 0.8f},   {135.0f, 1.0f, 1.2f},
                           {180.0f, 0.6f, 0.8f},  {225.0f, 0.7f, 0.85f}, {270.0f, 0.5f, 0.7f},  {315.0f, 0.55f, 0.7f}};
    for (const Push& p : pushes) {
        for (bool over : {false, true}) {
            FigureWorld fw;
            Brain* b = fw.add(0.0f, 0.0f);
            ASSERT_NE(b, nullptr);
            fw.run(120);
            const float a = p.degrees * kDegrees, v = (over ? p.over : p.under) / 180.0f;
            int outAt = -1, stumbleAt = -1, limpAt = -1;
            for (int k = 0; k < 600; ++k) {
                if (k < 30) {
                    b->objects[1]->velocity.x = -std::sin(a) * v;
                    b->objects[1]->velocity.z = std::cos(a) * v;
                }
                fw.run(1);
                if (stumbleAt < 0 && b->instability == 5) outAt = k;  // the first tick of a stretch out
                if (stumbleAt < 0 && b->state == 5) stumbleAt = k;
                if (limpAt < 0 && b->state == 1) limpAt = k;
            }
            if (!over) {
                EXPECT_EQ(stumbleAt, -1) << p.degrees << " under";
                EXPECT_EQ(limpAt, -1) << p.degrees << " under";
                EXPECT_EQ(b->state, 2) << p.degrees << " under";
                continue;
            }
            ASSERT_GE(outAt, 0) << p.degrees << " over: never out of balance";
            EXPECT_EQ(stumbleAt - outAt, 24) << p.degrees << " over";
            if (limpAt >= 0) {
                EXPECT_GT(limpAt, stumbleAt) << p.degrees << " over";
            }
        }
    }
}

// The support bookkeeping. On fixed ground the feet have no support and the
// last tick on the ground is refreshed; on a loose slab the slab becomes the
// support once (its first tick kept) and its last tick is refreshed while
// the feet stay on it. Standing, a sole's contact comes and goes from tick
// to tick (some ticks it carries no impulse), so the last tick is refreshed
// on most ticks, not every one: well inside the 120 ticks that the support's
// speed is kept for.
TEST(FigureWhole, SupportIsTheLooseObjectUnderTheFeetAndNeverTheFixedGround)
{
    for (bool slab : {false, true}) {
        FigureWorld fw;
        APHYSOBJ* under = nullptr;
        if (slab) {
            under = fw.world->addObject();
            under->trans.pos = vec3(0.0f, 0.05f, 0.0f);
            AMESH m;
            m.makeBox(vec3(1.5f, 0.05f, 1.5f), Transform());
            under->ameshes.push_back(m);
            under->updateMass(*fw.world, 0, false, true);
        }
        Brain* b = generateHumanoid(*fw.world, vec3(0.0f, slab ? 0.1f : 0.0f, 0.0f), 0.0f, 0xE89833u, 0xFFFFFFu,
                                    0xFF3000u);
        ASSERT_NE(b, nullptr);
        b->controlSource = 128;
        fw.run(120);
        ASSERT_TRUE(onItsFeet(*b, *fw.world)) << (slab ? "slab" : "ground");
        const int32_t since = b->supportSince;
        int refreshed = 0;
        for (int k = 0; k < 300; ++k) {
            fw.run(1);
            ASSERT_EQ(b->support, under) << (slab ? "slab" : "ground") << " tick " << k;
            if (slab) {
                ASSERT_EQ(b->supportSince, since) << "tick " << k;
            }
            ASSERT_GE(b->supportLast, fw.world->tick - 20) << (slab ? "slab" : "ground") << " tick " << k;
            refreshed += b->supportLast == fw.world->tick - 1;  // the world's tick counts on after the figures step
        }
        EXPECT_GT(refreshed, 150) << (slab ? "slab" : "ground");
    }
}

// The step-offset search runs in the first two ticks of a state only:
// walking, each new step (the state's ticks counted from 0 again) refines the
// offset on its first two ticks and leaves it for the rest of the step.
TEST(FigureWhole, WalkingTheStepOffsetMovesOnlyInEachStepsFirstTwoTicks)
{
    for (float degrees : {0.0f, 135.0f, 270.0f}) {
        FigureWorld fw;
        Brain* b = fw.add(0.0f, 0.0f, degrees * kDegrees);
        ASSERT_NE(b, nullptr);
        fw.run(60);
        fw.hold(0, 3, 127);
        vec3 last = b->stepOffset;
        int early = 0, late = 0, walkTicks = 0;
        for (int k = 0; k < 900; ++k) {
            fw.run(1);
            const bool moved = b->stepOffset.x != last.x || b->stepOffset.z != last.z;
            last = b->stepOffset;
            if (b->state != 3) continue;
            walkTicks += 1;
            if (moved) (b->stateTicks <= 2 ? early : late) += 1;
        }
        EXPECT_GT(walkTicks, 600) << degrees;
        EXPECT_GT(early, 10) << degrees;
        EXPECT_EQ(late, 0) << degrees;
    }
}

// The leg-hold flag: on (standing), the legs' motors rest and their drives go
// to the hold vectors that the foot rows read; off (the jump's push-off, at
// strength gain 5) the motors drive at 9e-5 times the gain. With the legs
// driven by their motors (the kept deviation), standing they drive at 9e-5.
TEST(FigureWhole, LegHoldRestsTheLegMotorsAndLetGoTheyDrive)
{
    struct Case {
        bool legMotors;
        int32_t state, subState;
        float strength;  // every leg joint's motor bound
        bool held;       // the drive sits in the hold vector, the motor's is zero
    } cases[] = {
        {false, 2, 0, 0.0f, true},
        {false, 9, 1, 9e-5f * 5.0f, false},
        {true, 2, 0, 9e-5f, false},
        {true, 9, 1, 9e-5f * 5.0f, false},
    };
    DeviationsKept keep;
    for (const Case& c : cases) {
        g_figureDeviations.legMotors = c.legMotors;
        FigureWorld fw;
        Brain* b = fw.add(0.0f, 0.0f);
        ASSERT_NE(b, nullptr);
        fw.run(60);
        putInState(*b, c.state, c.subState);
        fw.run(1);
        ASSERT_EQ(b->state, c.state);
        float drives = 0.0f;
        for (int j : {3, 4, 5, 9, 10, 11}) {
            const APHYSJOINT& J = *b->joints[j];
            EXPECT_FLOAT_EQ(J.maxMotorImpulse, c.strength) << "joint " << j << " state " << c.state;
            if (c.held) {
                EXPECT_EQ(J.rateVector.len(), 0.0f) << "joint " << j;
                drives += J.holdVector.len();
            } else if (!c.legMotors) {
                EXPECT_EQ(J.holdVector.len(), 0.0f) << "joint " << j;
            }
        }
        if (c.held) {
            EXPECT_GT(drives, 0.0f) << "the held drives are all zero";
        }
    }
}

// A foot resting lightly on the ground can touch it only every other tick
// or so. Standing on such a foot (the other lifted, or both bouncing
// together), a figure pushed out of balance stumbles as one on firm feet
// does, on the 25th tick out: counted as off the ground on every tick its
// feet missed, it started the count again each time and tipped over
// without ever stumbling. Every push direction, each way its feet touch
// (every nth tick, 0 never).
TEST(FigureWhole, OnFeetTouchingOnlyNowAndThenItStillStumbles)
{
    struct Push {
        float degrees, speed;  // chest speed, m/s, for 30 ticks
    };
    const Push pushes[] = {{0.0f, 0.8f}, {90.0f, 0.8f}, {180.0f, 0.8f}, {270.0f, 0.8f}};
    struct Touching {
        int left, right;
    };
    const Touching feet[] = {{0, 2}, {2, 0}, {2, 2}, {3, 0}, {0, 3}};
    for (const Push& p : pushes) {
        for (const Touching& f : feet) {
            FigureWorld fw;
            Brain* b = fw.add(0.0f, 0.0f);
            ASSERT_NE(b, nullptr);
            fw.run(120);
            const float a = p.degrees * kDegrees, v = p.speed / 180.0f;
            int outAt = -1, stumbleAt = -1, limpAt = -1;
            for (int k = 0; k < 600; ++k) {
                if (k < 30) {
                    b->objects[1]->velocity.x = -std::sin(a) * v;
                    b->objects[1]->velocity.z = std::cos(a) * v;
                }
                fw.run(1);
                // What the next tick reads as this tick's contact.
                b->objects[6]->touched = f.left > 0 && k % f.left == 0;
                b->objects[12]->touched = f.right > 0 && k % f.right == 0;
                if (stumbleAt < 0 && b->instability == 5) outAt = k;
                if (stumbleAt < 0 && b->state == 5) stumbleAt = k;
                if (limpAt < 0 && b->state == 1) limpAt = k;
            }
            const std::string at = std::to_string((int)p.degrees) + " degrees, feet touching every " +
                                   std::to_string(f.left) + "/" + std::to_string(f.right) + " ticks";
            EXPECT_GE(outAt, 0) << at << ": never out of balance";
            EXPECT_GE(stumbleAt, 0) << at << ": never stumbled";
            EXPECT_EQ(stumbleAt - outAt, 24) << at;
            if (limpAt >= 0) {
                EXPECT_GT(limpAt, stumbleAt) << at;
            }
        }
    }
}
