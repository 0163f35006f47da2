// Turning where it stands: the standing turn's steps, squaring the feet
// up, and the turn on the spot.
#include "vehicles/figurestep.h"

namespace figurestep {

// ---------------------------------------------------------------- turning steps

// Turning where it stands, in cycles of small slow moves. First, with both
// feet planted, the two foot targets turn together about the pelvis's centre
// (kTurnStep radians over kTurnTicks) and the planted feet push the pelvis
// round. Then the feet step one at a time: the weight moves a little towards
// the standing foot (kTurnLean, so the body stays between the feet), the other
// lifts kTurnLift, swings round under its hip to kTurnReach ahead of square
// and sets down; then the other foot. The standing foot keeps turning the
// pelvis while the other steps, and the foot about to step twists with it up
// to kTurnLifterReach behind square, so the pelvis turns through the whole
// cycle.
constexpr float kTurnStep = 0.5f;
constexpr int32_t kTurnTicks = 40;
constexpr int32_t kTurnShiftTicks = 30;
constexpr int32_t kTurnSwingTicks = 30;
constexpr int32_t kTurnSetTicks = 20;
constexpr float kTurnLift = 0.04f;
constexpr float kTurnLean = 0.1f;
constexpr float kTurnReach = 0.4f;
constexpr float kTurnLifterReach = 0.7f;
// Squaring up: a foot yawed less than kSquareYaw is square enough not to
// step (its yaw is eased out where it stands, at kSquareEase a tick); a
// lifted foot stays up until its yaw is under kSquareHeldYaw; after the last
// step the body settles kSquareSettleTicks before the cycle ends.
constexpr float kSquareYaw = 0.03f;
constexpr float kSquareEase = 0.9f;
constexpr float kSquareHeldYaw = 0.02f;
constexpr int32_t kSquareSettleTicks = 20;
// A stepping foot's lift rises and falls over this many ticks, and it swings
// round to its place by kTurnSwingEase of the way a tick: low and unhurried,
// so the body does not sway off the standing foot.
constexpr int32_t kTurnLiftTicks = 10;
constexpr float kTurnSwingEase = 0.15f;
// Between steps the weight moves back between the feet by this factor a tick.
constexpr float kTurnLeanEase = 0.9f;
// Feet whose two yaws sum to less than this are square; a foot within
// kFootHomeOffset of its place under the hip (and square) is home.
constexpr float kFeetSquareYaw = 0.01f;
constexpr float kFootHomeOffset = 0.02f;

void setFootYaw(BrainPose& p, int side, float yaw)
{
    const float rest = BrainPose().limbScalars[0];
    if (side == 0) p.limbScalars[0] = rest + yaw;
    else p.limbScalars[2] = rest - yaw;
}

bool feetSquare(const BrainPose& p) { return absf(footYaw(p, 0)) + absf(footYaw(p, 1)) < kFeetSquareYaw; }

// Half the distance between the two hip joints.
float hipHalfWidth(const Brain& b) { return (b.joints[3]->localAnchor[0] - b.joints[9]->localAnchor[0]).len() * 0.5f; }

// A foot target f turned by a about +y, its sideways value shifted by `out`
// before the turn and back after it.
void turnShifted(vec3& f, float out, float a)
{
    f.x += out;
    // rotateByRotationVector turns left-handed: this turns by a about +y.
    rotateByRotationVector(f, vec3(0.0f, -a, 0.0f));
    f.x -= out;
}

// A target f of foot s turned about the pelvis's centre by a about +y (its
// sideways value shifted out to its hip before the turn and back after it).
void turnAboutPelvisCentre(const Brain& b, int s, vec3& f, float a)
{
    turnShifted(f, s == 0 ? hipHalfWidth(b) : -hipHalfWidth(b), a);
}

// Foot target s turned so, its yaw turned with it.
void turnFootTarget(Brain& b, int s, float a)
{
    BrainPose& p = b.pose;
    turnAboutPelvisCentre(b, s, p.limbTargets[s * 2], a);
    setFootYaw(p, s, footYaw(p, s) + a);
}

// The twist of a tick: a foot target's turn about +y for the wanted turn
// (the pelvis turns the other way about the planted feet).
float twistPerTick(float turn)
{
    return -kTurnStep * clampf(absf(turn), 0.0f, 1.0f) / (float)kTurnTicks * (turn > 0.0f ? 1.0f : -1.0f);
}

bool roomToTwist(const BrainPose& p, int s, float a, float reach = kTurnReach)
{
    return absf(footYaw(p, s) + a) <= reach;
}

// A foot whose strongest contact is with the figure's own body (the other
// foot, say) rather than the ground: a turn ends with the feet splayed,
// heels close, and a lifted foot brushing the other heel is still in the air.
bool touchesOnlyItsOwnBody(const Brain& b, int side)
{
    return isOwnPart(b, b.objects[side == 0 ? 6 : 12]->strongestPartner);
}

// A foot square under its hip: squaring up has no step to make for it.
bool footHome(const Brain& b, int s)
{
    const BrainPose def;
    const vec3& f = b.pose.limbTargets[s * 2];
    const vec3& d = def.limbTargets[s * 2];
    return absf(footYaw(b.pose, s)) < kSquareYaw && absf(f.x - d.x) + absf(f.z - d.z) < kFootHomeOffset;
}

// One step of a foot: the weight moves onto the other foot, this one lifts,
// swings round to its place under the hip, kTurnReach x turn ahead of square,
// and sets down; the standing foot meanwhile turns the pelvis on over it.
// k counts from 1; held: the swing is held at its last tick, the foot swung
// on whether or not it still brushes the ground. Returns true when it is down
// again.
bool stepFoot(Brain& b, int lifted, int32_t k, float turn, bool held)
{
    BrainPose& p = b.pose;
    const BrainPose def;
    const float lean = 2.0f * (float)(1 - lifted) - 1.0f;
    b.sideLean = lean * kTurnLean * clampf((float)k / (float)kTurnShiftTicks, 0.0f, 1.0f);
    const int32_t swingFrom = kTurnShiftTicks, setFrom = kTurnShiftTicks + kTurnSwingTicks;
    float lift = 0.0f;
    vec3& f = p.limbTargets[lifted * 2];
    if (k > swingFrom && k <= setFrom) {
        lift = kTurnLift * clampf((float)(k - swingFrom) / (float)kTurnLiftTicks, 0.0f, 1.0f);
        if (!footDown(b, lifted) || touchesOnlyItsOwnBody(b, lifted) || held) {
            // Off the ground: round to its place ahead.
            const float ahead = -kTurnReach * clampf(turn, -1.0f, 1.0f);
            vec3 goal = def.limbTargets[lifted * 2];
            turnAboutPelvisCentre(b, lifted, goal, -ahead);
            f.x += (goal.x - f.x) * kTurnSwingEase;
            f.z += (goal.z - f.z) * kTurnSwingEase;
            setFootYaw(p, lifted, footYaw(p, lifted) + (-ahead - footYaw(p, lifted)) * kTurnSwingEase);
        }
    } else if (k > setFrom) {
        lift = kTurnLift * clampf(1.0f - (float)(k - setFrom) / (float)kTurnLiftTicks, 0.0f, 1.0f);
    }
    f.y = def.limbTargets[lifted * 2].y + lift;
    const int standing = 1 - lifted;
    if (turn != 0.0f && footDown(b, standing)) {
        const float a = twistPerTick(turn);
        if (roomToTwist(p, standing, a)) {
            turnFootTarget(b, standing, a);
            if (k <= swingFrom && footDown(b, lifted) && roomToTwist(p, lifted, a, kTurnLifterReach))
                turnFootTarget(b, lifted, a);
        }
    }
    // Squaring, a step is over once the foot is down with its yaw gone.
    if (turn == 0.0f && k > setFrom && footDown(b, lifted) && absf(footYaw(p, lifted)) < kSquareYaw) return true;
    return k > setFrom + kTurnSetTicks && footDown(b, lifted);
}

// One tick of the turning cycle; turn is the wanted turn about +y (its size,
// up to 1, scales the turn; 0 squares the feet up without turning). Returns
// true while a cycle is under way.
// Squaring up (when let go, or asked to run) steps only the feet that are
// not square yet, each step ending as soon as its foot is down square, and
// lets the body settle for kSquareSettleTicks after the last one, so a
// figure asked to run after a turn sets off without a whole cycle first.
bool turnSteps(Brain& b, float turn)
{
    BrainPose& p = b.pose;
    int32_t k = ++b.turnStepTicks;
    if (turn == 0.0f) {
        for (int s = 0; s < 2; ++s) {
            const float y = footYaw(p, s);
            if (footDown(b, s) && absf(y) < kSquareYaw) setFootYaw(p, s, y * kSquareEase);
        }
    }
    if (k <= kTurnTicks) {
        b.sideLean *= kTurnLeanEase;
        const float a = turn != 0.0f ? twistPerTick(turn) : 0.0f;
        // Both foot targets together, as long as neither foot would yaw
        // past kTurnReach: a foot that did not come round is not wound
        // further, and the cycle goes on to its steps.
        const bool room = turn != 0.0f && roomToTwist(p, 0, a) && roomToTwist(p, 1, a);
        if (room) {
            turnFootTarget(b, 0, a);
            turnFootTarget(b, 1, a);
            return true;
        }
        if (turn == 0.0f && feetSquare(p)) {
            b.turnStepTicks = 0;
            return false;
        }
        k = b.turnStepTicks = kTurnTicks + 1;
    }
    const int32_t cycle = kTurnShiftTicks + kTurnSwingTicks + kTurnSetTicks;
    const int32_t setFrom = kTurnShiftTicks + kTurnSwingTicks;
    const int32_t end = kTurnTicks + 2 * cycle;
    // The foot on the outer side of the turn steps first, then the inner
    // one: that order leaves the feet where the next turn stands firmest.
    if (k == kTurnTicks + 1 && turn != 0.0f) b.stanceSide = turn > 0.0f ? 0 : 1;
    const int first = 1 - b.stanceSide;
    if (turn == 0.0f) {
        if (k == kTurnTicks + 1 && footHome(b, first)) k = b.turnStepTicks = kTurnTicks + cycle + 1;
        if (k == kTurnTicks + cycle + 1 && footHome(b, 1 - first)) {
            b.turnStepTicks = 0;
            return false;
        }
    }
    const bool firstFoot = k <= kTurnTicks + cycle;
    const int lifted = firstFoot ? first : 1 - first;
    const int32_t stepTick = firstFoot ? k - kTurnTicks : k - kTurnTicks - cycle;
    bool held = false;
    if (turn == 0.0f && k <= end && stepTick == setFrom + 1 && absf(footYaw(p, lifted)) > kSquareHeldYaw) {
        k = --b.turnStepTicks;
        held = true;
    }
    if (k <= end) {
        const bool down = stepFoot(b, lifted, held ? stepTick - 1 : stepTick, turn, held);
        if (down && turn == 0.0f) b.turnStepTicks = firstFoot && !footHome(b, 1 - first) ? kTurnTicks + cycle : end;
        return true;
    }
    if (turn == 0.0f && k <= end + kSquareSettleTicks) {
        b.sideLean *= kTurnLeanEase;
        return true;
    }
    b.turnStepTicks = 0;
    return false;
}

// Turning on the spot by rocking from foot to foot: the weight moves onto
// the standing foot (side stanceSide's other), the unloaded foot yaws and
// slides with the spin input, and the stance flips once the weight has come
// over or after a while.
void rockingTurn(Brain& b, Tick& t)
{
    Gains& g = t.g;
    BrainPose& p = b.pose;
    const float ts = t.spinInput;
    g.planted[0] = g.planted[1] = true;
    b.sideLean = 2.0f * (float)b.stanceSide - 1.0f;
    g.drive = 1.8f * clampf((float)b.stateTicks / 12.0f, 0.0f, 1.0f);
    g.balance = 40.0f;
    g.supportShift = 0.09f;
    p.setDefaults();
    const float q = footWeight(b, 1) - footWeight(b, 0);
    const float d = 0.04f + 0.12f * q * ts;
    p.limbTargets[0].x += d;
    p.limbTargets[2].x -= d;
    p.limbTargets[0].y += 0.05f * (1.0f - b.sideLean);
    p.limbTargets[2].y += 0.05f * (1.0f + b.sideLean);
    p.limbTargets[0].z += 0.6f * q * t.forward;
    p.limbTargets[2].z -= 0.6f * q * t.forward;
    p.postureA.y += 0.3f * b.sideLean * b.turnInput * ts;
    const float k = -0.4f * b.turnInput - 0.08f * ts;
    p.limbScalars[0] = (0.4f - footWeight(b, 0)) * k;
    p.limbScalars[2] = (footWeight(b, 1) - 0.4f) * k;
    if (absf(t.forward) > 0.02f) b.balanceA += 0.4f * t.forward;
    if (absf(ts) < 0.2f) {
        setState(b, Stand, 0);
        return;
    }
    if ((b.subStateTicks > 15 && b.sideLean * (2.0f * b.comSplit - 1.0f) > 0.25f) || b.subStateTicks > 80) {
        b.stanceSide = 1 - b.stanceSide;
        b.subStateTicks = 0;
    }
    const int lifted = 1 - b.stanceSide;
    if ((t.ch[9] > 0.5f || b.cuePlayed) && !footDown(b, lifted) &&
        ((float)b.stanceSide - 0.5f) * dot(t.heading, vec3(1, 0, 0)) > 0.05f) {
        playCue(b, 2);
        setState(b, Jump, 1);
    }
}

void turnWork(Brain& b, Tick& t)
{
    if (!g_figureDeviations.spotTurnSteps) {
        rockingTurn(b, t);
        return;
    }
    // Turning on the spot takes the standing turn's steps, driven by the
    // spin input: the planted feet twist the body round, then step back
    // square under the hips one at a time.
    Gains& g = t.g;
    g.drive = 1.5f;
    const float ts = t.spinInput;
    if (absf(ts) < 0.2f) {
        // The standing turn finishes the cycle under way and squares the feet.
        setState(b, Stand, 0);
        b.stateTicks = 6;
        return;
    }
    turnSteps(b, -ts);
    if (absf(t.forward) > 0.02f) b.balanceA += 0.4f * t.forward;
    b.balanceB += 0.25f * t.side;
    const int lifted = 1 - b.stanceSide;
    if (t.ch[9] > 0.5f && !footDown(b, lifted) && ((float)b.stanceSide - 0.5f) * dot(t.heading, vec3(1, 0, 0)) > 0.05f) {
        playCue(b, 2);
        setState(b, Jump, 1);
    }
}

}  // namespace figurestep
