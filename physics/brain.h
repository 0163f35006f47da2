// The walking figures' controller record as the world holds it.
//
// The world keeps up to 96 `Brain` records inline in its `brains` array. The
// record is plain data (fixed pointer arrays, inline scratch) so that world
// snapshots copy it raw. What a figure does every step lives with the
// vehicles and figures code: the world reaches it through the hook
// `g_physicsHooks.brainStep`, so the physics does not link that code. The
// per-step pre-update, the island lookup and the snapshot copy are record
// work and live here; the body operations, the limb solver and the own
// driver are declared on the record and defined by the figure code.
#pragma once

#include "core/vecmath.h"

#include <cstdint>

struct APHYSOBJ;
struct APHYSJOINT;
struct APHYSSCENE;
struct Buffer;

constexpr int kBrainObjects = 16;
constexpr int kBrainJoints = 15;

// A velocity row of a figure, read by the island solver: P the foot, Q the
// pelvis, R the thigh. A row whose P is null is empty.
struct BrainVelocityRow {
    APHYSOBJ* p = nullptr;
    APHYSOBJ* q = nullptr;
    APHYSOBJ* r = nullptr;
    float targetSpin1 = 0.0f;
    float targetSpin2 = 0.0f;
    vec3 axis;
    vec3 targetVelocity;
    vec3 point;
    mat3 gain;
    vec3* accumulator = nullptr;
    uint8_t pointRowOn = 0;
    // Set on the first row: the two rows are solved in alternating order.
    uint8_t alternateOrder = 0;
};

// The target pose: four limb targets (foot 0, hand 0, foot 1, hand 1; side 0
// is +x), one scalar per limb, two trunk posture vectors and, not blended,
// the ankle offsets of both sides with two further floats each.
struct BrainPose {
    vec3 limbTargets[4];
    float limbScalars[4];
    vec3 postureA;
    vec3 postureB;
    float ankleOffset0, reserved0[2];
    float ankleOffset1, reserved1[2];

    BrainPose();
    void setDefaults();
};
static_assert(sizeof(BrainPose) == 28 * sizeof(float), "the pose is 28 floats");

// The blended part of a pose: its first 22 floats.
constexpr int kPoseBlendFloats = 22;

// One target rotation (axis times angle, in the parent body's frame) per joint.
struct BrainPoints {
    vec3 v[kBrainJoints];
};

struct Brain {
    BrainPose pose;
    BrainPoints jointTargets;
    int32_t stepCount;
    float balanceA, balanceB;
    float mass;
    vec3 stepOffset;
    float supportDistance;
    vec3 supportCentre;
    float sideLean;
    int32_t stanceSide;
    vec3 balanceTarget;
    float turnInput;
    float moveInput;
    int32_t firstObjectIndex;
    int32_t objectCount;
    APHYSOBJ* objects[kBrainObjects];
    int32_t jointCount;
    APHYSJOINT* joints[kBrainJoints];
    int32_t subState;
    int32_t subStateTicks;
    int32_t state;
    int32_t stateTicks;
    int32_t previousState;
    float riseProgress;
    int32_t instability;
    // The two contact scratch records (one per foot) are the velocity rows
    // the island solver reads; their accumulators point at rowImpulse.
    BrainVelocityRow contactRows[2];
    vec3 rowImpulse[2];
    BrainVelocityRow* contactScratch;
    // Support split block: how the support was chosen (2 = no single foot),
    // the split (foot share of side 1), the heel-to-toe fraction, comSplit,
    // and per foot its heel-to-toe fraction and share (two spare).
    float supportChoice;
    float split;
    float heelToe;
    float comSplit;
    float footFractions[6];
    vec3 footShift;
    float jointError;
    int32_t standCount;
    float idleTarget[3];
    int32_t nextIdleTick;
    vec3 feetMidpoint;
    int32_t controlSource;
    uint8_t cuePlayed;
    vec3 supportVelocity;
    APHYSOBJ* support;
    int32_t supportSince;
    int32_t supportLast;
    APHYSSCENE* world;
    int32_t scriptedMode;
    // The own driver.
    vec3 driveTarget;
    int32_t driveAheadTicks;
    int32_t driveTicks;
    int32_t driverTicks;
    int32_t driveIdleTimer;
    uint8_t driveDone;
    int8_t ownerSlot;
    // Per body part: the contact weight that follows the latched contact
    // flag 10% per tick (the feet's weights are the footWeight of the step).
    float contactWeights[kBrainObjects];
    // 1 when the state work changed instability this tick (scratch).
    int32_t instabilityTouched;
    // Ticks into the present turning step (standing turn and turn on the
    // spot); 0 when no step is under way.
    int32_t turnStepTicks;
    // 1 while a figure stands after rising from a stumble.
    int32_t standAfterStumble;
    // While a figure stands after running: 1 as it comes to rest from a
    // runner's speed, on legs bent and driven as a runner's; 2 once slowed.
    int32_t standAfterRun;
    // Ticks since the figure began to get up (state 6), over all its
    // sub-states.
    int32_t getUpTicks;
    // The heading a walker or runner holds: its heading as it set off,
    // turned since by its turn input (horizontal, unit length).
    vec3 strideHeading;
    // 1 while a figure that stepped round in a standing turn stands or runs
    // on (a run that follows a turn sets off leaning forward).
    int32_t turnedBeforeRun;
    // Ticks left in which a walker lifts its feet as high as a runner's:
    // set when its two feet stand at different heights (a kerb, a step),
    // counted down while it walks (one that stumbles there and walks on
    // still lifts them).
    int32_t stepUpTicks;
    // Steps a standing figure has taken to catch its falling body (a walk
    // with nothing asked, see standSteps); 0 for any other walk.
    int32_t recoverySteps;

    Brain();
    // Zeroes the record, then the defaults: supportDistance 2, the default
    // pose, scriptedMode -1, ownerSlot -1.
    void reset();

    // The per-tick pre-update (support velocity, latched contacts, feet midpoint).
    void preStep(APHYSSCENE& world);
    // One tick of the controller, through g_physicsHooks.brainStep.
    void step(APHYSSCENE& world);
    // Raw copy in snapshots; the body lists stay those of the live record.
    void writeState(Buffer& out) const;
    // The same copy into sizeof(Brain) bytes at `out`.
    void writeStateTo(uint8_t* out) const;
    void readState(Buffer& in);
    // Island of part 0, -1 without bodies.
    int32_t islandIndex() const;

    // ---- defined by the figure code (vehicles/)
    void centreOfMass(vec3& out);
    void centreOfMassVelocity(vec3& out) const;
    void inertiaAbout(mat3& out, const vec3& p) const;
    void angularMomentumAbout(vec3& out, const vec3& p) const;
    void dampJoints(float factor);
    void setObjectState(int32_t s);
    void storeVelocities();
    void clearJointTerms();
    void clampJointTargets(BrainPoints& targets);
    void steerToTarget(float out[3], APHYSSCENE& world);
    void solveLimbs(BrainPoints& targets, const BrainPose& p);
    void transformParts(const Transform& t);
    void rotateAboutCentre(float angle);
    APHYSJOINT* addJoint(APHYSOBJ* a, APHYSOBJ* b, const vec3& anchor, const vec3& axisA, const vec3& axisB,
                         const vec3& ref1, const vec3& ref2, float limit, float mode, uint32_t jointIndex);
};
