/*
 * Turns the pedals into drive and brake torque for each wheel, choosing direction and gear on the
 * way, and keeps the engine and skid sounds in step. Pedals are first smoothed into throttle and
 * brake; the driven wheels are then averaged into an engine speed n, which selects the gear and
 * the torque curve, and the resulting torque is shared out again over the wheels. Traction control
 * feeds back through tractionLimit, which caps the throttle of the next step. The sound part
 * reuses n and thr, so it has to stay behind the torque part, and it runs only when frame is set.
 */
#include "core/maths.h"
#include "physics/aphys.h"
#include "vehicles/car.h"
#include "vehicles/gameplay.h"
#include "vehicles/soundeffects.h"
#include "vehicles/vehmath.h"

#include <cstdio>

namespace {

using veh::absf;
using veh::clampf;
using veh::maxf;
using veh::minf;

// The speeds are compared with n, and pitchBase is the n at which a voice plays at its own rate.
// limiterRelease lies below revLimit in every row, so the limiter does not flicker at one
// threshold.
struct EngineConstants {
    float upshift;         // U
    float forcedUpshift;   // R
    float revLimit;        // K
    float limiterRelease;  // D
    float pitchBase;       // E
    float idleVolume;      // F
    float accelVolume;     // G
};

constexpr EngineConstants kDiesel{3750.0f, 4700.0f, 4500.0f, 4000.0f, 3700.0f, 0.35f, 0.4f};
constexpr EngineConstants kPetrol{6500.0f, 8500.0f, 8000.0f, 7000.0f, 5500.0f, 0.25f, 0.4f};
constexpr EngineConstants kElectric{6500.0f, 8500.0f, 8000.0f, 7000.0f, 0.5f, 0.0f, 0.3f};

const EngineConstants& engineConstants(int32_t type)
{
    if (type == 0) return kDiesel;
    if (type == 2) return kElectric;
    // Negative types and those above 2 end up here as well.
    return kPetrol;
}

// The engine voices of a type: idle 1 + 2 (t mod 3), accelerate one above.
// A negative type takes the petrol engine's voices.
int32_t idleVoiceOf(int32_t type)
{
    if (type < 0) type = 1;
    return 1 + 2 * (type % 3);
}

constexpr SoundId kSkidVoice = 0;

// Starts sound `id` looping at its own rate. A sound that did not load, or has
// no free copy, gives -1, so that the next frame tries again.
int32_t startLoop(SoundId id, float volume)
{
    const int32_t playId = playVoice(g_soundVoices[id], 0, volume, 1);
    return playId > 0 ? playId : -1;
}

// The pitch (a factor on the sound's own rate) and volume of one play. Id -1
// would address copy 0 of the sound, which may be another play: left alone.
void tuneLoop(SoundId id, int32_t playId, float factor, float volume)
{
    if (playId == -1) return;
    setVoiceFrequency(g_soundVoices[id], playId, factor);
    setVoiceVolume(g_soundVoices[id], playId, volume);
}

// Stopped under its own id only: -1 would stop every copy of the sound.
void stopLoop(SoundId id, int32_t playId)
{
    if (playId != -1) stopVoice(g_soundVoices[id], playId);
}

}  // namespace

void Car::drivetrain(APHYSSCENE& world, GamePlay& game, bool frame)
{
    const float g = world.settings.gravity;
    const int32_t type = truncToInt32(settings.engineType);
    const EngineConstants& K = engineConstants(type);

    // Written into the settings themselves: with one gear and a ratio of 1, the shifting code
    // below has nothing to shift.
    if (type == 2) {
        settings.gearCount = 1.0f;
        settings.gearRatioDiff = 1.0f;
        settings.firstGearRatio = 1.0f;
        settings.reversingGearRatio = 1.0f;
    }

    float pedal = controls[2] - controls[3];
    float fwd = dot(heavyBody->velocity, heavyBody->trans.z);
    reverseTicks += 1;
    // The counter runs only while the driver asks for, or the car rolls in,
    // the direction opposite to the gearbox's.
    if (2.0f * (pedal * (1.0f / 216.0f) + fwd) * ((float)reversing - 0.5f) < kKmhToTick) reverseTicks = 0;
    // In forward gear the test above has the factor -1, so the count survives only while pedal /
    // 216 + fwd is at most -kKmhToTick; in reverse the signs swap.
    if ((float)reverseTicks > settings.reversingDelayTime * kStepsPerSecond) {
        reversing ^= 1u;
        reverseTicks = 0;
    }
    // In forward gear controls[3] is the brake, so this brakes fully unless the car rolls
    // backwards.
    if (controls[4] < 0.0f) {
        controls[3] = 1.0f;
        pedal = 1.0f;
        reversing = 0;
    }

    brakeTarget = 0.0f;
    // The two pedals swap roles with the gearbox: forward uses controls[2] as gas and controls[3]
    // as brake, reverse the other way round.
    if (!reversing) {
        throttle += (controls[2] - throttle) * gasRate;
        // 1e-5 hardly brakes but is not 0, so the exact test below does not clear reverseTicks
        // while the car rolls against its gear.
        brakeTarget = fwd < 0.0f ? 1e-5f : controls[3];
    } else {
        throttle += (controls[3] - throttle) * gasRate;
        brakeTarget = fwd > 0.0f ? 1e-5f : controls[2];
    }
    if (brakeTarget == 0.0f) reverseTicks = 0;
    // Pressing the pedal of the direction the car already travels in releases the brake.
    if (fwd * pedal > 2.0f * kKmhToTick && controls[4] >= 0.0f) brakeTarget = 0.0f;
    if (game.state != 0 && !settings.autopilot && world.tick - game.stateTick > 180) {
        brakeTarget = 1.0f;
        throttle = 0.0f;
    }

    float oldBrake = brake;
    brake += (brakeTarget - brake) * brakeRate;
    reverseTicks += 1;
    if (absf(brake - oldBrake) > 0.01f || controls[4] != lastHandbrake || throttle > 0.01f) heavyBody->restCounter = 0;
    lastHandbrake = controls[4];

    // A ratio of 0 means no gear has been chosen yet.
    if (gearRatio == 0.0f) {
        gearRatio = settings.firstGearRatio;
        gear = 0;
    }

    // Driven wheels.
    float W = 0.0f, S = 0.0f, Rw = 0.0f, V = 0.0f;
    for (APHYSOBJ* w : wheels) {
        const AWHEELSUSPENSION& s = *w->wheelLink;
        float share = s.actuationAmount;
        if (share == 0.0f) continue;
        float spin = dot(w->angularVelocity, w->trans.x);
        float r = s.tyreRadius;
        W += share;
        // Rolling forward is a negative spin about the wheel's x axis, hence the minus here, in
        // the torque factor and in the debug line.
        S += -spin * share;
        Rw += r * share;
        V += r * spin * share;
    }

    // The negative ratio in reverse keeps engineSpin positive for wheels turning backwards and
    // flips the sign of the torque.
    float ratio = reversing ? -settings.reversingGearRatio : gearRatio;
    float wheelSpeed = 0.0f, engineSpin = 0.0f, groundSpin = 0.0f;
    if (W != 0.0f) {
        wheelSpeed = V / W;
        if (wheelSpeed * pedal < -4.0f * kKmhToTick) reverseTicks = 0;
        engineSpin = (S / W) / ratio;
        float vv = dot(heavyBody->velocity, heavyBody->velocity);
        // Engine speed as the body's own speed would give it; comparing it with engineSpin shows
        // wheel slip.
        groundSpin = (vv * fastInvSqrt(vv) / (Rw / W)) / ratio;
        engineSlip = engineSpin / (groundSpin + 1e-20f);
    } else {
        // No driven wheels: nothing turns the engine.
        engineSlip = 0.0f;
    }

    float n = engineSpin * 10800.0f;
    // Idle floor of 1000, rising to 1600 at full throttle; an electric engine may stand still.
    if (type != 2) n = maxf(n, throttle * 600.0f + 1000.0f);

    float thr = 0.0f;
    float T = 0.0f;
    float c = 0.0f;
    if (W != 0.0f) {
        if (!reversing) {
            // The factor 0.9 keeps gears from hunting: with upshift 6500 and gearRatioDiff 1.3,
            // shifting up drops n from 6500 to 5000, and shifting down waits for 4500.
            if (n < K.upshift * 0.9f / settings.gearRatioDiff && gear > 0) {
                gear -= 1;
                gearRatio /= settings.gearRatioDiff;
            }
            // Ground speed decides, so spinning wheels alone do not shift up until n passes
            // forcedUpshift.
            if ((groundSpin * 10800.0f > K.upshift || n > K.forcedUpshift) && (float)gear < settings.gearCount - 1.0f) {
                gear += 1;
                gearRatio *= settings.gearRatioDiff;
            }
        } else {
            gearRatio = settings.firstGearRatio;
            gear = 0;
        }

        c = maxf(0.0f, 1.0f - seriesExp(-0.00093333336f * n));
        if (type == 0) {
            // The curve is cut at 1 around its peak and ends at 0 from 4500 on; at n = 2250, f is
            // 0.5 and c is 0.984.
            float f = minf(n / 4500.0f, 1.0f);
            c = minf((1.0f - f * f * f) * f * 2.25f, 1.0f);
        } else if (type == 2) {
            // f is the share of top speed, so c falls from 1 at rest through 0.875 at half speed
            // to 0. The tiny constant avoids dividing by zero when maxSpeed is 0.
            float f = clampf(wheelSpeed / (-1.54321e-33f - settings.maxSpeed * kKmhToTick) * ratio, 0.0f, 1.0f);
            c = 1.0f - f * f * f;
        } else if (type > 2) {
            c = 0.0f;
        }

        // Above revLimit the cut is renewed every step; below it the count runs down, or ends at
        // once when n is no longer above limiterRelease.
        if (n > K.revLimit) revLimitTicks = 25;
        if (revLimitTicks != 0) {
            c = 0.0f;
            revLimitTicks = n > K.limiterRelease ? revLimitTicks - 1 : 0;
        }

        float power = reversing ? settings.reverseEnginePower : settings.enginePower;
        // Engine drag sets in just above idle, from 0 at 1000 to its full 0.1 at 1040.
        float drag = type == 2 ? 0.0f : clampf((n - 1000.0f) * 0.025f, 0.0f, 1.0f) * 0.1f;
        thr = minf(throttle, tractionLimit) * c;
        // The two divisions amount to 1 / (firstGearRatio + |ratio|) with the sign of ratio.
        T = (thr - drag) * power * -0.0005f / ratio / (settings.firstGearRatio / absf(ratio) + 1.0f);
    }

    float P = 0.0f;
    float tcs = 0.0f;
    bool tcsActive = false;
    for (APHYSOBJ* w : wheels) {
        AWHEELSUSPENSION& s = *w->wheelLink;
        float r = s.tyreRadius;
        // Gravity is negative when it pulls down, so the minus makes the torque positive; without
        // gravity there is no brake torque here.
        s.brakeTorque = -((maxf(controls[4], 0.0f) * s.handBrakeForce + s.brakeForce * brake) * r * g);
        float share = s.actuationAmount;
        if (share == 0.0f) continue;
        float spin = dot(w->angularVelocity, w->trans.x);
        float drive = share * T / W;
        P += maxf(drive * spin, 0.0f);
        float invInertia = w->localInvInertia.x.x;  // about the axle, the wheel's x axis
        float inertia = invInertia != 0.0f ? 1.0f / invInertia : 0.0f;
        // Pulls each driven wheel towards the average wheel speed. A zero inverse inertia leaves
        // this term out instead of dividing by zero.
        drive += (wheelSpeed / r - spin) * inertia * settings.differentialVisco;
        if (absf(fwd) > 2.0f * kKmhToTick && wheelSpeed * fwd < 0.0f && (settings.tractionControl & 1u)) {
            vec3 u = w->velocity;
            removeAxisComponent(u, heavyBody->trans.y);
            // e measures how far the tyre's surface outruns the wheel's travel, after a 3% and 0.5
            // km/h allowance, and reaches 1 at an excess of 1/324. At 1 the added brake torque
            // equals the drive.
            float e = clampf((absf(spin) * r * 0.97f - u.len() - 0.5f * kKmhToTick) * 324.0f, 0.0f, 1.0f);
            // The driven wheel that slips least sets tcs, so one gripping wheel is enough to lift
            // the limit.
            tcs = maxf(tcs, 1.0f - e);
            s.brakeTorque += e * absf(drive);
            if (e > 0.0f && T != 0.0f) tcsActive = true;
        } else {
            tcs = 1.0f;
        }
        s.driveTorque = drive;
    }

    if (W != 0.0f) {
        // Full grip restores the limit at once, while slipping moves it only 5% of the way per
        // step.
        if (tcs == 1.0f)
            tractionLimit = 1.0f;
        else
            tractionLimit += (tcs * throttle * 1.1f - tractionLimit) * 0.05f;
        world.engineEnergy += truncToUint64((double)P * 65536.0);

        if (physicsDebugTextWanted()) {
            char line[96];
            int shownGear = reversing ? -1 : gear + 1;
            std::snprintf(line, sizeof line, "%3dkm/h  %2d  %4d %s %3.2f\n", truncToInt32(wheelSpeed * -648.0f),
                          shownGear, truncToInt32(n), tcsActive ? "TCS" : "   ", (double)c);
            physicsDebugText(line);
        }
    }

    if (!frame) return;

    // Engine and skid voices, for the car of the shown player slot only.
    bool shown = g_currentPlayerSlot >= 0 && g_currentPlayerSlot < kPlayerSlotCount && game.players[g_currentPlayerSlot].carIndex >= 0 &&
                 (uint32_t)game.players[g_currentPlayerSlot].carIndex < game.cars.size() &&
                 &game.cars[(uint32_t)game.players[g_currentPlayerSlot].carIndex] == this;
    float pitchBase = K.pitchBase;
    // An electric engine's pitch follows its share of top speed: the factor is 2 at maxSpeed, and
    // at standstill n is 0, which stops both voices below.
    if (type == 2) {
        n = absf(wheelSpeed / (settings.maxSpeed * kKmhToTick + 1.54321e-33f));
        pitchBase = 0.5f;
    }
    int32_t idleVoice = idleVoiceOf(type);
    int32_t accelVoice = idleVoice + 1;
    if (n == 0.0f || !shown) {
        stopLoop(idleVoice, idleVoiceId);
        stopLoop(accelVoice, accelVoiceId);
        idleVoiceId = -1;
        accelVoiceId = -1;
    } else {
        // Each voice on its own: one that could not start must neither hold
        // the other back nor have it started again every frame.
        if (idleVoiceId == -1) idleVoiceId = startLoop(idleVoice, 0.1f);
        if (accelVoiceId == -1) accelVoiceId = startLoop(accelVoice, 0.1f);
        // The two voices cross-fade: thr = 0 leaves only idle, thr = 1 only accelerate.
        tuneLoop(idleVoice, idleVoiceId, n / pitchBase, (1.0f - thr) * K.idleVolume);
        tuneLoop(accelVoice, accelVoiceId, n / pitchBase, thr * K.accelVolume);
    }

    for (APHYSOBJ* w : wheels) {
        AWHEELSUSPENSION& s = *w->wheelLink;
        if ((s.removed & 1u) || !shown) {
            stopLoop(kSkidVoice, s.skidVoiceId);
            // Forgetting the id lets the loop start afresh once the wheel is back or the car is
            // shown.
            s.skidVoiceId = -1;
            continue;
        }
        // Silent until skidAmount * 72 passes 0.2, then rising towards 0.35; at 1.2 k is 0.37 and
        // the volume 0.22.
        float k = seriesExp(-maxf(s.skidAmount * 72.0f - 0.2f, 0.0f));
        if (s.skidVoiceId == -1) s.skidVoiceId = startLoop(kSkidVoice, 0.5f);
        tuneLoop(kSkidVoice, s.skidVoiceId, 1.0f + 0.25f * s.skidSpeed, (1.0f - k) * 0.35f);
    }
}
