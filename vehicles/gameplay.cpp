#include "vehicles/gameplay.h"

#include "core/buffer.h"
#include "core/log.h"
#include "core/maths.h"
#include "core/profiler.h"
#include "physics/aphys.h"
#include "vehicles/rotation.h"

#include <cmath>
#include <cstdio>
#include <cstring>

int32_t g_currentPlayerSlot = 0;
int32_t g_localPlayerSlot = 0;

namespace {

// Lights of the car that owns an object part: a car index past the list or a
// car without objects has its lights off.
bool carLightsFromGamePlay(uint32_t cari, CarLightState& out)
{
    if (cari >= g_gamePlay.cars.size()) return false;
    const Car& car = g_gamePlay.cars[cari];
    if (car.objects.empty()) return false;
    out.lights = car.lights;
    out.brake = car.brake;
    out.reversing = car.reversing;
    return true;
}

}  // namespace

GamePlay g_gamePlay;

// ---------------------------------------------------------------- programs and motors

void JointProgram::assign(const JointProgram& other)
{
    if (&other == this) return;
    triggerNumber = other.triggerNumber;
    startChannel = other.startChannel;
    kind = other.kind;
    unused = other.unused;
    loop = other.loop;
    linear = other.linear;
    flags = other.flags;
    steps.assign(other.steps);
}

void JointMotor::assign(const JointMotor& other)
{
    if (&other == this) return;
    motionControl = other.motionControl;
    channelA = other.channelA;
    channelB = other.channelB;
    travelTimeA = other.travelTimeA;
    travelTimeB = other.travelTimeB;
    axisA = other.axisA;
    axisB = other.axisB;
    minAngleA = other.minAngleA;
    minAngleB = other.minAngleB;
    maxAngleA = other.maxAngleA;
    maxAngleB = other.maxAngleB;
    rampTimeA = other.rampTimeA;
    rampTimeB = other.rampTimeB;
    programs.assign(other.programs);
    std::memcpy(runStateBegin(), other.runStateBegin(), runStateSize());
}

namespace {

// A program whose step times or targets are not finite numbers (a broken
// level) would drive its joint to NaN: it never starts.
bool programIsFinite(const JointProgram& p)
{
    for (const JointProgramStep& st : p.steps)
        if (isInfOrNan(st.time) || isInfOrNan(st.targetA) || isInfOrNan(st.targetB)) return false;
    return true;
}

}  // namespace

void JointMotor::startProgram(int32_t index)
{
    if (index < 0 || (uint32_t)index >= programs.size()) return;
    const JointProgram& p = programs[(uint32_t)index];
    if (p.steps.empty() || !programIsFinite(p)) return;
    runningProgram = index;
    ticksLeft = 0;
    stepTicks = 0;
    step = (p.flags & JointProgram::PreRoll) ? -2 : -1;
}

void JointMotor::mirror()
{
    axisA.y = -axisA.y;
    axisA.z = -axisA.z;
    axisB.y = -axisB.y;
    axisB.z = -axisB.z;
    for (uint32_t j = 0; j < programs.size(); ++j) {
        JointProgram& p = programs[j];
        if (!(p.flags & JointProgram::DelayedLeftSide)) continue;
        const uint32_t n = p.steps.size();
        float total = 0.0f;
        for (uint32_t i = 0; i < n; ++i) total = total + p.steps[i].time;
        // The step at which half of the cycle has passed (the earlier of two
        // equally near); half the step count when the cycle has no length.
        uint32_t k = n / 2;
        if (total > 0.0f) {
            float best = 1e35f, before = 0.0f;
            for (uint32_t i = 0; i < n; ++i) {
                float miss = std::fabs(before / total - 0.5f);
                if (miss < best) {
                    best = miss;
                    k = i;
                }
                before = before + p.steps[i].time;
            }
        }
        if (k > 0 && k < n) {
            arcvector<JointProgramStep> turned;
            for (uint32_t i = 0; i < n; ++i) turned.push_back(p.steps[(i + k) % n]);
            p.steps.assign(turned);
        }
        for (uint32_t i = 0; i < n; ++i) {
            char label[96];
            snprintf(label, sizeof label, "programs[%u].steps[%u].time+0.", j, i);
            logFloat(label, (double)p.steps[i].time);
            snprintf(label, sizeof label, "programs[%u].steps[%u].time", j, i);
            logFloat(label, (double)p.steps[i].time);
        }
    }
}

// ---------------------------------------------------------------- game object

GamePlay::GamePlay()
{
    reset();
}

GamePlay::~GamePlay() {}

// The physics reads the lights of a vehicle part from the game's car list.
static const bool s_lightsPlugged = (g_carLightLookup = carLightsFromGamePlay, true);

void GamePlay::reset()
{
    smoothedTrack.clear();
    for (CameraTrackPoint& p : cameraTrack) std::memset((void*)&p, 0, sizeof p);
    cameraTrack.clear();
    trackEdited = 0;
    inputRecorded = 0;
    carTrail.clear();
    checkpointCount = 0;
    poseObjectCount = 0;
    endRequested = 0;
    jointMotors.clear();
    roadBuilderWord = 0;
    roadsChanged = 0;
    cars.clear();
    for (HelperPose& p : helperPoses) p.script.release();
    helperPoses.clear();
    smoothedRoads.clear();
    // The per-run block: every slot zeroed whole, no car.
    std::memset((void*)players, 0, sizeof players);
    for (PlayerSlot& s : players) s.carIndex = -1;
    random.seed(1234, 153);
    state = kStatePlaying;
    stateTick = 0;
    pcbCursor = 0;
    replayPosition = 0;
    brokenPoint = vec3();
    world = nullptr;
    playerCount = 1;
    checkpoints.clear();
}

namespace {

// A unit copy by the fast inverse square root; a zero vector stays zero.
vec3 unitOrZero(const vec3& v)
{
    float s = dot(v, v);
    if (s == 0.0f) return vec3();
    return v * fastInvSqrt(s);
}

// v turned about the unit axis a by `angle` (engine sense).
vec3 turned(vec3 v, const vec3& a, float angle)
{
    rotateAboutAxis(v, a, seriesCos(angle), seriesSin(angle));
    return v;
}

}  // namespace

void GamePlay::driveJoint(APHYSSCENE& w, uint32_t jointIndex, float valueA, float valueB)
{
    // A joint without a motor, or a motor past the world's joints, is not driven.
    if (jointIndex >= jointMotors.size() || jointIndex >= w.joints.size()) return;
    JointMotor& m = jointMotors[jointIndex];
    APHYSJOINT& J = w.joints[jointIndex];
    if (!J.objs[0] || !J.objs[1]) return;
    const Transform& R0 = J.objs[0]->trans;
    const Transform& R1 = J.objs[1]->trans;

    float rangeA = m.maxAngleA - m.minAngleA;
    float dA = (valueA - m.valueA) * rangeA;
    float angleA = m.minAngleA + rangeA * valueA;
    m.valueA = valueA;

    if (J.flags & (APHYSJOINT::Hinge | APHYSJOINT::Slider)) {
        vec3 axis;
        if (J.flags & APHYSJOINT::Slider) {
            axis = vec3(1.0f, 0.0f, 0.0f);
        } else {
            // The joint's own axis from both bodies, weighted crosswise so that
            // the lighter body's view counts less.
            axis = unitOrZero(R1.rotate(J.localAxis[1]) * J.objs[0]->invMass +
                              R0.rotate(J.localAxis[0]) * J.objs[1]->invMass);
        }
        vec3 rate = axis * dA;
        if (J.driveDamping != 0.0f) rate += axis * (-0.1f * dot(axis, J.relativeSpin));
        J.targetSpin = rate;
        J.restRotation[1] = axis * angleA;
    } else {
        float rangeB = m.maxAngleB - m.minAngleB;
        float dB = (valueB - m.valueB) * rangeB;
        float angleB = m.minAngleB + rangeB * valueB;
        m.valueB = valueB;
        // Identity turned about axis B by angle B, then about axis A by angle A
        // (both axes fixed in body 0's frame).
        Transform target;
        target.x = turned(turned(vec3(1, 0, 0), m.axisB, angleB), m.axisA, angleA);
        target.y = turned(turned(vec3(0, 1, 0), m.axisB, angleB), m.axisA, angleA);
        target.z = turned(turned(vec3(0, 0, 1), m.axisB, angleB), m.axisA, angleA);
        vec3 r = rotationBetween(Transform(), target);
        J.restRotation[1] = R0.rotate(r);
        vec3 worldA = R0.rotate(m.axisA);
        vec3 rate = R0.rotate(m.axisB) * dB;
        rotateByRotationVector(rate, worldA * angleA);
        rate += worldA * dA;
        if (J.driveDamping != 0.0f) rate -= J.relativeSpin * 0.1f;
        J.targetSpin = rate;
    }

    if (dA != 0.0f) {
        J.objs[0]->restCounter = 0;
        J.objs[1]->restCounter = 0;
    }
}

void GamePlay::runJointMotors()
{
    TraceScope scope("gameplay.cpp", 0, "runJointMotors");
    if (!world) return;
    for (uint32_t i = 0; i < jointMotors.size(); ++i) {
        JointMotor& m = jointMotors[i];
        if (m.runningProgram < 0 || (uint32_t)m.runningProgram >= m.programs.size()) {
            m.runningProgram = -1;
            if (m.channelA == -1 && m.channelB == -1) driveJoint(*world, i, m.valueA, m.valueB);
            // The last program that starts by itself wins; it steps from the next tick.
            for (uint32_t j = 0; j < m.programs.size(); ++j)
                if (m.programs[j].kind == JointProgram::WhenIdle) m.startProgram((int32_t)j);
            continue;
        }
        // Value B moves only on joints with two axes; motors past the world's
        // joints step their program but drive nothing.
        bool twoAxes = true;
        if (i < world->joints.size()) twoAxes = (world->joints[i].flags & (APHYSJOINT::Hinge | APHYSJOINT::Slider)) == 0;
        int32_t iterations = m.step == -2 ? 361 : 1;
        float a = m.valueA, b = m.valueB;
        for (int32_t it = 0; it < iterations; ++it) {
            const JointProgram& p = m.programs[(uint32_t)m.runningProgram];
            if (m.ticksLeft == 0) {
                m.step = m.step == -2 ? 0 : m.step + 1;
                if ((uint32_t)m.step >= p.steps.size()) {
                    bool held = m.runningProgram < kLatchedProgramCount && (m.channelHeld >> m.runningProgram) & 1u;
                    if (!p.loop || (p.kind == JointProgram::OnChannel && !held)) {
                        m.runningProgram = -1;
                        break;
                    }
                    m.step = 0;
                }
                int32_t d = truncToInt32((double)(p.steps[(uint32_t)m.step].time * 180.0f));
                m.stepTicks = d > 1 ? (uint32_t)d : 1u;
                m.ticksLeft = m.stepTicks;
            }
            const JointProgramStep& st = p.steps[(uint32_t)m.step];
            uint32_t L = m.ticksLeft;
            m.ticksLeft = L - 1;
            if (L == 1) {
                // The last tick of a step lands on its targets exactly.
                a = st.targetA;
                if (twoAxes) b = st.targetB;
                continue;
            }
            float n = (float)m.stepTicks;
            float t1 = (float)L / n, t0 = (float)(L - 1) / n;
            if (!p.linear) {
                t1 = t1 * t1 * (3.0f - 2.0f * t1);
                t0 = t0 * t0 * (3.0f - 2.0f * t0);
            }
            a = a + (st.targetA - a) * (t1 - t0) * n / (n * t1);
            if (twoAxes) b = b + (st.targetB - b) * (t1 - t0) * n / (n * t1);
        }
        // Programs are checked finite when they start, so the values stay finite.
        driveJoint(*world, i, a, b);
    }
}

void GamePlay::writeMotorStates(Buffer& out) const
{
    out.writeU32(jointMotors.size());
    for (const JointMotor& m : jointMotors) out.appendBytes(m.runStateBegin(), (uint32_t)m.runStateSize());
}

bool GamePlay::readMotorStates(Buffer& in)
{
    uint32_t start = in.readPos;
    uint32_t n = in.readU32();
    size_t each = JointMotor().runStateSize();
    if (n != jointMotors.size() || (size_t)in.size() - in.readPos < each * n) {
        in.readPos = start;
        return false;
    }
    for (JointMotor& m : jointMotors) in.readBytes(m.runStateBegin(), (uint32_t)each);
    return true;
}
