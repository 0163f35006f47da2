// The whole engine so far in one scene: boxes, spheres, ellipsoids and a
// compound body, pins of every kind, a car on its wheels, bodies that fall
// asleep and are woken again. The same run gives the same bits every time,
// in every build type; the checksum after the last tick is fixed here.
#include "solver_test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int kTicks = 5000;

// The checksum of the last tick of the scene. It changes only when the
// physics changes on purpose; then replays of older runs no longer match.
constexpr uint32_t kGoldenChecksum = 0xEBBCF818u;

void buildScene(APHYSSCENE& w)
{
    addGround(w, 0.0f, 0, 60.0f);

    // Shapes: a few of each, dropped onto the ground and onto each other.
    addShapeMix(w);

    // Pins of every kind, hung from fixed points.
    APHYSOBJ* fixedPoint = addAnchorBody(w, vec3(0, 12, 8));
    // Ball joint with a cone limit.
    APHYSOBJ* a = addBoxBody(w, vec3(0.2f, 0.6f, 0.2f), vec3(-6, 11.4f, 8));
    APHYSOBJ* fixedA = addAnchorBody(w, vec3(-6, 12, 8));
    addPin(w, fixedA, a, vec3(-6, 12, 8), vec3(0, 0, 1), 0.5f, 0.0f);
    a->velocity = vec3(0.03f, 0, 0.01f);
    // Hinge chain of three.
    APHYSOBJ* prev = fixedPoint;
    for (int i = 0; i < 3; ++i) {
        APHYSOBJ* link = addBoxBody(w, vec3(0.5f, 0.1f, 0.1f), vec3(0.5f + (float)i, 12, 8));
        addPin(w, prev, link, vec3((float)i, 12, 8), vec3(0, 0, 1), -1.0f, -3.0f);
        prev = link;
    }
    // Slider with limits and a position motor.
    APHYSOBJ* rail = addAnchorBody(w, vec3(6, 10, 8));
    APHYSOBJ* carriage = addBoxBody(w, vec3(0.3f, 0.2f, 0.2f), vec3(6, 10, 8));
    APHYSJOINT* slider = addPin(w, rail, carriage, vec3(6, 10, 8), vec3(1, 0, 0), -1.0f, 0.0f);
    slider->flags |= APHYSJOINT::Slider;
    slider->sliderMin = -0.6f;
    slider->sliderMax = 0.6f;
    slider->driveVelocityGains = vec3(0.05f, 0, 0);
    slider->driveAngleGains = vec3(0.001f, 0, 0);
    slider->restRotation[1] = vec3(0.4f, 0, 0);  // motor target
    // Spring pin.
    APHYSOBJ* hook = addAnchorBody(w, vec3(10, 10, 8));
    APHYSOBJ* weight = addBoxBody(w, vec3(0.3f, 0.3f, 0.3f), vec3(10, 9, 8));
    APHYSJOINT* spring = addPin(w, hook, weight, vec3(10, 10, 8), vec3(0, 0, 1), -1.0f, 0.0f);
    spring->flags |= APHYSJOINT::Spring;
    spring->springDamping = 0.05f;
    spring->springStiffness = 0.01f;
    // Hinge with a spin motor.
    APHYSOBJ* axle = addAnchorBody(w, vec3(14, 10, 8));
    APHYSOBJ* rotor = addBoxBody(w, vec3(0.8f, 0.1f, 0.1f), vec3(14, 10, 8.5f));
    APHYSJOINT* motor = addPin(w, axle, rotor, vec3(14, 10, 8), vec3(0, 0, 1), -1.0f, -3.0f);
    motor->maxMotorImpulse = 0.5f;
    motor->targetSpin = vec3(0, 0, 0.02f);
    // Orientation drives between free bodies, and a coupling drive.
    for (int kind = 1; kind <= 3; ++kind) {
        float x = 16.0f + 3.0f * (float)kind;
        APHYSOBJ* top = addAnchorBody(w, vec3(x, 10, 8));
        APHYSOBJ* limb = addBoxBody(w, vec3(0.15f, 0.5f, 0.15f), vec3(x, 9.5f, 8));
        APHYSJOINT* drive = addPin(w, top, limb, vec3(x, 10, 8), vec3(0, 0, 1), -1.0f, 0.0f);
        drive->driveKind = (int16_t)kind;
        drive->driveVelocityGains = vec3(0.3f, 0.2f, 0.1f);
        drive->driveAngleGains = vec3(0.2f, 0.1f, 0.05f);
        limb->velocity = vec3(0.01f, 0, 0);
    }

    // A car that drives off and turns.
    TestCar car = addCar(w, vec3(0, 0, 20), 0.05f);
    for (int i = 0; i < 4; ++i) w.wheelSuspensions[car.suspensions[i]].partner = &w.wheelSuspensions[car.suspensions[i ^ 1]];
    for (int i = 0; i < 4; ++i) w.wheelSuspensions[car.suspensions[i]].stabilizerSpringConstant = 0.002f;

    // A box that falls asleep on the ground and a ball dropped on it later.
    addBoxBody(w, vec3(0.5f, 0.5f, 0.5f), vec3(20, 0.5f, -20));
    w.prepare(0);
}

void drive(APHYSSCENE& w, int tick)
{
    // Wake the car and drive it, turning, from tick 1000; brake from 2000.
    if (tick == 1000) {
        for (AWHEELSUSPENSION& s : w.wheelSuspensions) {
            wake(*s.body);
            wake(*s.wheel);
            if (s.mount.z < 0.0f) s.driveTorque = 4e-6f;
            if (s.mount.z > 0.0f) s.steeringAngle = 0.2f;
        }
    }
    if (tick == 2000) {
        for (AWHEELSUSPENSION& s : w.wheelSuspensions) {
            s.driveTorque = 0.0f;
            s.brakeTorque = -2e-5f;
        }
    }
    // Drop a ball onto the sleeping box.
    if (tick == 3000) {
        APHYSOBJ* ball = w.addObject();
        ball->trans.pos = vec3(20, 3, -20);
        addEllipsoid(*ball, vec3(0.3f, 0.3f, 0.3f), vec3(), 4.0f);
        ball->updateMass(w, 0, false, true);
        w.addObjectBoxes(w.objs.size() - 1);
    }
}

std::vector<uint32_t> runScene(uint8_t threading = 0)
{
    auto w = newWorld();
    buildScene(*w);
    w->settings.threading = threading;
    std::vector<uint32_t> sums;
    for (int t = 0; t < kTicks; ++t) {
        drive(*w, t);
        w->step();
        sums.push_back(w->checksum);
    }
    return sums;
}

}  // namespace

TEST(SolverDeterminism, WholeEngineSceneRepeatsBitForBit)
{
    std::vector<uint32_t> first = runScene();
    std::vector<uint32_t> second = runScene();
    ASSERT_EQ(first.size(), second.size());
    for (size_t t = 0; t < first.size(); ++t) ASSERT_EQ(first[t], second[t]) << "tick " << t;
    EXPECT_EQ(first.back(), kGoldenChecksum) << std::hex << first.back();
}

TEST(SolverDeterminism, ThreadedPathGivesTheSameBits)
{
    startWorkers();
    std::vector<uint32_t> plain = runScene(0);
    std::vector<uint32_t> threaded = runScene(1);
    ASSERT_EQ(plain.size(), threaded.size());
    for (size_t t = 0; t < plain.size(); ++t) ASSERT_EQ(plain[t], threaded[t]) << "tick " << t;
}

TEST(SolverDeterminism, SceneSleepsWakesAndKeepsEveryPinKind)
{
    auto w = newWorld();
    buildScene(*w);
    APHYSOBJ& sleeper = w->objs[w->objs.size() - 1];
    bool slept = false, woke = false;
    for (int t = 0; t < kTicks; ++t) {
        drive(*w, t);
        w->step();
        if (t == 2900) slept = sleeper.state == APHYSOBJ::Sleeping;
        if (t > 3000 && sleeper.state == APHYSOBJ::Active) woke = true;
    }
    EXPECT_TRUE(slept);
    EXPECT_TRUE(woke);
    for (const APHYSJOINT& j : w->joints) EXPECT_FALSE(j.flags & APHYSJOINT::Removed);
    for (const APHYSOBJ& o : w->objs) {
        EXPECT_TRUE(std::isfinite(o.trans.pos.x) && std::isfinite(o.trans.pos.y) && std::isfinite(o.trans.pos.z));
        EXPECT_GT(o.trans.pos.y, -1.0f);  // nothing fell through the ground
    }
}
