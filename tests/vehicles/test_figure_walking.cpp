// Walking figures on the move, on flat static ground: channels held through a
// player slot walk, run, turn and jump a figure, and its own driver runs it to
// the origin.
#include "figure_test_util.h"
#include "vehicles/figurefeet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The figure's heading: the pelvis's side axis turned a quarter about +y.
vec3 headingOf(const Brain& b)
{
    const vec3 x = b.objects[3]->trans.x;
    vec3 h(-x.z, 0.0f, x.x);
    normalize(h);
    return h;
}

float horizontalDistance(const vec3& a, const vec3& b)
{
    const float dx = a.x - b.x, dz = a.z - b.z;
    return std::sqrt(dx * dx + dz * dz);
}

// Signed turn of the heading from `from` to `to` about +y, in radians.
float turnBetween(const vec3& from, const vec3& to)
{
    return std::atan2(from.z * to.x - from.x * to.z, from.x * to.x + from.z * to.z);
}

// On its feet by the figure gym's measure (a state that holds it up and the
// pelvis high over the ground), or in a jump's flight with the pelvis as high:
// a figure kneeling or lying in a stand state for a tick is not upright.
bool upright(const Brain& b, APHYSSCENE& world)
{
    return onItsFeet(b, world) || (b.state == 9 && pelvisClearance(b, world) >= kOnItsFeetPelvisHeight);
}

// What a figure did while one channel was held.
struct Outcome {
    uint32_t statesSeen = 0;     // bit per state
    int firstFallTick = -1;      // first tick in a falling state (1, 5, 6, 8), -1 none
    float distance = 0.0f;       // horizontal travel of the centre of mass
    float travelAngle = 0.0f;    // direction of travel against the starting heading
    float endTravelAngle = 0.0f; // the same over all the ticks
    float turned = 0.0f;         // heading change, summed tick by tick
    int flightTicks = 0;         // ticks upright with both feet off the ground, to `measureTicks`
};

// `angle` turns the figure about y before it starts (0 faces +z). Distance
// and travel angle are taken after `measureTicks` (all the ticks when -1).
Outcome holdChannel(int channel, int ticks, float angle = 0.0f, int measureTicks = -1)
{
    if (measureTicks < 0) measureTicks = ticks;
    FigureWorld fw;
    Brain* b = fw.add(0, 0, angle);
    fw.run(60);
    const vec3 c0 = comOf(*b), h0 = headingOf(*b);
    fw.hold(0, channel, 127);
    Outcome o;
    vec3 h = h0;
    for (int k = 0; k < ticks; ++k) {
        fw.run(1);
        o.statesSeen |= 1u << b->state;
        if (o.firstFallTick < 0 && !upright(*b, *fw.world)) o.firstFallTick = k;
        const vec3 hn = headingOf(*b);
        o.turned += turnBetween(h, hn);
        h = hn;
        if (k < measureTicks && upright(*b, *fw.world) && bothFeetOffGround(*b, *fw.world)) ++o.flightTicks;
        if (k + 1 == measureTicks) {
            const vec3 c = comOf(*b);
            o.distance = horizontalDistance(c, c0);
            o.travelAngle = turnBetween(h0, vec3(c.x - c0.x, 0.0f, c.z - c0.z));
        }
        if (k + 1 == ticks) {
            const vec3 c = comOf(*b);
            o.endTravelAngle = turnBetween(h0, vec3(c.x - c0.x, 0.0f, c.z - c0.z));
        }
    }
    return o;
}

}  // namespace

TEST(FigureWalking, ChannelThreeWalksFourMetresWithoutFalling)
{
    const Outcome walk = holdChannel(3, 1800);
    EXPECT_EQ(walk.firstFallTick, -1) << "walking it fell";
    EXPECT_TRUE(walk.statesSeen & (1u << 3));
    EXPECT_GE(walk.distance, 4.0f);
}

// The runner once yawed by hundreds of degrees and stumbled sideways within
// 1,000 ticks, more or less so depending on where it faced: it is held at
// every eighth of a turn (and at the facings where the walker once lost its
// heading), for 3,600 ticks. Over its first 1,800 it runs at 0.0043 m per
// tick or more, at most 15 degrees off its heading, 1.4 times as far as a
// walker facing the same way, with moments when both feet are off the ground;
// over all 3,600 at most 20 degrees off (without a heading of its own to
// hold, runners drifted further as the run went on).
TEST(FigureWalking, HeldChannelTwoRunsFasterThanAWalker)
{
    for (float degrees : {0.0f, 22.5f, 45.0f, 90.0f, 135.0f, 157.5f, 180.0f, 225.0f, 270.0f, 315.0f}) {
        const Outcome walk = holdChannel(3, 1800, degrees * 3.14159265f / 180.0f);
        const Outcome run = holdChannel(2, 3600, degrees * 3.14159265f / 180.0f, 1800);
        EXPECT_EQ(run.firstFallTick, -1) << "facing " << degrees << " degrees it fell";
        EXPECT_TRUE(run.statesSeen & (1u << 4)) << "facing " << degrees;
        EXPECT_GE(run.distance, 1.4f * walk.distance) << "facing " << degrees << ": a runner goes 1.4 times as far as a walker";
        EXPECT_GE(run.flightTicks, 200) << "facing " << degrees << ": a runner's feet both leave the ground";
        EXPECT_GE(run.distance, 7.5f) << "facing " << degrees;
        EXPECT_LT(std::fabs(run.travelAngle), 15.0f * 3.14159265f / 180.0f) << "facing " << degrees << ": " << run.travelAngle;
        EXPECT_LT(std::fabs(run.endTravelAngle), 20.0f * 3.14159265f / 180.0f) << "facing " << degrees << ": " << run.endTravelAngle;
    }
}

// Let go, a runner stands again where its feet gather under it. It once
// stood at once with the swing foot still lifted and the step offset of its
// run, then hopped off its straightening legs or walked backwards, and fell
// whenever and wherever it was let go.
TEST(FigureWalking, ARunnerLetGoStandsAgain)
{
    for (float degrees : {0.0f, 90.0f, 180.0f, 270.0f}) {
        for (int runTicks : {300, 1501}) {
            FigureWorld fw;
            Brain* b = fw.add(0, 0, degrees * 3.14159265f / 180.0f);
            fw.run(60);
            fw.hold(0, 2, 127);
            fw.run(runTicks);
            ASSERT_EQ(b->state, 4) << "facing " << degrees << " after " << runTicks;
            fw.release(0);
            int firstFallTick = -1;
            vec3 settled;
            for (int k = 0; k < 900; ++k) {
                fw.run(1);
                if (firstFallTick < 0 && !upright(*b, *fw.world)) firstFallTick = k;
                if (k == 599) settled = comOf(*b);
            }
            EXPECT_EQ(firstFallTick, -1) << "facing " << degrees << " after " << runTicks;
            EXPECT_EQ(b->state, 2) << "facing " << degrees << " after " << runTicks;
            // At rest: over its last 300 ticks it sways but goes nowhere.
            const float drift = horizontalDistance(comOf(*b), settled);
            EXPECT_LT(drift, 0.1f) << "facing " << degrees << " after " << runTicks;
        }
    }
}

// A runner facing `degrees` runs straight for 300 ticks, then holds a turn
// channel at `value` for `ticks` ticks: what it did while turning.
struct RunnerTurn {
    int32_t stateBefore = 0, stateAfter = 0;
    int firstFallTick = -1;
    float turned = 0.0f, farthest = 0.0f;
};

static RunnerTurn turnARunner(float degrees, int channel, int8_t value, int ticks)
{
    FigureWorld fw;
    Brain* b = fw.add(0, 0, degrees * 3.14159265f / 180.0f);
    fw.run(60);
    fw.hold(0, 2, 127);
    fw.run(300);
    RunnerTurn r;
    r.stateBefore = b->state;
    fw.hold(0, channel, value);
    const vec3 c0 = comOf(*b);
    vec3 h = headingOf(*b);
    for (int k = 0; k < ticks; ++k) {
        fw.run(1);
        if (r.firstFallTick < 0 && !upright(*b, *fw.world)) r.firstFallTick = k;
        const vec3 hn = headingOf(*b);
        r.turned += turnBetween(h, hn);
        h = hn;
        const float d = horizontalDistance(comOf(*b), c0);
        r.farthest = d > r.farthest ? d : r.farthest;
    }
    r.stateAfter = b->state;
    return r;
}

// Channels 0 and 1 turn a runner too: its feet land turned and its pelvis
// spins with the turn. Its steps once stayed straight whatever the input.
TEST(FigureWalking, HeldTurnChannelsTurnARunner)
{
    // Channel 1 turns the heading the positive way about +y, 0 the negative
    // way; half input, after 300 ticks of running straight.
    const struct {
        int channel;
        float sign;
    } turns[] = {{1, 1.0f}, {0, -1.0f}};
    // Every facing turns by 38 degrees or more in its 1,500 ticks, on an arc
    // that keeps it within 7 m of where it began to turn.
    for (float degrees : {0.0f, 45.0f, 90.0f, 135.0f, 180.0f, 225.0f, 270.0f, 315.0f}) {
        for (const auto& t : turns) {
            const RunnerTurn r = turnARunner(degrees, t.channel, 64, 1500);
            EXPECT_EQ(r.stateBefore, 4) << "facing " << degrees;
            EXPECT_EQ(r.firstFallTick, -1) << "channel " << t.channel << " facing " << degrees;
            EXPECT_EQ(r.stateAfter, 4) << "channel " << t.channel << " facing " << degrees;
            EXPECT_GT(r.turned * t.sign, 0.6f) << "channel " << t.channel << " facing " << degrees;
            EXPECT_LT(r.farthest, 7.0f) << "channel " << t.channel << " facing " << degrees;
        }
    }
}

// A runner held at full lock (the way the own driver steers while its target
// lies far to one side) circles without falling, turning by a radian or more
// in 1,800 ticks, and stays within 10 m of where it began to turn. With the
// feet turned by a quarter of the whole turn, facing 135 degrees on channel 1
// it fell after 1,477 ticks of turning.
TEST(FigureWalking, FullLockTurnsARunnerRound)
{
    for (float degrees : {0.0f, 45.0f, 90.0f, 135.0f, 180.0f, 225.0f, 270.0f, 315.0f}) {
        for (int channel : {0, 1}) {
            const RunnerTurn r = turnARunner(degrees, channel, 127, 1800);
            ASSERT_EQ(r.stateBefore, 4) << "facing " << degrees;
            EXPECT_EQ(r.firstFallTick, -1) << "channel " << channel << " facing " << degrees;
            EXPECT_LT(r.farthest, 10.0f) << "channel " << channel << " facing " << degrees;
            // Channel 1 turns the heading the positive way about +y.
            EXPECT_GT(r.turned * (channel == 1 ? 1.0f : -1.0f), 1.0f) << "channel " << channel << " facing " << degrees;
        }
    }
}

// Flat ground has no preferred direction: a walker must not depend on where
// it faces. Facing 135 degrees the knees once stayed locked straight, and the
// feet's yaw rows, solved in a fixed order, turned every walker the same way.
TEST(FigureWalking, ChannelThreeWalksTheSameWhicheverWayItFaces)
{
    for (float degrees : {0.0f, 45.0f, 90.0f, 135.0f, 180.0f, 225.0f, 270.0f, 315.0f}) {
        const Outcome walk = holdChannel(3, 1800, degrees * 3.14159265f / 180.0f);
        EXPECT_EQ(walk.firstFallTick, -1) << "facing " << degrees << " degrees it fell";
        EXPECT_GE(walk.distance, 4.0f) << "facing " << degrees << " degrees";
    }
}

// A walker's heading once wandered with its steps, by 27 to 33 degrees in
// 1,800 ticks facing 22.5, 157.5 and 180 degrees.
TEST(FigureWalking, ChannelThreeKeepsItsHeadingWithinTwentyDegrees)
{
    for (float degrees : {0.0f, 22.5f, 135.0f, 157.5f, 180.0f, 225.0f}) {
        const Outcome walk = holdChannel(3, 1800, degrees * 3.14159265f / 180.0f);
        EXPECT_EQ(walk.firstFallTick, -1) << "facing " << degrees << " degrees it fell";
        EXPECT_GE(walk.distance, 4.0f) << "facing " << degrees;
        EXPECT_LT(std::fabs(walk.travelAngle), 20.0f * 3.14159265f / 180.0f)
            << "facing " << degrees << ": " << walk.travelAngle * 57.29578f << " degrees";
    }
}

// The standing turn (channels 0 and 1) twists the planted feet round and
// squares them up again one at a time; on the spot (7 and 8) it steps the
// same way. Facing 135 degrees the knees once stayed locked straight, so the
// turns are held there too.
TEST(FigureWalking, HeldChannelsTurnItWithoutFalling)
{
    // Channels 1 and 0 turn it towards its side axis and away from it (a
    // positive and a negative turn about +y); 7 and 8 likewise on the spot.
    struct Turn {
        int channel;
        int32_t state;  // the state it turns in
        float sign;     // +1: the heading turns positive about +y
        float maxTravel;
    } turns[] = {{1, 2, 1.0f, 1.0f}, {0, 2, -1.0f, 1.0f}, {7, 13, 1.0f, 0.5f}, {8, 13, -1.0f, 0.5f}};
    for (float degrees : {0.0f, 135.0f}) {
        for (const Turn& t : turns) {
            const Outcome o = holdChannel(t.channel, 900, degrees * 3.14159265f / 180.0f);
            EXPECT_EQ(o.firstFallTick, -1) << "channel " << t.channel << " facing " << degrees;
            EXPECT_TRUE(o.statesSeen & (1u << t.state)) << "channel " << t.channel << " facing " << degrees;
            EXPECT_GT(o.turned * t.sign, 0.5f) << "channel " << t.channel << " facing " << degrees;
            EXPECT_LT(o.distance, t.maxTravel) << "channel " << t.channel << " facing " << degrees;
        }
    }
}

// The standing turn's pace: each foot steps round ahead of the turn while the
// other turns the pelvis on over it. Held at full value, a turn channel once
// took 1,400 to 2,100 ticks to bring a figure round 135 degrees (at half
// value it never got there in 2,400); let go, the figure squares its feet
// and stands still.
TEST(FigureWalking, HeldTurnChannelBringsItRound135DegreesAndLetGoItStands)
{
    const float target = 135.0f * 3.14159265f / 180.0f;
    struct Case {
        int8_t value;
        int within;  // ticks to turn 135 degrees
    } cases[] = {{127, 1000}, {64, 1500}};
    for (const Case& c : cases) {
        for (int channel : {0, 1}) {
            const float sign = channel == 1 ? 1.0f : -1.0f;
            for (float degrees : {0.0f, 22.5f, 90.0f, 135.0f, 180.0f, 270.0f}) {
                FigureWorld fw;
                Brain* b = fw.add(0, 0, degrees * 3.14159265f / 180.0f);
                fw.run(60);
                fw.hold(0, channel, c.value);
                vec3 h = headingOf(*b);
                float turned = 0.0f;
                int reachedTick = -1, firstFallTick = -1;
                for (int k = 0; k < c.within && reachedTick < 0; ++k) {
                    fw.run(1);
                    if (firstFallTick < 0 && !upright(*b, *fw.world)) firstFallTick = k;
                    const vec3 hn = headingOf(*b);
                    turned += turnBetween(h, hn);
                    h = hn;
                    if (turned * sign >= target) reachedTick = k;
                }
                const std::string where = "value " + std::to_string(c.value) + " channel " + std::to_string(channel) +
                                          " facing " + std::to_string(degrees);
                EXPECT_EQ(firstFallTick, -1) << where;
                EXPECT_GE(reachedTick, 0) << where << ": turned " << turned * 57.29578f << " degrees";

                // Let go: within 300 ticks it stands square, then stays put.
                fw.release(0);
                fw.run(600);
                EXPECT_EQ(b->state, 2) << where;
                EXPECT_LT(std::fabs(footYaw(b->pose, 0)) + std::fabs(footYaw(b->pose, 1)), 0.01f) << where;
                const vec3 c0 = comOf(*b), h0 = headingOf(*b);
                h = h0;
                float drift = 0.0f;
                for (int k = 0; k < 300; ++k) {
                    fw.run(1);
                    if (firstFallTick < 0 && !upright(*b, *fw.world)) firstFallTick = k;
                    const vec3 hn = headingOf(*b);
                    drift += turnBetween(h, hn);
                    h = hn;
                }
                EXPECT_EQ(firstFallTick, -1) << where << " after letting go";
                EXPECT_LT(horizontalDistance(comOf(*b), c0), 0.1f) << where;
                EXPECT_LT(std::fabs(drift), 15.0f * 3.14159265f / 180.0f) << where;
            }
        }
    }
}

// Channels 7 and 8 turn it on the spot, each its own way: held 1,200 ticks
// at any facing it comes round more than half a turn without leaving its
// feet or wandering off the spot, and let go it stands.
TEST(FigureWalking, HeldSpinChannelsTurnItOnTheSpotOnItsFeet)
{
    const float halfTurn = 3.14159265f;
    for (int channel : {7, 8}) {
        const float sign = channel == 7 ? 1.0f : -1.0f;
        for (int i = 0; i < 8; ++i) {
            const float degrees = 45.0f * (float)i + (channel == 8 ? 22.5f : 0.0f);
            FigureWorld fw;
            Brain* b = fw.add(0, 0, degrees * 3.14159265f / 180.0f);
            fw.run(60);
            const vec3 c0 = comOf(*b);
            fw.hold(0, channel, 127);
            vec3 h = headingOf(*b);
            float turned = 0.0f, wandered = 0.0f;
            int firstFallTick = -1;
            for (int k = 0; k < 1800; ++k) {
                if (k == 1200) fw.release(0);
                fw.run(1);
                if (firstFallTick < 0 && !upright(*b, *fw.world)) firstFallTick = k;
                const vec3 hn = headingOf(*b);
                if (k < 1200) turned += turnBetween(h, hn);
                h = hn;
                wandered = std::max(wandered, horizontalDistance(comOf(*b), c0));
            }
            const std::string where = "channel " + std::to_string(channel) + " facing " + std::to_string(degrees);
            EXPECT_EQ(firstFallTick, -1) << where;
            EXPECT_GT(turned * sign, halfTurn) << where << ": turned " << turned * 57.29578f << " degrees";
            EXPECT_LT(wandered, 0.6f) << where;
            EXPECT_EQ(b->state, 2) << where;
        }
    }
}

TEST(FigureWalking, ChannelNineJumpsOnceAndLandsOnItsFeet)
{
    // The cue plays once per jump, and the figure lands on its feet: it may
    // stumble on landing (state 5) but stands again without falling.
    FigureWorld fw;
    Brain* b = fw.add(0, 0);
    fw.run(60);
    fw.hold(0, 9, 127);
    bool jumped = false;
    int rises = 0;
    uint8_t cue = b->cuePlayed;
    for (int k = 0; k < 20 && !jumped; ++k) {
        fw.run(1);
        jumped = b->state == 9;
        if (b->cuePlayed && !cue) ++rises;
        cue = b->cuePlayed;
    }
    ASSERT_TRUE(jumped);
    fw.release(0);
    int32_t firstFall = -1;
    for (int k = 0; k < 600; ++k) {
        fw.run(1);
        if (b->cuePlayed && !cue) ++rises;
        cue = b->cuePlayed;
        if (firstFall < 0 && !upright(*b, *fw.world) && b->state != 5) firstFall = k;
    }
    EXPECT_EQ(rises, 1);
    EXPECT_EQ(firstFall, -1) << "it fell after the jump";
    EXPECT_EQ(b->state, 2);
}

TEST(FigureWalking, OwnDriverRunsToTheOriginAndStaysNear)
{
    // It turns round where it stands and runs to the origin without falling,
    // steering straight at it. The standing turn brings the origin within 45
    // degrees of its heading by tick 490 and the run starts near tick 690
    // (the feet squared first); at about 0.005 m per tick it comes within
    // 2 m near tick 3,360.
    // 15 m out on +z, facing away from the origin.
    FigureWorld fw;
    Brain* b = fw.add(0, 15.0f, 0.0f, -1);
    ASSERT_EQ(b->controlSource, 0);
    int reachedTick = -1, firstFallTick = -1;
    uint32_t seen = 0;
    for (int k = 0; k < 3600 && reachedTick < 0; ++k) {
        fw.run(1);
        seen |= 1u << b->state;
        if (firstFallTick < 0 && !upright(*b, *fw.world)) firstFallTick = k;
        if (horizontalDistance(comOf(*b), vec3()) < 2.0f) reachedTick = k;
    }
    EXPECT_EQ(firstFallTick, -1) << "it fell on the way";
    EXPECT_TRUE(seen & (1u << 4)) << "it runs";
    ASSERT_GE(reachedTick, 0) << "it never came within 2 m; left at " << horizontalDistance(comOf(*b), vec3());
    // It does not stop there, but keeps coming back.
    float farthest = 0.0f;
    for (int k = 0; k < 1800; ++k) {
        fw.run(1);
        const float d = horizontalDistance(comOf(*b), vec3());
        farthest = d > farthest ? d : farthest;
    }
    EXPECT_LT(farthest, 10.0f);
}

// Its own driver from 15 m out, facing away from the origin, along the
// directions where it comes in latest: it turns round, runs, and comes in
// without a fall. Driven straight at the origin these starts still end 2.2
// to 3.8 m short of it by tick 3,600 (the standing turn takes some 700 ticks,
// a runner from a standstill up to 800 more to get going, and the run settles
// near 0.9 m/s); before the runner's pace was raised they ended up to 6.9 m
// short, and a driver whose runners fell ended 10 m or more out.
TEST(FigureWalking, OwnDriverBringsItInFromItsHardestStarts)
{
    for (float degrees : {45.0f, 90.0f, 157.5f, 225.0f, 315.0f}) {
        const float a = degrees * 3.14159265f / 180.0f;
        // Whole quarter turns exactly, as the figure gym places them.
        auto exact = [](float v) { return std::fabs(v) < 1e-6f ? 0.0f : v; };
        const vec3 away(exact(-std::sin(a)), 0.0f, exact(std::cos(a)));
        FigureWorld fw;
        Brain* b = fw.add(15.0f * away.x, 15.0f * away.z, a, -1);
        ASSERT_NE(b, nullptr);
        int firstFallTick = -1, runTicks = 0;
        float closest = 15.0f;
        for (int k = 0; k < 3600; ++k) {
            fw.run(1);
            if (firstFallTick < 0 && !upright(*b, *fw.world)) firstFallTick = k;
            runTicks += b->state == 4;
            const float d = horizontalDistance(comOf(*b), vec3());
            closest = d < closest ? d : closest;
        }
        EXPECT_EQ(firstFallTick, -1) << "facing away at " << degrees << " degrees it fell";
        EXPECT_GT(runTicks, 2000) << "facing away at " << degrees << " degrees";
        EXPECT_LT(closest, 4.0f) << "facing away at " << degrees << " degrees";
    }
}

// Asked to run after a standing turn, it squares up only the feet that need
// it and starts running once they stand square: it once finished the turning
// cycle under way and then stepped both feet round in another whole cycle,
// and started running 250 to 270 ticks after it was asked (here it takes 40
// to 200).
TEST(FigureWalking, AskedToRunAfterATurnItRunsSoon)
{
    for (float degrees : {0.0f, 90.0f, 180.0f, 270.0f}) {
        for (int channel : {0, 1}) {
            for (int turnTicks : {150, 330}) {
                FigureWorld fw;
                Brain* b = fw.add(0, 0, degrees * 3.14159265f / 180.0f);
                fw.run(60);
                fw.hold(0, channel, 127);
                fw.run(turnTicks);
                fw.hold(0, channel, 0);
                fw.hold(0, 2, 127);
                int runTick = -1, firstFallTick = -1;
                for (int k = 0; k < 900; ++k) {
                    fw.run(1);
                    if (runTick < 0 && b->state == 4) runTick = k;
                    if (firstFallTick < 0 && !upright(*b, *fw.world)) firstFallTick = k;
                }
                const std::string where = "channel " + std::to_string(channel) + " for " + std::to_string(turnTicks) +
                                          " ticks facing " + std::to_string((int)degrees);
                EXPECT_EQ(firstFallTick, -1) << where;
                ASSERT_GE(runTick, 0) << where;
                EXPECT_LT(runTick, 230) << where;
            }
        }
    }
}

// A second walk or run, after a stand and a standing turn, holds the heading
// it sets off on. It once held the heading its last stride ended on and
// turned back towards it.
// A walker let go, whatever the length of its walk (and so the phase of its
// stride) and wherever it faces, stops: it never stumbles or leaves its feet,
// stands at the end and is still. Stopping once handed the stand a body
// still moving at the walker's pace, often with a foot lifted: 19 of 50 such
// stops stumbled, and most of those fell.
TEST(FigureWalking, LetGoFromAWalkItStopsOnItsFeet)
{
    int bad = 0, cases = 0;
    for (int facing = 0; facing < 360; facing += 45) {
        for (int walkTicks = 300; walkTicks <= 1200; walkTicks += 150) {
            FigureWorld fw;
            Brain* b = fw.add(0, 0, (float)facing * 3.14159265f / 180.0f);
            ASSERT_NE(b, nullptr);
            fw.run(60);
            fw.hold(0, 3, 127);
            fw.run(walkTicks);
            ASSERT_EQ(b->state, 3) << "facing " << facing << ", walked " << walkTicks;
            fw.release(0);
            int firstOffFeet = -1, stumbles = 0;
            int32_t state = b->state;
            vec3 settled;
            for (int k = 0; k < 900; ++k) {
                fw.run(1);
                if (firstOffFeet < 0 && !upright(*b, *fw.world)) firstOffFeet = k;
                stumbles += b->state == 5 && state != 5;
                state = b->state;
                if (k == 599) settled = comOf(*b);
            }
            const float crept = horizontalDistance(comOf(*b), settled);
            const bool good = firstOffFeet < 0 && stumbles == 0 && b->state == 2 && crept < 0.05f;
            bad += !good;
            ++cases;
            EXPECT_TRUE(good) << "facing " << facing << ", walked " << walkTicks << ": off its feet at " << firstOffFeet
                              << ", " << stumbles << " stumbles, ends in state " << b->state << ", moved " << crept
                              << " m over its last 300 ticks";
        }
    }
    EXPECT_EQ(bad, 0) << "of " << cases;
}

TEST(FigureWalking, ASecondStrideAfterATurnKeepsItsNewHeading)
{
    for (int channel : {3, 2}) {
        FigureWorld fw;
        Brain* b = fw.add(0, 0, 0.0f);
        fw.run(60);
        fw.hold(0, channel, 127);
        fw.run(900);
        fw.release(0);
        fw.run(600);
        fw.hold(0, 1, 127);
        vec3 h = headingOf(*b);
        float turned = 0.0f;
        for (int k = 0; k < 1000 && turned < 1.57f; ++k) {
            fw.run(1);
            const vec3 hn = headingOf(*b);
            turned += turnBetween(h, hn);
            h = hn;
        }
        fw.release(0);
        fw.run(600);
        const std::string where = "channel " + std::to_string(channel);
        ASSERT_EQ(b->state, 2) << where;
        ASSERT_GT(turned, 1.2f) << where;
        const vec3 c0 = comOf(*b), h0 = headingOf(*b);
        fw.hold(0, channel, 127);
        int firstFallTick = -1;
        int strideTicks = 0;
        float heldOff = -1.0f;  // the held heading against the heading, a tick into the stride
        vec3 lateHeading;  // summed over the last 300 ticks: the heading swings with every stride
        for (int k = 0; k < 1500; ++k) {
            fw.run(1);
            if (firstFallTick < 0 && !upright(*b, *fw.world)) firstFallTick = k;
            if (b->state == (channel == 3 ? 3 : 4) && ++strideTicks == 2)
                heldOff = std::fabs(turnBetween(headingOf(*b), b->strideHeading));
            if (k >= 1200) lateHeading = lateHeading + headingOf(*b);
        }
        const vec3 c = comOf(*b);
        EXPECT_EQ(firstFallTick, -1) << where;
        EXPECT_GE(horizontalDistance(c, c0), 2.0f) << where;
        const float off = turnBetween(h0, vec3(c.x - c0.x, 0.0f, c.z - c0.z));
        EXPECT_LT(std::fabs(off), 20.0f * 3.14159265f / 180.0f) << where << ": " << off * 57.29578f << " degrees";
        // Started from the old heading, the held heading lay 0.3 rad off (as
        // far as it may): the held heading a tick into the stride shows it.
        // The heading at one tick swings 5 to 14 degrees either way with the
        // strides: a bound on it passed or failed by the stride's phase.
        // Over the last 300 ticks of a plain walk from standing (12 facings)
        // the heading lies up to 10.4 degrees off the one it set off on.
        EXPECT_GE(heldOff, 0.0f) << where << ": it never strode";
        EXPECT_LT(heldOff, 0.1f) << where;
        EXPECT_LT(std::fabs(turnBetween(h0, lateHeading)), 12.0f * 3.14159265f / 180.0f)
            << where << ": " << turnBetween(h0, lateHeading) * 57.29578f << " degrees";
    }
}
