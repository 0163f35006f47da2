// Motion programs of the joint motors: step timing and easing, pre-roll,
// looping while a channel is held, auto-start, triggers, and a hinge that a
// program drives to its angle in the world.
#include "play_test_util.h"

#include "core/maths.h"

#include <cmath>
#include <memory>

namespace {

// A post and a flap on a vertical hinge, one motor for the joint.
struct HingeScene {
    std::unique_ptr<APHYSSCENE> w = newWorld();
    GamePlay game;
    APHYSOBJ* flap = nullptr;

    HingeScene()
    {
        APHYSOBJ* post = addBox(*w, vec3(0.0f, 1.0f, 0.0f), vec3(0.2f, 1.0f, 0.2f), 1, true);
        flap = addBox(*w, vec3(1.0f, 1.0f, 0.0f), vec3(0.8f, 0.6f, 0.05f));
        w->addJoint(post, flap, vec3(0.2f, 1.0f, 0.0f), vec3(0, 1, 0), vec3(0, 1, 0), vec3(0, 1, 0), vec3(0, 1, 0),
                    -1.0f, -3.0f, nullptr);
        w->settings.gravity = 0.0f;
        w->prepare(0);
        game.jointMotors.resize(w->joints.size());
        game.world = w.get();
    }
    JointMotor& motor() { return game.jointMotors[0]; }
    JointProgram& addProgram(uint32_t kind, std::initializer_list<float> times, std::initializer_list<float> targets)
    {
        JointProgram* p = motor().programs.pushDefault();
        p->kind = kind;
        auto t = targets.begin();
        for (float time : times) {
            JointProgramStep* s = p->steps.pushDefault();
            s->time = time;
            s->targetA = *t++;
        }
        return *p;
    }
};

}  // namespace

TEST(JointPrograms, StepTimesInTicksEasedAndExactAtTheEnd)
{
    HingeScene s;
    s.motor().valueA = 0.0f;
    s.addProgram(JointProgram::Never, {0.0f, 1.0f}, {0.25f, 1.0f});
    s.motor().startProgram(0);
    // A step of time 0 lasts one tick and reaches its target in it.
    s.game.runJointMotors();
    EXPECT_EQ(s.motor().valueA, 0.25f);
    EXPECT_EQ(s.motor().step, 0);
    // A step of one second lasts 180 ticks and follows 3t^2 - 2t^3.
    for (int t = 1; t <= 180; ++t) {
        s.game.runJointMotors();
        float f = (float)t / 180.0f;
        float eased = 3.0f * f * f - 2.0f * f * f * f;
        EXPECT_NEAR(s.motor().valueA, 0.25f + 0.75f * eased, 2e-5f) << t;
        EXPECT_EQ(s.motor().step, 1);
    }
    EXPECT_EQ(s.motor().valueA, 1.0f);
    EXPECT_EQ(s.motor().runningProgram, 0);
    s.game.runJointMotors();
    EXPECT_EQ(s.motor().runningProgram, -1) << "a program that does not loop stops after its last step";
    EXPECT_EQ(s.motor().valueA, 1.0f);
}

TEST(JointPrograms, LinearStepsMoveEvenly)
{
    HingeScene s;
    s.motor().valueA = 0.0f;
    s.addProgram(JointProgram::Never, {1.0f}, {0.9f}).linear = 1;
    s.motor().startProgram(0);
    for (int t = 1; t <= 90; ++t) s.game.runJointMotors();
    EXPECT_NEAR(s.motor().valueA, 0.45f, 1e-5f);
}

TEST(JointPrograms, PreRollStartsThreeHundredSixtyOneTicksIn)
{
    HingeScene s;
    s.motor().valueA = 0.0f;
    JointProgram& p = s.addProgram(JointProgram::Never, {1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.5f});
    p.flags = JointProgram::PreRoll;
    p.linear = 1;
    s.motor().startProgram(0);
    EXPECT_EQ(s.motor().step, -2);
    s.game.runJointMotors();
    // 361 ticks: two whole steps and one tick of the third.
    EXPECT_EQ(s.motor().step, 2);
    EXPECT_EQ(s.motor().ticksLeft, 179u);
    EXPECT_NEAR(s.motor().valueA, 0.5f / 180.0f, 1e-6f);

    // A pre-roll longer than the program stops inside it, at the last target.
    HingeScene t;
    JointProgram& q = t.addProgram(JointProgram::Never, {0.5f}, {0.8f});
    q.flags = JointProgram::PreRoll;
    t.motor().startProgram(0);
    t.game.runJointMotors();
    EXPECT_EQ(t.motor().runningProgram, -1);
    EXPECT_EQ(t.motor().valueA, 0.8f);
}

TEST(JointPrograms, ChannelLoopRunsWhileHeldAndStopsAtItsCycleEnd)
{
    HingeScene s;
    JointProgram& p = s.addProgram(JointProgram::OnChannel, {0.1f, 0.1f}, {1.0f, 0.0f});
    p.loop = 1;
    s.motor().startProgram(0);
    s.motor().channelHeld = 1;  // held on the motor's car
    // Three cycles of 36 ticks and the first tick of the fourth.
    for (int t = 0; t < 36 * 3 + 1; ++t) s.game.runJointMotors();
    EXPECT_EQ(s.motor().runningProgram, 0) << "still looping while held";
    s.motor().channelHeld = 0;
    for (int t = 0; t < 35; ++t) s.game.runJointMotors();
    EXPECT_EQ(s.motor().runningProgram, 0) << "the cycle runs to its end";
    EXPECT_EQ(s.motor().runningProgram, 0);
    s.game.runJointMotors();
    EXPECT_EQ(s.motor().runningProgram, -1);
}

TEST(JointPrograms, IdleMotorStartsTheLastSelfStartingProgram)
{
    HingeScene s;
    s.addProgram(JointProgram::WhenIdle, {0.5f}, {0.1f});
    s.addProgram(JointProgram::Never, {0.5f}, {0.2f});
    s.addProgram(JointProgram::WhenIdle, {0.5f}, {0.9f});
    s.addProgram(JointProgram::WhenIdle, {}, {});  // no steps: never starts
    float before = s.motor().valueA;
    s.game.runJointMotors();
    EXPECT_EQ(s.motor().runningProgram, 2);
    EXPECT_EQ(s.motor().valueA, before) << "it begins to step on the next tick";
    for (int t = 0; t < 90; ++t) s.game.runJointMotors();
    EXPECT_EQ(s.motor().valueA, 0.9f);
}

TEST(JointPrograms, TriggerStartsItsProgramsAndAutopilotCars)
{
    HingeScene s;
    s.addProgram(JointProgram::OnTrigger, {0.5f}, {0.1f}).triggerNumber = 7;
    s.addProgram(JointProgram::OnTrigger, {0.5f}, {0.2f}).triggerNumber = 8;
    s.game.cars.pushDefault();
    s.game.cars[0].settings.autopilot = 1;
    s.game.cars[0].settings.startTrigger = 8;
    s.game.fireTrigger(7);
    EXPECT_EQ(s.motor().runningProgram, 0);
    EXPECT_EQ(s.game.cars[0].started, 0u);
    s.game.fireTrigger(8);
    EXPECT_EQ(s.motor().runningProgram, 1);
    EXPECT_EQ(s.game.cars[0].started, 1u);
}

TEST(JointPrograms, NonFiniteProgramsNeverStart)
{
    const float bad[] = {INFINITY, -INFINITY, NAN};
    for (float v : bad) {
        for (int field = 0; field < 3; ++field) {
            HingeScene s;
            JointProgram& p = s.addProgram(JointProgram::WhenIdle, {0.5f, 0.5f}, {0.5f, 0.5f});
            JointProgramStep& st = p.steps[1];
            (field == 0 ? st.time : field == 1 ? st.targetA : st.targetB) = v;
            for (int t = 0; t < 200; ++t) s.game.runJointMotors();
            EXPECT_EQ(s.motor().runningProgram, -1) << field;
            EXPECT_TRUE(std::isfinite(s.motor().valueA));
            EXPECT_TRUE(std::isfinite(s.w->joints[0].driveTarget.x + s.w->joints[0].driveTarget.y));
        }
    }
}

TEST(JointPrograms, MotorsPastTheWorldsJointsDriveNothing)
{
    HingeScene s;
    s.game.jointMotors.resize(3);
    s.game.jointMotors[2].valueA = 0.0f;
    JointProgram* p = s.game.jointMotors[2].programs.pushDefault();
    p->kind = JointProgram::WhenIdle;
    JointProgramStep* st = p->steps.pushDefault();
    st->time = 0.1f;
    st->targetA = 1.0f;
    for (int t = 0; t < 10; ++t) s.game.runJointMotors();
    // Its program steps, but no joint past the world's one is touched.
    EXPECT_EQ(s.game.jointMotors[2].runningProgram, 0);
    EXPECT_EQ(s.w->joints.size(), 1u);
    s.game.driveJoint(*s.w, 2, 0.5f, 0.5f);
    s.game.driveJoint(*s.w, 5000, 0.5f, 0.5f);
}

TEST(JointPrograms, ProgramHandsTheHingeItsTargetAngle)
{
    HingeScene s;
    JointMotor& m = s.motor();
    m.minAngleA = -1.0f;
    m.maxAngleA = 1.0f;
    m.valueA = 0.0f;
    s.game.setupCars();
    EXPECT_EQ(m.valueA, 0.5f) << "set-up puts the motor at angle 0";
    s.addProgram(JointProgram::WhenIdle, {0.5f}, {0.75f});  // angle 0.5 rad
    float lastRate = 0.0f;
    for (int t = 0; t < 92; ++t) {
        s.game.runJointMotors();
        if (t == 45) lastRate = s.w->joints[0].targetSpin.len();
    }
    // The drive target is the hinge axis (vertical) times the target angle;
    // the drive rate is the change of angle per tick, largest mid-step.
    const APHYSJOINT& J = s.w->joints[0];
    EXPECT_NEAR(std::fabs(J.driveTarget.y), 0.5f, 1e-5f);
    EXPECT_NEAR(J.driveTarget.x, 0.0f, 1e-5f);
    EXPECT_NEAR(J.driveTarget.z, 0.0f, 1e-5f);
    EXPECT_NEAR(lastRate, 1.5f * 0.5f / 90.0f, 1e-3f);
    EXPECT_EQ(J.targetSpin.len(), 0.0f) << "a motor holding still drives no rate";
}
