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
            EXPECT_TRUE(std::isfinite(s.w->joints[0].restRotation[1].x + s.w->joints[0].restRotation[1].y));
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
    EXPECT_NEAR(std::fabs(J.restRotation[1].y), 0.5f, 1e-5f);
    EXPECT_NEAR(J.restRotation[1].x, 0.0f, 1e-5f);
    EXPECT_NEAR(J.restRotation[1].z, 0.0f, 1e-5f);
    EXPECT_NEAR(lastRate, 1.5f * 0.5f / 90.0f, 1e-3f);
    EXPECT_EQ(J.targetSpin.len(), 0.0f) << "a motor holding still drives no rate";
}

// ---------------------------------------------------------------- in the world

namespace {

// One play tick of the motors and the world.
void playTicks(APHYSSCENE& w, GamePlay& game, int ticks)
{
    for (int t = 0; t < ticks; ++t) {
        game.runJointMotors();
        w.step();
    }
}

// The orientation drive of a level's motor joint ("axis independent" spring
// mode) with gains a level would carry.
void driveOrientation(APHYSJOINT& j)
{
    j.driveKind = 1;
    j.driveVelocityGains = vec3(0.5f, 0.5f, 0.5f);
    j.driveAngleGains = vec3(0.05f, 0.05f, 0.05f);
}

// The axes of the fixed post turned by the rotation vector r (the engine's sense).
Transform turnedFrame(const vec3& r)
{
    Transform f;
    rotateByRotationVector(f.x, r);
    rotateByRotationVector(f.y, r);
    rotateByRotationVector(f.z, r);
    return f;
}

float frameError(const Transform& a, const Transform& b)
{
    return std::max((a.x - b.x).len(), std::max((a.y - b.y).len(), (a.z - b.z).len()));
}

// Prepares the world, gives the game one motor per joint, puts motor 0 at its
// angle 0 and adds a self-starting program of one step to the values a, b.
JointMotor& motorWithOneStep(APHYSSCENE& w, GamePlay& game, float minAngle, float maxAngle, float time, float a,
                             float b)
{
    w.prepare(0);
    game.world = &w;
    game.jointMotors.resize(w.joints.size());
    JointMotor& m = game.jointMotors[0];
    m.minAngleA = m.minAngleB = minAngle;
    m.maxAngleA = m.maxAngleB = maxAngle;
    game.setupCars();
    JointProgram* p = m.programs.pushDefault();
    p->kind = JointProgram::WhenIdle;
    JointProgramStep* st = p->steps.pushDefault();
    st->time = time;
    st->targetA = a;
    st->targetB = b;
    return m;
}

}  // namespace

// The drive is a spring and damper on the relative rotation with no load
// about the hinge axis (no gravity torque about a vertical axis), so it
// settles on the target; 2e-3 rad is far above the float noise of the solver
// and far below the 0.5 rad it travels.
TEST(JointPrograms, ProgramTurnsTheHingeToItsAngleInTheWorld)
{
    HingeScene s;
    s.w->settings.gravity = -9.81f;
    driveOrientation(s.w->joints[0]);
    s.w->prepare(0);
    JointMotor& m = s.motor();
    m.minAngleA = -1.0f;
    m.maxAngleA = 1.0f;
    s.game.setupCars();
    s.addProgram(JointProgram::WhenIdle, {1.0f}, {0.75f});  // angle 0.5 rad over one second
    playTicks(*s.w, s.game, 181);
    ASSERT_EQ(s.motor().valueA, 0.75f);
    playTicks(*s.w, s.game, 540);  // the program holds its last value
    const float want = 0.5f;
    Transform target = turnedFrame(vec3(0, want, 0));
    EXPECT_LT(frameError(s.flap->trans, target), 2e-3f);
    EXPECT_NEAR(std::acos(std::min(1.0f, s.flap->trans.x.x)), want, 2e-3f);
    // And it holds there.
    for (int t = 0; t < 360; ++t) {
        playTicks(*s.w, s.game, 1);
        ASSERT_LT(frameError(s.flap->trans, target), 2e-3f) << t;
    }
    // Back to angle 0 by a second program.
    s.motor().programs.resize(0);
    s.addProgram(JointProgram::WhenIdle, {0.5f}, {0.5f});
    playTicks(*s.w, s.game, 720);
    EXPECT_LT(frameError(s.flap->trans, Transform()), 2e-3f);
}

// Without a drive kind the joint takes only the spin motor's rate: the hinge
// is not held at its target angle.
TEST(JointPrograms, AJointWithoutADriveKindIsNotTurnedToItsTarget)
{
    HingeScene s;
    JointMotor& m = s.motor();
    m.minAngleA = -1.0f;
    m.maxAngleA = 1.0f;
    s.game.setupCars();
    s.addProgram(JointProgram::WhenIdle, {1.0f}, {0.75f});
    playTicks(*s.w, s.game, 540);
    EXPECT_GT(frameError(s.flap->trans, turnedFrame(vec3(0, 0.5f, 0))), 0.3f);
}

// A two-axis joint: the flap's frame reaches the identity turned about axis B
// by angle B and then about axis A by angle A, both fixed in the post. No
// gravity, so nothing loads the drive and it settles to the solver's noise.
TEST(JointPrograms, ProgramTurnsATwoAxisJointToItsOrientation)
{
    std::unique_ptr<APHYSSCENE> w = newWorld();
    w->settings.gravity = 0.0f;
    APHYSOBJ* post = addBox(*w, vec3(0.0f, 1.0f, 0.0f), vec3(0.2f, 1.0f, 0.2f), 1, true);
    APHYSOBJ* arm = addBox(*w, vec3(0.0f, 2.6f, 0.0f), vec3(0.1f, 0.5f, 0.1f));
    APHYSJOINT* j = w->addJoint(post, arm, vec3(0.0f, 2.05f, 0.0f), vec3(0, 1, 0), vec3(0, 1, 0), vec3(0, 1, 0),
                                vec3(0, 1, 0), -1.0f, 0.0f, nullptr);
    driveOrientation(*j);
    j->driveKind = 2;
    GamePlay game;
    // 0.6 rad about y (the motor's default axis A), -0.4 rad about x (axis B).
    JointMotor& m = motorWithOneStep(*w, game, -1.0f, 1.0f, 1.0f, 0.8f, 0.3f);
    ASSERT_EQ(m.axisA, vec3(0, 1, 0));
    ASSERT_EQ(m.axisB, vec3(1, 0, 0));
    playTicks(*w, game, 900);
    ASSERT_EQ(m.valueB, 0.3f);
    Transform want;
    for (vec3* a : {&want.x, &want.y, &want.z}) {
        rotateAboutAxis(*a, m.axisB, seriesCos(-0.4f), seriesSin(-0.4f));
        rotateAboutAxis(*a, m.axisA, seriesCos(0.6f), seriesSin(0.6f));
    }
    EXPECT_LT(frameError(arm->trans, want), 2e-3f);
    EXPECT_GT(frameError(want, Transform()), 0.5f);
}

// A slider's motor moves the carriage to the target position along the
// slider's axis; the position servo has no steady load without gravity.
TEST(JointPrograms, ProgramMovesTheSliderToItsPosition)
{
    std::unique_ptr<APHYSSCENE> w = newWorld();
    w->settings.gravity = 0.0f;
    APHYSOBJ* rail = addBox(*w, vec3(0.0f, 1.0f, 0.0f), vec3(1.0f, 0.1f, 0.1f), 1, true);
    APHYSOBJ* carriage = addBox(*w, vec3(0.0f, 1.3f, 0.0f), vec3(0.2f, 0.1f, 0.2f));
    APHYSJOINT* j = w->addJoint(rail, carriage, vec3(0.0f, 1.3f, 0.0f), vec3(0, 1, 0), vec3(0, 1, 0), vec3(1, 0, 0),
                                vec3(1, 0, 0), -1.0f, 0.0f, nullptr);
    j->flags |= APHYSJOINT::Slider;
    j->sliderMin = -1.0f;
    j->sliderMax = 1.0f;
    j->driveVelocityGains = vec3(0.05f, 0, 0);
    j->driveAngleGains = vec3(0.01f, 0, 0);
    GamePlay game;
    JointMotor& m = motorWithOneStep(*w, game, -0.5f, 1.0f, 0.5f, 0.8f, 0.5f);  // -0.5 + 1.5 x 0.8 = 0.7
    playTicks(*w, game, 900);
    ASSERT_EQ(m.valueA, 0.8f);
    EXPECT_NEAR(carriage->trans.pos.x, 0.7f, 2e-3f);
    EXPECT_NEAR(carriage->trans.pos.y, 1.3f, 2e-3f);
    EXPECT_NEAR(carriage->trans.pos.z, 0.0f, 2e-3f);
    EXPECT_LT(frameError(carriage->trans, Transform()), 2e-3f) << "the target position does not twist the slider";
}
