#include "vehicle_test_util.h"

#include "core/buffer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A car with a flap on its roof, joined by a hinge (one axis) or a ball
// joint (two axes), with one motor per world joint.
struct MotorScene {
    std::unique_ptr<APHYSSCENE> w = newWorld();
    GamePlay game;
    Car* car;
    uint32_t joint;

    explicit MotorScene(bool hinge = true)
    {
        addGround(*w, 50.0f);
        car = &addCar(*w, game, CarSpec{});
        car->settings.idleMode = 0;
        APHYSOBJ* body = car->heavyBody ? car->heavyBody : &w->objs[1];
        APHYSOBJ* flap = w->addObject();
        flap->trans.pos = vec3(0, 1.2f, 0);
        AMESH m;
        m.makeBox(vec3(0.5f, 0.05f, 0.5f), Transform());
        flap->ameshes.push_back(m);
        flap->updateMass(*w, 0, false, true);
        flap->cari = 0;
        joint = w->joints.size();
        w->addJoint(body, flap, vec3(0, 1.2f, 0), vec3(1, 0, 0), vec3(1, 0, 0), vec3(1, 0, 0), vec3(1, 0, 0), -1.0f,
                    hinge ? -3.0f : 0.0f, nullptr);
        game.jointMotors.resize(w->joints.size());
        setupCars(*w, game);
    }
    JointMotor& motor() { return game.jointMotors[joint]; }
    void hold(int channel, int ticks)
    {
        for (int t = 0; t < ticks; ++t) {
            car->controls[channel] = 1.0f;
            car->driveMotors(*w, game);
            car->controls[channel] = 0.0f;
        }
    }
};

}  // namespace

TEST(JointMotors, CarGathersItsJoints)
{
    MotorScene s;
    ASSERT_EQ(s.car->joints.size(), 1u);
    EXPECT_EQ(s.car->joints[0], s.joint);
    // A broken joint, or one to a foreign object, is not the car's.
    s.w->joints[s.joint].flags |= APHYSJOINT::Removed;
    s.car->attachObjects(*s.w, 0);
    EXPECT_EQ(s.car->joints.size(), 0u);
    s.w->joints[s.joint].flags &= (uint16_t)~APHYSJOINT::Removed;
    s.w->objs[s.w->objs.size() - 1].cari = 5;
    s.car->attachObjects(*s.w, 0);
    EXPECT_EQ(s.car->joints.size(), 0u);
}

TEST(JointMotors, HeldKeyReachesTheBoundInTheTravelTime)
{
    struct Case {
        const char* name;
        float travel, ramp;
        int minTicks, maxTicks;
    };
    const Case cases[] = {
        {"no ramp, 0.5 s", 0.5f, 0.0f, 90, 91},
        {"no ramp, 1 s", 1.0f, 0.0f, 180, 181},
        {"ramped", 0.5f, 0.1f, 95, 115},
        {"no travel time", 0.0f, 0.0f, 1, 1},
    };
    for (const Case& c : cases) {
        MotorScene s;
        JointMotor& m = s.motor();
        m.channelA = 10;
        m.travelTimeA = c.travel;
        m.rampTimeA = c.ramp;
        m.valueA = 0.0f;
        int ticks = 0;
        while (m.valueA < 1.0f && ticks < 1000) {
            s.hold(11, 1);  // channel n + 1 moves the value up
            ++ticks;
            ASSERT_LE(m.valueA, 1.0f);
            ASSERT_TRUE(std::isfinite(m.valueA)) << c.name;
        }
        EXPECT_GE(ticks, c.minTicks) << c.name;
        EXPECT_LE(ticks, c.maxTicks) << c.name;
        EXPECT_EQ(m.speedA, 0.0f) << c.name;  // stopped at the bound
        // And down again with channel n, to 0 and not below.
        s.hold(10, 2000);
        EXPECT_EQ(m.valueA, 0.0f) << c.name;
    }
}

TEST(JointMotors, DriveWritesTheJointsRateAndTarget)
{
    MotorScene s;
    JointMotor& m = s.motor();
    m.channelA = 10;
    m.rampTimeA = 0.0f;
    m.valueA = 0.5f;
    s.hold(11, 1);
    const APHYSJOINT& J = s.w->joints[s.joint];
    float range = m.maxAngleA - m.minAngleA;
    // Hinge about x: rate = axis x change, target = axis x angle.
    EXPECT_NEAR(std::fabs(J.targetSpin.x), range / 90.0f, 1e-6f);
    EXPECT_NEAR(J.targetSpin.y, 0.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(J.restRotation[1].x), std::fabs(m.minAngleA + range * m.valueA), 1e-6f);
    // A motor without input channels is not driven by the car.
    MotorScene idle;
    idle.hold(11, 5);
    EXPECT_EQ(idle.motor().valueA, 0.5f);
    EXPECT_EQ(idle.w->joints[idle.joint].targetSpin, vec3());
}

TEST(JointMotors, TwoAxisJointMovesBothValues)
{
    MotorScene s(false);
    JointMotor& m = s.motor();
    m.channelA = 10;
    m.channelB = 12;
    m.rampTimeA = m.rampTimeB = 0.0f;
    for (int t = 0; t < 30; ++t) {
        s.car->controls[11] = 1.0f;  // A up
        s.car->controls[12] = 1.0f;  // B down
        s.car->driveMotors(*s.w, s.game);
    }
    EXPECT_NEAR(m.valueA, 0.5f + 30.0f / 90.0f, 1e-4f);
    EXPECT_NEAR(m.valueB, 0.5f - 30.0f / 90.0f, 1e-4f);
    const APHYSJOINT& J = s.w->joints[s.joint];
    EXPECT_TRUE(std::isfinite(J.restRotation[1].x) && std::isfinite(J.targetSpin.x));
    EXPECT_GT(J.restRotation[1].len(), 0.1f);
}

TEST(JointMotors, ChannelProgramStartsOncePerPress)
{
    MotorScene s;
    JointMotor& m = s.motor();
    JointProgram* held = m.programs.pushDefault();
    held->kind = JointProgram::OnChannel;
    held->startChannel = 5;
    held->steps.pushDefault()->time = 1.0f;
    // A second channel program on another channel, released all along: each
    // program keeps its own latch.
    JointProgram* other = m.programs.pushDefault();
    other->kind = JointProgram::OnChannel;
    other->startChannel = 7;
    other->steps.pushDefault()->time = 1.0f;

    s.hold(5, 1);
    EXPECT_EQ(m.runningProgram, 0);
    EXPECT_EQ(m.step, -1);
    m.step = 3;  // the program advances while the key stays down
    s.hold(5, 20);
    EXPECT_EQ(m.step, 3);
    // Released and pressed again: a fresh start.
    s.car->driveMotors(*s.w, s.game);
    s.hold(5, 1);
    EXPECT_EQ(m.step, -1);
}

TEST(JointMotors, StartProgram)
{
    JointMotor m;
    m.startProgram(0);  // no such program
    EXPECT_EQ(m.runningProgram, -1);
    JointProgram* empty = m.programs.pushDefault();
    (void)empty;
    m.startProgram(0);  // no steps: not started
    EXPECT_EQ(m.runningProgram, -1);
    JointProgram* preRolled = m.programs.pushDefault();
    preRolled->flags = JointProgram::PreRoll;
    preRolled->steps.pushDefault();
    m.ticksLeft = 7;
    m.startProgram(1);
    EXPECT_EQ(m.runningProgram, 1);
    EXPECT_EQ(m.step, -2);
    EXPECT_EQ(m.ticksLeft, 0u);
    // Defaults of a new motor.
    JointMotor d;
    EXPECT_EQ(d.channelA, -1);
    EXPECT_EQ(d.travelTimeA, 0.5f);
    EXPECT_EQ(d.axisA, vec3(0, 1, 0));
    EXPECT_EQ(d.axisB, vec3(1, 0, 0));
    EXPECT_FLOAT_EQ(d.maxAngleB, 0.7853982f);
    EXPECT_EQ(d.valueA, 0.5f);
    EXPECT_EQ(d.step, 0);
}

TEST(JointMotors, LevelNamingAJointWithoutAMotorIsNotDriven)
{
    MotorScene s;
    s.game.jointMotors.clear();
    s.car->controls[11] = 1.0f;
    s.car->driveMotors(*s.w, s.game);  // no motor list: nothing happens
    s.game.driveJoint(*s.w, 99, 1.0f, 1.0f);
    EXPECT_EQ(s.w->joints[s.joint].targetSpin, vec3());
}

// ---------------------------------------------------------------- recorded input

TEST(RecordedInput, FramesPlayByWorldTickAndAgainAfterARewind)
{
    MotorScene s;
    Car& car = *s.car;
    car.settings.prerecordInput = 1;
    for (int i = 0; i < 40; ++i) {
        InputFrame* f = car.inputFrames.pushDefault();
        f->channels[0] = 127;  // steer left
    }
    APHYSSNAPSHOT start;
    s.w->saveState(start);
    Buffer carState;
    writeCarRunStates(s.game.cars, carState);

    for (int t = 0; t < 40; ++t) {
        tickGame(*s.w, s.game);
        ASSERT_EQ(car.started, 1u) << t;
    }
    float steered = car.steering;
    EXPECT_GT(steered, 0.15f);
    tickGame(*s.w, s.game);  // tick 40: past the last frame
    EXPECT_EQ(car.started, 0u);
    for (float c : car.controls) EXPECT_EQ(c, 0.0f);
    EXPECT_LT(car.steering, steered);  // no input: the wheel returns

    // Rewound to the start, the frames play again.
    s.w->loadState(start);
    ASSERT_TRUE(readCarRunStates(s.game.cars, carState));
    ASSERT_EQ(s.w->tick, 0);
    EXPECT_EQ(car.steering, 0.0f);
    tickGame(*s.w, s.game);
    EXPECT_EQ(car.started, 1u);
    EXPECT_GT(car.steering, 0.0f);
}

// ---------------------------------------------------------------- records

TEST(CarRecord, SettingsDefaultsAndLayout)
{
    CarSettings st;
    uint32_t words[40];
    std::memcpy(words, &st, sizeof words);
    float f;
    std::memcpy(&f, &words[0], 4);
    EXPECT_EQ(f, 1.0f);  // engine type
    EXPECT_EQ(words[16], 1u);  // drivable by player
    EXPECT_EQ(words[17], 1u);  // idle mode
    EXPECT_EQ(words[26], 1u);  // reserved, 1
    EXPECT_EQ(words[28], 1u);  // stop at end of road
    EXPECT_EQ(words[36], 1u);  // stop behind other vehicle
    std::memcpy(&f, &words[38], 4);
    EXPECT_EQ(f, 14.0f);  // AI corner cutting
    std::memcpy(&f, &words[31], 4);
    EXPECT_EQ(f, 999.0f);  // speed limit
}

TEST(CarRecord, ResetCopyAndRunStateBlock)
{
    MotorScene s;
    Car& car = *s.car;
    EXPECT_EQ(car.roadId, -2);
    EXPECT_EQ(car.routedRoad, -1);
    EXPECT_EQ(car.idleVoiceId, -1);
    // Run-time block: throttle .. rearExtent, plain bytes.
    EXPECT_EQ(car.runStateSize(), 60u + sizeof(CarCamera) + 12u + 24u);
    car.throttle = 0.5f;
    car.followCamera.yaw = 1.25f;
    car.steerRate = 0.3f;
    car.route.pushDefault()->speed = 3.0f;
    car.inputFrames.pushDefault()->channels[3] = 9;
    Car copy;
    copy = car;
    EXPECT_EQ(copy.throttle, 0.5f);
    EXPECT_EQ(copy.followCamera.yaw, 1.25f);
    EXPECT_EQ(copy.steerRate, 0.3f);
    EXPECT_EQ(copy.route.size(), 1u);
    EXPECT_EQ(copy.inputFrames[0].channels[3], 9);
    EXPECT_EQ(copy.mainBody, car.mainBody);
    EXPECT_NE(copy.route.first, car.route.first);  // own storage
    // Reset zeroes the block up to the derived values and keeps them.
    car.reset();
    EXPECT_EQ(car.throttle, 0.0f);
    EXPECT_EQ(car.followCamera.yaw, 0.0f);
    EXPECT_EQ(car.steerRate, 0.3f);
    EXPECT_EQ(car.roadId, -2);
    EXPECT_EQ(car.route.size(), 0u);
    EXPECT_EQ(car.inputFrames.size(), 0u);
    EXPECT_EQ(car.objects.size(), 0u);
    EXPECT_EQ(car.mainBody, nullptr);
    // Blocks round-trip through a buffer; a mismatching list is refused.
    Buffer b;
    writeCarRunStates(s.game.cars, b);
    car.throttle = 0.75f;
    b.readPos = 0;
    arcvector<Car> two;
    two.resize(2);
    EXPECT_FALSE(readCarRunStates(two, b));
    EXPECT_EQ(b.readPos, 0u);
    EXPECT_TRUE(readCarRunStates(s.game.cars, b));
    EXPECT_EQ(car.throttle, 0.0f);
}

TEST(CarRecord, AttachObjectsDerivedValues)
{
    MotorScene s;
    Car& car = *s.car;
    EXPECT_EQ(car.objects.size(), 2u);  // body and flap
    EXPECT_EQ(car.wheels.size(), 4u);
    EXPECT_GT(car.heavyBody->mass, s.w->objs[s.w->objs.size() - 1].mass);
    EXPECT_FLOAT_EQ(car.wheelbase, 2.8f);
    EXPECT_NEAR(car.steerRate, 1.0f - std::pow(0.5f, 1.0f / (180.0f * 0.4f)), 1e-6f);
    car.settings.gasDecayTime = 0.0f;
    car.settings.aiCornerCutting = 0.0f;
    car.objects.clear();
    car.attachObjects(*s.w, 0);
    EXPECT_EQ(car.gasRate, 1.0f);
    EXPECT_EQ(car.settings.aiCornerCutting, 13.0f);
    // A car index that owns nothing: no objects, and its step is skipped.
    Car lone;
    lone.attachObjects(*s.w, 7);
    EXPECT_EQ(lone.objects.size(), 0u);
    lone.controls[2] = 1.0f;
    lone.step(*s.w, 7, s.game, false);
    EXPECT_EQ(lone.controls[2], 1.0f);
}

TEST(GameRecords, HelperPoseResetAndCopy)
{
    HelperPose p;
    EXPECT_EQ(p.next, kNoPose);
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(p.roadShape, vec3(1, 0, 0));
    EXPECT_EQ(p.roadRoughness, vec3(0.2f, 0.14f, 0.02f));
    p.type = 2;
    p.script.source.appendString("int a = 1;");
    p.script.compiled = 1;
    HelperPose q;
    q = p;
    EXPECT_EQ(q.type, 2);
    EXPECT_EQ(q.script.source.size(), p.script.source.size());
    EXPECT_EQ(q.script.compiled, 0);  // the copy compiles its own context
    p.reset();
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(p.script.source.size(), 0u);
    // The game's pose list copies its records.
    GamePlay game;
    game.helperPoses.push_back(q);
    EXPECT_EQ(game.helperPoses[0].script.source.size(), q.script.source.size());
    game.reset();
    EXPECT_EQ(game.helperPoses.size(), 0u);
}

TEST(GameRecords, LightsReadTheGamesCarList)
{
    MotorScene s;
    g_gamePlay.cars.clear();
    g_gamePlay.cars.push_back(*s.car);
    Car& car = g_gamePlay.cars[0];
    car.lights = 1;
    car.brake = 0.5f;
    EXPECT_EQ(lightMaterial(33, -1, 0), 34);
    EXPECT_EQ(lightMaterial(37, -1, 0), 38);
    EXPECT_EQ(lightMaterial(39, -1, 0), 39);
    car.reversing = 1;
    EXPECT_EQ(lightMaterial(39, -1, 0), 40);
    // Past the list, or a car without objects: lights off.
    EXPECT_EQ(lightMaterial(33, -1, 5), 33);
    car.objects.clear();
    EXPECT_EQ(lightMaterial(33, -1, 0), 33);
    g_gamePlay.reset();
}
