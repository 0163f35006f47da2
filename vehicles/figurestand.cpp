// Standing: the step offsets that the other states take too, the start of
// a run from the stand, and the stand itself (idle sway, the feet brought
// back under the hips, the ways out of it).
#include "vehicles/figurestep.h"

namespace figurestep {

// A stopping runner balances its capture point until slower than this
// (m a tick), then its step offset fades by kRunStopOffsetEase a tick, so it
// neither creeps after the capture point nor stands over its toes.
constexpr float kRunStoppedSpeed = 0.0005f;
// It balances the capture point for kRunStopMostTicks at most (as does a
// figure risen from a stumble): one that never comes to rest, say against a
// wall, would follow its capture point round.
constexpr int32_t kRunStopMostTicks = 600;
constexpr float kRunStopOffsetEase = 0.98f;
// Planted feet apart after a stumble or a run ease back under the hips by
// this share of the way a tick.
constexpr float kFeetHomeEase = 0.02f;
// The standing turn's twist of the foot targets per unit of turn input a tick.
constexpr float kStandTwistRate = 0.025f;
// A foot whose contact weight (its contact, eased by a tenth a tick) is
// under this has been off the ground for a while: about 13 ticks from full
// contact, while a foot touching every third tick stays above it.
constexpr float kAirborneWeight = 0.25f;

// Draws from a private copy of the world's generator, past as many draws as
// the figure's index, so figures differ and runners do not matter.
struct PrivateDraws {
    Ranmar r;
    PrivateDraws(const APHYSSCENE& w, int32_t index) : r(w.random)
    {
        for (int32_t i = 0; i < index; ++i) r.next();
    }
    uint32_t next() { return r.next(); }
};

// ---------------------------------------------------------------- states

// The step offset as the capture point, taken afresh: com comes to rest over
// a foot set sqrt(h / g) of its speed ahead (the inverted pendulum's time
// constant). The balance measures follow it.
// The inverted pendulum's time constant sqrt(h / g), h the centre of mass's
// height over the ankles (at least 0.1 m).
float pendulumTime(const Brain& b, const Tick& t)
{
    const float gravity = t.gravity < 0.0f ? -t.gravity : 1e-6f;
    float h = t.com.y - 0.5f * (ankle(b, 0).y + ankle(b, 1).y);
    if (h < 0.1f) h = 0.1f;
    return fastSqrt(h / gravity);
}

// A new step offset; the balance point and its measures follow.
void setStepOffset(Brain& b, Tick& t, const vec3& offset)
{
    b.stepOffset = offset;
    t.p = t.com + b.stepOffset;
    const vec3 off = t.p - b.supportCentre;
    t.forward = dot(off, t.heading);
    t.side = dot(off, t.sideAxis);
}

void stepOffsetToCapturePoint(Brain& b, Tick& t) { setStepOffset(b, t, horizontal(t.comVelocity) * pendulumTime(b, t)); }

// The capture point's offset along the heading from the middle of the two
// soles (kSoleMiddle ahead of the ankles): where com would come to rest over
// a foot.
constexpr float kSoleMiddle = 0.1f;
float captureForward(const Brain& b, const Tick& t)
{
    const vec3 capture = t.com + horizontal(t.comVelocity) * pendulumTime(b, t);
    const vec3 feet = (ankle(b, 0) + ankle(b, 1)) * 0.5f;
    return dot(capture - feet, t.heading) - kSoleMiddle;
}

// A stand stopped from a run or risen from a fall whose capture point lies
// further ahead of its soles than the stand's balance ellipse reaches
// (kStandForwardMargin) cannot balance it with its feet where they are: it
// steps (a walk with nothing asked, see walkWork) until the capture point is
// back within the margin, at most kMostRecoverySteps steps. Standing on one
// foot it steps with the other only once kOneFootStepTicks have passed: a
// runner let go sets its last foot down in the stand's first ticks.
constexpr float kStandForwardMargin = 0.12f;
constexpr int32_t kMostRecoverySteps = 4;
constexpr int32_t kOneFootStepTicks = 20;
// Rising faster than this (m a tick) the body is leaving the ground.
constexpr float kStepRiseSpeed = 0.003f;

bool needsRecoveryStep(const Brain& b, const Tick& t)
{
    if (!g_figureDeviations.standSteps || !(b.standAfterRun || b.standAfterStumble)) return false;
    if (b.stateTicks < 6) return false;
    const bool down0 = footWeight(b, 0) >= kAirborneWeight, down1 = footWeight(b, 1) >= kAirborneWeight;
    if (!(down0 && down1) && !((down0 || down1) && b.stateTicks > kOneFootStepTicks)) return false;
    // Thrown up (a rise's legs can do that), it steps only once a foot
    // touches again on the way down.
    if ((!footDown(b, 0) && !footDown(b, 1)) || t.comVelocity.y > kStepRiseSpeed) return false;
    // Behind its soles the stand's own balance holds it better than a step
    // back: the walk's steps back sped the fall.
    return captureForward(b, t) > kStandForwardMargin;
}

bool recoveryStepsDone(const Brain& b, const Tick& t)
{
    return b.recoverySteps >= kMostRecoverySteps || absf(captureForward(b, t)) < kStandForwardMargin;
}

// A stand stopped from a run or risen from a fall whose capture point lies
// more than kStandBackMargin behind its soles steps back under it: the
// trailing foot (or one off the ground) lifts and reaches for the capture
// point, at most kBackStepReach behind the hip so that the feet stay close
// enough to ease home afterwards, while the standing leg holds the hip over
// its foot and the trunk leans forward by kBackStepLean. The step lasts
// kBackStepTicks, the foot lifted for the first kBackStepLiftTicks; the
// stand does not count itself off balance while it steps (its sub-state
// kStandStepBack).
constexpr int32_t kStandStepBack = 5;
constexpr float kStandBackMargin = 0.2f;
constexpr float kBackStepReach = 0.26f;
constexpr float kBackStepLean = 0.3f;
constexpr float kBackStepLift = 0.06f;
constexpr int32_t kBackStepTicks = 40;
constexpr int32_t kBackStepLiftTicks = 15;
// The share of the way to its target a stepping foot moves a tick.
constexpr float kBackStepEase = 0.3f;

// The foot that steps to catch the body: one off the ground, else the
// trailing one.
int steppingFoot(const Brain& b, const Tick& t)
{
    if (footWeight(b, 0) < kAirborneWeight) return 0;
    if (footWeight(b, 1) < kAirborneWeight) return 1;
    return dot(ankle(b, 0) - ankle(b, 1), t.heading) < 0.0f ? 0 : 1;
}

bool needsBackStep(const Brain& b, const Tick& t)
{
    if (!g_figureDeviations.standStepsBack || !(b.standAfterRun || b.standAfterStumble)) return false;
    if (b.stateTicks < 6) return false;
    // Thrown up by a rise, it steps only once a foot touches on the way down.
    if ((!footDown(b, 0) && !footDown(b, 1)) || t.comVelocity.y > kStepRiseSpeed) return false;
    return captureForward(b, t) < -kStandBackMargin;
}

void backStepWork(Brain& b, Tick& t)
{
    BrainPose& p = b.pose;
    const BrainPose def;
    const int m = b.stanceSide, o = 1 - m;
    const vec3 capture = t.com + horizontal(t.comVelocity) * pendulumTime(b, t);
    const float behind = dot(capture - b.objects[3]->trans.pos, t.heading);
    vec3& moving = p.limbTargets[m * 2];
    vec3& other = p.limbTargets[o * 2];
    if (b.subStateTicks < kBackStepLiftTicks) {
        moving.z += (clampf(behind, -kBackStepReach, 0.0f) - moving.z) * kBackStepEase;
        moving.y = def.limbTargets[0].y + kBackStepLift;
    } else {
        moving.y = def.limbTargets[0].y;
    }
    other.z += (0.0f - other.z) * kBackStepEase;
    other.y = def.limbTargets[0].y;
    p.postureA.x = -kBackStepLean;
    b.instability = 0;
}

// Asked to run while squaring up after a turn, the run may start between the
// squaring steps: both feet on the ground, neither lifted by a step, the
// weight back between them and the two feet's yaw together under
// kRunStartYaw, which the run's stride takes out. The body must not be
// swaying sideways faster than kRunStartSway (metres a tick): the run's
// first step offset is the landing of the body's motion as it starts, and a
// runner started in a sideways sway set its first feet out to the side,
// went sideways and backwards for a few hundred ticks or fell.
constexpr float kRunStartYaw = 0.1f;
constexpr float kRunStartSway = 0.0005f;

bool readyToRun(const Brain& b, const Tick& t)
{
    const BrainPose def;
    const BrainPose& p = b.pose;
    const bool nearlySquare = absf(footYaw(p, 0)) + absf(footYaw(p, 1)) < kRunStartYaw;
    const bool bothDown = footOnGround(b, 0) && footOnGround(b, 1) &&
                          absf(p.limbTargets[0].y - def.limbTargets[0].y) < 0.005f &&
                          absf(p.limbTargets[2].y - def.limbTargets[2].y) < 0.005f;
    const bool stepsDone =
        (b.turnStepTicks == 0 && feetSquare(p)) || (bothDown && nearlySquare && absf(b.sideLean) < 0.05f);
    return stepsDone && absf(dot(t.comVelocity, t.sideAxis)) < kRunStartSway;
}

// The standing turn as a steady twist: each foot target turns about the
// vertical by kStandTwistRate of the turn input a tick, the feet's yaw with
// it, and both feet lift the more the further apart their targets stand.
void standingTwist(Brain& b)
{
    BrainPose& p = b.pose;
    const BrainPose def;
    const float a = -kStandTwistRate * b.turnInput;
    const float hips = 2.0f * hipHalfWidth(b);
    turnShifted(p.limbTargets[0], hips, a);
    turnShifted(p.limbTargets[2], -hips, a);
    p.limbScalars[0] += -0.8f * a;
    p.limbScalars[2] += 0.8f * a;
    const float apart = p.limbTargets[0].z - p.limbTargets[2].z;
    const float lift = 0.05f * (13.71742f * apart * apart < 1.0f ? 13.71742f * apart * apart : 1.0f);
    p.limbTargets[0].y = p.limbTargets[2].y = def.limbTargets[0].y + lift;
}

void standWork(Brain& b, APHYSSCENE& w, Tick& t)
{
    Gains& g = t.g;
    const FigureDeviations& dv = g_figureDeviations;
    g.drive = 1.5f * clampf((float)b.stateTicks / 6.0f, 0.0f, 1.0f);
    // Risen from a stumble, the figure may still sway, and let go from a run
    // it still moves: the step offset taken as it stood would be held for
    // the whole stand, and the stand would balance a point a tenth of a
    // metre off the body.
    if (!dv.standRecovery) b.standAfterStumble = b.standAfterRun = 0;
    if (b.standAfterRun == 1 && b.stateTicks > 10 &&
        (horizontalLength(t.comVelocity) < kRunStoppedSpeed || b.stateTicks > kRunStopMostTicks))
        b.standAfterRun = 2;
    // Risen from the crouch (2), it stands as any figure once it has come to
    // rest, on the last capture point (a few centimetres at most).
    // Risen from a stumble, the same after kRunStopMostTicks at most.
    if ((b.standAfterStumble == 2 && b.stateTicks > 10 && horizontalLength(t.comVelocity) < kRunStoppedSpeed) ||
        b.stateTicks > kRunStopMostTicks)
        b.standAfterStumble = 0;
    if (b.standAfterStumble || b.standAfterRun == 1) stepOffsetToCapturePoint(b, t);
    else if (b.standAfterRun == 2) setStepOffset(b, t, b.stepOffset * kRunStopOffsetEase);
    BrainPose def;
    if (b.stateTicks <= 2) {
        b.subState = 0;
        for (int i = 0; i < 4; ++i) b.pose.limbScalars[i] = def.limbScalars[i];
        b.pose.postureA = def.postureA;
        b.pose.postureB = def.postureB;
    }
    const int32_t idle = w.gamePlay ? w.gamePlay->idleSway : 0;
    if (idle != 0) {
        if (w.tick > b.nextIdleTick) {
            PrivateDraws d(w, t.figureIndex);
            b.nextIdleTick = w.tick + 30 + (int32_t)((float)d.next() * (1.0f / 33554432.0f));
            b.idleTarget[0] = 2.0f * (float)d.next() * 2.3283064e-10f - 1.0f;
            b.idleTarget[2] = (float)d.next() * 5.355105e-11f;
            b.idleTarget[1] = 2.0f * (float)d.next() * 2.3283064e-10f - 1.0f;
            if (idle == 2) b.idleTarget[1] *= 2.0f;
        }
        b.sideLean += (b.idleTarget[0] - b.sideLean) * 0.02f;
        b.pose.postureA.x += ((b.idleTarget[1] - 0.25f) - b.pose.postureA.x) * 0.01f;
        b.pose.postureB.x -= 0.0119f * (b.idleTarget[1] - 0.25f) + 0.017f * b.pose.postureB.x;
        b.pose.postureB.y = b.pose.postureB.z = -0.3f * b.idleTarget[0];
        g.supportShift = 0.1f * (b.idleTarget[2] + 0.9f);
        g.swayRan = true;
    } else {
        b.pose.postureA.x *= 0.977f;
        b.pose.postureB = vec3();
    }
    if (absf(t.forward) > 0.02f) b.balanceA += 0.4f * t.forward;
    b.balanceB += 0.25f * t.side;
    // With neither foot on the ground there is nothing to balance over: the
    // count starts again on landing. A figure the rise threw into the air
    // (its legs straightening faster than the body follows) was counted
    // off balance all through the flight and stumbled before it landed, and
    // most such stumbles ended limp. Judged by the feet's contact weights,
    // not this tick's contact: a foot bouncing on the ground touches every
    // other tick, and a figure tipping over on it never reached the count.
    const bool airborne = dv.standRecovery && footWeight(b, 0) < kAirborneWeight && footWeight(b, 1) < kAirborneWeight;
    float e1 = 16.0f * t.side * t.side, e2 = 8.333334f * t.forward;
    if (e1 + e2 * e2 > 1.0f && b.turnStepTicks == 0 && !airborne) b.instability += 5;
    else b.instability = 0;
    b.instabilityTouched = 1;

    BrainPose& p = b.pose;
    const float spread = absf(p.limbTargets[0].z - p.limbTargets[2].z);
    // Asked to move, it leaves the stand instead (see below).
    const bool asked = absf(t.spinInput) > 0.2f || t.ch[3] > 0.5f || t.ch[2] > 0.5f || t.ch[9] > 0.5f;
    if (!asked && b.subState == 0 && needsBackStep(b, t)) {
        setSubState(b, kStandStepBack);
        b.stanceSide = steppingFoot(b, t);
    }
    switch (b.subState) {
    case 0:
        if (!dv.standingTurnSteps) {
            if (b.turnInput != 0.0f) standingTwist(b);
        } else if (absf(b.turnInput) > kTurnInputDead || b.turnStepTicks > 0 || !feetSquare(p)) {
            // The standing turn steps round.
            // Asked to run, it squares its feet instead of turning further:
            // the run starts only from nearly square feet, and a driver's small
            // steering kept a figure stepping round on the spot for
            // thousands of ticks.
            const bool turning = absf(b.turnInput) > kTurnInputDead && t.ch[2] <= 0.5f;
            if (turning) b.turnedBeforeRun = 1;
            turnSteps(b, turning ? -b.turnInput : 0.0f);
            break;
        }
        if (idle == 0) b.sideLean = clampf(-0.7407407f * (p.limbTargets[0].z - p.limbTargets[2].z), -1.0f, 1.0f);
        if ((b.standAfterStumble || b.standAfterRun) && spread <= 0.27f) {
            // Risen from a stumble or stopped from a run with its feet
            // apart: they ease back under the hips while planted.
            for (int s = 0; s < 2; ++s) {
                vec3& f = p.limbTargets[s * 2];
                f.x += (def.limbTargets[s * 2].x - f.x) * kFeetHomeEase;
                f.z += (def.limbTargets[s * 2].z - f.z) * kFeetHomeEase;
            }
        } else if (spread > 0.001f) b.standCount += 1;
        if (spread > 0.27f || b.standCount > 120) {
            setSubState(b, 3);
        }
        break;
    case kStandStepBack:
        backStepWork(b, t);
        if (b.subStateTicks + 1 >= kBackStepTicks) setSubState(b, 0);
        break;
    case 3:
        b.standCount = 0;
        b.sideLean = 0.0f;
        p.limbTargets[0].y = def.limbTargets[0].y - 0.05f;
        p.limbTargets[2].y = def.limbTargets[2].y - 0.05f;
        p.limbTargets[1].y = def.limbTargets[1].y + 0.2f;
        p.limbTargets[3].y = def.limbTargets[3].y + 0.2f;
        g.footPush = -t.gravity;
        g.armStrength = 10.0f;
        g.balance = 2.0f;
        g.supportShift = 0.01f;
        if (b.subStateTicks > 20 || !footDown(b, 0) || !footDown(b, 1)) {
            b.pose.setDefaults();
            setSubState(b, 4);
        }
        break;
    case 4:
        p.limbTargets[1].y = def.limbTargets[1].y;
        p.limbTargets[3].y = def.limbTargets[3].y;
        g.armStrength = 10.0f;
        g.balance = 2.0f;
        if ((footDown(b, 0) && footDown(b, 1)) || b.subStateTicks >= 50) {
            setSubState(b, 0);
            b.stateTicks = 60;
        }
        break;
    default:
        b.subState = 0;
        break;
    }

    if (!asked && needsRecoveryStep(b, t)) {
        setState(b, Walk, 0);
        b.turnStepTicks = 0;
        b.stanceSide = steppingFoot(b, t);
        b.recoverySteps = 1;
    } else if (absf(t.spinInput) > 0.2f) {
        setState(b, TurnOnSpot, 0);
    } else if (t.ch[3] > 0.5f && b.subState == 0 && !(dv.risenWalksAtRest && b.standAfterStumble == 2)) {
        // Risen from the crouch, it walks once it has come to rest: the rise
        // hands over with the body still moving, often off the ground, and a
        // walk set off then (the tick after it stood) stumbled within a few
        // steps.
        if (spread <= 0.054f) {
            setState(b, Walk, 0);
            b.stanceSide = b.comSplit > 0.5f ? 1 : 0;
        } else {
            setSubState(b, 3);
        }
    } else if (t.ch[2] > 0.5f && (!dv.standingTurnSteps || readyToRun(b, t))) {
        // A standing turn under way squares its feet first: started with
        // its feet still yawed, a runner fell within 300 ticks.
        setState(b, Run, 0);
        b.turnStepTicks = 0;
        b.stanceSide = b.comSplit > 0.5f ? 1 : 0;
    } else if (t.ch[9] > 0.5f || b.cuePlayed) {
        if (!b.cuePlayed) playCue(b, 2);
        setState(b, Jump, 0);
    }
}

}  // namespace figurestep
