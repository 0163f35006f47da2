#include "vehicles/gameplay.h"

#include "core/buffer.h"
#include "core/log.h"
#include "core/maths.h"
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

void JointMotor::startProgram(int32_t index)
{
    if (index < 0 || (uint32_t)index >= programs.size()) return;
    const JointProgram& p = programs[(uint32_t)index];
    if (p.steps.empty()) return;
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

GamePlay::GamePlay() { reset(); }

GamePlay::~GamePlay() {}

// The physics reads the lights of a vehicle part from the game's car list.
static const bool s_lightsPlugged = (g_carLightLookup = carLightsFromGamePlay, true);

void GamePlay::reset()
{
    for (HelperPose& p : helperPoses) p.script.release();
    helperPoses.clear();
    cars.clear();
    jointMotors.clear();
    roadsChanged = 0;
    for (CameraTrackPoint& p : cameraTrack) std::memset((void*)&p, 0, sizeof p);
    cameraTrack.clear();
    checkpointCount = 0;
    checkpoints.clear();
    roadBuilderWord = 0;
    world = nullptr;
    playerCount = 0;
    for (PlayerSlot& s : playerSlots) {
        s.carIndex = -1;
        std::memset(s.recorded, 0, sizeof s.recorded);
        std::memset(s.live, 0, sizeof s.live);
    }
    gameState = 0;
    gameStateTick = 0;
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
        J.driveTarget = axis * angleA;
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
        J.driveTarget = R0.rotate(r);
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
