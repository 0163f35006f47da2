// One tick of a walking figure's controller: channels and measures, the
// state machine (stand, walk, run, stumble, limp, get up, roll over, jump,
// turn on the spot), then the common work: support centre and balance
// target, the limb pose, joint targets and drives, the foot rows and pushes,
// and the support bookkeeping. It moves no body directly, only through joint
// drives and impulses on the figure's own bodies.
#include "vehicles/figurestep.h"

namespace figurestep {

void setSubState(Brain& b, int32_t sub)
{
    b.subState = sub;
    b.subStateTicks = 0;
}

void setState(Brain& b, int32_t s, int32_t sub)
{
    if (s != Stand) b.standAfterStumble = b.standAfterRun = 0;
    if (s == GetUp) b.getUpTicks = 0;
    // A new walk or run holds the heading it sets off on, not the one the
    // last stride ended on.
    b.strideHeading = vec3();
    if (s != Run) b.turnedBeforeRun = 0;
    if (s != Walk) b.recoverySteps = 0;
    // A walker's feet pitched with a slope stand square to the pelvis again
    // in every other state (the get-up sets its own).
    if (b.state == Walk && s != Walk && g_figureDeviations.walkFeetFollowSlope) b.pose.ankleOffset0 = b.pose.ankleOffset1 = 0.0f;
    b.state = s;
    b.stateTicks = 0;
    if (sub >= 0) {
        setSubState(b, sub);
    }
}

void playCue(Brain& b, SoundId id)
{
    if (b.cuePlayed) return;
    playSoundEffect(id, 1.0f, 0.0f);
    b.cuePlayed = 1;
}

// The lower of a foot's heel and toe points.
float soleHeight(const Brain& b, int side)
{
    const Transform& ft = b.objects[side == 0 ? 6 : 12]->trans;
    const float heel = (ft.pos - ft.z * 0.15f - ft.y * 0.1f).y, toe = (ft.pos + ft.z * 0.22f - ft.y * 0.1f).y;
    return heel < toe ? heel : toe;
}

// A foot touching something no higher than kFootGroundMargin above the other
// foot's sole: the contact flag alone also counts a lifted foot brushing the
// other leg's shin, which would freeze a runner's stride.
bool footOnGround(const Brain& b, int side)
{
    return footDown(b, side) && soleHeight(b, side) < soleHeight(b, 1 - side) + kFootGroundMargin;
}

bool footOnWorld(const Brain& b, int side)
{
    const APHYSOBJ* under = b.objects[side == 0 ? 6 : 12]->strongestPartner;
    return under && !isOwnPart(b, under);
}

}  // namespace figurestep

using namespace figurestep;

void figureStep(Brain& b, APHYSSCENE& w)
{
    if (b.objectCount < kBrainObjects) return;
    b.contactRows[0] = BrainVelocityRow();
    b.contactRows[1] = BrainVelocityRow();
    b.contactScratch = &b.contactRows[0];
    b.previousState = b.state;
    b.stepCount += 1;

    Tick t;
    if (b.scriptedMode != -1) {
        if (b.controlSource < 128) b.steerToTarget(t.ch, w);
        return;
    }
    int8_t raw[32] = {};
    if (b.controlSource >= 128 && w.gamePlay && b.controlSource - 128 < kPlayerSlotCount)
        for (int i = 0; i < 32; ++i) raw[i] = w.gamePlay->playerSlots[b.controlSource - 128].live[i];
    for (int i = 0; i < 32; ++i) {
        t.ch[i] = (float)raw[i] / 127.0f;
        t.rawSum = t.rawSum + (float)raw[i];
    }
    if (b.controlSource < 128) b.steerToTarget(t.ch, w);

    if (b.objects[0]->isSleeping()) {
        if (b.state == Stand && t.rawSum == 0.0f) return;
        b.setObjectState(3);
    }

    b.storeVelocities();
    if (g_figureDeviations.walkFootDownOffOwnBody && b.state == Walk) {
        // A lifted foot that catches the other leg's shin touches something
        // but stands on nothing: counted down, it took the weight in the
        // walker's eyes and the stance moved onto a foot in the air.
        for (int part : {6, 12}) {
            APHYSOBJ& foot = *b.objects[part];
            if (!foot.touchedOutside) foot.touchedBefore = 0;
        }
    }
    for (int i = 0; i < b.objectCount; ++i) {
        APHYSOBJ& o = *b.objects[i];
        o.savedVector += (o.contactForce - o.savedVector) * 0.1f;
        b.contactWeights[i] += ((float)o.touchedBefore - b.contactWeights[i]) * 0.1f;
    }

    t.figureIndex = (int32_t)(&b - w.brains.begin());
    t.gravity = w.settings.gravity;
    b.centreOfMass(t.com);
    b.centreOfMassVelocity(t.comVelocity);
    t.comVelocity -= b.supportVelocity;
    b.inertiaAbout(t.inertia, t.com);
    vec3 L;
    b.angularMomentumAbout(L, t.com);
    t.angularMomentum = L;
    t.spin = mul(invertByCofactors(t.inertia), L);
    vec3 sx = b.objects[3]->trans.x;
    t.sideAxis = vec3(sx.x, 0.0f, sx.z);
    normalize(t.sideAxis);
    t.heading = vec3(-t.sideAxis.z, 0.0f, t.sideAxis.x);
    t.feetVector = horizontal(ankle(b, 0) - ankle(b, 1));
    normalize(t.feetVector);
    b.stateTicks += 1;
    b.subStateTicks += 1;
    b.balanceA *= 0.95f;
    b.balanceB *= 0.95f;
    b.turnInput += ((t.ch[0] - t.ch[1]) - b.turnInput) * 0.07f;
    b.moveInput += ((t.ch[3] - 0.5f * t.ch[4]) - b.moveInput) * 0.04f;
    t.spinInput = t.ch[8] - t.ch[7];
    t.p = t.com + b.stepOffset;
    vec3 off = t.p - b.supportCentre;
    t.forward = dot(off, t.heading);
    t.side = dot(off, t.sideAxis);

    b.instabilityTouched = 0;
    switch (b.state) {
    case Start: setState(b, Stand, 0); break;
    case Limp: limpWork(b, t); break;
    case Stand: standWork(b, w, t); break;
    case Walk: walkWork(b, t); break;
    case Run: runWork(b, t); break;
    case Stumble: stumbleWork(b, t); break;
    case GetUp: getUpWork(b, t); break;
    case RollOver: rollOverWork(b, t); break;
    case Jump: jumpWork(b, t); break;
    case TurnOnSpot: turnWork(b, t); break;
    default: setState(b, Stand, 0); break;
    }
    if (b.state == GetUp || b.state == RollOver) t.g.headCheck = false;

    if (!b.instabilityTouched) b.instability = 0;
    if (b.instability > 120) setState(b, Stumble, 0);

    if (b.state == Limp) {
        supportBookkeeping(b, w, t);
        return;
    }
    vec3 head = b.objects[0]->trans.pos;
    bool headDown = horizontalLength(head - t.com) > 0.7f || head.y - t.com.y < 0.1f;
    if (t.g.goLimp || (t.g.headCheck && headDown)) {
        for (int j = 0; j < b.jointCount; ++j) {
            b.joints[j]->targetSpin = vec3();
            b.joints[j]->maxMotorImpulse = 0.0f;
        }
        setState(b, Limp, 0);
        supportBookkeeping(b, w, t);
        return;
    }
    supportAndBalance(b, w, t);
    poseAndDrives(b, t);
    footRowsAndPushes(b, t);
    holdPelvisPitch(b, t);
    holdStriderYaw(b, t);
    supportBookkeeping(b, w, t);
}
