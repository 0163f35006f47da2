// One tick of a walking figure's controller: channels and measures, the
// state machine (stand, walk, run, stumble, limp, get up, roll over, jump,
// turn on the spot), then the common work: support centre and balance
// target, the limb pose, joint targets and drives, the foot rows and pushes,
// and the support bookkeeping. It moves no body directly, only through joint
// drives and impulses on the figure's own bodies.
#include "vehicles/figure.h"

#include "core/maths.h"
#include "vehicles/gameplay.h"
#include "vehicles/soundeffects.h"

#include <cmath>

namespace {

// How far the feet reach towards the balance target while standing (per
// metre of target offset, and per metre per tick of body speed), how much
// the balance terms bend the trunk.
constexpr float kReachGain = 0.25f;
constexpr float kReachDamping = 10.0f;
constexpr float kBendGain = 0.0563f;
// The legs' drives. Their strength is the motor's impulse bound; the ankles
// get less of it, so that a foot landing on its heel does not kick the body
// off the ground when the ankle flattens it. Their drive rate is a fraction
// of the common drive: at full rate a leg that straightens near its full
// length lifts the body faster than it falls, and the figure hops.
constexpr float kLegStrength = 1.13e-4f;
constexpr float kAnkleShare = 0.3f;
constexpr float kLegDriveShare = 0.15f;
// In the standing turn an ankle pushes no harder than a foot carrying half
// the weight can take over the length of its sole (heel 0.15 behind the
// ankle, toe 0.22 ahead of it): any harder and the foot, far lighter than the
// body, tips onto its toe or heel instead of turning the body over it, and
// the figure rocks on the edges of its soles, where a foot cannot hold the
// turn and slides round.
constexpr float kSoleLength = 0.37f;
// The moving foot while walking and running: it steps to where the centre of
// mass will be after kStepLead ticks at its present speed (sideways, plus
// kStepOut outwards from the hip, never more than kStepCross across it).
// The stride reaches forward through the step offset alone: an extra lead
// left the feet too far ahead to carry the body, and a longer sideways lead
// made the steps swing wide, both ending in a stumble within a few metres.
constexpr float kStepLead = 20.0f;
constexpr float kStepOut = 0.0946f;
constexpr float kStepCross = -0.05f;
// A walker's moving foot rises this far off the ground at the top of its
// swing (a runner's twice as far). Lifted higher, the bent knee hangs the foot
// toe down behind the walker, the toe catches the ground, and the foot that
// should step ahead drags behind until the walker falls on its face.
constexpr float kWalkLift = 0.11f;
constexpr float kRunLift = 0.22f;
// A walker's pace, metres per tick along its heading: short of it, both
// stride targets shift by kWalkPush ticks of the shortfall (the standing leg
// pushing further back), and past it they shift the other way. Left to
// itself, the stride keeps whatever way the body first moved: a walker that
// set off while swaying back walked backwards.
// The pace: a stroll that no walker of the table falls from, and a run
// clearly faster.
constexpr float kWalkPace = 0.0022f;
constexpr float kWalkPush = 20.0f;
// A walker's step hands the weight over after this many ticks at most. At 50
// a swing foot that had not taken the weight (its toe caught behind, say)
// kept swinging while the body fell forward over the standing foot: most
// walks ended on the face within 1,800 ticks.
constexpr int32_t kWalkStepTicks = 30;
// The run strides as the walk does, with shorter steps and the weight further
// ahead of the feet: a step lasts at most kRunStepTicks (as the walker's), and
// the support centre lies kRunLean ahead of the feet (the walker's 0.12).
// Shorter steps or more lean than this ran further but fell more often.
// The pace this gives (before the pace term below), about 0.0044 m per tick,
// is set by the swing: each step runs its full kRunStepTicks and the swing
// foot, driven at the striding legs' share, sets down under the body rather
// than ahead of it (about 0.14 m a step). What else was tried is listed with
// kRunStartTicks.
constexpr int32_t kRunStepTicks = 30;
constexpr float kRunLean = 0.2f;
// A runner getting going: over its first kRunStartTicks, while slower than a
// walker's pace and still asked to run, its stride reaches further by
// kRunStartPush ticks of the shortfall (the walker's pace term, on one side
// only). Its step offset is taken from its own speed, so a runner setting off
// from a standstill (as the own driver's does after its standing turn) made
// steps of a few centimetres and took some 400 ticks to get going. Held for
// the whole run, or at a faster pace, the term turned runners less at the
// turn inputs, and some fell. So did a longer stride by any of: the swing
// leg driven at up to three times the striding share, the swing foot set
// down once it is ahead of the body, the step handed over once the landed
// foot takes the weight rather than on the time-out, a reach led by the
// body's speed or capture point, stiffer stance drives or a harder push.
// Each ran at 0.005 to 0.0075 m per tick for a few hundred ticks; the swing
// foot, still in the air at the time-out, then fell behind the body (a
// faster swing sped the body up with it).
constexpr int32_t kRunStartTicks = 300;
// The pace a runner getting going is pushed up to.
constexpr float kRunStartPace = 0.004f;
constexpr float kRunStartPush = 20.0f;
// Over its first kRunSetOffTicks, a runner asked to run takes its step
// offsets as if it moved forward at kRunSetOffPace (m a tick) at least. Set
// off from the stand after a standing turn it often still swayed backwards:
// its first steps landed behind it and it went backwards or ran on the spot
// for 300 to 700 ticks before the run got going. At 0.001 or held for 150
// ticks, more runners fell.
constexpr int32_t kRunSetOffTicks = 100;
constexpr float kRunSetOffPace = 0.0007f;
// A runner under way (from kRunPaceTicks into the run, while asked to run)
// keeps a pace: its stride reaches further by kRunPacePush ticks of the
// shortfall from kRunPace (m a tick) and shorter when faster. The runner
// settles short of that pace (near 0.9 m/s); the pace only sets how far the
// stride reaches. A reach that grew with the body's speed instead let the
// speed run away to 1.4 m/s and the runner fell; so did a pace from the
// run's start. The push brings an own-driven runner in sooner; much softer
// or stiffer, or a faster pace, and runners spun off their heading and fell.
// The pace fades out as the turn input grows past kRunPaceTurnFree, gone by
// a tenth more: held while turning, runners circled wider.
// A runner faster than the pace is held back all the same: from the run's
// start (leant forward after a standing turn, runners ran up to 0.008 m a
// tick before tick kRunPaceTicks and fell), and while its turn input stays
// under kRunPaceBrakeTurn (coming out of a turn, own-driven runners ran up
// to 0.009 m a tick on small corrections and fell). Braking in harder turns
// widened a held turn's circle and a runner at full lock fell.
constexpr int32_t kRunPaceTicks = 400;
constexpr float kRunPace = 0.006f;
constexpr float kRunPacePush = 24.0f;
constexpr float kRunPaceTurnFree = 0.1f;
constexpr float kRunPaceTurnFade = 10.0f;
constexpr float kRunPaceBrakeTurn = 0.2f;
// A runner turns by the yaw of its feet (the leg scalars follow the turn as
// the walker's would, at kRunFootTurn of its turn): each foot lands turned and
// the body follows it round. Kept straight, its steps did not turn it; at
// half its turn, runners held at full lock fell in 4 of 16 starts, at a
// quarter in 1 of 32.
constexpr float kRunFootTurn = 0.25f;
// The feet's turn is held to kRunFootTurnLimit, reached at about three
// quarters of the turn input: at full lock (a quarter of 0.7) about one
// start in 40 fell within 1,800 ticks; held to this, none of 192 did, and
// full lock turns a runner by 65 to 130 degrees in that time.
constexpr float kRunFootTurnLimit = 0.13f;
// The runner's and walker's yaw: the pelvis spins about the vertical at
// kRunTurnRate per tick times the turn input; an angular impulse takes
// kRunYawGain of the difference from it away each tick, bounded by what the
// feet on the ground can hold. Without it a runner yawed by hundreds of
// degrees and its steps did not turn it, and walkers fell more often.
constexpr float kRunTurnRate = 0.003f;
constexpr float kRunYawGain = 1.0f;
// A runner's wanted heading turns with the turn input held to kRunTurnCap:
// circling faster at full lock, runners fell.
constexpr float kRunTurnCap = 0.4f;
// Past kRunSteerInput of turn input a runner steers by its wanted heading: a
// foot on the ground yaws the pelvis round to it (the stance hip follows the
// wanted heading, not the planted foot), a foot in the air aims a step's
// turn ahead of it. Below it the stride's own foot yaw holds the heading:
// steering so from smaller inputs, runners fell more often while turning
// and held a straight run's heading worse.
constexpr float kRunSteerInput = 0.2f;
// A steering foot's yaw eases this share of the way a tick, within
// kRunSteerYaw: faster, or further, and runners fell while turning.
constexpr float kRunSteerEase = 0.1f;
constexpr float kRunSteerYaw = 0.2f;
// A walker holds its heading by yawing its feet by this share of its turn
// away from the heading it holds: left to the steps, the heading wanders.
constexpr float kHeadingSteer = 1.0f;
// A runner's the same, before its feet's turn is scaled by kRunFootTurn:
// without it two runners in five drifted more than 20 degrees off their
// heading in 3,600 ticks, and the faster pace above turned them further.
constexpr float kRunHeadingSteer = 4.0f;
// The held heading lags at most this far (radians) behind the present one.
constexpr float kHeadingRoom = 0.3f;
// A runner let go stands at once (its feet under it) but still moving: over
// its first kRunStopTicks ticks the stand's legs take over from the runner's
// drives gradually. At the stand's full drive at once the bent legs
// straightened, threw the figure off the ground, and it fell.
constexpr int32_t kRunStopTicks = 60;
// Stopping, the stand balances the capture point (as after a stumble) until
// the body moves slower than kRunStoppedSpeed (metres per tick); then the
// step offset fades by kRunStopOffsetEase per tick. Taken afresh for the
// whole stand, the capture point led the standing figure backwards at a
// fifth of a walker's pace; held as the run left it, the figure stood
// leaning over its toes until it tipped forward.
constexpr float kRunStoppedSpeed = 0.0005f;
// It balances the capture point for kRunStopMostTicks at most (so does a
// figure risen from a stumble): one stopped against a wall never came that
// slow, and its stand followed the capture point round the yard at up to
// 1 m/s for minutes.
constexpr int32_t kRunStopMostTicks = 600;
constexpr float kRunStopOffsetEase = 0.98f;
// The runner's pelvis holds lean on a longer lever than the walker's: with
// 0.1 one start in 32 still fell and the runs turned further off their
// heading.
constexpr float kRunLever = 0.2f;
// How far above the other foot's sole a touching foot still stands.
constexpr float kFootGroundMargin = 0.05f;
// The foot pushes: the figure's mass term is this share of its mass.
constexpr float kPushMass = 0.05f;
// The walker's pelvis pitch: per tick, the share of its pitch from upright
// and of its pitching spin that an angular impulse takes away, bounded by
// what the feet on the ground can hold (the figure's weight on this lever).
constexpr float kPitchRate = 0.05f;
constexpr float kPitchDamping = 0.5f;
constexpr float kPitchLever = 0.05f;
// A runner set off after a standing turn holds its pelvis pitched forward by
// kRunSetOffLean (radians) over its first kRunStartTicks: held upright, it
// leant back some 11 degrees with its feet ahead of it and ran on the spot,
// and the own driver's runners took 281 ticks on average to get going (13
// of 48 over 300); leaning so, 202 (1 of 48). Leaning every runner so
// (runs from a plain stand as well), or further (0.15), more runners fell.
constexpr float kRunSetOffLean = 0.1f;
// Rising from the crouch: the drive gain of every joint. The legs are driven
// by their motors here (the foot rows carry no point row), and at the common
// get-up gain they straighten from the crouch faster than the body follows:
// the figure leaves the ground and lands off balance.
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
// on the ground roll the body on about the trunk's length at kRollSideRate
// (radians a tick), each tick taking kRollSideGain of the difference from the
// body's present roll, until it lies on its front. Left to the flat pose, a
// figure rolled from its back stopped on its side and went round limp, get-up
// and roll-over for good; turned by a fixed push every tick, the roll sped up
// until it threw the body off the ground.
constexpr float kRollSideTilt = 0.5f;
constexpr float kRollSideRate = 0.025f;
constexpr float kRollSideGain = 0.1f;
// Getting up: a trunk tilted past this lies on its side, and the crouch rolls
// it onto its front first. Crouching on its side, a figure rolled onto its
// back and went round limp, get-up and roll-over again.
constexpr float kGetUpSideTilt = 0.7f;
// Jumping: a foot whose contact weight exceeds this still bears weight.
constexpr float kJumpFootOnGround = 0.1f;
// Stumbling: the largest turn a joint's drive asks for in a tick. After a
// jump's landing the legs must step in time to catch the body: at the rising
// stumble's bound a leg takes some 35 ticks to swing a step's 0.35 rad, and
// the figure tipped onto its toes or drifted off its standing foot first.
constexpr float kStumbleDriveLimit = 0.01f;
constexpr float kStumbleLandingDriveLimit = 0.02f;
// Stumbling: the sub-state of a stumble that follows a jump's landing.
constexpr int32_t kStumbleLanding = 1;
// Stumbling after a landing: the trunk's sideways bend, and the legs'
// fore-and-aft swing, per metre of sideways offset.
constexpr float kStumbleSideBend = 5.0f;
constexpr float kStumbleLandingLegSwing = 0.4f;
// The pose error under which a stumbling figure counts as risen.
constexpr float kStumbleRisen = 0.1f;

float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
float absf(float x) { return x < 0.0f ? -x : x; }
vec3 horizontal(const vec3& v) { return vec3(v.x, 0.0f, v.z); }
float horizontalLength(const vec3& v) { return fastSqrt(v.x * v.x + v.z * v.z); }

enum State : int32_t {
    Start = 0, Limp = 1, Stand = 2, Walk = 3, Run = 4, Stumble = 5, GetUp = 6, RollOver = 8, Jump = 9,
    TurnOnSpot = 13
};

struct Gains {
    float drive = 0.0f;
    float strength = 1.0f;
    float armStrength = 1.0f;
    float balance = 4.0f;
    float swing = 1.0f;
    float supportShift = 0.1f;
    float footPush = 0.0f;
    float fixedSplit = 0.5f;
    float driveLimit = 0.0f;  // largest drive of a joint per tick, 0 none
    bool poseOn = false;
    bool balancePose = true;
    bool legHold = true;
    bool headCheck = true;
    bool goLimp = false;
    bool planted[2] = {false, false};
    bool swayRan = false;
};

struct Tick {
    float ch[32];
    float rawSum = 0.0f;
    vec3 com;         // centre of mass
    mat3 inertia;     // the figure's inertia about com (no body moves in the tick)
    vec3 comVelocity; // relative to the support under the feet
    vec3 spin;
    vec3 sideAxis, heading;
    vec3 feetVector;
    vec3 p;           // com + step offset
    float forward = 0.0f, side = 0.0f;
    float spinInput = 0.0f;
    float gravity = 0.0f;
    int32_t figureIndex = 0;
    Gains g;
    BrainPose reference; // the striding feet's reference pose of the tick
    float sideShift = 0.0f; // both foot targets' sideways shift of the tick
};

void setSubState(Brain& b, int32_t sub)
{
    b.subState = sub;
    b.subStateTicks = 0;
}

void setState(Brain& b, int32_t s, int32_t sub = -1)
{
    if (s != Stand) b.standAfterStumble = b.standAfterRun = 0;
    if (s == GetUp) b.getUpTicks = 0;
    // A new walk or run holds the heading it sets off on, not the one the
    // last stride ended on.
    b.strideHeading = vec3();
    if (s != Run) b.turnedBeforeRun = 0;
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

bool footDown(const Brain& b, int side) { return b.objects[side == 0 ? 6 : 12]->touchedBefore != 0; }
float footWeight(const Brain& b, int side) { return b.contactWeights[side == 0 ? 6 : 12]; }

vec3 ankle(const Brain& b, int side) { return b.objects[side == 0 ? 6 : 12]->jointAnchor(); }

// The lower of a foot's heel and toe points.
float soleHeight(const Brain& b, int side)
{
    const Transform& ft = b.objects[side == 0 ? 6 : 12]->trans;
    const float heel = (ft.pos - ft.z * 0.15f - ft.y * 0.1f).y, toe = (ft.pos + ft.z * 0.22f - ft.y * 0.1f).y;
    return heel < toe ? heel : toe;
}

// A foot touching something no higher than kFootGroundMargin above the other
// foot's sole. The contact flag alone also counts a lifted foot brushing the
// other leg's shin: a runner's swing foot did that for 150 ticks at a time,
// its stride frozen, until the figure stumbled.
bool footOnGround(const Brain& b, int side)
{
    return footDown(b, side) && soleHeight(b, side) < soleHeight(b, 1 - side) + kFootGroundMargin;
}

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

// ---------------------------------------------------------------- turning steps

// Turning where it stands, in cycles of small slow moves. First, with both
// feet planted, the two foot targets turn together about the pelvis's centre
// (and the feet yaw with them): the planted feet push the pelvis round, the
// two feet's friction holding it as a pair. Then the feet step one at a
// time: the weight moves onto one foot (towards side stanceSide, where
// supportCentre lies), the other lifts a little, swings round under its hip
// to kTurnReach ahead of square in the turn, and sets down; then the same
// for the other foot. While one foot steps the standing foot keeps turning
// the pelvis over it, so the pelvis turns through the whole cycle, each foot
// yawing from kTurnReach ahead of the pelvis to kTurnReach behind it.
// Squared up straight ahead instead, with the turn made only while both feet
// stood, a cycle turned about a quarter of a radian in 200 ticks (the feet
// gave back half of every twist), and a turn of 135 degrees took some
// 1,800 ticks.
// The weight moves only a little towards the standing foot (kTurnLean): the
// lifted foot is unloaded enough to come round, while the centre of mass
// stays between the feet. Moved most of the way onto one foot (a lean of
// 0.6), the body swayed further with every cycle and half the turns fell
// within 900 ticks. The lift stays low and the swing unhurried for the same
// reason: lifted twice as high, or swung at 0.6 radians a cycle with the
// feet 0.42 ahead and behind, a few turns in a hundred fell.
// Both feet twist together only at the start of a turn (or while both have
// room): in a steady turn one foot always stands at the end of its room, and
// the twist phase stood still for 40 ticks of every 200-tick cycle. The foot
// about to step twists along with the standing one while the weight moves
// off it, up to kTurnLifterReach behind square: it is lifted and swung round
// ahead straight after, and the standing foot's twist no longer drags it.
// Together, 180 degrees at full lock took some 720 ticks rather than 1,080
// (16 facings, either way). A longer reach (0.45), a faster twist or shorter
// phases turned faster still but fell in a few turns of every sixty.
constexpr float kTurnStep = 0.5f;
constexpr int32_t kTurnTicks = 40;
constexpr int32_t kTurnShiftTicks = 30;
constexpr int32_t kTurnSwingTicks = 30;
constexpr int32_t kTurnSetTicks = 20;
constexpr float kTurnLift = 0.04f;
constexpr float kTurnLean = 0.1f;
constexpr float kTurnReach = 0.4f;
constexpr float kTurnLifterReach = 0.7f;
// Below this the turn input asks for no turn.
constexpr float kTurnInputDead = 0.05f;
// Squaring up: a foot yawed less than kSquareYaw is square enough not to
// step (its yaw is eased out where it stands, at kSquareEase a tick); a
// lifted foot stays up until its yaw is under kSquareHeldYaw; after the last
// step the body settles kSquareSettleTicks before the cycle ends.
constexpr float kSquareYaw = 0.03f;
constexpr float kSquareEase = 0.9f;
constexpr float kSquareHeldYaw = 0.02f;
constexpr int32_t kSquareSettleTicks = 20;

void setFootYaw(BrainPose& p, int side, float yaw)
{
    const float rest = BrainPose().limbScalars[0];
    if (side == 0) p.limbScalars[0] = rest + yaw;
    else p.limbScalars[2] = rest - yaw;
}

bool feetSquare(const BrainPose& p) { return absf(footYaw(p, 0)) + absf(footYaw(p, 1)) < 0.01f; }

// Half the distance between the two hip joints.
float hipHalfWidth(const Brain& b) { return (b.joints[3]->localAnchor[0] - b.joints[9]->localAnchor[0]).len() * 0.5f; }

// A target f of foot s turned about the pelvis's centre by a about +y (its
// sideways value shifted out to its hip before the turn and back after it).
void turnAboutPelvisCentre(const Brain& b, int s, vec3& f, float a)
{
    const float out = s == 0 ? hipHalfWidth(b) : -hipHalfWidth(b);
    f.x += out;
    // rotateByRotationVector turns left-handed: this turns by a about +y.
    rotateByRotationVector(f, vec3(0.0f, -a, 0.0f));
    f.x -= out;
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
// foot, say) rather than the ground. Stepping round, the feet end a turn
// splayed, heels close: let go there, a lifted foot kept brushing the other
// heel, counted as on the ground, never came round, and the figure stepped
// on the spot with its feet splayed for good.
bool touchesOnlyItsOwnBody(const Brain& b, int side)
{
    const APHYSOBJ* partner = b.objects[side == 0 ? 6 : 12]->strongestPartner;
    if (!partner) return false;
    for (int i = 0; i < b.objectCount; ++i)
        if (b.objects[i] == partner) return true;
    return false;
}

// A foot square under its hip: squaring up has no step to make for it.
bool footHome(const Brain& b, int s)
{
    const BrainPose def;
    const vec3& f = b.pose.limbTargets[s * 2];
    const vec3& d = def.limbTargets[s * 2];
    return absf(footYaw(b.pose, s)) < kSquareYaw && absf(f.x - d.x) + absf(f.z - d.z) < 0.02f;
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
        lift = kTurnLift * clampf((float)(k - swingFrom) / 10.0f, 0.0f, 1.0f);
        if (!footDown(b, lifted) || touchesOnlyItsOwnBody(b, lifted) || held) {
            // Off the ground: round to its place ahead.
            const float rate = 0.15f;
            const float ahead = -kTurnReach * clampf(turn, -1.0f, 1.0f);
            vec3 goal = def.limbTargets[lifted * 2];
            turnAboutPelvisCentre(b, lifted, goal, -ahead);
            f.x += (goal.x - f.x) * rate;
            f.z += (goal.z - f.z) * rate;
            setFootYaw(p, lifted, footYaw(p, lifted) + (-ahead - footYaw(p, lifted)) * rate);
        }
    } else if (k > setFrom) {
        lift = kTurnLift * clampf(1.0f - (float)(k - setFrom) / 10.0f, 0.0f, 1.0f);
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
// lets the body settle for kSquareSettleTicks after the last one. Squaring
// in whole cycles, a figure asked to run after a turn finished the cycle
// under way and then stepped both feet round in another whole cycle of 200
// ticks, often a third when a foot set down still yawed a little.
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
        b.sideLean *= 0.9f;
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
    // one. The other order (or the stance the figure happened to have)
    // turned one way as fast but left the feet where a turn that way fell
    // about once in a hundred.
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
        b.sideLean *= 0.9f;
        return true;
    }
    b.turnStepTicks = 0;
    return false;
}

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

void standWork(Brain& b, APHYSSCENE& w, Tick& t)
{
    Gains& g = t.g;
    g.drive = 1.5f * clampf((float)b.stateTicks / 6.0f, 0.0f, 1.0f);
    // Risen from a stumble, the figure may still sway, and let go from a run
    // it still moves: the step offset taken as it stood would be held for
    // the whole stand, and the stand would balance a point a tenth of a
    // metre off the body.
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
    // most such stumbles ended limp.
    const bool airborne = !footDown(b, 0) && !footDown(b, 1);
    float e1 = 16.0f * t.side * t.side, e2 = 8.333334f * t.forward;
    if (e1 + e2 * e2 > 1.0f && b.turnStepTicks == 0 && !airborne) b.instability += 5;
    else b.instability = 0;
    b.instabilityTouched = 1;

    BrainPose& p = b.pose;
    const float spread = absf(p.limbTargets[0].z - p.limbTargets[2].z);
    switch (b.subState) {
    case 0:
        if (absf(b.turnInput) > kTurnInputDead || b.turnStepTicks > 0 || !feetSquare(p)) {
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
            const float rate = 0.02f;
            for (int s = 0; s < 2; ++s) {
                vec3& f = p.limbTargets[s * 2];
                f.x += (def.limbTargets[s * 2].x - f.x) * rate;
                f.z += (def.limbTargets[s * 2].z - f.z) * rate;
            }
        } else if (spread > 0.001f) b.standCount += 1;
        if (spread > 0.27f || b.standCount > 120) {
            setSubState(b, 3);
        }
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

    if (absf(t.spinInput) > 0.2f) {
        setState(b, TurnOnSpot, 0);
    } else if (t.ch[3] > 0.5f && b.subState == 0) {
        if (spread <= 0.054f) {
            setState(b, Walk, 0);
            b.stanceSide = b.comSplit > 0.5f ? 1 : 0;
        } else {
            setSubState(b, 3);
        }
    } else if (t.ch[2] > 0.5f && readyToRun(b, t)) {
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
    float lift = clampf(-(2.0f * b.split - 1.0f) * b.sideLean, 0.0f, 1.0f);
    moving.y += (R.limbTargets[0].y + (walking ? kWalkLift : kRunLift) * lift - moving.y) * 0.4f;
    other.y += (R.limbTargets[0].y - other.y) * 0.4f;
    if (otherPlanted) t.g.planted[o] = true;
    float wgt = 1.0f - footWeight(b, m);
    if (b.state == Run ? footOnGround(b, m) : footDown(b, m)) wgt = 0.0f;
    const Transform& pelvis = b.objects[3]->trans;
    vec3 below = t.p - vec3(0.0f, 0.6f, 0.0f) - pelvis.pos;
    float reach = dot(below, pelvis.z) - 0.05f;
    const float speed = dot(t.comVelocity, t.heading);
    const float shortfall = (walking ? kWalkPace : kRunStartPace) - speed;
    if (walking) reach += kWalkPush * shortfall;
    else if (b.stateTicks <= kRunStartTicks && shortfall > 0.0f && absf(t.ch[2]) >= 0.1f) reach += kRunStartPush * shortfall;
    else if ((b.stateTicks > kRunPaceTicks || speed > kRunPace) && absf(t.ch[2]) >= 0.1f) {
        const float paceShortfall = kRunPace - speed;
        const bool brake = paceShortfall < 0.0f && absf(b.turnInput) < kRunPaceBrakeTurn;
        const float turnFade =
            brake ? 1.0f : clampf(1.0f - kRunPaceTurnFade * (absf(b.turnInput) - kRunPaceTurnFree), 0.0f, 1.0f);
        reach += kRunPacePush * turnFade * paceShortfall;
    }
    float reachOut = clampf(reach, -0.7f, 0.7f);
    moving.z += (reachOut - moving.z) * 0.2f * wgt;
    other.z += (-reachOut - other.z) * 0.2f * wgt;
    R.limbTargets[m * 2].z += (reachOut - R.limbTargets[m * 2].z) * 0.99f * wgt;
    R.limbTargets[o * 2].z += (-reachOut - R.limbTargets[o * 2].z) * 0.99f * wgt;
    blendPose(b.pose, R, 0.1f);
    b.pose.postureA.z -= 0.08f * b.pose.postureA.z + 0.016f * b.sideLean;
    float s0 = footDown(b, 0) ? 0.4f : -0.4f;
    float s2 = footDown(b, 1) ? -0.4f : 0.4f;
    b.pose.limbScalars[0] += ((R.limbScalars[0] + s0 * turn - 0.2f * turn) - b.pose.limbScalars[0]) * 0.06f;
    b.pose.limbScalars[2] += ((R.limbScalars[2] + s2 * turn - 0.2f * turn) - b.pose.limbScalars[2]) * 0.06f;
    // Turning while striding: the moving foot's target turns about the vertical.
    rotateByRotationVector(moving, vec3(0.0f, -0.01f * turn, 0.0f));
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

void walkWork(Brain& b, Tick& t)
{
    Gains& g = t.g;
    const int m = b.stanceSide, o = 1 - b.stanceSide;
    g.swing = 0.4f;
    g.armStrength = 1.0f;
    g.drive = 2.0f;
    g.poseOn = true;
    const float turn = 0.7f * b.turnInput - kHeadingSteer * strideHeadingError(b, t);
    g.supportShift = 0.1f + 0.02f * b.moveInput;
    strideFeet(b, t, turn, true);
    const BrainPose& R = t.reference;
    b.sideLean = 2.0f * (float)b.stanceSide - 1.0f;
    float d = b.pose.limbTargets[o * 2].z - b.pose.limbTargets[m * 2].z;
    if (d > 0.0f) g.supportShift += 1.5f * d;

    // Exits, with a and c the forward positions of the feet from com.
    float a, c;
    feetForward(b, t, a, c);
    float hi = a > c ? a : c, lo = a < c ? a : c;
    float otherSide = dot(ankle(b, o) - t.com, t.sideAxis);
    if (otherSide * b.sideLean < -0.25f || hi < -0.4f || lo > 0.4f) {
        setState(b, Stumble, 0);
        return;
    }
    if (absf(b.moveInput) < 0.1f && absf(hi) < 0.1f && absf(lo) < 0.1f) {
        setState(b, Stand, 0);
        return;
    }
    if (t.ch[9] > 0.5f || b.cuePlayed) {
        playCue(b, 5);
        setState(b, Jump, 2);
        b.stateTicks = 1;
        return;
    }
    if ((b.stateTicks > 10 && clampf(0.01f * b.sideLean * turn, -1.0f, 0.0f) + 0.14f < b.sideLean * (2.0f * b.comSplit - 1.0f)) ||
        R.limbTargets[m * 2].z > 0.35f || b.stateTicks > kWalkStepTicks) {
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
void runWork(Brain& b, Tick& t)
{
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
        // Both feet come down: the stand keeps the foot targets it is given,
        // and a swing foot left lifted hung in the air while the figure
        // balanced on the other.
        const BrainPose def;
        b.pose.limbTargets[0].y = b.pose.limbTargets[2].y = def.limbTargets[0].y;
        setState(b, Stand, 0);
        b.standAfterRun = 1;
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
        // level over the standing leg. Landed from a walk's jump still
        // drifting sideways, the figure stood on one leg and the pelvis
        // rolled over it, tipping the body outwards past that foot, the free
        // foot hanging on the far side, unable to catch it. Bending the trunk
        // forwards or back with the sideways offset made no difference to it.
        R.postureA.z = kStumbleSideBend * t.side;
    } else {
        R.postureA.x = -1.5f * (t.spinInput + t.side);
    }
    // The step offset is the capture point, taken afresh every tick: com
    // comes to rest over a foot set sqrt(h / g) of its speed ahead (the
    // inverted pendulum's time constant). The fall from full height, held
    // from the first two ticks, put the feet up to 0.87 m apart after a
    // landing and kept a figure that had come to rest from ever standing.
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
    const Transform& waist = b.objects[2]->trans;
    // A get-up that has not stood in kGetUpTicks lets go and starts again from
    // wherever the body settles: lying against a wall, or on its side, a
    // figure went round the crouch, the kneel and the rise for minutes.
    if (++b.getUpTicks > kGetUpTicks) g.goLimp = true;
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
    setStepOffset(b, t, vec3());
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
        if (absf(waist.x.y) > kGetUpSideTilt) rollOffItsSide(b, t);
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
        blendPose(p, K, b.objects[3]->trans.y.y < 0.5f ? kKneelEase : 1.0f);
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
        g.drive = kRiseDrive;
        // The ankles keep the centre of mass over the feet as the legs
        // straighten: its offset, led by its speed, tips the shins after it.
        // Without them a figure that rose from lying drifted back off its
        // heels and fell as it stood.
        const float lead = dot(t.comVelocity, t.heading) * kRiseAnkleLead;
        p.ankleOffset0 = p.ankleOffset1 = clampf(kRiseAnkleGain * (t.forward + lead), -kRiseAnkleLimit, kRiseAnkleLimit);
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
        t.sideShift = clampf(kRiseSideGain * (t.side + sideLead), -kRiseSideLimit, kRiseSideLimit);
        float q = b.riseProgress;
        float k = 1.0f - 6.6666665f * absf(t.forward);
        q = (q + (1.0f - q) * 0.05f * (k > 0.0f ? k : 0.0f) / (1.1f - q)) * 0.95f;
        b.riseProgress = q;
        g.strength = 2.0f;
        if (p.postureA.x > 0.1f) {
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
            footDown(b, b.stanceSide) || b.objects[thigh]->touchedBefore || b.objects[thigh + 1]->touchedBefore;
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
        if (b.subStateTicks < kRollChestTicks) p.postureA.y = -2.0f * s;
        p.postureB = p.postureA * -1.5f;
        g.drive = 1.5f;
        // Lying on its side, the flat pose rests there: the arms and legs on
        // the ground turn it on, onto its front.
        if (b.subStateTicks > kRollChestTicks) rollOffItsSide(b, t);
        if (b.objects[2]->trans.z.y < -0.5f) g.goLimp = true;
        if ((b.subStateTicks > 80 && b.objects[1]->trans.z.y > 0.5f) || b.subStateTicks > kRollFlatTicks) {
            b.stanceSide = 1 - b.stanceSide;
            setSubState(b, 0);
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
        const float other = footWeight(b, 1 - s) > kJumpFootOnGround ? 1.0f : -1.0f;
        b.pose.limbTargets[(1 - s) * 2].x = other * sideways;
        b.pose.limbTargets[(1 - s) * 2].z = other * fwd;
        if (b.subStateTicks > 20) setState(b, Stumble, kStumbleLanding);
        break;
    }
    }
}

void turnWork(Brain& b, Tick& t)
{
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

// ---------------------------------------------------------------- common work

void supportAndBalance(Brain& b, APHYSSCENE& w, Tick& t)
{
    const Gains& g = t.g;
    vec3 a0 = ankle(b, 0), a1 = ankle(b, 1);
    float f = (b.sideLean + 1.0f) * 0.5f;
    b.supportCentre = a0 + (a1 - a0) * f + horizontal(t.heading) * g.supportShift;

    // The stumble takes its own step offset every tick (the capture point).
    // The runner's steps count from its landings.
    const bool newStep = b.state == Run ? b.subState == 1 && b.subStateTicks <= 2 : b.stateTicks <= 2;
    if (newStep && b.state != Stumble) {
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
        if (b.state == Jump) {
            // A jump lands where its own arc comes back down to the height it
            // left from: from a standing start that is where it stands. The
            // fall from full height would turn a standing figure's sway into
            // an offset of a tenth of a metre, held for the whole jump; the
            // crouch then balances the wrong point and never moves the weight
            // onto the take-off foot.
            const float up = t.comVelocity.y > 0.0f ? t.comVelocity.y : 0.0f;
            fall = gravity > 0.0f ? 2.0f * up / gravity : 0.0f;
        }
        vec3 moving = horizontal(t.comVelocity);
        if (b.state == Run && b.stateTicks <= kRunSetOffTicks && absf(t.ch[2]) >= 0.1f) {
            const float ahead = dot(moving, t.heading);
            if (ahead < kRunSetOffPace) moving += t.heading * (kRunSetOffPace - ahead);
        }
        vec3 landing = moving * fall;
        float ll = D * D - h * h;
        float room = ll > 0.0f ? fastSqrt(ll) : 0.0f;
        if (dot(landing, landing) > room * room) setLength(landing, room);
        auto score = [&](const vec3& trial) {
            vec3 e = horizontal(trial) - landing;
            return dot(e, e);
        };
        static const vec3 dirs[4] = {vec3(1, 0, 0), vec3(0, 0, 1), vec3(-1, 0, 0), vec3(0, 0, -1)};
        float step = D * 0.01f;
        vec3 kept = b.stepOffset;
        float best = 3.4e38f;
        int dir = 0, misses = 0;
        vec3 trial = kept;
        for (int n = 0; n < 60 && step > 0.0001f; ++n) {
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
        b.stepOffset = vec3(kept.x, 0.0f, kept.z);
    }

    vec3 target = t.p + (t.p - b.supportCentre) * g.balance;
    if (b.state == Stand || b.state == TurnOnSpot) {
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
    b.split = v;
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
    return (b.state == Stand && b.subState == 0 && (b.turnStepTicks > 0 || absf(b.turnInput) > kTurnInputDead)) ||
           b.state == TurnOnSpot;
}

// After a jump's landing: the stumble that catches it and the stand it
// rises into.
bool levelFreeFeet(const Brain& b)
{
    return (b.state == Stumble && b.subState == kStumbleLanding) || (b.state == Stand && b.standAfterStumble);
}

void poseAndDrives(Brain& b, Tick& t)
{
    const Gains& g = t.g;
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
            float lean = 0.03f * b.sideLean;
            float l0 = p.limbTargets[0].len(), l2 = p.limbTargets[2].len();
            if (l0 > 0.0f) setLength(p.limbTargets[0], l0 + lean);
            if (l2 > 0.0f) setLength(p.limbTargets[2], l2 - lean);
            p.postureA += bal;
            // The feet reach towards the balance target (planted feet then
            // move the body back over them), damped by the body's speed.
            const Transform& pelvis = b.objects[3]->trans;
            vec3 reach = horizontal(t.comVelocity) * kReachDamping + horizontal(b.balanceTarget - b.supportCentre) * kReachGain;
            float rx = dot(reach, pelvis.x), rz = dot(reach, pelvis.z);
            if (b.state == Walk || b.state == Run) {
                const int m = b.stanceSide;
                const vec3 hip = b.joints[m == 0 ? 3 : 9]->worldAnchor;
                const float out = m == 0 ? 1.0f : -1.0f;
                vec3 ahead = t.com + horizontal(t.comVelocity) * kStepLead - hip;
                float lateral = dot(ahead, pelvis.x) + out * kStepOut;
                if (lateral * out < kStepCross) lateral = out * kStepCross;
                p.limbTargets[m * 2].x = lateral;
            } else {
                for (int k = 0; k < 3; k += 2) {
                    p.limbTargets[k].x += rx;
                    p.limbTargets[k].z += rz;
                }
            }
            rotateByRotationVector(p.limbTargets[1], bal * 0.8f);
            rotateByRotationVector(p.limbTargets[3], bal * 0.8f);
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
        p.postureA.y += -1.5f * D * 0.2f;
        p.postureB.y += D * 0.2f;
        p.limbTargets[1].z -= 0.5f * D * g.swing;
        p.limbTargets[3].z += 0.5f * D * g.swing;
        float up = 0.8f * (p.limbTargets[0].y - p.limbTargets[2].y);
        rotateByRotationVector(p.limbTargets[1], vec3(p.postureB.x * 0.5f, 0.5f * D * 0.2f, up * 0.2f));
        rotateByRotationVector(p.limbTargets[3], vec3(p.postureB.x * 0.5f, 0.5f * D * 0.2f, -up * 0.2f));
        if (b.state != Stand && b.state != TurnOnSpot && b.state != Run && b.state != Walk) {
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
        // back upright. Taken level about the heading instead, the pelvis's
        // pitch had nothing to hold it, and a walker bent forward at the hips
        // step by step until it fell.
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

}  // namespace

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

namespace {

void footRowsAndPushes(Brain& b, Tick& t)
{
    const Gains& g = t.g;
    const vec3 normal(0.0f, 1.0f, 0.0f);
    for (int s = 0; s < 2; ++s) {
        APHYSOBJ& foot = *b.objects[s == 0 ? 6 : 12];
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
        row.point = heel + (toe - heel) * b.footFractions[s];
        mat3 K = foot.pointResponse(row.point);
        mat3 Kp = pelvis.pointResponse(row.point);
        row.gain = footRowGain(mat3(K.x + Kp.x, K.y + Kp.y, K.z + Kp.z), normal);
        vec3 dv = foot.pointVelocity(row.point) - pelvis.pointVelocity(row.point);
        row.targetVelocity = g.planted[s] ? dv * 0.9f : dv * 1.5f;
        const APHYSJOINT& hip = *b.joints[s == 0 ? 3 : 9];
        const APHYSJOINT& ank = *b.joints[s == 0 ? 5 : 11];
        // The hold vectors in the solver's terms (world axes, the world's
        // spin convention) are the legs' target spins.
        row.targetSpin1 = dot(hip.targetSpin, normal) * 0.9f;
        row.targetSpin2 = dot(ank.targetSpin, normal) * 0.9f;
        // The point row stays off: with the legs driven by their motors it
        // does not help them walk (a planted foot's row damps the pelvis
        // against it, and the figure falls no later).
        row.pointRowOn = 0;
        // On its feet, the two feet's rows take turns at being solved last:
        // in a fixed order a standing figure yawed and a walker turned
        // towards the foot solved last, whichever way it faced. Falling,
        // jumping and getting up keep the fixed order their steps were
        // settled with.
        row.alternateOrder = (b.state == Stand || b.state == Walk || b.state == Run || b.state == TurnOnSpot) ? 1 : 0;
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
}

// An angular impulse L (right-handed) on the pelvis, its reaction taken by the
// feet on the ground (shared by the split while both stand), bounded by what
// they can hold: the figure's weight on a lever of kPitchLever, kRunLever
// running.
void pelvisImpulseFromFeet(Brain& b, const Tick& t, vec3 L)
{
    float share[2] = {footDown(b, 0) ? 1.0f : 0.0f, footDown(b, 1) ? 1.0f : 0.0f};
    if (share[0] > 0.0f && share[1] > 0.0f) {
        share[0] = 1.0f - b.split;
        share[1] = b.split;
    }
    const float total = share[0] + share[1];
    if (total <= 0.0f) return;
    const float bound = b.mass * -t.gravity * (b.state == Run ? kRunLever : kPitchLever) * total;
    const float l = L.len();
    if (l > bound) L = L * (bound / l);
    // The world's spins are left-handed.
    b.objects[3]->applyAngularImpulse(L * -1.0f);
    for (int s = 0; s < 2; ++s)
        if (share[s] > 0.0f) b.objects[s == 0 ? 6 : 12]->applyAngularImpulse(L * (share[s] / total));
}

// Walking and running, the pelvis is held upright about the side axis in the
// world's frame, its reaction taken by the feet on the ground. The joint
// targets see the pelvis only against the legs: a stance leg further behind
// than its target pitches the pelvis forward, step after step, until the
// walker falls on its face with both feet behind it. So is a figure's that
// has risen from the crouch, until it comes to rest: risen still moving, its
// trunk swung on past upright, and it stood leaning back, the trunk rocking,
// until it fell.
void holdPelvisPitch(Brain& b, const Tick& t)
{
    if (b.state != Walk && b.state != Run && !(b.state == Stand && b.standAfterStumble == 2)) return;
    const APHYSOBJ& pelvis = *b.objects[3];
    const vec3 up(0.0f, 1.0f, 0.0f);
    // Right-handed: the world's spins are left-handed.
    const float pitch = dot(cross(pelvis.trans.y, up), t.sideAxis);
    const float spin = -dot(pelvis.angularVelocity, t.sideAxis);
    const float lean = b.state == Run && b.turnedBeforeRun && b.stateTicks < kRunStartTicks ? kRunSetOffLean : 0.0f;
    pelvisImpulseFromFeet(b, t, mul(t.inertia, t.sideAxis * ((pitch + lean) * kPitchRate - spin * kPitchDamping)));
}

// Walking and running, the pelvis's spin about the vertical follows the turn
// input (a positive input turns the heading the negative way about +y).
void holdStriderYaw(Brain& b, const Tick& t)
{
    if (b.state != Run && b.state != Walk) return;
    const vec3 up(0.0f, 1.0f, 0.0f);
    const float spin = -dot(b.objects[3]->angularVelocity, up);
    const float want = -kRunTurnRate * strideTurnInput(b);
    pelvisImpulseFromFeet(b, t, mul(t.inertia, up * ((want - spin) * kRunYawGain)));
}

void supportBookkeeping(Brain& b, APHYSSCENE& w, const Tick& t)
{
    vec3 a0 = ankle(b, 0), a1 = ankle(b, 1);
    b.feetMidpoint.x = (a0.x + a1.x) * 0.5f;
    b.feetMidpoint.z = (a0.z + a1.z) * 0.5f;
    for (int i = 0; i < b.objectCount; ++i) {
        b.objects[i]->touchedBefore = 0;
        if (t.g.swayRan) b.objects[i]->savedWord = 0;
    }
    APHYSOBJ* under0 = b.objects[6]->strongestPartner;
    APHYSOBJ* under1 = b.objects[12]->strongestPartner;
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

}  // namespace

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
