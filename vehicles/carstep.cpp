/*
 * Runs one simulation step of a car, turning its controls into wheel angles, wheel torques and
 * joint targets. The controls array carries the input through the whole step: the autopilot may
 * fill it, a recorded frame replaces it, then steeringGeometry, drivetrain and driveMotors read it
 * in that order, and it is zeroed at the end. Input therefore has to be written again before each
 * step. Steering angle, joint speeds and the held bits of joint programs persist between steps.
 */
#include "core/maths.h"
#include "physics/aphys.h"
#include "vehicles/car.h"
#include "vehicles/gameplay.h"
#include "vehicles/vehmath.h"

#include <cstring>

namespace {

using veh::absf;
using veh::clampf;

constexpr float kPi = 3.14159265f;

}  // namespace

void Car::step(APHYSSCENE& world, int32_t carIndex, GamePlay& game, bool frame)
{
    // Leaves before anything is touched, so controls also stay uncleared for such a car.
    if (objects.empty() || !heavyBody || !mainBody) return;
    if (wheels.empty()) followCamera.wheeled = 0;

    if (settings.autopilot) autopilot(world, carIndex, game);

    if (settings.prerecordInput) {
        int32_t t = world.tick;
        // The sign is tested before the cast; a tick before or after the recording gives zero
        // controls and clears started.
        if (t < 0 || (uint32_t)t >= inputFrames.size()) {
            started = 0;
            std::memset(controls, 0, sizeof controls);
        } else {
            const InputFrame& f = inputFrames[(uint32_t)t];
            // The factor is 1/127, so a recorded 127 becomes 1. Whatever the autopilot wrote is
            // overwritten.
            for (int i = 0; i < kChannelCount; ++i) controls[i] = (float)f.channels[i] * 0.007874016f;
            started = 1;
        }
    }

    steeringGeometry(world);
    drivetrain(world, game, frame);
    driveMotors(world, game);

    // Must come last: driveMotors still reads controls, including the controls[3] that drivetrain
    // may set.
    std::memset(controls, 0, sizeof controls);
}

void Car::steeringGeometry(APHYSSCENE& world)
{
    float s = controls[0] - controls[1];
    if (s != 0.0f) heavyBody->restCounter = 0;

    const vec3& v = heavyBody->velocity;
    float side = dot(v, heavyBody->trans.x);
    float fwd = dot(v, heavyBody->trans.z);
    float vv = dot(v, v);
    float speed = vv * fastInvSqrt(vv);

    float g = world.settings.gravity;
    // The range the tyres can hold at this speed: a level without gravity
    // gives the full range.
    float reach = g < 0.0f ? -0.5f * speed * speed / g : 0.0f;
    // Without a steered axle (wheelbase 0) there is no range, also at rest.
    float maxAngle = wheelbase != 0.0f ? 0.9f * seriesAtan2(wheelbase, reach) : 0.0f;
    // A slide widens the range by its slip angle, with less weight when side and steering share a
    // sign.
    if (side != 0.0f && fwd != 0.0f)
        maxAngle += seriesAtan2(absf(1.5f * side), absf(fwd)) * (side * steering >= 0.0f ? 0.7f : 1.0f);
    // At rest reach is 0 and the range comes to 0.9 * 90 degrees, about 1.41, so this cap decides.
    if (maxAngle > 0.71f) maxAngle = 0.71f;

    // Without a steered axle there is no range to scale the autopilot's angle into.
    float target = s;
    // controls[6] is an angle; dividing by maxAngle makes it a share of the range, which is
    // multiplied back below.
    if (maxAngle != 0.0f) target = s + controls[6] / maxAngle;
    target = clampf(target, -1.0f, 1.0f);

    float rate = steerRate;
    if (steering * maxAngle * target < 0.0f) rate *= 1.7f;
    if (fwd < -0.02f) rate *= 0.8f;
    // Closes a fixed share of the remaining gap each step; controls[4] scales that share from 0.5
    // at -1 to 1.5 at 1.
    steering += (controls[4] * 0.5f + 1.0f) * rate * (maxAngle * target - steering);

    float L = wheelbase;
    float a = steering;
    for (APHYSOBJ* w : wheels) {
        AWHEELSUSPENSION* susp = w->wheelLink;
        float o = susp->steeringAxleDist;
        if (o == 0.0f) continue;
        float x = susp->mount.x;
        float angle;
        // Each wheel is aimed at one common turning centre. With L = o = 2.5 and a = 0.3 the
        // radius is 8.08, so a mount at x = 0.8 gets 0.274 and one at -0.8 gets 0.331. A negative
        // o steers the other way.
        if (absf(a) >= 0.001f) {
            if (o > 0.0f)
                angle = seriesAtan2(o, L / (seriesSin(a) / seriesCos(a)) + x);
            else
                angle = seriesAtan2(-o, L / (seriesSin(-a) / seriesCos(-a)) - x);
            // For a = -0.3 and x = 0, with o equal to L, the arctangent gives 2.84; taking off pi
            // brings it back to -0.3.
            if (angle > kPi / 2.0f) angle -= kPi;
        } else {
            // Near zero the radius L / tan(a) grows without bound, so the small-angle form is
            // used.
            angle = o * a / L;
        }
        susp->steeringAngle = angle;
    }
}

void Car::driveMotors(APHYSSCENE& world, GamePlay& game)
{
    for (uint32_t idx = 0; idx < joints.size(); ++idx) {
        uint32_t j = joints[idx];
        // A level may name a joint that has no motor: it is not driven.
        if (j >= game.jointMotors.size() || j >= world.joints.size()) continue;
        JointMotor& m = game.jointMotors[j];

        // A running program owns the joint, so its channels are ignored until runningProgram is
        // negative again.
        if ((m.channelA >= 0 || m.channelB >= 0) && m.runningProgram < 0) {
            const APHYSJOINT& joint = world.joints[j];
            int axes = (joint.flags & (APHYSJOINT::Hinge | APHYSJOINT::Slider)) ? 1 : 2;
            float out[2] = {0.0f, 0.0f};
            for (int k = 0; k < axes; ++k) {
                int32_t c = k == 0 ? m.channelA : m.channelB;
                float travel = k == 0 ? m.travelTimeA : m.travelTimeB;
                float ramp = k == 0 ? m.rampTimeA : m.rampTimeB;
                float& speed = k == 0 ? m.speedA : m.speedB;
                float& position = k == 0 ? m.valueA : m.valueB;
                float input = 0.0f;
                // The channels work as a pair, c lowering and c + 1 raising the value; both must
                // lie inside the array.
                if (c >= 0 && c + 1 < kChannelCount) input = controls[c + 1] - controls[c];
                float p;
                if (!(travel > 0.0f)) {
                    // No travel time: the value goes to its bound at once.
                    speed = 0.0f;
                    p = input > 0.0f ? 1.0f : (input < 0.0f ? 0.0f : position);
                } else {
                    float v = input * (1.0f / kStepsPerSecond) / travel;
                    if (ramp > 0.0f) {
                        // The limit is the full speed per step divided by the number of steps in
                        // ramp, so reaching full speed from rest takes ramp seconds.
                        float limit = (1.0f / kStepsPerSecond) / ramp * (1.0f / kStepsPerSecond) / travel;
                        v = speed + clampf(v - speed, -limit, limit);
                    }
                    speed = v;
                    p = v + position;
                    // Zeroing speed at a bound lets the opposite input start from rest instead of
                    // first unwinding it.
                    if (p > 1.0f) {
                        p = 1.0f;
                        speed = 0.0f;
                    } else if (p < 0.0f) {
                        p = 0.0f;
                        speed = 0.0f;
                    }
                }
                out[k] = p;
            }
            game.driveJoint(world, j, out[0], out[1]);
        }

        for (uint32_t pi = 0; pi < m.programs.size() && pi < (uint32_t)kLatchedProgramCount; ++pi) {
            const JointProgram& p = m.programs[pi];
            if (p.kind != JointProgram::OnChannel) continue;
            float value = p.startChannel < (uint32_t)kChannelCount ? controls[p.startChannel] : 0.0f;
            bool pressed = value > 0.5f;
            uint32_t bit = 1u << pi;
            // Starts only on the step where the channel rises past 0.5; the bit in channelHeld
            // blocks restarts until it is released.
            if (pressed && !(m.channelHeld & bit)) m.startProgram((int32_t)pi);
            if (pressed)
                m.channelHeld |= bit;
            else
                m.channelHeld &= ~bit;
        }
    }
}
