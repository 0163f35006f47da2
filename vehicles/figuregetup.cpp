// Getting up from the ground and rolling over onto the front.
#include "vehicles/figurestep.h"

namespace figurestep {

// Rising from the crouch: the drive gain of every joint, low enough that the
// legs do not straighten faster than the body follows and throw it up.
constexpr float kRiseDrive = 0.3f;
// Getting up: ticks before a get-up that has not stood starts again.
constexpr int32_t kGetUpTicks = 600;
// Kneeling from the crouch: the share of the way to the kneel pose the pose
// moves each tick.
constexpr float kKneelEase = 0.03f;
// Rising: the ankles tip the shins towards the balance (radians per metre of
// the centre of mass's offset from the support centre, the offset taken this
// many ticks of its speed ahead), at most kRiseAnkleLimit.
constexpr float kRiseAnkleGain = 2.5f;
constexpr float kRiseAnkleLead = 20.0f;
constexpr float kRiseAnkleLimit = 0.6f;
// Rising: both feet shift sideways by this much per metre of the centre of
// mass's sideways offset (taken kRiseSideLead ticks of its speed ahead), at
// most kRiseSideLimit.
constexpr float kRiseSideGain = 1.0f;
constexpr float kRiseSideLead = 40.0f;
constexpr float kRiseSideLimit = 0.15f;
// Rolling over: sub-ticks in the flat pose before a figure that settled on its
// side, neither face down nor on its back, tries the roll again.
constexpr int32_t kRollFlatTicks = 200;
// Rolling over: sub-ticks of the reverse twist that brings the chest over
// after the pelvis.
constexpr int32_t kRollChestTicks = 60;
// Rolling over: a trunk tilted past kRollSideTilt lies on its side; the limbs
// on the ground roll it on about the trunk at kRollSideRate (radians a tick),
// taking kRollSideGain of the difference each tick, so that the roll neither
// stops on the side nor speeds up.
constexpr float kRollSideTilt = 0.5f;
constexpr float kRollSideRate = 0.025f;
constexpr float kRollSideGain = 0.1f;
// Getting up: a trunk tilted past this lies on its side, and the crouch rolls
// it onto its front first rather than onto its back.
constexpr float kGetUpSideTilt = 0.7f;

// Lying on its side (the trunk tilted past kRollSideTilt), the limbs on the
// ground roll the body on about the trunk's length, onto its front.
void rollOffItsSide(Brain& b, const Tick& t)
{
    const float tilt = b.objects[2]->trans.x.y;
    if (absf(tilt) <= kRollSideTilt) return;
    int touching = 0;
    for (int i = 4; i < b.objectCount; ++i) touching += b.objects[i]->touchedBefore ? 1 : 0;
    if (touching == 0) return;
    const vec3 axis = b.objects[2]->trans.y;
    const float want = tilt > 0.0f ? -kRollSideRate : kRollSideRate;
    // Right-handed: the world's spins are left-handed.
    const float roll = -dot(t.spin, axis);
    const vec3 L = mul(t.inertia, axis * ((want - roll) * kRollSideGain));
    b.objects[2]->applyAngularImpulse(L * -1.0f);
    for (int i = 4; i < b.objectCount; ++i)
        if (b.objects[i]->touchedBefore) b.objects[i]->applyAngularImpulse(L * (1.0f / (float)touching));
}

void getUpWork(Brain& b, Tick& t)
{
    Gains& g = t.g;
    g.headCheck = false;
    const bool aids = g_figureDeviations.getUpAids;
    const Transform& waist = b.objects[2]->trans;
    // A get-up that has not stood in kGetUpTicks lets go and starts again from
    // wherever the body settles: lying against a wall, or on its side, a
    // figure went round the crouch, the kneel and the rise for minutes.
    if (++b.getUpTicks > kGetUpTicks && aids) g.goLimp = true;
    if (b.subState != 0 && (t.comVelocity.len() > 0.04f || waist.pos.y < b.supportCentre.y)) g.goLimp = true;
    if (waist.z.y > 0.4f) {
        // Lying on the back: roll over first.
        vec3 s = t.spin;
        b.stanceSide = dot(s, waist.y) > 0.0f ? 1 : 0;
        if (waist.y.y > 0.5f) g.goLimp = true;
        setState(b, RollOver, 0);
        return;
    }
    // Getting up takes no steps: the balance measures the centre of mass
    // itself. The step offset, a capture point taken as each sub-state
    // begins, was taken while the body still moved (up to 0.15 m ahead) and
    // held through the whole rise, which then balanced a point well ahead of
    // the body and ended leaning back.
    if (aids) setStepOffset(b, t, vec3());
    g.drive = 2.0f;
    g.supportShift = 0.02f;
    b.sideLean = 0.0f;
    g.poseOn = true;
    g.balancePose = false;
    BrainPose& p = b.pose;
    float off = horizontalLength(t.p - b.supportCentre);
    float speed = t.comVelocity.len();
    switch (b.subState) {
    case 0: {
        if (aids && absf(waist.x.y) > kGetUpSideTilt) rollOffItsSide(b, t);
        b.clearJointTerms();
        g.legHold = false;
        float c = clampf((float)b.stateTicks / 120.0f, -1.0f, 1.0f);
        g.drive = 2.0f * c * c;
        float s = clampf(1.5f * (float)b.stateTicks / 120.0f, -6.0f, 6.0f);
        g.strength = s * s;
        crouchPose(p);
        p.postureA.x = -1.5f;
        p.limbTargets[0].z = p.limbTargets[2].z = 0.25f;
        p.limbScalars[0] = p.limbScalars[2] = 1.0f;
        p.limbTargets[1] = vec3(0.15f, 0.2f, 0.1f);
        p.limbTargets[3] = vec3(-0.15f, 0.2f, 0.1f);
        p.postureB.x = 2.0f;
        p.limbScalars[1] = p.limbScalars[3] = -2.5f;
        p.ankleOffset0 = p.ankleOffset1 = 2.0f * clampf((float)b.stateTicks / 120.0f, 0.0f, 1.0f) - 2.0f;
        bool handDown = b.objects[9]->touchedBefore || b.objects[15]->touchedBefore;
        float limitSpeed = b.stateTicks > 360 ? 0.05f : 0.003f;
        if (b.stateTicks > 10 && b.jointError < 0.04f && speed < limitSpeed && handDown && absf(waist.x.y) < 0.2f) {
            setSubState(b, 2);
            b.stateTicks = 0;
        } else if (b.stateTicks > 10 && t.forward < 0.05f && off < 0.3f && speed < 0.01f &&
                   waist.pos.y > b.supportCentre.y) {
            // Curled up lying down, the body can lie over its feet too: the
            // rise would let go at once, its waist below the ankles.
            setSubState(b, 3);
            b.stateTicks = 0;
            b.riseProgress = 0.0f;
        }
        break;
    }
    case 2: {
        g.legHold = false;
        // Lying face down (the pelvis tipped more than 60 degrees) the kneel
        // pose eases in from the crouch a few per cent a tick. Taken at once
        // there, its push threw the whole body off the ground (head 0.14 ->
        // 1.3 m in 55 ticks, nothing touching), turning backwards as it went,
        // and it landed on its back. Crouched on its feet the pose is taken
        // at once.
        BrainPose K = p;
        K.limbTargets[0] = vec3(0.0f, -0.4f, 0.25f);
        K.limbTargets[2] = vec3(0.0f, -0.4f, 0.25f);
        K.limbTargets[1] = vec3(0.15f, 0.4f, 0.8f);
        K.limbTargets[3] = vec3(-0.15f, 0.4f, 0.8f);
        K.postureA.x = -2.0f;
        K.postureB.x = 1.0f;
        K.limbScalars[1] = K.limbScalars[3] = -0.5f;
        K.limbScalars[0] = K.limbScalars[2] = 1.0f;
        blendPose(p, K, aids && b.objects[3]->trans.y.y < 0.5f ? kKneelEase : 1.0f);
        p.ankleOffset0 = p.ankleOffset1 = 0.0f;
        g.drive = 1.9f;
        g.strength = 8.0f;
        if (t.forward < -0.1f || (b.stateTicks > 120 && t.forward < 0.1f)) {
            setSubState(b, 3);
            b.riseProgress = 0.0f;
        } else if (b.stateTicks > 60 && off > 0.25f) {
            setSubState(b, 0);
        }
        break;
    }
    case 3: {
        if (footDown(b, 0) || footDown(b, 1)) g.planted[0] = g.planted[1] = false;
        float c = clampf((float)b.stateTicks / 30.0f, 0.0f, 1.0f);
        p.limbScalars[0] = p.limbScalars[2] = 1.0f - 0.7f * c;
        g.supportShift = 0.07f * c + 0.03f;
        if (aids) g.drive = kRiseDrive;
        // The ankles keep the centre of mass over the feet as the legs
        // straighten: its offset, led by its speed, tips the shins after it.
        // Without them a figure that rose from lying drifted back off its
        // heels and fell as it stood.
        const float lead = dot(t.comVelocity, t.heading) * kRiseAnkleLead;
        if (aids) p.ankleOffset0 = p.ankleOffset1 = clampf(kRiseAnkleGain * (t.forward + lead), -kRiseAnkleLimit, kRiseAnkleLimit);
        if (b.stateTicks < 10) {
            p.limbTargets[1] = vec3(0.3f, -0.2f, 0.4f);
            p.limbTargets[3] = vec3(-0.3f, -0.2f, 0.4f);
            p.limbTargets[0] = p.limbTargets[2] = vec3(0.0f, -0.7f, 0.25f);
        }
        p.postureA.x -= 0.3f * t.forward;
        p.postureB.x -= 0.1f * t.forward;
        BrainPose def;
        blendPose(p, def, b.riseProgress);
        // The feet reach sideways after the centre of mass (its offset led by
        // its speed), so that the straightening legs push the body back over
        // them: a figure rolled a little as it knelt rose drifting sideways
        // at some 0.7 m/s and fell within 50 ticks of standing.
        const float sideLead = dot(t.comVelocity, t.sideAxis) * kRiseSideLead;
        if (aids) t.sideShift = clampf(kRiseSideGain * (t.side + sideLead), -kRiseSideLimit, kRiseSideLimit);
        float q = b.riseProgress;
        float k = 1.0f - 6.6666665f * absf(t.forward);
        q = (q + (1.0f - q) * 0.05f * (k > 0.0f ? k : 0.0f) / (1.1f - q)) * 0.95f;
        b.riseProgress = q;
        g.strength = 2.0f;
        if (p.postureA.x > 0.1f && !aids) {
            // Falling back as it rises, it stumbles.
            b.instability = 99999;
            b.instabilityTouched = 1;
        } else if (p.postureA.x > 0.1f) {
            // Falling back as it rises, it crouches again: sent to the
            // stumble, a figure half up with its weight behind its heels
            // went limp nearly every time.
            setSubState(b, 0);
            b.stateTicks = 0;
            break;
        }
        float headHeight = b.objects[0]->trans.pos.y - b.supportCentre.y;
        if (b.stateTicks > 70 && off > 0.4f) {
            setSubState(b, 0);
        } else if (off < 0.4f && headHeight > 1.5f && (p.postureA - def.postureA).len() < 0.2f) {
            // It stands as a figure that has stood a moment (past the stand's
            // opening ticks and their drive ramp): feet flat, the stand's
            // scalars and postures, no step offset. The opening ticks would
            // take a capture point from the speed the rise leaves and hold it
            // for good (0.1 m ahead after a rise from lying), and the figure
            // stood leaning back on it until it fell. The stand takes it
            // afresh every tick instead, as after a stumble: held at none, a
            // figure that rose still moving stood on a balance point behind
            // its body and fell within a few seconds.
            setState(b, Stand, 0);
            if (!aids) break;
            b.stateTicks = 6;
            b.stepOffset = vec3();
            b.standAfterStumble = 2;
            p.ankleOffset0 = p.ankleOffset1 = 0.0f;
            for (int i = 0; i < 4; ++i) p.limbScalars[i] = def.limbScalars[i];
            p.postureA = def.postureA;
            p.postureB = def.postureB;
        }
        break;
    }
    default:
        b.subState = 0;
        break;
    }
}

void rollOverWork(Brain& b, Tick& t)
{
    Gains& g = t.g;
    g.headCheck = false;
    const bool aids = g_figureDeviations.rollOverAids;
    BrainPose& p = b.pose;
    const float s = 1.0f - 2.0f * (float)b.stanceSide;
    g.poseOn = true;
    if (b.subState == 0) {
        p.postureA = vec3(clampf((float)b.stateTicks / 120.0f, 0.0f, 1.0f), 2.0f * s, 0.0f);
        p.postureB = p.postureA * -1.5f;
        p.limbTargets[b.stanceSide * 2].z = -0.5f;
        p.limbTargets[(1 - b.stanceSide) * 2].z = 0.6f;
        p.limbTargets[1].x = p.limbTargets[3].x = 0.4f * s;
        p.limbTargets[1].y = p.limbTargets[3].y = 0.0f;
        p.limbTargets[b.stanceSide * 2 + 1].z = 0.7f;
        p.limbTargets[(1 - b.stanceSide) * 2 + 1].z = -0.4f;
        g.drive = 1.5f;
        g.strength = 0.9f * clampf((float)b.stateTicks / 60.0f, 0.0f, 1.0f);
        g.supportShift = 0.02f;
        b.sideLean = 0.0f;
        // The near leg is down when its foot, shin or thigh touches: lying on
        // its side the figure rests on the thigh and shin, and the foot drawn
        // back often stays just off the ground.
        const int thigh = b.stanceSide == 0 ? 4 : 10;
        const bool nearLegDown =
            footDown(b, b.stanceSide) ||
            (aids && (b.objects[thigh]->touchedBefore || b.objects[thigh + 1]->touchedBefore));
        if (nearLegDown && absf(b.objects[3]->trans.x.y) > 0.3f && b.jointError < 0.1f) {
            setSubState(b, 1);
        } else if (b.stateTicks > 320 || (b.stateTicks > 200 && t.comVelocity.len() < 0.005f)) {
            b.stanceSide = 1 - b.stanceSide;
            g.goLimp = true;
        }
    } else {
        // The first pose's twist turned the pelvis over while the chest,
        // with the head and arms, stayed on its back; untwisting at once
        // turned the pelvis back rather than the chest over. The trunk first
        // twists the other way, carrying the chest after the pelvis, and only
        // then lies flat.
        p.postureA = vec3();
        if (aids && b.subStateTicks < kRollChestTicks) p.postureA.y = -2.0f * s;
        p.postureB = p.postureA * -1.5f;
        g.drive = 1.5f;
        // Lying on its side, the flat pose rests there: the arms and legs on
        // the ground turn it on, onto its front.
        if (aids && b.subStateTicks > kRollChestTicks) rollOffItsSide(b, t);
        if (b.objects[2]->trans.z.y < -0.5f) g.goLimp = true;
        if ((b.subStateTicks > 80 && b.objects[1]->trans.z.y > 0.5f) || (aids && b.subStateTicks > kRollFlatTicks)) {
            b.stanceSide = 1 - b.stanceSide;
            setSubState(b, 0);
        }
    }
}

}  // namespace figurestep
