// Striding: the walk and the run, their feet, pace and heading.
#include "vehicles/figurestep.h"

namespace figurestep {

// Swing heights at the top of the step: higher, the bent knee hangs the
// walker's toe down where it catches the ground.
constexpr float kWalkLift = 0.11f;
constexpr float kRunLift = 0.22f;
// The swing height of a walker's foot lifted as high as a runner's.
constexpr float kWalkFullLift = 0.22f;
// A walker asked forward (its channels now, not the smoothed input that
// lingers once let go, when the drive kept a stopping walker going) never
// sets its standing foot's target ahead of the hip, and short of its pace
// keeps it at least this far behind: the whole of it from a standstill or
// moving back, none at its pace. The moving foot still lands where the
// body's motion leads and catches it; the standing leg drives the body the
// way it is asked to go. Mirroring the moving foot, a walker pushed back,
// or on an upward slope, walked on backwards.
constexpr float kWalkStanceDrive = 0.065f;
// With walkStanceDriveUnderWay, the standing leg drives only once the
// smoothed input has risen to this: the walk is under way, not setting off.
constexpr float kStanceDriveInput = 0.99f;
// Two feet on the world whose soles stand more than kStepUpHeight apart (a
// kerb, a step): the walker lifts its feet as high as a runner's for the
// next kStepUpLiftTicks, so that the trailing foot clears the edge, and its
// standing leg takes no more drive than to stay behind the hip (slowed by
// the climb, the drive pushed the body on before it had risen, and it fell
// over the edge).
constexpr float kStepUpHeight = 0.012f;
constexpr int32_t kStepUpLiftTicks = 300;
// A walker's pace (m a tick): short of it, the stride reaches further by
// kWalkPush ticks of the shortfall, past it less, so the stride does not keep
// whatever way the body first moved.
constexpr float kWalkPace = 0.0022f;
constexpr float kWalkPush = 20.0f;
// A stand's recovery step swings for at least kRecoveryStepTicks and sets
// down by kRecoveryLongestStep.
constexpr int32_t kRecoveryStepTicks = 20;
constexpr int32_t kRecoveryLongestStep = 40;
// A walker's step hands the weight over after this many ticks at most, so a
// swing foot that has not taken the weight does not leave the body falling
// over the standing foot.
constexpr int32_t kWalkStepTicks = 30;
// The same given a whole stride's time.
constexpr int32_t kWalkLongStepTicks = 50;
// The run strides as the walk does, with steps of at most kRunStepTicks and
// the support centre kRunLean ahead of the feet (the walker's 0.12), which
// keeps the weight ahead of a faster body.
constexpr int32_t kRunStepTicks = 30;
constexpr float kRunLean = 0.2f;
// The pace a runner getting going is pushed up to, and the push per unit of
// shortfall.
constexpr float kRunStartPace = 0.004f;
constexpr float kRunStartPush = 20.0f;
// A runner under way (from kRunPaceTicks, or sooner once faster) reaches by
// kRunPacePush ticks of its shortfall from kRunPace; the term fades out past
// kRunPaceTurnFree of turn input (gone a tenth later), except that a runner
// too fast is still held back below kRunPaceBrakeTurn: a speed left to run
// away ends in a fall.
constexpr int32_t kRunPaceTicks = 400;
constexpr float kRunPace = 0.006f;
constexpr float kRunPacePush = 24.0f;
constexpr float kRunPaceTurnFree = 0.1f;
constexpr float kRunPaceTurnFade = 10.0f;
constexpr float kRunPaceBrakeTurn = 0.2f;
// A runner turns by its feet's yaw, at this share of its turn: each foot lands
// turned and the body follows it round.
constexpr float kRunFootTurn = 0.25f;
// The runner's feet's turn is held to this: at full lock a larger yaw trips
// the stride.
constexpr float kRunFootTurnLimit = 0.13f;
// A runner's wanted heading turns with its turn input held to this: circling
// tighter at full lock, runners fall.
constexpr float kRunTurnCap = 0.4f;
// Past kRunSteerInput of turn input a runner steers by its wanted heading (a
// foot on the ground yaws the pelvis to it, a foot in the air aims a step's
// turn ahead); below it the stride's own foot yaw holds the heading.
constexpr float kRunSteerInput = 0.2f;
// A steering foot's yaw eases this share of the way a tick, within
// kRunSteerYaw: faster or further trips the stride.
constexpr float kRunSteerEase = 0.1f;
constexpr float kRunSteerYaw = 0.2f;
// A walker holds its heading by yawing its feet by this share of its turn
// away from the held heading: left to the steps, the heading wanders.
constexpr float kHeadingSteer = 1.0f;
// A runner's the same, before its feet's turn is scaled by kRunFootTurn.
constexpr float kRunHeadingSteer = 4.0f;
// The held heading lags at most this far (radians) behind the present one.
constexpr float kHeadingRoom = 0.3f;
// The flying run's push-off, in gravities, and its foot shift: the share of
// the centre of mass's offset, at most kRunFootShiftSide sideways.
constexpr float kRunPushGravities = 3.5f;
constexpr float kRunFootShift = 0.18f;
constexpr float kRunFootShiftSide = 0.04f;

// The walker's channels ask it forward now (the smoothed input lingers once
// they are let go).
static bool askedForward(const Tick& t) { return t.ch[3] - 0.5f * t.ch[4] > 0.0f; }

// The height of the ground under a foot: where its contacts pressed last
// step, weighed by their impulses; its sole while it pressed nowhere.
static float groundUnder(const Brain& b, int side)
{
    const APHYSOBJ& foot = *b.objects[side == 0 ? 6 : 12];
    return foot.contactWeight > 0.0f ? foot.contactPointSum.y / foot.contactWeight : soleHeight(b, side);
}

// How much higher the ground under the foot ahead stands than under the one
// behind (or, without walkStepUpLiftAhead, either sole than the other). The
// soles' gap alone is mostly the feet's pitch: a foot set down beside the
// other, or toe up against a kerb's face, stands higher or lower by it, and
// lifting high down a slope, the walker ran away down it.
static float stepUp(const Brain& b, const Tick& t)
{
    if (!g_figureDeviations.walkStepUpLiftAhead) return absf(soleHeight(b, 1) - soleHeight(b, 0));
    const float rise = groundUnder(b, 1) - groundUnder(b, 0);
    return dot(ankle(b, 1) - ankle(b, 0), t.heading) > 0.0f ? rise : -rise;
}

// With walkLooksAhead the walker also probes the ground where its moving
// foot goes, kProbeAhead along the heading past that foot's ankle (about a
// step), and lifts high for the next kProbeLiftTicks when it stands more than
// kProbeStepUp above the ground under the standing foot: the feet's contacts
// see a kerb only once the toe has met its face, too late to clear it. A
// slope that falls never sets the probe off (the soles' trigger still may,
// unless walkStepUpLiftAhead). Held as long as the soles' trigger holds it,
// with no standing-leg drive meanwhile, the walker lost its way before the
// kerb and stalled at its edge.
constexpr float kProbeAhead = 0.45f;
constexpr float kProbeStepUp = 0.025f;
constexpr int32_t kProbeLiftTicks = 60;
// The probe's ray runs from this far above the standing ankle to as far below.
constexpr float kProbeReach = 0.5f;

// The fixed world's top under `at` (a ray cast straight down through the
// static objects, in their order): false where the ray meets none.
static bool groundBelow(const Brain& b, const vec3& at, float& height, vec3& normal)
{
    RayHit hit;
    hit.from = at + vec3(0.0f, kProbeReach, 0.0f);
    hit.to = at - vec3(0.0f, kProbeReach, 0.0f);
    hit.t = 1.0f;
    // Only the meshes whose boxes reach the ray are tested: a level's fixed
    // meshes may hold many thousands of polygons, and every walker probes
    // a few times a tick.
    const vec3 lo = hit.to, hi = hit.from;
    APHYSSCENE& w = *b.world;
    for (uint32_t i = 0; i < w.objs.size(); ++i) {
        APHYSOBJ& o = w.objs[i];
        if (o.state != APHYSOBJ::Static || isOwnPart(b, &o)) continue;
        for (uint32_t m = 0; m < o.ameshes.size(); ++m) {
            AMESH& mesh = o.ameshes[m];
            if (lo.x > mesh.wboxMax.x || hi.x < mesh.wboxMin.x || lo.y > mesh.wboxMax.y || hi.y < mesh.wboxMin.y ||
                lo.z > mesh.wboxMax.z || hi.z < mesh.wboxMin.z)
                continue;
            mesh.raycast(hit, i, (int32_t)m, 1.0f);
        }
        for (uint32_t e = 0; e < o.ellipsoids.size(); ++e) o.ellipsoids[e].raycast(hit, i, -1 - (int32_t)e);
    }
    if (!(hit.t < 1.0f)) return false;
    height = hit.from.y + (hit.to.y - hit.from.y) * hit.t;
    normal = hit.normal;
    return true;
}

// groundBelow under the ankle of `side`, kept for the rest of the tick: no
// body moves while the figure thinks.
static bool groundBelowAnkle(const Brain& b, Tick& t, int side, float& height, vec3& normal)
{
    Tick::AnkleGround& g = t.ankleGround[side];
    if (!g.probed) {
        g.probed = true;
        g.found = groundBelow(b, ankle(b, side), g.height, g.normal);
    }
    height = g.height;
    normal = g.normal;
    return g.found;
}

// How much higher ground of height `there` at `to` stands than the plane
// through `from` at height `under` with normal `n` (n.y well above 0).
static float riseOverPlane(const vec3& from, float under, const vec3& n, const vec3& to, float there)
{
    const vec3 d = to - from;
    return there - (under - (n.x * d.x + n.z * d.z) / n.y);
}

// How much higher the ground ahead of the moving foot (side m) stands than
// the plane of the ground under the standing one carried on to it: a kerb,
// not a slope that rises evenly (lifting high and undriven, a walker up
// 4 degrees walked back down it).
static float riseAhead(const Brain& b, Tick& t, int m)
{
    const vec3 standing = ankle(b, 1 - m);
    vec3 ahead = ankle(b, m) + t.heading * kProbeAhead;
    ahead.y = standing.y;
    float under = 0.0f, there = 0.0f;
    vec3 n, nAhead;
    if (!groundBelowAnkle(b, t, 1 - m, under, n) || !groundBelow(b, ahead, there, nAhead) || !(n.y > 0.5f)) return 0.0f;
    return riseOverPlane(standing, under, n, ahead, there);
}

// With walkStepUpOffSlope, where the ground under the foot behind slopes by
// more than kSlopeSine (the sine of about 1 degree), the soles' trigger
// takes how much higher the ground under the foot ahead stands than that
// ground's plane carried on to it: down a slope the soles' gap set the high
// lift off at every step, its standing leg undriven, and the walker ran away
// down it. On level ground the soles' gap stays the measure (measured
// against the fixed ground alone, walkers meeting head on fell more often).
constexpr float kSlopeSine = 0.017f;
static float stepUpOnSlope(const Brain& b, Tick& t)
{
    const bool firstAhead = dot(ankle(b, 1) - ankle(b, 0), t.heading) > 0.0f;
    const vec3 behind = ankle(b, firstAhead ? 0 : 1);
    vec3 ahead = ankle(b, firstAhead ? 1 : 0);
    ahead.y = behind.y;
    float under = 0.0f, there = 0.0f;
    vec3 n, nAhead;
    if (!groundBelowAnkle(b, t, firstAhead ? 0 : 1, under, n) || !(n.y > 0.5f) || n.x * n.x + n.z * n.z <= kSlopeSine * kSlopeSine)
        return stepUp(b, t);
    if (!groundBelow(b, ahead, there, nAhead)) return 0.0f;
    return riseOverPlane(behind, under, n, ahead, there);
}

// With walkSupportAheadDownhill, where the ground under the standing foot
// falls along the heading by more than kLevelFall (the sine of about 1.5
// degrees), the walker's support centre lies kDownhillShift times the rest
// further ahead: held where it lies on the level, a walker down 4 degrees
// gathered pace until it stumbled. On gentler slopes the shift tripped more
// walkers than it saved.
constexpr float kLevelFall = 0.026f;
constexpr float kDownhillShift = 1.25f;
static float downhillShift(const Brain& b, Tick& t, int side)
{
    float under = 0.0f;
    vec3 n;
    if (!groundBelowAnkle(b, t, side, under, n)) return 0.0f;
    return kDownhillShift * clampf(n.x * t.heading.x + n.z * t.heading.z - kLevelFall, 0.0f, 1.0f);
}

// With walkFeetFollowSlope, where the ground under the standing foot rises or
// falls along the heading by more than kSlopeSine, a walker's foot targets
// pitch with it (by the rise's sine, near enough its angle on a walkable
// slope), so that the body stands upright over feet flat on the slope.
// Held square to the pelvis, the feet flat on the ground leaned the whole
// body back up a slope, and forward held the walker went backwards down it
// from 5 degrees up; down 5 degrees it fell. Left at once when the walk ends.
static void feetFollowSlope(Brain& b, Tick& t, int side)
{
    // Over no fixed ground (on a moving body, or off the level's edge) the
    // feet stand square again rather than keep the last slope's pitch.
    float under = 0.0f, rise = 0.0f;
    vec3 n;
    if (groundBelowAnkle(b, t, side, under, n)) rise = -(n.x * t.heading.x + n.z * t.heading.z);
    b.pose.ankleOffset0 = b.pose.ankleOffset1 = absf(rise) > kSlopeSine ? -rise : 0.0f;
}

// The striding feet shared by the walk and the run: the moving foot (side
// stanceSide) lifts and reaches towards where the body goes, the pose blends
// towards the reference, the foot scalars follow the turn.
void strideFeet(Brain& b, Tick& t, float turn, bool otherPlanted)
{
    BrainPose R;
    const int m = b.stanceSide, o = 1 - b.stanceSide;
    vec3& moving = b.pose.limbTargets[m * 2];
    vec3& other = b.pose.limbTargets[o * 2];
    const bool walking = b.state == Walk;
    const FigureDeviations& dv = g_figureDeviations;
    float walkLift = dv.walkLowLift ? kWalkLift : kWalkFullLift;
    if (walking && dv.walkStepUpLift) {
        if (dv.walkLooksAhead && footOnWorld(b, o) && riseAhead(b, t, m) > kProbeStepUp) b.stepUpTicks = kProbeLiftTicks;
        if (footOnWorld(b, 0) && footOnWorld(b, 1) && (dv.walkStepUpOffSlope ? stepUpOnSlope(b, t) : stepUp(b, t)) > kStepUpHeight)
            b.stepUpTicks = kStepUpLiftTicks;
        if (b.stepUpTicks > 0) {
            b.stepUpTicks -= 1;
            walkLift = kWalkFullLift;
        }
    }
    float lift = clampf(-(2.0f * b.split - 1.0f) * b.sideLean, 0.0f, 1.0f);
    moving.y += (R.limbTargets[0].y + (walking ? walkLift : kRunLift) * lift - moving.y) * 0.4f;
    other.y += (R.limbTargets[0].y - other.y) * 0.4f;
    if (otherPlanted) t.g.planted[o] = true;
    float wgt = 1.0f - footWeight(b, m);
    if (b.state == Run ? footOnGround(b, m) : footDown(b, m)) wgt = 0.0f;
    const Transform& pelvis = b.objects[3]->trans;
    vec3 below = t.p - vec3(0.0f, 0.6f, 0.0f) - pelvis.pos;
    float reach = dot(below, pelvis.z) - 0.05f;
    const float speed = dot(t.comVelocity, t.heading);
    // Let go, a walker's pace fades with its smoothed input: held at the full
    // pace, it reached the stand still moving at it.
    const float walkPace = dv.walkStopSlows && !askedForward(t) ? kWalkPace * clampf(b.moveInput, 0.0f, 1.0f) : kWalkPace;
    const float shortfall = (walking ? walkPace : kRunStartPace) - speed;
    if (walking) {
        if (dv.walkPace && b.recoverySteps == 0) reach += kWalkPush * shortfall;
    } else if (b.stateTicks <= kRunStartTicks && shortfall > 0.0f && absf(t.ch[2]) >= 0.1f) reach += kRunStartPush * shortfall;
    else if ((b.stateTicks > kRunPaceTicks || speed > kRunPace) && absf(t.ch[2]) >= 0.1f) {
        const float paceShortfall = kRunPace - speed;
        const bool brake = paceShortfall < 0.0f && absf(b.turnInput) < kRunPaceBrakeTurn;
        const float turnFade =
            brake ? 1.0f : clampf(1.0f - kRunPaceTurnFade * (absf(b.turnInput) - kRunPaceTurnFree), 0.0f, 1.0f);
        reach += kRunPacePush * turnFade * paceShortfall;
    }
    float reachOut = clampf(reach, -0.7f, 0.7f);
    // Catching a falling stand, the standing leg holds the hip over its foot
    // rather than driving the body on.
    float otherOut = b.recoverySteps > 0 ? 0.0f : -reachOut;
    // A walker setting off down a slope, pushed on by its standing leg while
    // it gathered pace, went on faster until it stumbled.
    const bool driveNow = !dv.walkStanceDriveUnderWay || b.moveInput >= kStanceDriveInput;
    if (walking && dv.walkStanceDrive && b.recoverySteps == 0 && askedForward(t) && driveNow) {
        const float drive = b.stepUpTicks > 0 ? 0.0f : kWalkStanceDrive * clampf(shortfall / kWalkPace, 0.0f, 1.0f);
        if (otherOut > -drive) otherOut = -drive;
    }
    moving.z += (reachOut - moving.z) * 0.2f * wgt;
    other.z += (otherOut - other.z) * 0.2f * wgt;
    R.limbTargets[m * 2].z += (reachOut - R.limbTargets[m * 2].z) * 0.99f * wgt;
    R.limbTargets[o * 2].z += (otherOut - R.limbTargets[o * 2].z) * 0.99f * wgt;
    blendPose(b.pose, R, 0.1f);
    b.pose.postureA.z -= 0.08f * b.pose.postureA.z + 0.016f * b.sideLean;
    float s0 = footDown(b, 0) ? 0.4f : -0.4f;
    float s2 = footDown(b, 1) ? -0.4f : 0.4f;
    b.pose.limbScalars[0] += ((R.limbScalars[0] + s0 * turn - 0.2f * turn) - b.pose.limbScalars[0]) * 0.06f;
    b.pose.limbScalars[2] += ((R.limbScalars[2] + s2 * turn - 0.2f * turn) - b.pose.limbScalars[2]) * 0.06f;
    // Turning while striding: the moving foot's target turns about the vertical.
    if (dv.strideFootTurn) rotateByRotationVector(moving, vec3(0.0f, -0.01f * turn, 0.0f));
    t.reference = R;
}

// Forward positions of the two ankles from com along the heading.
void feetForward(const Brain& b, const Tick& t, float& a, float& c)
{
    a = dot(ankle(b, 0) - t.com, t.heading);
    c = dot(ankle(b, 1) - t.com, t.heading);
}

// The turn input that turns a strider's wanted heading.
float strideTurnInput(const Brain& b)
{
    return b.state == Run ? clampf(b.turnInput, -kRunTurnCap, kRunTurnCap) : b.turnInput;
}

// The heading a walker holds: its heading as it set off, turned
// since at the rate its turn input asks for, never more than kHeadingRoom
// from its present heading. Returns the turn (radians, right-handed about
// +y) from the present heading to the held one.
float strideHeadingError(Brain& b, const Tick& t)
{
    vec3& s = b.strideHeading;
    if (dot(s, s) < 0.5f) s = t.heading;
    float c, sn;
    seriesCosSin(-kRunTurnRate * strideTurnInput(b), c, sn);
    s = vec3(s.x * c + s.z * sn, 0.0f, -s.x * sn + s.z * c);
    normalize(s);
    const vec3& h = t.heading;
    float e = seriesAtan2(h.z * s.x - h.x * s.z, dot(h, s));
    if (absf(e) > kHeadingRoom) {
        e = e > 0.0f ? kHeadingRoom : -kHeadingRoom;
        seriesCosSin(e, c, sn);
        s = vec3(h.x * c + h.z * sn, 0.0f, -h.x * sn + h.z * c);
        normalize(s);
    }
    return e;
}

// From a stride to the stand. Settling, both feet come down (the stand keeps
// the foot targets it is given, and a swing foot left lifted hung in the air
// while the figure balanced on the other) and the stand balances the
// capture point of a body that still moves.
static void stopStriding(Brain& b, bool settle)
{
    setState(b, Stand, 0);
    if (!settle) return;
    const BrainPose def;
    b.pose.limbTargets[0].y = b.pose.limbTargets[2].y = def.limbTargets[0].y;
    b.standAfterRun = 1;
}

void walkWork(Brain& b, Tick& t)
{
    Gains& g = t.g;
    const int m = b.stanceSide, o = 1 - b.stanceSide;
    g.swing = 0.4f;
    g.armStrength = 1.0f;
    g.drive = 2.0f;
    g.poseOn = true;
    const float turn = g_figureDeviations.strideHeadingHold ? 0.7f * b.turnInput - kHeadingSteer * strideHeadingError(b, t)
                                                            : 0.7f * b.turnInput;
    g.supportShift = 0.1f + 0.02f * b.moveInput;
    strideFeet(b, t, turn, true);
    const BrainPose& R = t.reference;
    b.sideLean = 2.0f * (float)b.stanceSide - 1.0f;
    float d = b.pose.limbTargets[o * 2].z - b.pose.limbTargets[m * 2].z;
    if (d > 0.0f) g.supportShift += 1.5f * d;
    if (g_figureDeviations.walkSupportAheadDownhill) g.supportShift += downhillShift(b, t, o);
    if (g_figureDeviations.walkFeetFollowSlope) feetFollowSlope(b, t, o);

    // Exits, with a and c the forward positions of the feet from com.
    float a, c;
    feetForward(b, t, a, c);
    float hi = a > c ? a : c, lo = a < c ? a : c;
    float otherSide = dot(ankle(b, o) - t.com, t.sideAxis);
    if (otherSide * b.sideLean < -0.25f || hi < -0.4f || lo > 0.4f) {
        setState(b, Stumble, 0);
        return;
    }
    if (b.recoverySteps > 0 && t.ch[3] > 0.5f) b.recoverySteps = 0;
    if (b.recoverySteps > 0) {
        // A step that catches a falling stand lasts until its foot has set
        // down again; the stand takes over once a step has caught the body,
        // not when the feet first pass under it.
        if ((b.stateTicks > kRecoveryStepTicks && footDown(b, m)) || b.stateTicks > kRecoveryLongestStep) {
            if (recoveryStepsDone(b, t)) {
                // Both feet down, as a runner's at its stop.
                stopStriding(b, true);
                return;
            }
            b.stanceSide = o;
            b.stateTicks = 0;
            b.recoverySteps += 1;
        }
        return;
    }
    if (absf(b.moveInput) < 0.1f && absf(hi) < 0.1f && absf(lo) < 0.1f) {
        // Setting off, the smoothed input is still this low for a few ticks:
        // only a walker no longer asked forward settles.
        stopStriding(b, g_figureDeviations.walkStopSettles && !askedForward(t));
        return;
    }
    if (t.ch[9] > 0.5f || b.cuePlayed) {
        playCue(b, 5);
        setState(b, Jump, 2);
        b.stateTicks = 1;
        return;
    }
    if ((b.stateTicks > 10 && clampf(0.01f * b.sideLean * turn, -1.0f, 0.0f) + 0.14f < b.sideLean * (2.0f * b.comSplit - 1.0f)) ||
        R.limbTargets[m * 2].z > 0.35f ||
        b.stateTicks > (g_figureDeviations.walkShortSteps ? kWalkStepTicks : kWalkLongStepTicks)) {
        b.stanceSide = 1 - b.stanceSide;
        b.stateTicks = 0;
    }
}

// A runner steering: each foot's yaw (about +y, from the pelvis) eases
// towards its steering yaw. A foot on the ground takes the yaw that brings
// the pelvis to the wanted heading (headingError away, right-handed about
// +y); a foot in the air the wanted heading plus a step's turn.
void steerRunnerFeet(Brain& b, float headingError)
{
    const vec3& pz = b.objects[3]->trans.z;
    const float pelvisYaw = seriesAtan2(pz.x, pz.z);
    for (int s = 0; s < 2; ++s) {
        float want;
        if (footDown(b, s)) {
            const vec3& fz = b.objects[s == 0 ? 6 : 12]->trans.z;
            float a = seriesAtan2(fz.x, fz.z) - pelvisYaw;
            if (a > 3.14159265f) a -= 6.2831853f;
            if (a < -3.14159265f) a += 6.2831853f;
            want = a - headingError;
        } else {
            want = headingError - kRunTurnRate * strideTurnInput(b) * (float)kRunStepTicks;
        }
        want = clampf(want, -kRunSteerYaw, kRunSteerYaw);
        const float y = footYaw(b.pose, s);
        setFootYaw(b.pose, s, y + (want - y) * kRunSteerEase);
    }
}

// The run: the walk's stride at a faster pace. Every step starts in
// sub-state 1 (landing: the moving foot of side stanceSide swings forward and
// comes down) and, once that foot is on the ground, goes on in sub-state 2
// (push: the weight moves onto it). The stance flips after kRunStepTicks at
// most, earlier when the weight has moved onto the moving foot or its
// reference reaches 0.35 ahead. No flight: a push of 3.5 gravities off the
// stance foot threw the body up and sideways, and the runner stumbled within
// a few hundred ticks whatever the foot placement.
// The run with a flight: sub-state 0 (flight: the weight swings over),
// 1 (landing: the foot of side 1 - stanceSide comes down and takes the
// weight), 2 (push: that foot pushes off at kRunPushGravities), then the
// stance flips. While that foot is in the air both foot targets shift with
// the centre of mass's offset (footShift), in opposite senses.
void flightRunWork(Brain& b, Tick& t)
{
    Gains& g = t.g;
    enum { Flight = 0, Landing = 1, Push = 2 };
    if (b.subState == Flight) t.ch[2] *= 0.5f;
    const int m = b.stanceSide, o = 1 - b.stanceSide;
    b.pose.postureB = vec3(b.cuePlayed ? 0.2f : 0.0f, 0.0f, 0.0f);
    const float turn = clampf(0.7f * b.turnInput, -1.0f, 1.0f);
    g.drive = 2.0f;
    g.strength = 1.2f;
    g.balance = 3.0f;
    g.armStrength = 1.5f;
    g.poseOn = true;
    g.supportShift = 0.16f + 0.01f * b.sideLean * turn;
    const float oldLean = b.sideLean;
    b.sideLean = 2.0f * (float)b.stanceSide - 1.0f;
    g.planted[0] = g.planted[1] = true;
    if (t.ch[9] > 0.5f) {
        playCue(b, 2);
        if (b.subState >= Landing && b.cuePlayed && footDown(b, o) &&
            b.pose.limbTargets[m * 2].z > b.pose.limbTargets[o * 2].z - 0.05f) {
            setState(b, Jump, 2);
            b.stateTicks = 1;
            return;
        }
    }
    BrainPose& p = b.pose;
    const float ahead = p.limbTargets[m * 2].z - p.limbTargets[o * 2].z;
    const float otherSide = dot(ankle(b, o) - t.com, t.sideAxis);
    switch (b.subState) {
    case Flight:
        b.sideLean = -b.sideLean;
        if (b.subStateTicks > 1 && (-oldLean * (2.0f * b.split - 1.0f) > 0.25f || b.subStateTicks > 60))
            setSubState(b, Landing);
        break;
    case Landing:
        if (otherSide * b.sideLean < -0.2f) {
            setState(b, Stumble, 0);
            return;
        }
        if ((footDown(b, o) &&
             ((b.subStateTicks > 30 && (2.0f * b.comSplit - 1.0f) * b.sideLean > -0.34f) || ahead > 0.26f)) ||
            b.subStateTicks > 150)
            setSubState(b, Push);
        break;
    default:
        g.footPush = -kRunPushGravities * t.gravity;
        if ((footWeight(b, o) <= 0.5f && !footDown(b, o)) || t.comVelocity.y > -11.0f * t.gravity ||
            b.subStateTicks > 20) {
            b.stanceSide = o;
            setSubState(b, Landing);
        }
        break;
    }
    if (b.state == Run && b.subState != Flight && !footDown(b, o)) {
        // Set afresh from the default stance each tick, not added up.
        const BrainPose def;
        const float lean = -b.sideLean;
        b.footShift = vec3(clampf(kRunFootShift * t.side, -kRunFootShiftSide, kRunFootShiftSide), 0.0f,
                           kRunFootShift * t.forward) * lean;
        for (int s = 0; s < 2; ++s) {
            p.limbTargets[s * 2].x = def.limbTargets[s * 2].x + (s == 0 ? b.footShift.x : -b.footShift.x);
            p.limbTargets[s * 2].z = def.limbTargets[s * 2].z + (s == 0 ? b.footShift.z : -b.footShift.z);
        }
        if (p.limbTargets[0].x < -0.03f) p.limbTargets[0].x = -0.03f;
        if (p.limbTargets[2].x > 0.03f) p.limbTargets[2].x = 0.03f;
    }
    float a, c;
    feetForward(b, t, a, c);
    const float hi = a > c ? a : c, lo = a < c ? a : c;
    const float side0 = dot(ankle(b, 0) - t.com, t.sideAxis), side1 = dot(ankle(b, 1) - t.com, t.sideAxis);
    if (hi < -0.4f || lo > 0.4f || side0 * side0 * 8.163265f > 1.0f || side1 * side1 * 8.163265f > 1.0f) {
        setState(b, Stumble, 0);
        return;
    }
    if (absf(t.ch[2]) < 0.1f && ((absf(a) < 0.1f && absf(c) < 0.1f) || b.subStateTicks > 120)) setState(b, Stand, 0);
}

void runWork(Brain& b, Tick& t)
{
    if (!g_figureDeviations.runStrider) {
        flightRunWork(b, t);
        return;
    }
    Gains& g = t.g;
    enum { Landing = 1, Push = 2 };
    if (b.subState != Landing && b.subState != Push) setSubState(b, Landing);
    const int m = b.stanceSide, o = 1 - b.stanceSide;
    b.pose.postureB = vec3(b.cuePlayed ? 0.2f : 0.0f, 0.0f, 0.0f);
    const float headingError = strideHeadingError(b, t);
    const float turn = clampf(0.7f * b.turnInput - kRunHeadingSteer * headingError, -1.0f, 1.0f);
    g.swing = 0.4f;
    g.drive = 2.0f;
    g.poseOn = true;
    g.supportShift = kRunLean;
    strideFeet(b, t, clampf(turn * kRunFootTurn, -kRunFootTurnLimit, kRunFootTurnLimit), true);
    if (absf(b.turnInput) > kRunSteerInput) steerRunnerFeet(b, headingError);
    const BrainPose& R = t.reference;
    b.sideLean = 2.0f * (float)b.stanceSide - 1.0f;
    const float d = b.pose.limbTargets[o * 2].z - b.pose.limbTargets[m * 2].z;
    if (d > 0.0f) g.supportShift += 1.5f * d;

    if (t.ch[9] > 0.5f) {
        playCue(b, 2);
        if (b.cuePlayed && footDown(b, o) && b.pose.limbTargets[m * 2].z > b.pose.limbTargets[o * 2].z - 0.05f) {
            setState(b, Jump, 2);
            b.stateTicks = 1;
            return;
        }
    }
    float a, c;
    feetForward(b, t, a, c);
    const float hi = a > c ? a : c, lo = a < c ? a : c;
    const float otherSide = dot(ankle(b, o) - t.com, t.sideAxis);
    if (otherSide * b.sideLean < -0.25f || hi < -0.4f || lo > 0.4f) {
        setState(b, Stumble, 0);
        return;
    }
    if (absf(t.ch[2]) < 0.1f && absf(hi) < 0.1f && absf(lo) < 0.1f) {
        stopStriding(b, true);
        return;
    }
    if (b.subState == Landing && b.subStateTicks > 2 && footOnGround(b, m)) {
        const int32_t k = b.subStateTicks;
        setSubState(b, Push);
        b.subStateTicks = k;
    }
    const int32_t k = b.subStateTicks;
    if ((k > 10 && clampf(0.01f * b.sideLean * turn, -1.0f, 0.0f) + 0.14f < b.sideLean * (2.0f * b.comSplit - 1.0f)) ||
        R.limbTargets[m * 2].z > 0.35f || k > kRunStepTicks) {
        b.stanceSide = o;
        setSubState(b, Landing);
    }
}

}  // namespace figurestep
