// Walkers knocked back or stopped by the ground ahead, and own-driven figures
// arriving at the origin, measured as the figure gym measures them, at every
// facing of the gym's table.
#include "tools/figuregym/figuregym.h"
#include "tests/vehicles/figure_deviations_kept.h"
#include "vehicles/figurefeet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

float facingOf(int i) { return 22.5f * (float)i; }

// Pushed back at 0.3 and 0.5 m/s after walking 300 ticks, channel 3 held: on
// its feet, `minDistance` or more travelled in the next 1,500 ticks, within
// 30 degrees of the way it faced (walking backwards it is 180 off), at every
// facing. The gym's bumped row holds the push at 0.5 m/s to 20 degrees; at
// 0.3 m/s, over 128 facings, 3 or 4 walkers end 20 to 26 degrees off, all
// turned the same way.
void expectBumpedWalkersWalkOn(float minDistance)
{
    for (float speed : {0.3f, 0.5f}) {
        for (int i = 0; i < 16; ++i) {
            const float f = facingOf(i);
            const BumpResult r = runBump(f, GymGround(), 300, speed, 180.0f, 1500);
            EXPECT_EQ(r.track.offFeetTicks, 0) << speed << " m/s, facing " << f;
            EXPECT_GE(r.distance, minDistance) << speed << " m/s, facing " << f;
            EXPECT_LE(std::fabs(r.headingError), 30.0f) << speed << " m/s, facing " << f << ": it walks backwards";
        }
    }
}

}  // namespace

// Channel 3 held, a walker pushed back at the chest after 300 ticks turns
// round and walks on the way it faced. It once landed its feet where its
// backward speed led and walked 3 to 5 m backwards in every facing.
TEST(FigureWalkers, PushedBackWhileWalkingTheyTurnRoundAndWalkOn) { expectBumpedWalkersWalkOn(2.5f); }

// With the standing leg driven the way the walker is asked to go (and the
// whole backward speed in its step offset), a walker pushed back turns round
// sooner and walks 3 m or more in the next 1,500 ticks (the gym's bumped
// row), and on ground rising 2.5 degrees along its way walks up it. Without
// the drive it walked backwards in both, down the slope 2 to 3 m.
TEST(FigureWalkers, DrivingTheStandingLegTheyTurnRoundAndWalkUpASlope)
{
    expectBumpedWalkersWalkOn(3.0f);
    GymGround slope;
    slope.slopeDegrees = 2.5f;
    for (int i = 0; i < 16; ++i) {
        const float f = facingOf(i);
        const BumpResult r = runBump(f, slope, 0, 0.0f, 0.0f, 1800);
        EXPECT_EQ(r.track.offFeetTicks, 0) << "up the slope, facing " << f;
        EXPECT_LE(r.mostBack, 0.5f) << "up the slope, facing " << f;
        EXPECT_GE(r.endForward, 1.0f) << "up the slope, facing " << f;
    }
}

// Channel 3 held from a stand on an even slope, down 4 and 2.5 degrees and
// up 1.5, 2.5 and 4: every one of the gym's 16 facings stays on its feet
// throughout and never comes 0.5 m back. Down a slope the soles' gap,
// measured against the level, set the high lift off at every step with the
// standing leg undriven, and with its support centre where it lies on the
// level the walker gathered pace until it stumbled: 1 of 16 stayed on its
// feet down 4 degrees, 11 down 2.5; with either mend alone, 8 of 16 down 4.
TEST(FigureWalkers, DownASlopeTheyDoNotRunAway)
{
    for (float degrees : {-4.0f, -2.5f, 1.5f, 2.5f, 4.0f}) {
        GymGround slope;
        slope.slopeDegrees = degrees;
        std::string failed;
        for (int i = 0; i < 16; ++i) {
            const BumpResult r = runBump(facingOf(i), slope, 0, 0.0f, 0.0f, 1800);
            if (r.track.offFeetTicks != 0 || r.mostBack > 0.5f) failed += " " + std::to_string(facingOf(i));
        }
        EXPECT_TRUE(failed.empty()) << degrees << " degrees: off its feet or 0.5 m back at facings" << failed;
    }
}

// Channel 3 held from a stand on steeper even slopes. Up 5, 6 and 8 degrees
// every one of the 16 facings stays on its feet and never comes 0.5 m back,
// and 14 or more walk 3 m on within 20 degrees; down 5 and 6 degrees 13 or
// more stay on their feet and never come back. With its feet held square to
// the pelvis, flat on the slope, the body leaned back with the ground: up
// 5 degrees and more the walkers went backwards down the slope (8 degrees:
// all 16, 4.7 to 7.5 m), and down 5 degrees 1 of 32 stayed on its feet.
TEST(FigureWalkers, OnSteeperSlopesTheirFeetFollowTheGround)
{
    for (float degrees : {5.0f, 6.0f, 8.0f, -5.0f, -6.0f}) {
        GymGround slope;
        slope.slopeDegrees = degrees;
        int32_t upright = 0, walkedOn = 0;
        std::string back;
        for (int i = 0; i < 16; ++i) {
            const BumpResult r = runBump(facingOf(i), slope, 0, 0.0f, 0.0f, 1800);
            const bool onFeet = r.track.falls == 0 && r.track.offFeetTicks == 0;
            if (onFeet && r.mostBack <= 0.5f) upright += 1;
            else back += " " + std::to_string(facingOf(i));
            if (onFeet && r.distance >= 3.0f && std::fabs(r.headingError) <= 20.0f) walkedOn += 1;
        }
        if (degrees > 0.0f) {
            EXPECT_EQ(upright, 16) << degrees << " degrees: off its feet or 0.5 m back at facings" << back;
            EXPECT_GE(walkedOn, 14) << degrees << " degrees";
        } else {
            EXPECT_GE(upright, 13) << degrees << " degrees: off its feet or 0.5 m back at facings" << back;
        }
    }
}

// Walking up 6 degrees its feet are pitched toe up with the slope; let go, it
// stops, and standing its feet are square to its pelvis again (the stand
// balances as on the level), on its feet 600 ticks on. At facings all round.
TEST(FigureWalkers, LetGoOnASlopeItsFeetStandSquareAgain)
{
    GymGround slope;
    slope.slopeDegrees = 6.0f;
    for (int i = 0; i < 16; i += 3) {
        const float f = facingOf(i);
        GymWorld gw(slope, headingOfFacing(f));
        Brain* b = gw.add(0.0f, 0.0f, f);
        ASSERT_NE(b, nullptr);
        for (int k = 0; k < 60; ++k) gw.step();
        gw.hold(3, 127);
        for (int k = 0; k < 400; ++k) gw.step();
        ASSERT_EQ(b->state, 3) << "facing " << f << ": not walking";
        EXPECT_LT(b->pose.ankleOffset0, -0.05f) << "facing " << f << ": feet not pitched up the slope";
        gw.hold(3, 0);
        int32_t k = 0;
        for (; k < 600 && b->state == 3; ++k) gw.step();
        ASSERT_NE(b->state, 3) << "facing " << f << ": still walking 600 ticks after let go";
        EXPECT_EQ(b->pose.ankleOffset0, 0.0f) << "facing " << f;
        EXPECT_EQ(b->pose.ankleOffset1, 0.0f) << "facing " << f;
        for (k = 0; k < 600; ++k) gw.step();
        EXPECT_TRUE(onItsFeet(*b, *gw.world)) << "facing " << f;
    }
}

// Off in the kept set, the other mend down a slope in place of those two:
// the standing leg driven only once under way and the high lift only where
// the ground under the foot ahead stands higher. 13 or more of 16 facings
// stay on their feet down 2.5 and 4 degrees (it costs the gym's two-figures
// and kerb rows a case or two).
TEST(FigureWalkers, DownASlopeDrivenOnlyUnderWayTheyDoNotRunAway)
{
    DeviationsKept keep;
    g_figureDeviations.walkStepUpOffSlope = false;
    g_figureDeviations.walkSupportAheadDownhill = false;
    g_figureDeviations.walkStanceDriveUnderWay = true;
    g_figureDeviations.walkStepUpLiftAhead = true;
    for (float down : {2.5f, 4.0f}) {
        GymGround slope;
        slope.slopeDegrees = -down;
        int32_t onFeet = 0;
        for (int i = 0; i < 16; ++i) {
            const BumpResult r = runBump(facingOf(i), slope, 0, 0.0f, 0.0f, 1800);
            if (r.track.offFeetTicks == 0) onFeet += 1;
            EXPECT_LE(r.mostBack, 0.5f) << down << " degrees down, facing " << facingOf(i);
        }
        EXPECT_GE(onFeet, 13) << down << " degrees down";
    }
}

// Walking onto a 5 cm kerb 1.5 m ahead, a walker that meets it and stays on
// its feet does not walk away from it backwards (13 of 16 walked 2.3 to
// 4 m back from it). Some still trip over it: counted by the gym's kerb row.
TEST(FigureWalkers, AtAKerbTheyNeverWalkAwayBackwards)
{
    GymGround kerb;
    kerb.kerbHeight = 0.05f;
    for (int i = 0; i < 16; ++i) {
        const float f = facingOf(i);
        const BumpResult r = runBump(f, kerb, 0, 0.0f, 0.0f, 1800);
        EXPECT_LE(r.mostBackOnFeet, 0.5f) << "facing " << f;
    }
}

// Walking onto a 5 cm kerb 1.5 m ahead (the gym's kerb row), probing the
// ground ahead of the moving foot and lifting it high before the toe meets
// the kerb's face: all 16 facings stay on their feet throughout and never
// come 0.5 m back. Lifting high only once the feet's contacts stood at
// different heights, the toe caught the face or the feet landed tilted on the
// edge, and 11 of 16 did. Lifting high with the pelvis held on the walker's
// short lever, it leaned back and the body stalled behind its feet, then
// walked back off the kerb or fell: 225 of 256 facings got over or stopped
// on their feet, 255 with the runner's lever.
TEST(FigureWalkers, LookingAheadTheyStepUpOntoAKerbNotUpASlope)
{
    GymGround kerb;
    kerb.kerbHeight = 0.05f;
    int32_t onFeet = 0;
    std::string failed;
    for (int i = 0; i < 16; ++i) {
        const float f = facingOf(i);
        const BumpResult r = runBump(f, kerb, 0, 0.0f, 0.0f, 1800);
        if (r.track.falls == 0 && r.track.offFeetTicks == 0 && r.mostBack <= 0.5f)
            onFeet += 1;
        else
            failed += " " + std::to_string(f);
    }
    EXPECT_EQ(onFeet, 16) << "failed at facings" << failed;
    // An even slope is no kerb: up 4 degrees, every facing stays on its feet
    // and none comes 0.5 m back. Measured against the level, the probe lifted
    // the feet at every step, and all 16 walked back down the slope.
    GymGround slope;
    slope.slopeDegrees = 4.0f;
    for (int i = 0; i < 16; ++i) {
        const BumpResult r = runBump(facingOf(i), slope, 0, 0.0f, 0.0f, 1800);
        EXPECT_EQ(r.track.offFeetTicks, 0) << "up 4 degrees, facing " << facingOf(i);
        EXPECT_LE(r.mostBack, 0.5f) << "up 4 degrees, facing " << facingOf(i);
    }
}

// Its own driver brings a figure from 15 m out to the origin and stops it
// there: from its first coming within 2 m to tick 7,200 it stays near the
// origin (it overshoots as it stops from the run, and comes back once its
// stop has run out), never falls and ends on its feet. Two of 16 once fell
// as they stopped from the run, the stand balancing a body still moving with
// its feet where they were. It once ran on past the origin, turned and came
// back, round and round, straying far from it.
TEST(FigureWalkers, OwnDriverArrivesAndStaysAtTheOrigin)
{
    for (int i = 0; i < 16; ++i) {
        const float a = facingOf(i);
        const DriverResult r = runDriver(a, 15.0f, 7200, 2.0f);
        ASSERT_GE(r.reachedTick, 0) << "angle " << a;
        EXPECT_LE(r.farthestAfterReach, 3.0f) << "angle " << a;
        EXPECT_EQ(r.fallsAfterReach, 0) << "angle " << a;
        EXPECT_TRUE(r.onFeetAtEnd) << "angle " << a;
    }
}

// A runner let go stops where it is: at every facing, let go after runs of
// different lengths (so each stop falls at another point of the stride), it
// never falls in the next 1,500 ticks, ends on its feet at rest and no more
// than 2.5 m past where it was let go (the run itself goes on until its feet
// are under it, up to 2.3 m). Let go at a runner's speed the stand
// once balanced with its feet where they were, the centre of mass crept
// ahead of them and the figure stumbled a few hundred ticks later.
TEST(FigureStand, ARunnerLetGoStepsToAStopOnItsFeet)
{
    int32_t stepped = 0;
    for (int32_t runTicks : {450, 700}) {
        for (int i = 0; i < 16; ++i) {
            const float f = facingOf(i);
            GymWorld gw;
            Brain* b = gw.add(0.0f, 0.0f, f);
            ASSERT_NE(b, nullptr);
            for (int k = 0; k < 60; ++k) gw.step();
            gw.hold(2, 127);
            for (int32_t k = 0; k < runTicks; ++k) gw.step();
            ASSERT_EQ(b->state, 4) << "facing " << f << ": not running when let go";
            const vec3 letGo = centreOfMassOf(*b);
            gw.hold(2, 0);
            FigureTrack track;
            track.begin(*b, *gw.world);
            float farthest = 0.0f;
            vec3 before;
            for (int32_t k = 0; k < 1500; ++k) {
                gw.step();
                track.tick(*b, *gw.world);
                stepped += b->recoverySteps == 1 && b->stateTicks == 0;
                farthest = std::max(farthest, horizontalDistance(centreOfMassOf(*b), letGo));
                if (k == 1500 - 31) before = centreOfMassOf(*b);
            }
            const char* at = runTicks == 450 ? "after 450 ticks" : "after 700 ticks";
            EXPECT_EQ(track.falls, 0) << "facing " << f << ", " << at;
            EXPECT_TRUE(track.onFeet) << "facing " << f << ", " << at;
            EXPECT_LE(farthest, 2.5f) << "facing " << f << ", " << at;
            EXPECT_LT(horizontalDistance(centreOfMassOf(*b), before), 0.03f)
                << "facing " << f << ", " << at << ": still moving";
        }
    }
    EXPECT_GT(stepped, 0) << "no stop took a step";
}

// Two walkers meeting head on, at every sideways offset of the gym's
// two-figures row: both stay whole and are on their feet 3,600 ticks after
// setting off. Pressed chest to chest, the one pushed back walked backwards
// with forward held and fell (at offsets 0.05 and 0.35 m, where one lay or
// knelt at the end).
TEST(FigureWalkers, MeetingHeadOnBothStandAgainAtEveryOffset)
{
    for (int i = 0; i < 10; ++i) {
        const float offset = 0.05f * (float)i;
        const MeetingResult r = runMeeting(offset, 3600);
        EXPECT_LT(r.closest, 0.8f) << "offset " << offset << ": they never met";
        EXPECT_TRUE(r.body.whole()) << "offset " << offset << ": a joint opened " << r.body.largestJointGap << " m";
        EXPECT_TRUE(r.onFeetAtEnd[0]) << "offset " << offset;
        EXPECT_TRUE(r.onFeetAtEnd[1]) << "offset " << offset;
    }
}
