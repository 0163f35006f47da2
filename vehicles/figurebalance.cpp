// The common work of a tick, first half: the support centre, the step
// offset search and balance target, the limb pose, joint targets and
// drives.
#include "vehicles/figurestep.h"

namespace figurestep {

// How far the feet reach towards the balance target while standing (per
// metre of target offset, and per metre per tick of body speed), how much
// the balance terms bend the trunk.
constexpr float kReachGain = 0.25f;
constexpr float kReachDamping = 10.0f;
constexpr float kBendGain = 0.0563f;
// The legs' drives while striding: the motor's impulse bound, a smaller share
// for the ankles so that a heel strike does not kick the body up, and a
// fraction of the common drive rate so that a straightening leg does not lift
// the body faster than it falls.
constexpr float kLegStrength = 1.13e-4f;
constexpr float kAnkleShare = 0.3f;
constexpr float kLegDriveShare = 0.15f;
// In the standing turn an ankle pushes no harder than half the weight over
// the sole's length (heel 0.15 behind, toe 0.22 ahead), so the foot turns the
// body rather than tipping onto an edge.
constexpr float kSoleLength = 0.37f;
// The moving foot while striding steps under where the centre of mass will be
// after kStepLead ticks, kStepOut out from the hip and never more than
// kStepCross across it: the stride reaches forward through the step offset.
constexpr float kStepLead = 20.0f;
constexpr float kStepOut = 0.0946f;
constexpr float kStepCross = -0.05f;
// Over its first kRunSetOffTicks a runner takes its step offsets as if moving
// forward at kRunSetOffPace at least, so that a body still swaying back does
// not set its first steps behind it.
constexpr int32_t kRunSetOffTicks = 100;
constexpr float kRunSetOffPace = 0.0007f;
// A walker asked forward but moving back (pushed, tripped, on a slope) takes
// only this share of its backward speed into its step offset: feet landed
// where all of it leads keep it walking backwards, feet set further ahead
// tip it back over them.
constexpr float kWalkBackLanding = 0.375f;
// A runner let go hands its legs over to the stand's drive over kRunStopTicks:
// at once, the bent legs straighten and throw it off the ground.
constexpr int32_t kRunStopTicks = 60;
// The trunk bend lengthens one leg and shortens the other by this much per
// unit of sideLean, tilting the pelvis over the standing foot.
constexpr float kBendLegLean = 0.03f;

// ---------------------------------------------------------------- common work

vec3 searchStepOffset(const vec3& start, const vec3& landing, float distance, int32_t* trials)
{
    auto score = [&](const vec3& trial) {
        vec3 e = horizontal(trial) - landing;
        return dot(e, e);
    };
    static const vec3 dirs[4] = {vec3(1, 0, 0), vec3(0, 0, 1), vec3(-1, 0, 0), vec3(0, 0, -1)};
    float step = distance * 0.01f;
    vec3 kept = start;
    float best = 3.4e38f;
    int dir = 0, misses = 0;
    vec3 trial = kept;
    int32_t n = 0;
    for (; n < kStepSearchTrials && step > 0.0001f; ++n) {
        if (n > 0) trial = kept + dirs[dir] * step;
        float s = score(trial);
        if (s < best) {
            best = s;
            kept = trial;
            step *= 1.5f;
            misses = 0;
        } else {
            dir = (dir + 1) & 3;
            misses += 1;
            if (misses > 3) step *= 0.5f;
        }
    }
    if (trials) *trials = n;
    return kept;
}


void supportAndBalance(Brain& b, APHYSSCENE& w, Tick& t)
{
    const Gains& g = t.g;
    vec3 a0 = ankle(b, 0), a1 = ankle(b, 1);
    float f = (b.sideLean + 1.0f) * 0.5f;
    b.supportCentre = a0 + (a1 - a0) * f + horizontal(t.heading) * g.supportShift;

    // The stumble takes its own step offset every tick (the capture point).
    // The runner's steps count from its landings.
    const FigureDeviations& dv = g_figureDeviations;
    const bool newStep =
        b.state == Run && dv.stepSearchRunLandings ? b.subState == 1 && b.subStateTicks <= 2 : b.stateTicks <= 2;
    if (newStep && (b.state != Stumble || !dv.stepSearchSkipsStumble)) {
        b.supportDistance = (t.com + b.stepOffset - b.supportCentre).len();
        // Pattern search for the step offset: the offset whose ballistic
        // landing (from comVelocity over the time of a fall from its height)
        // lands on itself.
        const float D = b.supportDistance;
        const float gravity = -w.settings.gravity;
        // The landing offset of a ballistic fall of com from its height,
        // within the distance the support allows.
        vec3 rel = t.com - b.supportCentre;
        float h = rel.y > 0.0f ? rel.y : 0.0f;
        float fall = gravity > 0.0f ? fastSqrt(2.0f * h / gravity) : 0.0f;
        if (b.state == Jump && dv.jumpLandingArc) {
            // A jump lands where its own arc comes back down to the height it
            // left from: from a standing start that is where it stands.
            const float up = t.comVelocity.y > 0.0f ? t.comVelocity.y : 0.0f;
            fall = gravity > 0.0f ? 2.0f * up / gravity : 0.0f;
        }
        vec3 moving = horizontal(t.comVelocity);
        if (!dv.stepSearchNoSpin && b.mass > 0.0f) {
            // The body's spin about com carries com on over the feet as it
            // falls: the angular momentum of a mass at the height h above
            // them (the world's spins are left-handed).
            const float lever = h > 0.1f ? h : 0.1f;
            moving += horizontal(cross(vec3(0.0f, 1.0f, 0.0f), t.angularMomentum)) * (1.0f / (b.mass * lever));
        }
        if (b.state == Run && dv.runSetOffPace && b.stateTicks <= kRunSetOffTicks && absf(t.ch[2]) >= 0.1f) {
            const float ahead = dot(moving, t.heading);
            if (ahead < kRunSetOffPace) moving += t.heading * (kRunSetOffPace - ahead);
        }
        if (b.state == Walk && dv.walkBackLanding && b.moveInput > 0.0f) {
            const float ahead = dot(moving, t.heading);
            if (ahead < 0.0f) moving -= t.heading * ((1.0f - kWalkBackLanding) * ahead);
        }
        vec3 landing = moving * fall;
        float ll = D * D - h * h;
        float room = ll > 0.0f ? fastSqrt(ll) : 0.0f;
        if (dv.stepSearchClamped) {
            if (dot(landing, landing) > room * room) setLength(landing, room);
        } else if (dot(landing, landing) > 0.0f) {
            setLength(landing, room);
        }
        const vec3 kept = searchStepOffset(b.stepOffset, landing, D);
        b.stepOffset = vec3(kept.x, 0.0f, kept.z);
    }

    vec3 target = t.p + (t.p - b.supportCentre) * g.balance;
    if (b.state == Stand || (b.state == TurnOnSpot && dv.standBalanceInSpotTurn)) {
        float d = horizontalLength(t.p - b.supportCentre);
        float gain = d < 0.05f ? 30.0f : g.balance;
        target = t.p + (t.p - b.supportCentre) * gain;
        target += t.heading * 0.05f;
        if (d < 0.15f) {
            float d4 = d * d * d * d;
            target += (t.com - b.supportCentre) * (4.0f * (1.0f - d4 * 1975.3083f));
        }
    }
    assertFiniteVec3(target, "brain.cpp", 1500);
    b.balanceTarget = target;

    vec3 quad[4];
    for (int s = 0; s < 2; ++s) {
        const Transform& ft = b.objects[s == 0 ? 6 : 12]->trans;
        float sx = s == 0 ? 0.05f : -0.05f;
        vec3 heel = ft.pos - ft.z * 0.15f - ft.y * 0.1f;
        vec3 toe = ft.pos + ft.z * 0.22f - ft.y * 0.1f + ft.x * sx;
        quad[s == 0 ? 0 : 3] = heel;
        quad[s == 0 ? 1 : 2] = toe;
    }
    float u, v;
    supportQuadLookup(quad, target, u, v);
    b.supportChoice = 2.0f;
    b.split = dv.continuousSplit ? v : (v >= 0.5f ? 1.0f : 0.0f);
    b.heelToe = clampf(u, 0.05f, 0.95f);
    if (g.fixedSplit != 0.5f) {
        b.split = g.fixedSplit;
        b.footFractions[0] = b.footFractions[1] = 0.5f;
    } else {
        b.footFractions[0] = b.footFractions[1] = b.heelToe;
    }
    float cu, cv;
    supportQuadLookup(quad, t.p, cu, cv);
    b.comSplit = cv;
    b.footFractions[2] = 1.0f - b.split;
    b.footFractions[3] = b.split;
}

// The standing turn's steps are under way or asked for. The flat-foot stance
// below is kept to them: plain standing keeps its feet flatter with it too,
// but a figure rising from the crouch then no longer settles, and the walker
// starts from a different stance.
bool standingTurn(const Brain& b)
{
    const FigureDeviations& dv = g_figureDeviations;
    return (dv.standingTurnSteps && b.state == Stand && b.subState == 0 &&
            (b.turnStepTicks > 0 || absf(b.turnInput) > kTurnInputDead)) ||
           (dv.spotTurnSteps && b.state == TurnOnSpot);
}

// After a jump's landing: the stumble that catches it and the stand it
// rises into.
bool levelFreeFeet(const Brain& b)
{
    if (!g_figureDeviations.levelFreeFeet) return false;
    return (b.state == Stumble && b.subState == kStumbleLanding) || (b.state == Stand && b.standAfterStumble);
}

void poseAndDrives(Brain& b, Tick& t)
{
    const Gains& g = t.g;
    const FigureDeviations& dv = g_figureDeviations;
    if (g.poseOn || b.state == Stand || b.state == TurnOnSpot) {
        BrainPose p = b.pose;
        if (standingTurn(b)) {
            // The feet keep the width the legs have at rest: asked to stand
            // under the hips, both hips spend their whole strength squeezing
            // the planted feet together, nothing is left to hold the
            // pelvis's roll, and each foot stands on one edge.
            for (int k = 0; k < 3; k += 2) {
                vec3 seg1, seg2;
                limbSegments(b, k, seg1, seg2);
                p.limbTargets[k].x += seg1.x + seg2.x;
            }
        }
        if (g.balancePose) {
            // Trunk bend: the balance terms lengthen one leg and shorten the
            // other and lean the trunk and arms against the offset.
            vec3 bal(b.balanceA * kBendGain, 0.0f, -b.balanceB * kBendGain);
            float lean = kBendLegLean * b.sideLean;
            float l0 = p.limbTargets[0].len(), l2 = p.limbTargets[2].len();
            if (l0 > 0.0f) setLength(p.limbTargets[0], l0 + lean);
            if (l2 > 0.0f) setLength(p.limbTargets[2], l2 - lean);
            p.postureA += bal;
            // The feet reach towards the balance target (planted feet then
            // move the body back over them), damped by the body's speed.
            const Transform& pelvis = b.objects[3]->trans;
            vec3 reach = horizontal(t.comVelocity) * kReachDamping + horizontal(b.balanceTarget - b.supportCentre) * kReachGain;
            float rx = dot(reach, pelvis.x), rz = dot(reach, pelvis.z);
            if (dv.feetReachBalance && (b.state == Walk || b.state == Run)) {
                const int m = b.stanceSide;
                const vec3 hip = b.joints[m == 0 ? 3 : 9]->worldAnchor;
                const float out = m == 0 ? 1.0f : -1.0f;
                vec3 ahead = t.com + horizontal(t.comVelocity) * kStepLead - hip;
                float lateral = dot(ahead, pelvis.x) + out * kStepOut;
                if (lateral * out < kStepCross) lateral = out * kStepCross;
                p.limbTargets[m * 2].x = lateral;
            } else if (dv.feetReachBalance) {
                for (int k = 0; k < 3; k += 2) {
                    p.limbTargets[k].x += rx;
                    p.limbTargets[k].z += rz;
                }
            }
            rotateByRotationVector(p.limbTargets[1], bal * 0.8f);
            rotateByRotationVector(p.limbTargets[3], bal * 0.8f);
            if (!dv.crossedFeetRuleOff && p.limbTargets[0].x < p.limbTargets[2].x) {
                // Crossed foot targets meet at their mean sideways value,
                // each keeping its length.
                const float mid = 0.5f * (p.limbTargets[0].x + p.limbTargets[2].x);
                for (int k = 0; k < 3; k += 2) {
                    const float l = p.limbTargets[k].len();
                    p.limbTargets[k].x = mid;
                    if (l > 0.0f && p.limbTargets[k].len() > 0.0f) setLength(p.limbTargets[k], l);
                }
            }
        }
        if (levelFreeFeet(b)) {
            // A foot off the ground takes its target level about the heading
            // rather than in the pelvis's frame: after a landing the pelvis
            // pitches and rolls over the standing foot, and a target that
            // turns with it sends the free foot behind the body or holds it
            // up off the ground on the far side, where it cannot catch it.
            // The standing foot keeps the pelvis's frame: its flat sole is
            // what turns the pelvis back upright.
            const Transform& pelvis = b.objects[3]->trans;
            const vec3 up(0.0f, 1.0f, 0.0f);
            for (int s = 0; s < 2; ++s) {
                if (footDown(b, s)) continue;
                vec3& f = p.limbTargets[s * 2];
                const vec3 w = t.sideAxis * f.x + up * f.y + t.heading * f.z;
                f = vec3(dot(w, pelvis.x), dot(w, pelvis.y), dot(w, pelvis.z));
            }
        }
        p.limbTargets[0].x += t.sideShift;
        p.limbTargets[2].x += t.sideShift;
        float D = p.limbTargets[0].z - p.limbTargets[2].z;
        const float twist = dv.postureTwistFifth ? 0.2f : 1.0f;
        p.postureA.y += -1.5f * D * twist;
        p.postureB.y += D * twist;
        p.limbTargets[1].z -= 0.5f * D * g.swing;
        p.limbTargets[3].z += 0.5f * D * g.swing;
        float up = 0.8f * (p.limbTargets[0].y - p.limbTargets[2].y);
        rotateByRotationVector(p.limbTargets[1], vec3(p.postureB.x * 0.5f, 0.5f * D * 0.2f, up * 0.2f));
        rotateByRotationVector(p.limbTargets[3], vec3(p.postureB.x * 0.5f, 0.5f * D * 0.2f, -up * 0.2f));
        if (dv.feetStraightOffStride && b.state != Stand && b.state != TurnOnSpot && b.state != Run && b.state != Walk) {
            // Only the standing turn and the striders yaw the feet by the
            // leg scalars; the other states keep the feet straight ahead.
            const BrainPose def;
            p.limbScalars[0] = def.limbScalars[0];
            p.limbScalars[2] = def.limbScalars[2];
        }
        const APHYSJOINT& s0 = *b.joints[6];
        const APHYSJOINT& s1 = *b.joints[12];
        handKeepOut(p, b.objects[1]->trans, b.objects[3]->trans, s0.localAnchor[0], s1.localAnchor[0]);
        // The leg targets stay in the pelvis's frame while striding too: a
        // planted leg whose target follows the pelvis turns a pitching pelvis
        // back upright, where targets level about the heading hold nothing.
        b.solveLimbs(b.jointTargets, p);
    }
    mat3 targetMatrices[kBrainJoints];
    clampJointTargets(b, b.jointTargets, targetMatrices);

    float errorSum = 0.0f, weightSum = 0.0f;
    for (int j = 0; j < b.jointCount; ++j) {
        APHYSJOINT& J = *b.joints[j];
        vec3 e = jointRotationErrorFrom(J, targetMatrices[j]);
        float el = e.len();
        float m0 = J.objs[0]->mass, m1 = J.objs[1]->mass;
        float wgt = m0 < m1 ? m0 : m1;
        errorSum = errorSum + el * wgt;
        weightSum = weightSum + wgt;
        float q = el + 0.01f;
        vec3 drive = e * (-0.1f * fastInvSqrt(q)) * g.drive;
        if (g.driveLimit > 0.0f && dot(drive, drive) > g.driveLimit * g.driveLimit) setLength(drive, g.driveLimit);
        float strength = 0.05f;
        if (j == 6 || j == 7 || j == 12 || j == 13) {
            strength = g.armStrength * 1.5e-5f;
            drive = drive * 0.5f;
        } else if (j == 8 || j == 14) {
            strength = g.armStrength * 2e-6f;
            drive = drive * 0.5f;
        } else if (j == 0) {
            strength = 5e-6f;
            drive = drive * 0.2f;
        } else if (j == 1 || j == 2) {
            strength = 9e-5f;
            drive = drive * 0.5f;
        } else if (!dv.legMotors) {
            // Legs: held, the drive goes into the hold vector the foot rows
            // read and the joint's motor rests; let go, the motor drives.
            if (g.legHold) {
                J.holdVector = drive;
                drive = vec3();
                strength = 0.0f;
            } else {
                J.holdVector = vec3();
                strength = 9e-5f;
            }
        } else {
            // Legs: the drive also goes into the hold vector the foot rows
            // read; the joint keeps driving.
            const bool striding = b.state == Walk || b.state == Run;
            if (striding) drive = drive * kLegDriveShare;
            if (b.state == Stand && b.standAfterRun) {
                const float k = clampf((float)b.stateTicks / (float)kRunStopTicks, 0.0f, 1.0f);
                drive = drive * (kLegDriveShare + (1.0f - kLegDriveShare) * k);
            }
            J.holdVector = drive;
            strength = striding ? kLegStrength : 9e-5f;
            if (striding && (j == 5 || j == 11)) strength *= kAnkleShare;
            if (standingTurn(b) && (j == 5 || j == 11)) strength = 0.5f * b.mass * -t.gravity * kSoleLength;
        }
        assertFiniteVec3(drive, "brain.cpp", 1600);
        J.rateVector = drive;
        setJointDrive(J, drive);
        // The strength is the motor's impulse bound itself. A stronger bound
        // lets the drive, which corrects most of an error within one tick,
        // run unsaturated: the joints then ring and the feet creep.
        J.maxMotorImpulse = strength * g.strength;
    }
    b.jointError = weightSum > 0.0f ? errorSum / weightSum : 0.0f;
}

}  // namespace figurestep
