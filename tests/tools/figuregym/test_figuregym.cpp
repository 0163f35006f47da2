// The figure gym's own measures: the heading error of a walk, and what the
// tick-by-tick track counts (falls, limps, flight, turning), on a figure
// moved by hand between ticks.
#include "tools/figuregym/figuregym.h"
#include "vehicles/figure.h"
#include "vehicles/figurefeet.h"

#include <gtest/gtest.h>

namespace {

void moveParts(Brain& b, const vec3& by, float turn = 0.0f)
{
    const vec3 c = b.objects[3]->trans.pos;
    Transform t;
    const vec3 r(0.0f, turn, 0.0f);
    rotateByRotationVector(t.x, r);
    rotateByRotationVector(t.y, r);
    rotateByRotationVector(t.z, r);
    t.pos = c - t.rotate(c) + by;
    b.transformParts(t);
}

}  // namespace

// Travel against the start heading, signed about +y (0 faces +z, a quarter
// turn the positive way faces +x).
TEST(FigureGym, HeadingErrorIsTheSignedAngleOfTheTravel)
{
    const struct {
        vec3 heading, to;
        float degrees;
    } cases[] = {
        {vec3(0, 0, 1), vec3(0, 0, 5), 0.0f},
        {vec3(0, 0, 1), vec3(5, 0, 0), 90.0f},
        {vec3(0, 0, 1), vec3(-5, 0, 0), -90.0f},
        {vec3(0, 0, 1), vec3(1, 0, 1), 45.0f},
        {vec3(1, 0, 0), vec3(0, 0, 3), -90.0f},
        {vec3(1, 0, 0), vec3(2, 7, 0), 0.0f},  // height plays no part
        {vec3(0.7071068f, 0, 0.7071068f), vec3(-1, 0, 1), -90.0f},
        {vec3(0, 0, 1), vec3(0.1f, 0, -5), 178.85f},
    };
    const vec3 from(10.0f, 0.0f, -4.0f);
    for (const auto& c : cases) {
        EXPECT_NEAR(headingErrorDegrees(c.heading, from, from + c.to), c.degrees, 0.02f)
            << c.to.x << ", " << c.to.z;
    }
    // A figure made facing 90 heads along -x, as the table's facings say.
    const vec3 h = headingOfFacing(90.0f);
    EXPECT_NEAR(h.x, -1.0f, 1e-6f);
    EXPECT_NEAR(h.z, 0.0f, 1e-6f);
    for (float facing : {0.0f, 90.0f, 157.5f, 292.5f}) {
        GymWorld gw;
        Brain* b = gw.add(0.0f, 0.0f, facing);
        ASSERT_NE(b, nullptr);
        const vec3 made = figureHeading(*b), said = headingOfFacing(facing);
        EXPECT_NEAR(made.x, said.x, 1e-4f) << "facing " << facing;
        EXPECT_NEAR(made.z, said.z, 1e-4f) << "facing " << facing;
    }
    // No travel, no error.
    EXPECT_EQ(headingErrorDegrees(vec3(0, 0, 1), from, from), 0.0f);
}

// A standing figure, lifted off the ground for two ticks, set down, lifted
// once more: three flight ticks, the longest two in a row. Sent limp, lifted
// or not, it falls once, and a flight off its feet is no flight (but time
// in the air); up again
// and limp again is a second fall. Turned as the generator turns a facing,
// by 30 degrees and back by 10, its heading has turned 20 the negative way
// about +y.
TEST(FigureGym, TheTrackCountsFlightsFallsAndTurns)
{
    GymWorld gw;
    Brain* b = gw.add(0.0f, 0.0f, 0.0f);
    ASSERT_NE(b, nullptr);
    for (int k = 0; k < 60; ++k) gw.step();
    ASSERT_EQ(b->state, 2);
    FigureTrack t;
    t.begin(*b, *gw.world);
    ASSERT_TRUE(t.onFeet);
    t.tick(*b, *gw.world);
    EXPECT_EQ(t.flightTicks, 0);
    const vec3 up(0.0f, 0.2f, 0.0f);
    moveParts(*b, up);
    t.tick(*b, *gw.world);
    t.tick(*b, *gw.world);
    moveParts(*b, -up);
    t.tick(*b, *gw.world);
    moveParts(*b, up);
    t.tick(*b, *gw.world);
    EXPECT_EQ(t.flightTicks, 3);
    EXPECT_EQ(t.longestFlight, 2);
    EXPECT_EQ(t.falls, 0);

    b->state = 1;  // limp, still lifted
    t.tick(*b, *gw.world);
    t.tick(*b, *gw.world);
    EXPECT_EQ(t.flightTicks, 3);
    EXPECT_EQ(t.airTicks, 5);
    EXPECT_EQ(t.falls, 1);
    EXPECT_EQ(t.limps, 1);
    EXPECT_EQ(t.offFeetTicks, 2);
    EXPECT_EQ(t.firstOffFeet, 5);
    moveParts(*b, -up);
    b->state = 2;
    t.tick(*b, *gw.world);
    b->state = 1;
    t.tick(*b, *gw.world);
    EXPECT_EQ(t.falls, 2);
    EXPECT_EQ(t.limps, 2);
    EXPECT_EQ(t.offFeetTicks, 3);
    EXPECT_EQ(t.ticks, 9);

    b->state = 2;
    const float before = t.turned;
    moveParts(*b, vec3(), 30.0f * 3.14159265f / 180.0f);
    t.tick(*b, *gw.world);
    moveParts(*b, vec3(), -10.0f * 3.14159265f / 180.0f);
    t.tick(*b, *gw.world);
    EXPECT_NEAR((t.turned - before) * 180.0f / 3.14159265f, -20.0f, 0.05f);
}
