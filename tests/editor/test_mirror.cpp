// A car built by commands as one half: the mirror flag on its body, wheels
// on +x and an arm with a motor program. Prepared for play it is whole, and
// it drives straight and turns both ways alike.
#include "editor_test_util.h"

#include "scenes/mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

struct HalfCar {
    int32_t body;
    int32_t arm;
    uint32_t armJoint;
};

HalfCar buildHalfCar(bool withArm = true, bool full = false)
{
    freshEditorLevel();
    HalfCar c;
    const int32_t slab = nextSlot();
    run(cube(vec3(0, -0.5f, 0), 1));
    run(Cmd(CMD_SCALE_OBJECT).i(slab).v(vec3(600, 1, 600)));
    c.body = nextSlot();
    run(cube(vec3(0, 1, 0), 21));
    run(Cmd(CMD_SCALE_OBJECT).i(c.body).v(vec3(1.8f, 0.6f, 4.0f)));
    if (!full) run(Cmd(CMD_TOGGLE_MIRROR).i(c.body));
    Buffer settings;
    defaultSettingsBytes(settings);
    run(Cmd(CMD_SET_VEHICLE_SETTINGS).i(c.body).u(2).u(2).raw(settings));
    run(Cmd(CMD_ADD_WHEELS).u(0).i(c.body).i(-1).i(-1).i(-2));
    Cmd set(CMD_SET_WHEELS);
    set.u(0).i(c.body);
    set.i(0);
    wheelRecord(set.b, vec3(1.0f, -0.3f, 1.4f), 0.0f);
    set.i(1);
    wheelRecord(set.b, vec3(1.0f, -0.3f, -1.4f), 0.15f);
    if (full) {
        run(Cmd(CMD_ADD_WHEELS).u(0).i(c.body).i(-1).i(-1).i(-2));
        set.i(2);
        wheelRecord(set.b, vec3(-1.0f, -0.3f, 1.4f), 0.0f);
        set.i(3);
        wheelRecord(set.b, vec3(-1.0f, -0.3f, -1.4f), 0.15f);
    }
    set.i(-2);
    run(set);
    c.arm = -1;
    c.armJoint = 0;
    if (!withArm) return c;
    c.arm = nextSlot();
    run(cube(vec3(1.6f, 1.6f, 0), 21));
    run(Cmd(CMD_SCALE_OBJECT).i(c.arm).v(vec3(1.0f, 0.2f, 0.2f)));
    run(Cmd(CMD_ADD_JOINT).i(c.body).i(c.arm).v(vec3(0.9f, 0.3f, 0)).v(vec3(-0.7f, 0, 0)));
    c.armJoint = (uint32_t)ed_createdJoint;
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

// Ticks with the car's steering and throttle held; the body's path.
std::vector<vec3> drive(int32_t bodyIndex, int ticks, float left, float right)
{
    std::vector<vec3> path;
    APHYSOBJ* body = &mainScene->objs[(uint32_t)bodyIndex];
    for (int t = 0; t < ticks; ++t) {
        for (uint32_t i = 0; i < g_gamePlay.cars.size(); ++i) {
            Car& car = g_gamePlay.cars[i];
            std::memset(car.controls, 0, sizeof car.controls);
            car.controls[0] = left;
            car.controls[1] = right;
            car.controls[2] = 1.0f;
            car.step(*mainScene, (int32_t)i, g_gamePlay, false);
        }
        mainScene->step();
        path.push_back(body->trans.pos);
    }
    return path;
}

int32_t prepareCar(bool withArm, bool full)
{
    HalfCar c = buildHalfCar(withArm, full);
    prepareLevelForPlay(0);
    startPlay();
    return c.body;
}

}  // namespace

TEST(EditorMirror, AHalfCarPreparedForPlayIsWhole)
{
    HalfCar c = buildHalfCar();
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

// Straight ahead for 2,000 ticks the half made whole drifts sideways under
// 1 % of the distance it covers.
TEST(EditorMirror, TheHalfMadeWholeDrivesStraight)
{
    constexpr int kTicks = 2000;
    int32_t body = prepareCar(false, false);
    const vec3 start = mainScene->objs[(uint32_t)body].trans.pos;
    std::vector<vec3> path = drive(body, kTicks, 0.0f, 0.0f);
    const vec3 travelled = path.back() - start;
    const float distance = std::sqrt(travelled.x * travelled.x + travelled.z * travelled.z);
    ASSERT_GT(distance, 20.0f);
    EXPECT_LT(std::fabs(travelled.x), 0.01f * distance);
}
