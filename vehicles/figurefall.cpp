// The stumble that catches a fall, going limp, and the jump.
#include "vehicles/figurestep.h"

namespace figurestep {

// Jumping: a foot whose contact weight exceeds this still bears weight.
constexpr float kJumpFootOnGround = 0.1f;
// Stumbling: the largest turn a joint's drive asks for in a tick, so a crouch
// is not straightened at once; after a jump's landing twice that, so the legs
// step in time to catch the body.
constexpr float kStumbleDriveLimit = 0.01f;
constexpr float kStumbleLandingDriveLimit = 0.02f;
// Stumbling after a landing: the trunk's sideways bend, and the legs'
// fore-and-aft swing, per metre of sideways offset.
constexpr float kStumbleSideBend = 5.0f;
constexpr float kStumbleLandingLegSwing = 0.4f;
// The pose error under which a stumbling figure counts as risen.
constexpr float kStumbleRisen = 0.1f;

void stumbleWork(Brain& b, Tick& t)
{
    Gains& g = t.g;
    b.cuePlayed = 0;
    g.planted[0] = g.planted[1] = true;
    b.sideLean = 0.0f;
    if (b.stateTicks <= 2) b.stanceSide = t.spinInput >= 0.0f ? 1 : 0;
    g.drive = 1.8f * softLimit((float)b.stateTicks / 8.0f, 1.0f);
    g.strength = 4.0f;
    g.armStrength = 0.3f + 2.4f * clampf((float)b.stateTicks / 480.0f, 0.0f, 1.0f);
    // Recovery: the feet step under the falling centre of mass.
    BrainPose R;
    const bool landing = b.subState == kStumbleLanding;
    float swingSide = (landing ? kStumbleLandingLegSwing : 0.8f) * seriesSin(0.05f * (float)b.subStateTicks) * (t.spinInput + t.side);
    R.limbTargets[0].z += swingSide;
    R.limbTargets[2].z -= swingSide;
    float phase = (0.5f + 0.025f * (float)b.subStateTicks) * 6.2831853f;
    R.limbTargets[1].z += 0.2f * seriesSin(phase);
    R.limbTargets[3].z -= 0.2f * seriesSin(phase);
    if (landing) {
        // After a jump's landing the trunk bends sideways towards the side
        // the centre of mass is off to: the reaction rolls the pelvis back
        // level over the standing leg, so a figure landing on one leg while
        // still drifting sideways is not tipped out past that foot.
        R.postureA.z = kStumbleSideBend * t.side;
    } else {
        R.postureA.x = -1.5f * (t.spinInput + t.side);
    }
    const bool capture = g_figureDeviations.stumbleCatch;
    if (!capture) {
        // Both feet swing about the hips in opposite senses with the forward
        // offset.
        const float swing = softLimit((float)b.stateTicks / 30.0f, 1.0f) * 1.2f * absf(t.forward) +
                            0.5f * seriesSin(0.05f * (float)b.subStateTicks) * t.forward;
        R.limbTargets[0].z += swing;
        R.limbTargets[2].z -= swing;
        blendPose(b.pose, R, 0.1f);
        g.poseOn = true;
        const float off = fastSqrt(t.forward * t.forward + t.side * t.side);
        if (off > 0.8f || t.forward > 0.6f || absf(t.forward) > 0.7f) g.goLimp = true;
        if (b.stateTicks > 30 && off < 0.11f && (footDown(b, 0) != footDown(b, 1))) setState(b, Stand, 0);
        return;
    }
    // The step offset is the capture point, taken afresh every tick: com
    // comes to rest over a foot set sqrt(h / g) of its speed ahead (the
    // inverted pendulum's time constant), so the feet close in as it slows.
    stepOffsetToCapturePoint(b, t);
    // One foot reaches towards the capture point; the other stays under the
    // body (sent the opposite way it only spread the feet further).
    float reach = softLimit((float)b.stateTicks / 30.0f, 1.0f) * 1.2f * t.forward;
    R.limbTargets[b.stanceSide * 2].z += reach;
    blendPose(b.pose, R, 0.1f);
    // Bounded drives: at the stumble's strength a crouched figure would
    // straighten its legs and trunk at once and throw itself into the air.
    g.driveLimit = landing ? kStumbleLandingDriveLimit : kStumbleDriveLimit;
    g.poseOn = true;
    float off = fastSqrt(t.forward * t.forward + t.side * t.side);
    if (off > 0.8f || t.forward > 0.6f || absf(t.forward) > 0.7f) g.goLimp = true;
    // It stands only once risen: the stand's full drives straighten a crouch at once.
    if (b.stateTicks > 30 && off < 0.11f && (footDown(b, 0) != footDown(b, 1)) && b.jointError < kStumbleRisen) {
        setState(b, Stand, 0);
        b.standAfterStumble = 1;
    }
}

void limpWork(Brain& b, Tick& t)
{
    for (int j = 0; j < b.jointCount; ++j) {
        APHYSJOINT& J = *b.joints[j];
        J.targetSpin = J.holdVector = J.rateVector = vec3();
        J.maxMotorImpulse = 0.0f;
    }
    b.joints[4]->maxMotorImpulse = 4e-6f;
    b.joints[10]->maxMotorImpulse = 4e-6f;
    b.dampJoints(0.05f);
    if (t.comVelocity.len() >= 0.006f) b.stateTicks = 0;
    if (b.stateTicks > 10) {
        for (int i = 0; i < b.objectCount; ++i) {
            if (i == 6 || i == 12) continue;
            if (b.objects[i]->touchedBefore) {
                setState(b, GetUp, 0);
                break;
            }
        }
    }
}

void jumpWork(Brain& b, Tick& t)
{
    Gains& g = t.g;
    b.cuePlayed = 0;
    if (b.stateTicks == 1) b.stanceSide = b.comSplit > 0.5f ? 1 : 0;
    g.drive = 1.0f;
    g.poseOn = true;
    BrainPose def;
    const int s = b.stanceSide;
    switch (b.subState) {
    case 0:
        if (absf(t.forward) > 0.02f) b.balanceA += 0.4f * t.forward;
        b.balanceB += 0.25f * t.side;
        b.sideLean = -(2.0f * (float)s - 1.0f);
        if (b.subStateTicks > 30 || (2.0f * (float)s - 1.0f) * (2.0f * b.comSplit - 1.0f) < -0.2f) {
            setSubState(b, 1);
        }
        break;
    case 1:
        g.strength = 5.0f;
        g.drive = 0.8f;
        g.legHold = false;
        g.fixedSplit = 1.0f - (float)s;
        b.pose.limbTargets[s * 2].y = def.limbTargets[0].y + 0.2f;
        if ((!footDown(b, 0) && !footDown(b, 1) && footWeight(b, 1 - s) > 0.5f) || b.subStateTicks > 40) {
            setSubState(b, 2);
        }
        break;
    default: {
        g.strength = 5.0f;
        g.drive = 0.8f;
        g.legHold = false;
        b.pose.limbTargets[s * 2].y = def.limbTargets[0].y + 0.1f;
        b.pose.postureA.y = (float)s - 0.5f;
        // Flight: the feet reach towards where the body travels, in the pelvis
        // frame: to the capture point, com's speed times the inverted
        // pendulum's time constant sqrt(h / g), where a foot set down brings
        // the body to rest. Thirty ticks of the speed reached half as far,
        // and a jump from a walk landed with its feet behind the body.
        const Transform& pelvis = b.objects[3]->trans;
        vec3 v = t.comVelocity * pendulumTime(b, t);
        float fwd = dot(v, pelvis.z), sideways = dot(v, pelvis.x) + 0.3f * (float)s - 0.15f;
        float len = fastSqrt(fwd * fwd + sideways * sideways);
        if (len > 0.7f) {
            fwd = fwd * 0.7f / len;
            sideways = sideways * 0.7f / len;
        }
        b.pose.postureA.x = -fwd;
        b.pose.postureA.z = 3.0f * sideways;
        b.pose.limbTargets[s * 2].x = sideways;
        b.pose.limbTargets[s * 2].z = fwd;
        // The other foot mirrors it while in the air. From a standing start
        // the push-off leg seldom leaves the ground: sent against the
        // travel, a foot still bearing weight pushes the body further along
        // it, and the landing starts off balance. It reaches with the
        // lifted foot instead.
        const float other =
            g_figureDeviations.jumpReach && footWeight(b, 1 - s) > kJumpFootOnGround ? 1.0f : -1.0f;
        b.pose.limbTargets[(1 - s) * 2].x = other * sideways;
        b.pose.limbTargets[(1 - s) * 2].z = other * fwd;
        if (b.subStateTicks > 20) setState(b, Stumble, g_figureDeviations.stumbleCatch ? kStumbleLanding : 0);
        break;
    }
    }
}

}  // namespace figurestep
