// Fixed checksums of the solver's busiest paths, each in a scene of its own:
// a long hinge chain (the five-row hinge block), a car driving and turning on
// its four suspensions (wheel rows and tyre contacts), a pyramid of boxes
// that never rests (box-pair clipping and the plain contact rows) and a heap
// of turned boxes (clipping of slanted pairs). Any change
// to how these are computed that alters a single bit shows here; the values
// change only when the physics changes on purpose.
#include "solver_test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs the world for the given ticks; both runs of a scene must agree on
// every tick before the last one is compared with its golden value.
template <class Build>
std::vector<uint32_t> runTwiceAndCompare(Build build, int ticks)
{
    std::vector<uint32_t> runs[2];
    for (std::vector<uint32_t>& sums : runs) {
        auto w = newWorld();
        build(*w);
        sums = runChecksums(*w, ticks);
    }
    EXPECT_EQ(runs[0], runs[1]);
    return runs[0];
}

void buildChain(APHYSSCENE& w)
{
    APHYSOBJ* prev = addAnchorBody(w, vec3(0, 120, 0));
    for (int i = 0; i < 100; ++i) {
        APHYSOBJ* link = addBoxBody(w, vec3(0.5f, 0.1f, 0.1f), vec3(0.5f + (float)i, 120, 0));
        addPin(w, prev, link, vec3((float)i, 120, 0), vec3(0, 0, 1), -1.0f, -3.0f);
        prev = link;
    }
    w.prepare(0);
}

void buildDrivingCar(APHYSSCENE& w)
{
    addGround(w);
    TestCar car = addCar(w, vec3(), 0.05f);
    for (int i = 0; i < 4; ++i) {
        AWHEELSUSPENSION& s = car.suspension(w, i);
        if (i >= 2) s.driveTorque = 4e-6f;
        else s.steeringAngle = 0.15f;
    }
    w.prepare(0);
}

void buildPyramid(APHYSSCENE& w)
{
    addGround(w);
    const int base = 15;
    for (int row = 0; row < base; ++row)
        for (int i = 0; i < base - row; ++i)
            addBoxBody(w, vec3(0.5f, 0.5f, 0.5f), vec3(-7.0f + (float)i + 0.5f * (float)row, 0.5f + (float)row, 0));
    w.settings.restSteps = 0;  // every box solved every step
    w.prepare(0);
}

// Boxes of three sizes, turned about a different axis each, dropped in three
// layers onto each other: the clipping of pairs whose faces are not aligned
// (slanted cuts, caps of many corners, the planes left out by the vertex box).
void buildTiltedHeap(APHYSSCENE& w)
{
    addGround(w);
    const float c = 0.8f, s = 0.6f;
    for (int k = 0; k < 27; ++k) {
        int layer = k / 9, cell = k % 9;
        vec3 half(0.5f, 0.3f + 0.1f * (float)(k % 3), 0.4f);
        vec3 pos(((float)(cell % 3) - 1.0f) * 1.2f, 1.0f + (float)layer * 1.3f, ((float)(cell / 3) - 1.0f) * 1.2f);
        APHYSOBJ* box = addBoxBody(w, half, pos);
        Transform& t = box->trans;
        if (k % 3 == 0) {
            t.x = vec3(c, s, 0);
            t.y = vec3(-s, c, 0);
        } else if (k % 3 == 1) {
            t.y = vec3(0, c, s);
            t.z = vec3(0, -s, c);
        } else {
            t.x = vec3(c, 0, -s);
            t.z = vec3(s, 0, c);
        }
    }
    w.settings.restSteps = 0;
    w.prepare(0);
}

}  // namespace

TEST(SolverGoldens, HundredLinkHingeChainSwingsDown)
{
    std::vector<uint32_t> sums = runTwiceAndCompare(buildChain, 600);
    EXPECT_EQ(sums.back(), 0x3C7CCB95u) << std::hex << sums.back();
}

TEST(SolverGoldens, CarDrivesAndTurnsOnItsSuspensions)
{
    std::vector<uint32_t> sums = runTwiceAndCompare(buildDrivingCar, 1500);
    EXPECT_EQ(sums.back(), 0x4D969798u) << std::hex << sums.back();
}

TEST(SolverGoldens, AwakePyramidOfBoxesStands)
{
    std::vector<uint32_t> sums = runTwiceAndCompare(buildPyramid, 300);
    EXPECT_EQ(sums.back(), 0x602A0F7Cu) << std::hex << sums.back();
}

TEST(SolverGoldens, TiltedBoxesFallIntoAHeap)
{
    std::vector<uint32_t> sums = runTwiceAndCompare(buildTiltedHeap, 400);
    EXPECT_EQ(sums.back(), 0x94F78037u) << std::hex << sums.back();
}
