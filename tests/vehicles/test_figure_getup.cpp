// Walking figures after a fall: the roll onto the front, the rise from the
// crouch, and the whole recovery from a push.
#include "figure_test_util.h"

#include "vehicles/figurefeet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr int32_t kLimp = 1, kStand = 2, kGetUp = 6, kRollOver = 8;

// Of the sixteen pushes below, how many the figure must get up from and
// stand: all. The backward push after 10 ticks is the hard one: the rise
// hands over to the stand with the legs bent, the stand's drive springs the
// figure off the ground, and it lands drifting backwards with its capture
// point behind its heels; without a step back under it, it fell again.
constexpr int kPushesRecovered = 16;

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
                EXPECT_TRUE(onItsFeet(*b, *fw.world));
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

TEST(FigureGetUp, ThrownUpAsItRisesItStumblesOnlyOnceLanded)
{
    // Rising from the crouch the legs can straighten faster than the body
    // follows and throw the figure into the air; the stand it hands over to
    // then balances the capture point of a body still moving. A figure just
    // risen, thrown up at 2.4 m/s and along (dx, dz) m/s: in the air its
    // balance offset lies outside the stand's bounds, and the stand counted
    // it off balance and stumbled before the feet came down. Forward and
    // back (the tight bound) and sideways.
    const float throws[][2] = {{0.0f, 0.8f}, {0.0f, -0.8f}, {1.4f, 0.0f}};
    for (const auto& th : throws) {
        FigureWorld fw;
        Brain* b = fw.add(0, 0);
        ASSERT_NE(b, nullptr);
        fw.run(60);
        ASSERT_EQ(b->state, kStand);
        b->standAfterStumble = 2;
        for (int i = 0; i < b->objectCount; ++i) {
            b->objects[i]->velocity.x += th[0] / 180.0f;
            b->objects[i]->velocity.y += 2.4f / 180.0f;
            b->objects[i]->velocity.z += th[1] / 180.0f;
        }
        int airTicks = 0, stumblesInAir = 0;
        for (int k = 0; k < 120; ++k) {
            fw.run(1);
            const bool inAir = footClearance(*b, *fw.world, 0) > 0.05f && footClearance(*b, *fw.world, 1) > 0.05f;
            airTicks += inAir ? 1 : 0;
            if (inAir && b->state != kStand) ++stumblesInAir;
        }
        // The throw keeps it in the air far longer than the 25 ticks the
        // count takes to reach a stumble.
        EXPECT_GT(airTicks, 40) << "throw " << th[0] << ", " << th[1];
        EXPECT_EQ(stumblesInAir, 0) << "throw " << th[0] << ", " << th[1];
    }
}

// The whole recovery: the chest held at 3 m/s along one of eight directions
// (after standing 10 or 40 ticks) until the figure goes limp, then up again
// by tick 3,600 and on its feet from then to tick 4,200. The sideways and
// backward pushes are the hard ones: a figure rolled onto its side lay there
// looping through limp, get-up and roll-over, one that rose still drifting
// sideways fell again within 50 ticks of standing, and one that rose still
// moving stood leaning back, its trunk rocking, until it fell.
TEST(FigureGetUp, PushedOverItGetsUpAndStands)
{
    constexpr float kDegrees = 3.14159265f / 180.0f;
    constexpr float kPerTick = 3.0f / 180.0f;
    int recovered = 0, cases = 0;
    std::string failed;
    for (int dir = 0; dir < 8; ++dir) {
        for (int32_t wait : {10, 40}) {
            const float d = 45.0f * (float)dir;
            // Whole quarter turns exactly: sin(pi) in floats is not 0.
            auto exact = [](float v) { return std::fabs(v) < 1e-6f ? 0.0f : v; };
            const float dx = exact(-std::sin(d * kDegrees)), dz = exact(std::cos(d * kDegrees));
            FigureWorld fw;
            Brain* b = fw.add(0, 0);
            ASSERT_NE(b, nullptr);
            int32_t tick = 0;
            for (; tick < wait; ++tick) fw.run(1);
            bool limp = false;
            for (int k = 0; k < 1200 && !limp; ++k, ++tick) {
                b->objects[1]->velocity.x = dx * kPerTick;
                b->objects[1]->velocity.z = dz * kPerTick;
                fw.run(1);
                limp = b->state == kLimp;
            }
            ASSERT_TRUE(limp) << "push " << d << " degrees after " << wait << " ticks";
            // The tick from which it stayed on its feet, -1 while it is off them.
            int32_t upFrom = -1;
            bool was = false;
            for (; tick < 4200; ++tick) {
                fw.run(1);
                const bool up = onItsFeet(*b, *fw.world);
                if (up && !was) upFrom = tick;
                if (!up) upFrom = -1;
                was = up;
            }
            ++cases;
            if (upFrom >= 0 && upFrom <= 3600) ++recovered;
            else failed += " " + std::to_string((int)d) + "/" + std::to_string(wait);
        }
    }
    printf("pushed over: %d of %d up again by tick 3,600 and on their feet to 4,200 (failed:%s)\n", recovered, cases,
           failed.c_str());
    EXPECT_GE(recovered, kPushesRecovered) << "failed (degrees/wait):" << failed;
}

// Risen from the crouch with forward held, the figure sets off walking only
// once it has come to rest. The rise hands over to the stand with the body
// still rising and drifting, often off the ground; a walk set off on the
// tick after it stood stumbled within a few steps. The cases: a standing
// figure sent into the kneel, and figures pushed over in the directions
// whose first hand-over stands still long enough to walk from (pushed at 45
// and 90 degrees the figure stumbles while it comes to rest, and walks from
// the stumble's stand), forward held from the moment each goes limp.
TEST(FigureGetUp, RisenWithForwardHeldItWalksOnlyOnceAtRest)
{
    constexpr float kDegrees = 3.14159265f / 180.0f;
    constexpr int kWalk = 3;
    struct Case {
        const char* name;
        float direction;  // of the push, degrees; negative: sent into the kneel instead
    };
    const Case cases[] = {{"kneel", -1.0f},     {"push 0", 0.0f},     {"push 135", 135.0f}, {"push 180", 180.0f},
                          {"push 225", 225.0f}, {"push 270", 270.0f}, {"push 315", 315.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FigureWorld fw;
        Brain* b = nullptr;
        if (c.direction < 0.0f) {
            b = fw.add(0, 0);
            ASSERT_NE(b, nullptr);
            fw.run(60);
            putInState(*b, kGetUp, 2);
        } else {
            auto exact = [](float v) { return std::fabs(v) < 1e-6f ? 0.0f : v; };
            b = pushedOver(fw, exact(-std::sin(c.direction * kDegrees)), exact(std::cos(c.direction * kDegrees)));
            ASSERT_NE(b, nullptr);
        }
        fw.hold(0, 3, 127);
        // The first time it walks after standing up from the get-up: how
        // long it stood, and how fast its centre of mass moved as it set off.
        int32_t prev = b->state, stoodAt = -1, walkedAfter = -1;
        float speedAtSetOff = 0.0f;
        vec3 last = comOf(*b);
        for (int k = 0; k < 4000 && walkedAfter < 0; ++k) {
            fw.run(1);
            const vec3 now = comOf(*b);
            if (prev == kGetUp && b->state == kStand) stoodAt = k;
            if (stoodAt >= 0 && prev == kStand && b->state == kWalk) {
                walkedAfter = k - stoodAt;
                speedAtSetOff = std::sqrt((now.x - last.x) * (now.x - last.x) + (now.z - last.z) * (now.z - last.z));
            }
            if (b->state != kStand && b->state != kWalk) stoodAt = -1;
            prev = b->state;
            last = now;
        }
        ASSERT_GE(walkedAfter, 0) << "never walked after standing up";
        EXPECT_GT(walkedAfter, 10) << "set off walking as it stood";
        // At rest: under a millimetre a tick (0.18 m/s), where the hand-over
        // leaves it moving at 0.5 to 2.7 m/s.
        EXPECT_LT(speedAtSetOff, 0.001f) << "set off walking still moving, " << speedAtSetOff << " m a tick";
    }
}
