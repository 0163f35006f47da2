// A car built by commands as one half: the mirror flag on its body, wheels
// on +x and an arm with a motor program. Prepared for play it is whole, and
// it drives straight and turns both ways alike.
#include "editor_test_util.h"

#include "scenes/mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct TestCar {
    int32_t body = -1;
    int32_t arm = -1;
    uint32_t armJoint = 0;
};

// The wheel of a car that drives: the front wheels steer (their distance
// from the rear axle, 2.8, is the wheelbase), the springs carry the body
// inside the travel limits, a wheel weighs about a tenth of the body and
// the bottom link's pivot lies inboard.
void drivingWheel(Buffer& b, const vec3& mount)
{
    b.writeVec3(mount);
    const float steeringAxleDist = mount.z > 0.0f ? 2.8f : 0.0f;
    const float link = mount.x < 0.0f ? 0.4f : -0.4f;
    const float f[26] = {0.35f, 0.2f,  0.0f, 0.0f, 0.0f, 0.0f, 1.5f, 0.04f, 0.3f, 0.3f, 2.0f, 0.0f, 0.2f,
                         -0.2f, 1.1f, 0.5f, 1.0f, 1.0f, steeringAxleDist, 0.0f, link, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (float v : f) b.writeF32(v);
}

// On a wide slab: the half car (mirror flag, two wheels on +x, an arm on +x
// whose motor flaps it) or the same car built whole by hand (four wheels,
// no mirror flag, no arm).
TestCar buildCar(bool half)
{
    freshEditorLevel();
    TestCar c;
    const int32_t slab = nextSlot();
    run(cube(vec3(0, -0.5f, 0), 1));
    run(Cmd(CMD_SCALE_OBJECT).i(slab).v(vec3(600, 1, 600)));
    c.body = nextSlot();
    run(cube(vec3(0, 1, 0), 21));
    run(Cmd(CMD_SCALE_OBJECT).i(c.body).v(vec3(1.8f, 0.6f, 4.0f)));
    if (half) run(Cmd(CMD_TOGGLE_MIRROR).i(c.body));
    Buffer settings;
    defaultSettingsBytes(settings);
    run(Cmd(CMD_SET_VEHICLE_SETTINGS).i(c.body).u(2).u(2).raw(settings));
    const int wheels = half ? 2 : 4;
    Cmd add(CMD_ADD_WHEELS);
    add.u(0).i(c.body);
    for (int k = 0; k < wheels; ++k) add.i(-1);
    add.i(-2);
    run(add);
    Cmd set(CMD_SET_WHEELS);
    set.u(0).i(c.body);
    for (int k = 0; k < wheels; ++k) {
        set.i(k);
        drivingWheel(set.b, vec3((k & 2) ? -1.0f : 1.0f, -0.3f, (k & 1) ? -1.4f : 1.4f));
    }
    set.i(-2);
    run(set);
    if (!half) return c;

    // The arm's inner end meets the body's anchor.
    c.arm = nextSlot();
    run(cube(vec3(1.6f, 1.3f, 0), 21));
    run(Cmd(CMD_SCALE_OBJECT).i(c.arm).v(vec3(1.0f, 0.2f, 0.2f)));
    run(Cmd(CMD_ADD_JOINT).i(c.body).i(c.arm).v(vec3(0.9f, 0.3f, 0)).v(vec3(-0.7f, 0, 0)));
    c.armJoint = (uint32_t)ed_createdJoint;
    // The joint turns the arm towards its motor's pose.
    APHYSJOINT driven = mainScene->joints[c.armJoint];
    driven.driveKind = 1;
    driven.driveVelocityGains = vec3(0.5f, 0.0f, 0.0f);
    driven.driveAngleGains = vec3(0.1f, 0.0f, 0.0f);
    Buffer record;
    writeJointRecord(driven, record);
    run(Cmd(CMD_SET_JOINT).u(c.armJoint).raw(record));
    JointMotor m;
    m.axisA = vec3(0.3f, 0.0f, 1.0f);
    Buffer head;
    writeMotorHead(m, head);
    run(Cmd(CMD_SET_JOINT_MOTOR).u(c.armJoint).raw(head));
    // The program is not a command's operand: it rides with the motor.
    JointProgram flap;
    flap.kind = JointProgram::WhenIdle;
    flap.loop = 1;
    flap.steps.resize(2);
    flap.steps[0].time = 0.5f;
    flap.steps[0].targetA = 0.8f;
    flap.steps[1].time = 0.5f;
    flap.steps[1].targetA = 0.2f;
    g_gamePlay.jointMotors[c.armJoint].programs.push_back(flap);
    return c;
}

TestCar prepareCar(bool half)
{
    TestCar c = buildCar(half);
    prepareLevelForPlay(0);
    startPlay();
    return c;
}

// The object the last joint holds beside the body: the mirrored arm.
APHYSOBJ* twinArm(const TestCar& c)
{
    const APHYSJOINT& twin = *mainScene->joints.getLast();
    const APHYSOBJ* body = &mainScene->objs[(uint32_t)c.body];
    return twin.objs[0] == body ? twin.objs[1] : twin.objs[0];
}

struct Drive {
    std::vector<vec3> path;     // the body's position after each tick, from its start
    float length = 0.0f;        // the path's length over the ground
    float armLowest = 1e35f, armHighest = -1e35f;  // the arm's height in the body's frame
    float twinMismatch = 0.0f;  // largest distance of the twin arm from the arm's mirror image (body frame)
};

// Ticks as the game steps them (cars, joint motors, world) with the
// throttle and the steering held.
Drive drive(const TestCar& c, int ticks, float left, float right)
{
    Drive d;
    APHYSOBJ* body = &mainScene->objs[(uint32_t)c.body];
    APHYSOBJ* arm = c.arm >= 0 ? &mainScene->objs[(uint32_t)c.arm] : nullptr;
    APHYSOBJ* twin = arm ? twinArm(c) : nullptr;
    const vec3 start = body->trans.pos;
    vec3 last = start;
    for (int t = 0; t < ticks; ++t) {
        for (uint32_t i = 0; i < g_gamePlay.cars.size(); ++i) {
            Car& car = g_gamePlay.cars[i];
            std::memset(car.controls, 0, sizeof car.controls);
            car.controls[0] = left;
            car.controls[1] = right;
            car.controls[2] = 1.0f;
            car.step(*mainScene, (int32_t)i, g_gamePlay, false);
        }
        g_gamePlay.runJointMotors();
        mainScene->step();
        const vec3 p = body->trans.pos;
        d.path.push_back(p - start);
        const float dx = p.x - last.x, dz = p.z - last.z;
        d.length += std::sqrt(dx * dx + dz * dz);
        last = p;
        if (arm) {
            const vec3 a = body->trans.applyInverse(arm->trans.pos);
            vec3 b = body->trans.applyInverse(twin->trans.pos);
            b.x = -b.x;
            d.twinMismatch = std::max(d.twinMismatch, (a - b).len());
            d.armLowest = std::min(d.armLowest, a.y);
            d.armHighest = std::max(d.armHighest, a.y);
        }
    }
    return d;
}

}  // namespace

TEST(EditorMirror, AHalfCarPreparedForPlayIsWhole)
{
    TestCar c = buildCar(true);
    const uint32_t jointsBefore = mainScene->joints.size();
    prepareLevelForPlay(0);
    EXPECT_EQ(wheelCount(mainScene->objs[(uint32_t)c.body]), 4);
    int mirroredWheels = 0;
    for (AWHEELSUSPENSION* s = mainScene->objs[(uint32_t)c.body].suspensionList; s; s = s->nextOfBody)
        mirroredWheels += s->mount.x < 0.0f ? 1 : 0;
    EXPECT_EQ(mirroredWheels, 2);
    // The twin arm: a new joint on the body's other side with the mirrored motor.
    ASSERT_EQ(mainScene->joints.size(), jointsBefore + 1);
    const APHYSJOINT& twin = *mainScene->joints.getLast();
    EXPECT_LT(twin.worldAnchor.x, mainScene->objs[(uint32_t)c.body].trans.pos.x);
    const JointMotor& original = g_gamePlay.jointMotors[c.armJoint];
    const JointMotor& mirrored = g_gamePlay.jointMotors[jointsBefore];
    EXPECT_EQ(mirrored.programs.size(), 1u);
    EXPECT_TRUE(mirrored.axisA.x != original.axisA.x || mirrored.axisA.y != original.axisA.y ||
                mirrored.axisA.z != original.axisA.z);
}

// Straight ahead for 2,000 ticks, its arms flapping, the half made whole
// drifts sideways under 1 % of the distance it covers, and the twin arm
// flaps as the arm's mirror image.
TEST(EditorMirror, TheHalfMadeWholeDrivesStraight)
{
    constexpr int kTicks = 2000;
    TestCar c = prepareCar(true);
    Drive d = drive(c, kTicks, 0.0f, 0.0f);
    // Both arms run their program.
    EXPECT_GE(g_gamePlay.jointMotors[c.armJoint].runningProgram, 0);
    EXPECT_GE(g_gamePlay.jointMotors[mainScene->joints.size() - 1].runningProgram, 0);
    const vec3 travelled = d.path.back();
    const float distance = std::sqrt(travelled.x * travelled.x + travelled.z * travelled.z);
    ASSERT_GT(distance, 50.0f);
    EXPECT_LT(std::fabs(travelled.x), 0.01f * distance) << "sideways " << travelled.x << " over " << distance;
    EXPECT_GT(d.armHighest - d.armLowest, 0.3f);
    EXPECT_LT(d.twinMismatch, 0.01f);
}

// Full left and full right for 2,000 ticks give mirror-image paths: at every
// tick the left path and the right one reflected across the start line lie
// within 1 % of the distance covered. The same holds for the car built whole
// by hand, so that neither the mirroring nor the car's step favours a side.
TEST(EditorMirror, FullLeftAndFullRightAreMirrorImages)
{
    constexpr int kTicks = 2000;
    for (bool half : {true, false}) {
        SCOPED_TRACE(half ? "half car made whole" : "car built whole");
        TestCar c = prepareCar(half);
        Drive left = drive(c, kTicks, 1.0f, 0.0f);
        prepareCar(half);
        Drive right = drive(c, kTicks, 0.0f, 1.0f);
        // Full left turns towards -x.
        ASSERT_LT(left.path[400].x, -1.0f);
        float gap = 0.0f;
        for (int t = 0; t < kTicks; ++t) {
            const vec3& l = left.path[(uint32_t)t];
            const vec3& r = right.path[(uint32_t)t];
            const float dx = l.x + r.x, dz = l.z - r.z;
            gap = std::max(gap, std::sqrt(dx * dx + dz * dz));
        }
        ASSERT_GT(left.length, 50.0f);
        EXPECT_LT(gap, 0.01f * left.length) << "paths apart by " << gap << " over " << left.length;
    }
}
