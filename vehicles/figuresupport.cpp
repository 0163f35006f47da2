// The common work of a tick, second half: the foot rows and pushes, the
// pelvis held by the feet, and the support bookkeeping.
#include "vehicles/figurestep.h"

mat3 footRowGain(const mat3& K, const vec3& n)
{
    // P (P K P + n n^T)^-1 P with P the projection across n: the inverse of
    // the response on the plane, zero along n.
    mat3 P(vec3(1, 0, 0) - n * n.x, vec3(0, 1, 0) - n * n.y, vec3(0, 0, 1) - n * n.z);
    mat3 KP(mul(K, P.x), mul(K, P.y), mul(K, P.z));
    mat3 PKP(mul(P, KP.x), mul(P, KP.y), mul(P, KP.z));
    PKP = mat3(PKP.x + n * n.x, PKP.y + n * n.y, PKP.z + n * n.z);
    mat3 M = invertByCofactors(PKP);
    mat3 MP(mul(M, P.x), mul(M, P.y), mul(M, P.z));
    return mat3(mul(P, MP.x), mul(P, MP.y), mul(P, MP.z));
}

namespace figurestep {

// The runner's pelvis holds lean on a longer lever than the walker's
// kPitchLever: a runner leans further.
constexpr float kRunLever = 0.2f;
// The foot pushes: the figure's mass term is this share of its mass.
constexpr float kPushMass = 0.05f;
// The walker's pelvis pitch: per tick, the share of its pitch from upright
// and of its pitching spin that an angular impulse takes away, bounded by
// what the feet on the ground can hold (the figure's weight on this lever).
constexpr float kPitchRate = 0.05f;
constexpr float kPitchDamping = 0.5f;
constexpr float kPitchLever = 0.05f;
// A runner set off after a standing turn holds its pelvis pitched forward by
// this (radians) over its first kRunStartTicks, so that it does not lean back
// with its feet ahead of it and run on the spot.
constexpr float kRunSetOffLean = 0.1f;
// The damping of a swinging leg's joints: the share of their relative spin
// taken away each tick.
constexpr float kSwingLegDamping = 0.05f;
// A swinging foot's row: its velocity target as a multiple of its present
// velocity, less this share of its distance from where the pose wants it.
constexpr float kSwingFootRate = 1.5f;
constexpr float kSwingFootPull = 0.7f;

// The normal of the ground under a foot: the direction of the contact
// impulses it has been taking lately, +y while they point no way up.
vec3 supportNormal(const APHYSOBJ& foot)
{
    vec3 n = foot.savedVector;
    const float l = n.len();
    if (l <= 0.0f || n.y < 0.5f * l) return vec3(0.0f, 1.0f, 0.0f);
    return n * (1.0f / l);
}

// Where the pose wants the ankle of side s: the foot target, in the pelvis's
// frame, from the hip.
vec3 wantedAnkle(const Brain& b, int s)
{
    const APHYSJOINT& hip = *b.joints[s == 0 ? 3 : 9];
    return hip.worldAnchor + mulMat(frameMatrix(b.objects[3]->trans), b.pose.limbTargets[s * 2]);
}

// A joint's hold vector in the solver's terms (world axes, the world's spin
// convention), as its drive would be.
vec3 holdInSolverTerms(const APHYSJOINT& j) { return -mulMat(frameMatrix(j.objs[0]->trans), j.holdVector); }

void footRowsAndPushes(Brain& b, Tick& t)
{
    const Gains& g = t.g;
    const FigureDeviations& dev = g_figureDeviations;
    for (int s = 0; s < 2; ++s) {
        APHYSOBJ& foot = *b.objects[s == 0 ? 6 : 12];
        const vec3 normal = dev.supportNormalUp ? vec3(0.0f, 1.0f, 0.0f) : supportNormal(foot);
        APHYSOBJ& pelvis = *b.objects[3];
        APHYSOBJ& thigh = *b.objects[s == 0 ? 4 : 10];
        BrainVelocityRow& row = b.contactRows[s];
        row.p = &foot;
        row.q = &pelvis;
        row.r = &thigh;
        row.axis = normal;
        row.accumulator = &b.rowImpulse[s];
        const Transform& ft = foot.trans;
        vec3 heel = ft.pos - ft.z * 0.15f - ft.y * 0.1f;
        vec3 toe = ft.pos + ft.z * 0.22f - ft.y * 0.1f;
        // A foot the support was not chosen on, or a lifted one when none
        // was chosen and no push is asked, is held at its heel.
        const bool otherChosen = b.supportChoice == (float)(1 - s);
        const bool noneChosen = b.supportChoice != 0.0f && b.supportChoice != 1.0f;
        const bool atHeel = !dev.footRowNoHeelPoint &&
                            (otherChosen || (noneChosen && !foot.touchedBefore && g.footPush == 0.0f));
        row.point = atHeel ? heel : heel + (toe - heel) * b.footFractions[s];
        mat3 K = foot.pointResponse(row.point);
        mat3 Kp = pelvis.pointResponse(row.point);
        row.gain = footRowGain(mat3(K.x + Kp.x, K.y + Kp.y, K.z + Kp.z), normal);
        vec3 dv = foot.pointVelocity(row.point) - pelvis.pointVelocity(row.point);
        row.targetVelocity = g.planted[s] ? dv * 0.9f : dv * kSwingFootRate;
        if (!g.planted[s] && !dev.footRowNoPositionError)
            row.targetVelocity -= (ankle(b, s) - wantedAnkle(b, s)) * kSwingFootPull;
        const APHYSJOINT& hip = *b.joints[s == 0 ? 3 : 9];
        const APHYSJOINT& ank = *b.joints[s == 0 ? 5 : 11];
        // The hold vectors in the solver's terms (world axes, the world's
        // spin convention) are the legs' target spins.
        // With the legs driven by their motors they are their target spins.
        const vec3 hipHold = dev.legMotors ? hip.targetSpin : holdInSolverTerms(hip);
        const vec3 ankleHold = dev.legMotors ? ank.targetSpin : holdInSolverTerms(ank);
        row.targetSpin1 = dot(hipHold, normal) * 0.9f;
        row.targetSpin2 = dot(ankleHold, normal) * 0.9f;
        // The point row stays off with the legs driven by their motors: a
        // planted foot's row damps the pelvis against it.
        row.pointRowOn = dev.pointRowOff ? 0 : 1;
        // On its feet, the two feet's rows take turns at being solved last:
        // in a fixed order a standing figure yawed and a walker turned
        // towards the foot solved last, whichever way it faced. Falling,
        // jumping and getting up keep the fixed order their steps were
        // settled with.
        row.alternateOrder = dev.alternateFootRows && (b.state == Stand || b.state == Walk || b.state == Run || b.state == TurnOnSpot) ? 1 : 0;
        // The push along the support normal, shared by the split.
        if (foot.touchedBefore) {
            float share = s == 1 ? b.split : 1.0f - b.split;
            float load = b.contactWeights[s == 0 ? 6 : 12];
            float push = g.footPush - (0.012f * load * t.gravity + 0.3f * t.gravity + 0.1f * t.comVelocity.y);
            if (push < -0.4f * t.gravity) push = -0.4f * t.gravity;
            vec3 J = normal * (push * share * b.mass * kPushMass);
            foot.applyImpulse(row.point, -J);
            pelvis.applyImpulse(pelvis.trans.pos, J);
        }
    }
    // Held legs whose feet are not planted swing damped.
    if (!dev.swingLegUndamped && g.legHold)
        for (int s = 0; s < 2; ++s)
            if (!g.planted[s])
                for (int j = s == 0 ? 3 : 9, k = 0; k < 3; ++k) b.joints[j + k]->dampRotation(kSwingLegDamping);
}

// An angular impulse L (right-handed) on the pelvis, its reaction taken by the
// feet on the ground (shared by the split while both stand), bounded by what
// they can hold: the figure's weight on a lever of `lever`.
static void pelvisImpulseFromFeet(Brain& b, const Tick& t, vec3 L, float lever)
{
    float share[2] = {footDown(b, 0) ? 1.0f : 0.0f, footDown(b, 1) ? 1.0f : 0.0f};
    if (share[0] > 0.0f && share[1] > 0.0f) {
        share[0] = 1.0f - b.split;
        share[1] = b.split;
    }
    const float total = share[0] + share[1];
    if (total <= 0.0f) return;
    const float bound = b.mass * -t.gravity * lever * total;
    const float l = L.len();
    if (l > bound) L = L * (bound / l);
    // The world's spins are left-handed.
    b.objects[3]->applyAngularImpulse(L * -1.0f);
    for (int s = 0; s < 2; ++s)
        if (share[s] > 0.0f) b.objects[s == 0 ? 6 : 12]->applyAngularImpulse(L * (share[s] / total));
}

// Walking and running, the pelvis is held upright about the side axis in the
// world's frame, its reaction taken by the feet on the ground: the joint
// targets see the pelvis only against the legs, and a stance leg further
// behind than its target pitches the pelvis forward step after step. So is a
// figure's that has risen from the crouch, until it comes to rest, so that
// its trunk does not swing on past upright.
void holdPelvisPitch(Brain& b, const Tick& t)
{
    if (!g_figureDeviations.pelvisPitchHold) return;
    if (b.state != Walk && b.state != Run && !(b.state == Stand && b.standAfterStumble == 2)) return;
    const APHYSOBJ& pelvis = *b.objects[3];
    const vec3 up(0.0f, 1.0f, 0.0f);
    // Right-handed: the world's spins are left-handed.
    const float pitch = dot(cross(pelvis.trans.y, up), t.sideAxis);
    const float spin = -dot(pelvis.angularVelocity, t.sideAxis);
    const float lean = b.state == Run && b.turnedBeforeRun && b.stateTicks < kRunStartTicks ? kRunSetOffLean : 0.0f;
    // Lifting high over a kerb, held on the walker's short lever, the pelvis
    // leaned back until the body stalled behind feet standing across the
    // edge, then walked back off it.
    const bool climbing = b.state == Walk && b.stepUpTicks > 0 && g_figureDeviations.walkStepUpPitchHold;
    const float lever = b.state == Run || climbing ? kRunLever : kPitchLever;
    pelvisImpulseFromFeet(b, t, mul(t.inertia, t.sideAxis * ((pitch + lean) * kPitchRate - spin * kPitchDamping)), lever);
}

// Walking and running, the pelvis's spin about the vertical follows the turn
// input (a positive input turns the heading the negative way about +y).
void holdStriderYaw(Brain& b, const Tick& t)
{
    if (!g_figureDeviations.striderYawHold || (b.state != Run && b.state != Walk)) return;
    const vec3 up(0.0f, 1.0f, 0.0f);
    const float spin = -dot(b.objects[3]->angularVelocity, up);
    const float want = -kRunTurnRate * strideTurnInput(b);
    pelvisImpulseFromFeet(b, t, mul(t.inertia, up * ((want - spin) * kRunYawGain)), b.state == Run ? kRunLever : kPitchLever);
}

bool isOwnPart(const Brain& b, const APHYSOBJ* o)
{
    if (!o) return false;
    for (int i = 0; i < b.objectCount; ++i)
        if (b.objects[i] == o) return true;
    return false;
}

void supportBookkeeping(Brain& b, APHYSSCENE& w, const Tick& t)
{
    vec3 a0 = ankle(b, 0), a1 = ankle(b, 1);
    b.feetMidpoint.x = (a0.x + a1.x) * 0.5f;
    b.feetMidpoint.z = (a0.z + a1.z) * 0.5f;
    for (int i = 0; i < b.objectCount; ++i) {
        b.objects[i]->touchedBefore = 0;
        b.objects[i]->touchedOutside = 0;
        if (t.g.swayRan) b.objects[i]->savedWord = 0;
    }
    // A foot pressed hardest against the figure's own body (the other foot, a
    // shin, a hand) stands on nothing this tick: the support is what the feet
    // stand on, never a part of the figure moving under them.
    APHYSOBJ* under0 = isOwnPart(b, b.objects[6]->strongestPartner) ? nullptr : b.objects[6]->strongestPartner;
    APHYSOBJ* under1 = isOwnPart(b, b.objects[12]->strongestPartner) ? nullptr : b.objects[12]->strongestPartner;
    APHYSOBJ* chosen = under0 ? under0 : under1;
    if ((under0 && under0->state == APHYSOBJ::Static) || (under1 && under1->state == APHYSOBJ::Static)) {
        b.support = nullptr;
        b.supportLast = w.tick;
        chosen = nullptr;
    }
    if (chosen && chosen == b.support) b.supportLast = w.tick;
    if (chosen && chosen != b.support) {
        b.support = chosen;
        b.supportSince = w.tick;
        b.supportLast = w.tick;
    }
    for (int s : {6, 12}) {
        b.objects[s]->strongestPartner = nullptr;
        b.objects[s]->strongestImpulse = 0.0f;
    }
}

}  // namespace figurestep
