// Whole-engine scenes: collision, islands, pins, contacts and wheels together.
#include "solver_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr float kDegree = 3.14159265f / 180.0f;

std::vector<APHYSOBJ*> addStack(APHYSSCENE& w, int n)
{
    std::vector<APHYSOBJ*> boxes;
    for (int i = 0; i < n; ++i) boxes.push_back(addBoxBody(w, vec3(0.5f, 0.5f, 0.5f), vec3(0, 0.5f + (float)i, 0)));
    return boxes;
}

// A block of n x n x layers unit boxes, each touching its neighbours, on
// the ground and centred over the origin.
std::vector<APHYSOBJ*> addBlockOfBoxes(APHYSSCENE& w, int n, int layers)
{
    std::vector<APHYSOBJ*> boxes;
    const float half = 0.5f * (float)(n - 1);
    for (int y = 0; y < layers; ++y)
        for (int z = 0; z < n; ++z)
            for (int x = 0; x < n; ++x)
                boxes.push_back(
                    addBoxBody(w, vec3(0.5f, 0.5f, 0.5f), vec3((float)x - half, 0.5f + (float)y, (float)z - half)));
    return boxes;
}

float largestMove(const std::vector<APHYSOBJ*>& boxes, const std::vector<Transform>& from)
{
    float most = 0.0f;
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Transform& a = boxes[i]->trans;
        const Transform& b = from[i];
        // The farthest corner of a unit box moves at most this far.
        float d = (a.pos - b.pos).len() + 0.87f * ((a.x - b.x).len() + (a.y - b.y).len() + (a.z - b.z).len());
        if (d > most) most = d;
    }
    return most;
}

}  // namespace

TEST(SolverScenes, StackOfTenBoxesComesToRestAndStays)
{
    auto w = newWorld();
    addGround(*w);
    std::vector<APHYSOBJ*> boxes = addStack(*w, 10);
    w->prepare(0);
    for (int i = 0; i < 600; ++i) w->step();
    std::vector<Transform> rest;
    for (APHYSOBJ* b : boxes) {
        EXPECT_EQ(b->state, APHYSOBJ::Sleeping);
        rest.push_back(b->trans);
    }
    // Settled where it was built: each box sinks into the one below by a hair.
    EXPECT_NEAR(boxes[9]->trans.pos.y, 9.5f, 0.02f);
    EXPECT_LT(std::fabs(boxes[9]->trans.pos.x) + std::fabs(boxes[9]->trans.pos.z), 0.01f);
    for (int i = 0; i < 20000; ++i) w->step();
    EXPECT_LT(largestMove(boxes, rest), 0.001f);
}

TEST(SolverScenes, StackOfTenBoxesStandsWithoutSleeping)
{
    auto w = newWorld();
    addGround(*w);
    std::vector<APHYSOBJ*> boxes = addStack(*w, 10);
    w->prepare(0);
    w->settings.restSteps = 0;
    for (int i = 0; i < 5000; ++i) w->step();
    // Stacked contacts creep a little when they never sleep, but the stack stands.
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(boxes[i]->trans.pos.y, 0.5f + (float)i, 0.02f) << i;
        EXPECT_GT(boxes[i]->trans.y.y, 0.999f) << i;
    }
    EXPECT_LT((boxes[9]->trans.pos - vec3(0, 9.5f, 0)).len(), 0.05f);
}

// A cube of 6 x 6 x 6 touching boxes on the ground hands out more due pairs
// a step than a bound of 500: the pair build is cut short step after step and
// must go on where it stopped, or the boxes past the bound get no contacts
// and fall through the ones below (tens of metres in 400 steps). The stack
// stands (the outer boxes creep apart a little, 0.11 m without a bound); and
// stepping on from a snapshot taken while the build is cut short gives the
// same bits as the first time.
TEST(SolverScenes, TouchingStackPastTheDuePairBoundStands)
{
    auto w = newWorld();
    addGround(*w);
    std::vector<APHYSOBJ*> boxes = addBlockOfBoxes(*w, 6, 6);
    w->prepare(0);
    w->sap.maxDuePairs = 500;
    std::vector<Transform> start;
    for (APHYSOBJ* b : boxes) start.push_back(b->trans);
    auto cutShort = [&w] { return w->sap.resumeBox != 0 || w->sap.resumeEntry != 0; };
    uint32_t stepsCutShort = 0;
    APHYSSNAPSHOT snap;
    std::vector<uint32_t> sums;
    for (int t = 0; t < 400; ++t) {
        if (t == 40) {
            ASSERT_TRUE(cutShort()) << "saved while the build is cut short";
            w->saveState(snap);
        }
        w->step();
        if (cutShort()) ++stepsCutShort;
        if (t >= 40) sums.push_back(w->checksum);
    }
    EXPECT_GT(stepsCutShort, 300u);
    EXPECT_LT(largestMove(boxes, start), 0.5f);
    w->loadState(snap);
    for (size_t k = 0; k < sums.size(); ++k) {
        w->step();
        ASSERT_EQ(w->checksum, sums[k]) << "tick " << 40 + k;
    }
}

// A stack as large as a world holds, every box touching its neighbours: all
// of its contacts fit in a step. With room for 4,096 the pairs merged last
// lost theirs every step and 1,840 of the 2,028 boxes ended more than 0.5 m
// from where they started (29 m the farthest).
TEST(SolverScenes, AStackOfTwoThousandTouchingBoxesKeepsEveryContactAndStands)
{
    auto w = newWorld();
    addGround(*w, 0.0f, 0, 20.0f);
    std::vector<APHYSOBJ*> boxes = addBlockOfBoxes(*w, 13, 12);
    w->prepare(0);
    std::vector<Transform> start;
    for (APHYSOBJ* b : boxes) start.push_back(b->trans);
    uint32_t most = 0;
    for (int t = 0; t < 300; ++t) {
        w->step();
        most = std::max(most, w->collisionCount);
    }
    EXPECT_GT(most, 4096u * 5) << "the stack needs many more contacts than the old room";
    EXPECT_LT(most, MaxCollisions - 2) << "every pair's contacts were kept";
    EXPECT_LT(largestMove(boxes, start), 0.1f);
}

TEST(SolverScenes, BoxOnATwentyDegreeSlopeStaysOrSlidesByFriction)
{
    struct Case {
        const char* name;
        int32_t boxMaterial, groundMaterial;  // friction: the product of both
        bool slides;
    };
    const Case cases[] = {
        {"concrete on concrete (0.81)", 0, 0, false},
        {"wood on dirt (0.42)", 20, 2, false},
        {"frictionless (0)", 9, 0, true},
    };
    for (const Case& tc : cases) {
        auto w = newWorld();
        APHYSOBJ* ground = addGround(*w, 20.0f * kDegree, tc.groundMaterial);
        APHYSOBJ* box = w->addObject();
        box->trans = ground->trans;
        box->trans.pos = ground->trans.y * 0.5f;
        addBoxMesh(*box, vec3(0.5f, 0.5f, 0.5f)).materiali = tc.boxMaterial;
        box->updateMass(*w, 0, false, true);
        w->prepare(0);
        vec3 start = box->trans.pos;
        for (int i = 0; i < 600; ++i) w->step();
        float down = -dot(box->trans.pos - start, ground->trans.x);
        if (tc.slides) {
            // Frictionless: g sin 20 per step squared, from rest.
            float expected = 0.5f * -w->settings.gravity * std::sin(20.0f * kDegree) * 600.0f * 600.0f;
            EXPECT_NEAR(down, expected, 0.1f * expected) << tc.name;
        } else {
            EXPECT_LT(std::fabs(down), 0.001f) << tc.name;
            EXPECT_EQ(box->state, APHYSOBJ::Sleeping) << tc.name;
        }
        // On the slope either way, not through it.
        EXPECT_NEAR(dot(box->trans.pos, ground->trans.y), 0.5f, 0.01f) << tc.name;
    }
}

TEST(SolverScenes, CarSettlesOnItsSuspensionsAndRollsWhenDriven)
{
    for (float softness : {0.0f, 0.05f}) {
        auto w = newWorld();
        addGround(*w);
        TestCar car = addCar(*w, vec3());
        for (int i = 0; i < 4; ++i)
            for (AELLIPSOID& e : car.wheels[i]->ellipsoids) e.breakTerm = softness;
        w->prepare(0);
        for (int i = 0; i < 800; ++i) w->step();
        // At rest the springs (4/9 of their constant per unit travel) carry the body.
        float share = car.body->mass * 0.25f * -w->settings.gravity;
        float expected = 9.0f * share / (4.0f * car.suspension(*w, 0).springConstant);
        for (int i = 0; i < 4; ++i) {
            const AWHEELSUSPENSION& s = car.suspension(*w, i);
            float travel = dot(car.wheels[i]->trans.pos - car.body->trans.apply(s.mount), car.body->trans.y);
            EXPECT_NEAR(travel, expected, 0.15f * expected) << softness << " wheel " << i;
            EXPECT_NEAR(car.wheels[i]->trans.pos.y, 0.35f, 0.01f) << softness;
        }
        EXPECT_GT(car.body->trans.y.y, 0.9999f);

        vec3 start = car.body->trans.pos;
        wake(*car.body);
        for (APHYSOBJ* wheel : car.wheels) wake(*wheel);
        for (int i = 2; i < 4; ++i) car.suspension(*w, i).driveTorque = 4e-6f;
        for (int i = 0; i < 1000; ++i) w->step();
        vec3 moved = car.body->trans.pos - start;
        float along = -moved.z;  // spin about +x drives it toward -z
        EXPECT_GT(along, 1.0f) << softness;
        EXPECT_LT(std::fabs(moved.x), 0.05f * along) << softness;
        EXPECT_NEAR(car.body->trans.pos.y, start.y, 0.02f) << softness;
        // Rolling: the wheels turn with the ground speed, with little slip.
        float speed = car.body->velocity.len();
        for (APHYSOBJ* wheel : car.wheels) {
            float spin = std::fabs(dot(wheel->angularVelocity, car.body->trans.x));
            EXPECT_NEAR(spin * 0.35f, speed, 0.2f * speed) << softness;
        }
    }
}

// A car on tyres with a break term, settled, then given a ground speed v with
// its wheels turning k times as fast as rolling needs: one step later each
// suspension reports how much its tyre slid (skid amount, per step, and skid
// speed, per second) and how much grip it kept.
TEST(SolverScenes, SpinningOrLockedTyresReportTheirSkidAndLoseGrip)
{
    struct Case {
        const char* name;
        float k;  // wheel spin over the rolling spin
    };
    const Case cases[] = {{"rolling", 1.0f}, {"slipping a little", 1.15f}, {"spinning", 3.0f}, {"locked", 0.0f}};
    const float v = 0.05f, r = 0.35f;
    for (const Case& tc : cases) {
        auto w = newWorld();
        addGround(*w);
        TestCar car = addCar(*w, vec3(), 0.05f);
        w->prepare(0);
        for (int i = 0; i < 800; ++i) w->step();
        wake(*car.body);
        car.body->velocity = vec3(0, 0, v);
        for (APHYSOBJ* wheel : car.wheels) {
            wake(*wheel);
            wheel->velocity = vec3(0, 0, v);
            // The lowest point moves with v + r w.x: w.x = -v / r rolls.
            wheel->angularVelocity = vec3(-tc.k * v / r, 0, 0);
        }
        w->step();

        // The tyre's slide along the ground, less a tenth of the speed, and
        // the grip left after a smooth step over the slide per unit speed.
        float skid = std::fabs(tc.k - 1.0f) * v - 0.1f * v;
        float x = std::min(std::max(skid, 0.0f) / (v - 18.0f * w->settings.gravity) * 10.0f, 1.0f);
        float grip = 1.0f - (3.0f - 2.0f * x) * x * x;
        for (int i = 0; i < 4; ++i) {
            const AWHEELSUSPENSION& s = car.suspension(*w, i);
            EXPECT_NEAR(s.skidAmount, std::max(skid, 0.0f), 0.02f * v) << tc.name << " wheel " << i;
            EXPECT_NEAR(s.skidSpeed, s.skidAmount * 180.0f, 1e-4f) << tc.name;
            EXPECT_NEAR(s.meanGrip, grip, 0.05f) << tc.name << " wheel " << i;
        }
    }
}
